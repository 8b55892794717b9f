#!/usr/bin/env python3
"""Runs Debian's nginx on a free loopback port with a configuration, prefix,
logs and temporary paths of its own, for tests. Files are served from a root
directory as they are (with Content-Length) and, under /chunked/, through a
sub_filter that drops the length so the same bytes arrive chunked. An
optional TLS port serves the same files with a given certificate. An optional
access log names, for each request, nginx's connection serial number and the
request's number on that connection: "<connection> <number> <uri>"."""
import os
import shutil
import socket
import subprocess
import time

NGINX = shutil.which("nginx") or "/usr/sbin/nginx"


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
        return True
    except OSError:
        return False


class NginxServer:
    def __init__(self, root, work_dir, certificate=None, private_key=None, access_log=None):
        self.root = os.path.abspath(root)
        self.access_log = access_log
        self.work_dir = os.path.abspath(work_dir)
        self.certificate = certificate
        self.private_key = private_key
        self.port = None
        self.tls_port = None
        self._process = None

    def _config(self):
        w = self.work_dir
        tls = ""
        if self.certificate:
            tls = f"""
  server {{
    listen 127.0.0.1:{self.tls_port} ssl;
    ssl_certificate {self.certificate};
    ssl_certificate_key {self.private_key};
    root {self.root};
  }}"""
        log = "access_log off;"
        if self.access_log:
            log = ("log_format connections '$connection $connection_requests $request_uri';\n"
                   f"  access_log {self.access_log} connections;")
        return f"""daemon off;
master_process off;
worker_processes 1;
error_log {w}/error.log;
pid {w}/nginx.pid;
events {{ worker_connections 256; }}
http {{
  {log}
  client_body_temp_path {w}/tmp_body;
  proxy_temp_path {w}/tmp_proxy;
  fastcgi_temp_path {w}/tmp_fastcgi;
  uwsgi_temp_path {w}/tmp_uwsgi;
  scgi_temp_path {w}/tmp_scgi;
  default_type application/octet-stream;
  sendfile on;
  server {{
    listen 127.0.0.1:{self.port};
    root {self.root};
    location /chunked/ {{
      alias {self.root}/;
      sub_filter_types *;
      sub_filter "@@no-such-text@@" "";
    }}
  }}{tls}
}}
"""

    def start(self):
        os.makedirs(self.work_dir, exist_ok=True)
        config_path = os.path.join(self.work_dir, "nginx.conf")
        for _ in range(10):
            self.port = free_port()
            self.tls_port = free_port() if self.certificate else None
            with open(config_path, "w") as f:
                f.write(self._config())
            self._process = subprocess.Popen(
                [NGINX, "-p", self.work_dir, "-e", os.path.join(self.work_dir, "error.log"), "-c", config_path],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and self._process.poll() is None:
                if _listening(self.port) and (self.tls_port is None or _listening(self.tls_port)):
                    return self
                time.sleep(0.02)
            self.stop()  # most likely a port taken meanwhile: try others
        log = open(os.path.join(self.work_dir, "error.log")).read() if os.path.exists(
            os.path.join(self.work_dir, "error.log")) else ""
        raise RuntimeError("nginx did not start:\n" + log)

    def stop(self):
        if self._process and self._process.poll() is None:
            self._process.terminate()
            try:
                self._process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        self._process = None
