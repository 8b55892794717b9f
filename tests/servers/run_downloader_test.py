#!/usr/bin/env python3
"""Starts the peers of the downloader tests on loopback, runs the test program
with their ports, and cleans up. The peers always run on this host; in the
Windows build the program runs under Wine (TALVEX_WINE_RUN) and connects to
them on 127.0.0.1.

Usage: run_downloader_test.py PROGRAM [ARGS...]"""
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from downloader_scripts import SCRIPTS  # noqa: E402
from nginx_server import NginxServer  # noqa: E402
from scripted_http_server import ScriptedHttpServer, reserve_closed_port  # noqa: E402

# Sizes of the files nginx serves; the test program knows the same list and
# the same contents (byte i of every file is i % 251).
SIZES = [0, 1, 8191, 8192, 8193, 50 * 1024 * 1024]


def file_bytes(size):
    pattern = bytes(i % 251 for i in range(251))
    return (pattern * (size // 251 + 1))[:size]


def make_certificates(directory):
    """A throw-away CA and a server certificate for localhost and 127.0.0.1."""
    os.makedirs(directory)
    run = lambda *args: subprocess.run(["openssl", *args], cwd=directory, check=True,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Talvex test CA")
    run("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost")
    with open(os.path.join(directory, "san.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "2", "-extfile", "san.ext")
    return tuple(os.path.join(directory, n) for n in ("ca.pem", "server.pem", "server.key"))


def main():
    program = sys.argv[1:]
    if not program:
        sys.exit(__doc__)
    wine = os.environ.get("TALVEX_WINE_RUN")
    # Paths handed to a Windows program name the host's files through drive Z:.
    as_program_path = (lambda p: "Z:" + p.replace("/", "\\")) if wine else (lambda p: p)

    work = tempfile.mkdtemp(prefix="talvex-downloader-")
    os.chmod(work, 0o755)
    nginx = scripted = holder = None
    try:
        www = os.path.join(work, "www")
        os.makedirs(os.path.join(www, "dir with space"))
        for size in SIZES:
            with open(os.path.join(www, f"f{size}"), "wb") as f:
                f.write(file_bytes(size))
        with open(os.path.join(www, "dir with space", "\u00fc.bin"), "wb") as f:
            f.write(b"umlaut\n")
        ca, certificate, key = make_certificates(os.path.join(work, "tls"))

        access_log = os.path.join(work, "nginx-access.log")
        nginx = NginxServer(www, os.path.join(work, "nginx"), certificate, key, access_log).start()
        scripted = ScriptedHttpServer(SCRIPTS)
        holder, closed_port = reserve_closed_port()

        command = (shlex.split(wine) if wine else []) + program + [
            f"--nginx-port={nginx.port}",
            f"--tls-port={nginx.tls_port}",
            f"--script-port={scripted.port}",
            f"--closed-port={closed_port}",
            f"--ca-file={as_program_path(ca)}",
            f"--nginx-log={as_program_path(access_log)}",
        ]
        result = subprocess.call(command)
    finally:
        if nginx:
            nginx.stop()
        if scripted:
            scripted.stop()
        if holder:
            holder.close()
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(result)


if __name__ == "__main__":
    main()
