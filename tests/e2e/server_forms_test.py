#!/usr/bin/env python3
"""The forms of an edition's update server, against nginx in a private network
namespace, natively or as the .exe under Wine: plain HTTP on a port other than
80 (the Host field names it), https on the default port with a test CA that
the edition carries built in, https refused without that CA and when the
certificate names another host, and a damaged built-in CA file stopping the
run. Every file of a tree whose names hold the characters that a request
target must encode is installed byte-exact, and nginx's log shows the request
target of each, exactly as encoded.

The edition is e2e-source-updater, which takes its update source and its CA
file from the environment, enciphered as the build step would."""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

h.enter_namespace()

WORK = h.workdir("server-forms")
DOCROOT = os.path.join(WORK, "docroot")
ROOT_PATH = "/forms"
LIST = "update_list.gz"
ACCESS_LOG = os.path.join(WORK, "access.log")
PREFIX = h.WinePrefix("server-forms") if h.WINE else None
SERVER = None
CA = None

NAMES = [(name, ROOT_PATH + "/" + target) for name, target in h.ENCODED_NAMES]
FILES = {}


def program_path(path):
    """A host path as the program sees it: through drive Z: under Wine."""
    return "Z:" + path.replace("/", "\\") if h.WINE else path


def make_certificates(directory):
    """A throw-away CA and a certificate for the name localhost only (no IP
    address), so that asking for 127.0.0.1 must fail the host name check."""
    os.makedirs(directory)
    run = lambda *args: subprocess.run(["openssl", *args], cwd=directory, check=True,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Talvex forms test CA")
    run("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost")
    with open(os.path.join(directory, "san.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "2", "-extfile", "san.ext")
    return tuple(os.path.join(directory, n) for n in ("ca.pem", "server.pem", "server.key"))


def setUpModule():
    global SERVER, CA
    CA, certificate, key = make_certificates(os.path.join(WORK, "tls"))
    FILES.update(h.write_encoded_names_tree(os.path.join(DOCROOT, ROOT_PATH.strip("/")), LIST))
    served = "root %s; access_log %s forms;" % (DOCROOT, ACCESS_LOG)
    tls = "ssl_certificate %s; ssl_certificate_key %s;" % (certificate, key)
    SERVER = h.Nginx(WORK, DOCROOT, http_extra="""
  log_format forms '$http_host $request_uri $status';
  server { listen 127.0.0.1:8080; %s }
  server { listen 127.0.0.1:443 ssl; %s %s }
  server { listen 127.0.0.1:8443 ssl; %s %s }
""" % (served, served, tls, served, tls), more_ports=(8080, 443, 8443))


def tearDownModule():
    if SERVER:
        SERVER.stop()
    if PREFIX:
        PREFIX.stop()


def take_access_log():
    """(host, target, status) of every request nginx logged since the last call."""
    if not os.path.exists(ACCESS_LOG):
        return []
    with open(ACCESS_LOG) as f:
        lines = f.read().splitlines()
    open(ACCESS_LOG, "w").close()
    return [tuple(line.split(" ")) for line in lines]


class ServerForms(unittest.TestCase):
    def run_updater(self, name, server, ca_file=None):
        case_dir = os.path.join(WORK, name)
        installation = h.Installation(case_dir)
        updater = h.Updater(case_dir, "e2e-source-updater", PREFIX.path if PREFIX else None)
        updater.extra_env = {"TALVEX_E2E_UPDATE_SERVER": server, "TALVEX_E2E_UPDATE_ROOT_PATH": ROOT_PATH,
                             "TALVEX_E2E_UPDATE_LIST": LIST}
        if ca_file:
            updater.extra_env["TALVEX_E2E_UPDATE_CA_FILE"] = program_path(ca_file)
        take_access_log()
        return installation, updater.run(installation)

    def assert_installed_every_name(self, installation, result, host):
        self.assertEqual(result.code, 0, result)
        self.assertEqual(installation.matches(FILES), [], result)
        requests = take_access_log()
        self.assertEqual(sorted(requests),
                         sorted([(host, ROOT_PATH + "/" + LIST, "200")] + [(host, t, "200") for _, t in NAMES]))

    def test_plain_http_on_another_port_names_it_in_the_host_field(self):
        installation, result = self.run_updater("port", "http://127.0.0.1:8080")
        self.assert_installed_every_name(installation, result, "127.0.0.1:8080")

    def test_https_with_the_built_in_ca(self):
        installation, result = self.run_updater("https", "https://localhost", CA)
        self.assert_installed_every_name(installation, result, "localhost")

    def test_https_refused_without_the_ca(self):
        installation, result = self.run_updater("no-ca", "https://localhost:8443")
        self.assertEqual(result.code, 1, result)
        self.assertIn("Error fetching update file '%s' from remote server, aborting update." % LIST, result.output)
        self.assertFalse(installation.exists("plain.txt"))
        self.assertEqual(take_access_log(), [])

    def test_https_refused_when_the_certificate_names_another_host(self):
        installation, result = self.run_updater("wrong-name", "https://127.0.0.1:8443", CA)
        self.assertEqual(result.code, 1, result)
        self.assertIn("Error fetching update file '%s' from remote server, aborting update." % LIST, result.output)
        self.assertFalse(installation.exists("plain.txt"))
        self.assertEqual(take_access_log(), [])

    def test_damaged_built_in_ca_stops_the_run(self):
        damaged = os.path.join(WORK, "damaged.pem")
        with open(damaged, "w") as f:
            f.write("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n")
        installation, result = self.run_updater("damaged-ca", "https://localhost", damaged)
        self.assertEqual(result.code, 1, result)
        self.assertIn("The CA certificates built into this updater cannot be read, aborting update.\n", result.output)
        self.assertFalse(installation.exists("plain.txt"))
        self.assertEqual(take_access_log(), [])


if __name__ == "__main__":
    result = unittest.main(argv=sys.argv[:1], verbosity=2, exit=False).result
    if result.wasSuccessful():
        shutil.rmtree(WORK, ignore_errors=True)
    sys.exit(0 if result.wasSuccessful() else 1)
