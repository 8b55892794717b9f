#!/usr/bin/env python3
"""The forms of an edition's update server, against nginx in a private network
namespace, natively or as the .exe under Wine: plain HTTP on a port other than
80 (the Host field names it), https on the default port with a test CA that
the edition carries built in, https refused without that CA and when the
certificate names another host, and a damaged built-in CA file stopping the
run. Every file of a tree whose names hold the characters that a request
target must encode is installed byte-exact, and nginx's log shows the request
target of each, exactly as encoded.

Redirects: chains of 301, 302, 303, 307 and 308 with absolute, scheme-relative,
path-absolute and relative Locations, over a second host name (mirror.test, a
hosts entry of the script's namespace on another loopback address), plain and
https, are followed for the list and every file, five at most; a sixth, a
loop, a redirect from https to http, one to another scheme and one to a host
that the certificate does not name each fail the fetch with a line that says
so, as do a name that does not resolve and a port where nobody listens. An error answer that names a Content-Encoding says so in the line.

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

MIRROR = "mirror.test"
MIRROR_ADDRESS = "127.0.0.2"

NAMES = [(name, ROOT_PATH + "/" + target) for name, target in h.ENCODED_NAMES]
FILES = {}


def program_path(path):
    """A host path as the program sees it: through drive Z: under Wine."""
    return "Z:" + path.replace("/", "\\") if h.WINE else path


def make_certificates(directory):
    """A throw-away CA and a certificate for the names localhost and the
    mirror's (no IP address), so that asking for 127.0.0.1 must fail the host
    name check."""
    os.makedirs(directory)
    run = lambda *args: subprocess.run(["openssl", *args], cwd=directory, check=True,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Talvex forms test CA")
    run("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost")
    with open(os.path.join(directory, "san.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost,DNS:%s\n" % MIRROR)
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "2", "-extfile", "san.ext")
    return tuple(os.path.join(directory, n) for n in ("ca.pem", "server.pem", "server.key"))


def redirects(rules):
    """nginx rules answering a request target that matches a pattern with a
    redirect: (pattern over the target as sent, status, Location with $1...)."""
    return "absolute_redirect off; " + " ".join(
        'if ($request_uri ~ "%s") { return %d "%s"; }' % rule for rule in rules)


# Each chain leads to the tree at ROOT_PATH in the end.
PLAIN_REDIRECTS = redirects([
    # five hops over two hosts: path-absolute, absolute, scheme-relative
    ("^/five/(.*)$", 301, "/four/$1"),
    ("^/four/(.*)$", 302, "http://%s:8080/three/$1" % MIRROR),
    ("^/two/(.*)$", 308, "/one/$1"),
    ("^/one/(.*)$", 301, "%s/$1" % ROOT_PATH),
    ("^/six/(.*)$", 301, "/five/$1"),
    # relative paths, as deep as the names
    ("^/rel/([^/]*)$", 302, "../%s/$1" % ROOT_PATH.strip("/")),
    ("^/rel/([^/]*)/([^/]*)$", 303, "../../%s/$1/$2" % ROOT_PATH.strip("/")),
    ("^/loop/(.*)$", 302, "/loop2/$1"),
    ("^/loop2/(.*)$", 307, "http://127.0.0.1:8080/loop/$1"),
    ("^/ftp/(.*)$", 301, "ftp://127.0.0.1%s/$1" % ROOT_PATH),
    ("^/unknown/(.*)$", 302, "http://nowhere.test%s/$1" % ROOT_PATH),
    ("^/closed/(.*)$", 307, "http://127.0.0.1:8099%s/$1" % ROOT_PATH),
]) + " location ^~ /labelled/ { add_header Content-Encoding gzip always; return 404; }"
MIRROR_PLAIN_REDIRECTS = redirects([("^/three/(.*)$", 307, "//127.0.0.1:8080/two/$1")])
TLS_REDIRECTS = redirects([
    ("^/tls/(.*)$", 301, "https://%s:8443/mirror/$1" % MIRROR),
    ("^/down/(.*)$", 302, "http://localhost:8080%s/$1" % ROOT_PATH),
    ("^/by-address/(.*)$", 302, "https://127.0.0.1:8443%s/$1" % ROOT_PATH),
])
MIRROR_TLS_REDIRECTS = redirects([("^/mirror/(.*)$", 308, "%s/$1" % ROOT_PATH)])


def setUpModule():
    global SERVER, CA
    h.add_host_names({MIRROR: MIRROR_ADDRESS})
    CA, certificate, key = make_certificates(os.path.join(WORK, "tls"))
    FILES.update(h.write_encoded_names_tree(os.path.join(DOCROOT, ROOT_PATH.strip("/")), LIST))
    served = "root %s; access_log %s forms;" % (DOCROOT, ACCESS_LOG)
    tls = "ssl_certificate %s; ssl_certificate_key %s;" % (certificate, key)
    SERVER = h.Nginx(WORK, DOCROOT, http_extra="""
  log_format forms '$http_host $request_uri $status';
  server { listen 127.0.0.1:8080; %s %s }
  server { listen 127.0.0.1:443 ssl; %s %s %s }
  server { listen 127.0.0.1:8443 ssl; %s %s }
  server { listen %s:8080; %s %s }
  server { listen %s:8443 ssl; %s %s %s }
""" % (served, PLAIN_REDIRECTS, served, tls, TLS_REDIRECTS, served, tls,
       MIRROR_ADDRESS, served, MIRROR_PLAIN_REDIRECTS, MIRROR_ADDRESS, served, tls, MIRROR_TLS_REDIRECTS),
        more_ports=(8080, 443, 8443, (MIRROR_ADDRESS, 8080), (MIRROR_ADDRESS, 8443)))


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
    def run_updater(self, name, server, ca_file=None, root_path=ROOT_PATH):
        case_dir = os.path.join(WORK, name)
        installation = h.Installation(case_dir)
        updater = h.Updater(case_dir, "e2e-source-updater", PREFIX.path if PREFIX else None)
        updater.extra_env = {"TALVEX_E2E_UPDATE_SERVER": server, "TALVEX_E2E_UPDATE_ROOT_PATH": root_path,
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

    def assert_list_refused(self, installation, result, cause):
        """The run stopped at the list with one line naming cause; nothing installed."""
        self.assertEqual(result.code, 1, result)
        self.assertIn("Error fetching update file '%s' from remote server, aborting update: %s.\n" % (LIST, cause),
                      result.output)
        self.assertEqual(result.output.count("Error fetching update file"), 1, result)
        self.assertFalse(installation.exists("plain.txt"))

    def test_https_refused_without_the_ca(self):
        installation, result = self.run_updater("no-ca", "https://localhost:8443")
        self.assert_list_refused(installation, result, "the server's certificate (CN=localhost) did not verify: "
                                 "unable to get local issuer certificate for %s/%s" % (ROOT_PATH, LIST))
        self.assertEqual(take_access_log(), [])

    def test_https_refused_when_the_certificate_names_another_host(self):
        installation, result = self.run_updater("wrong-name", "https://127.0.0.1:8443", CA)
        self.assert_list_refused(installation, result, "the server's certificate (CN=localhost) did not verify: "
                                 "IP address mismatch for %s/%s" % (ROOT_PATH, LIST))
        self.assertEqual(take_access_log(), [])

    def assert_installed_through(self, installation, result, hops):
        """Every name installed, each asked along hops (Host field, prefix of
        the target, status) before the tree's own 200."""
        requests = take_access_log()
        self.assertEqual(result.code, 0, "%r\nrequests: %r" % (result, requests))
        self.assertEqual(installation.matches(FILES), [], result)
        expected = []
        for target in [LIST] + [t for _, t in h.ENCODED_NAMES]:
            expected += [(host, prefix + "/" + target, str(status)) for host, prefix, status in hops]
        self.assertEqual(sorted(requests), sorted(expected))

    def test_five_redirects_over_two_hosts_are_followed(self):
        installation, result = self.run_updater("five", "http://127.0.0.1:8080", root_path="/five")
        here, mirror = "127.0.0.1:8080", MIRROR + ":8080"
        self.assert_installed_through(installation, result, [
            (here, "/five", 301), (here, "/four", 302), (mirror, "/three", 307), (here, "/two", 308),
            (here, "/one", 301), (here, ROOT_PATH, 200)])

    def test_relative_redirects_are_followed(self):
        installation, result = self.run_updater("relative", "http://127.0.0.1:8080", root_path="/rel")
        here = "127.0.0.1:8080"
        self.assertEqual(result.code, 0, result)
        self.assertEqual(installation.matches(FILES), [], result)
        nested = lambda target: "/" in target
        expected = [(here, ROOT_PATH + "/" + t, "200") for t in [LIST] + [t for _, t in h.ENCODED_NAMES]]
        expected += [(here, "/rel/" + t, "303" if nested(t) else "302") for t in [LIST] + [t for _, t in h.ENCODED_NAMES]]
        self.assertEqual(sorted(take_access_log()), sorted(expected))

    def test_https_redirect_to_a_mirror_host(self):
        installation, result = self.run_updater("to-mirror", "https://localhost", CA, root_path="/tls")
        mirror = MIRROR + ":8443"
        self.assert_installed_through(installation, result, [
            ("localhost", "/tls", 301), (mirror, "/mirror", 308), (mirror, ROOT_PATH, 200)])

    def test_redirects_that_are_not_followed(self):
        cases = [
            # (what, server, root path, cause in the line)
            ("a sixth redirect", "http://127.0.0.1:8080", "/six",
             "more than 5 redirects for http://127.0.0.1:8080/one/%s (redirected from /six/%s)" % (LIST, LIST)),
            ("a loop", "http://127.0.0.1:8080", "/loop",
             "a redirect loop (back to http://127.0.0.1:8080/loop/%s) for http://127.0.0.1:8080/loop2/%s "
             "(redirected from /loop/%s)" % (LIST, LIST, LIST)),
            ("another scheme", "http://127.0.0.1:8080", "/ftp",
             "a redirect to a scheme other than http and https (ftp://127.0.0.1%s/%s) for /ftp/%s"
             % (ROOT_PATH, LIST, LIST)),
            ("a name that does not resolve", "http://nowhere.test:8080", ROOT_PATH,
             "the name nowhere.test could not be resolved for %s/%s" % (ROOT_PATH, LIST)),
            ("a redirect to a name that does not resolve", "http://127.0.0.1:8080", "/unknown",
             "the name nowhere.test could not be resolved for http://nowhere.test%s/%s (redirected from /unknown/%s)"
             % (ROOT_PATH, LIST, LIST)),
            ("a redirect to a port where nobody listens", "http://127.0.0.1:8080", "/closed",
             "the connection to 127.0.0.1:8099 was refused for http://127.0.0.1:8099%s/%s (redirected from /closed/%s)"
             % (ROOT_PATH, LIST, LIST)),
            # not a redirect: an error page that names a coding says so too
            ("an encoding", "http://127.0.0.1:8080", "/labelled",
             "the server answered 404 Not Found (sent with Content-Encoding: gzip) for /labelled/%s" % LIST),
            ("https to http", "https://localhost", "/down",
             "a redirect from https to http (http://localhost:8080%s/%s) for /down/%s" % (ROOT_PATH, LIST, LIST)),
            # The certificate is checked for the host the redirect names.
            ("a host the certificate does not name", "https://localhost", "/by-address",
             "the server's certificate (CN=localhost) did not verify: IP address mismatch for "
             "https://127.0.0.1:8443%s/%s (redirected from /by-address/%s)" % (ROOT_PATH, LIST, LIST)),
        ]
        for what, server, root_path, cause in cases:
            with self.subTest(what):
                installation, result = self.run_updater("refused-%d" % cases.index((what, server, root_path, cause)),
                                                        server, CA, root_path=root_path)
                self.assert_list_refused(installation, result, cause)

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
