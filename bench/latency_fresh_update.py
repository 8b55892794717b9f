#!/usr/bin/env python3
"""A fresh update over a line with a round trip of 20 or 100 ms, as a player on
a rural, mobile or satellite line sees it: nginx (keep-alive on, its default
settings) behind latency_relay.py, which delays each direction by half the
round trip, holds a new connection's first bytes one more round trip (the
handshake) and models TCP slow start. Three tools fetch the same files through
it, in the same run, in turns (the order rotates every round):

  - talvex-updater: the whole run (list fetch, downloads, moves into place,
    manifest save) into an installation with an empty manifest, whatever
    transfer scheme the build has;
  - curl --parallel --parallel-max 4: four reused connections (the reference);
  - curl, one connection per file: one curl process fetching every file in
    turn with "Connection: close", so that it pays a new connection per file
    but no process start per file.

File sets: 2,000 files of 4 KiB and 200 files of 256 KiB. For each round trip
and set it prints each tool's median time, its runs, the connections the relay
accepted for it, and the ratio updater / curl --parallel-max 4 (target: at most
1.0, with at most 4 connections plus the list's). For the 2,000-file set it also
prints the updater's peak resident memory (target: under 16 MB) and a second
updater run that only fetches the list, against curl fetching the list alone
(target: one connection, and at most 1.25x curl's time, medians of five
pairs per round).

Before measuring at a round trip it checks the relay's delays from below and
its count: a first small response on a new connection takes at least two round
trips, a second one on the same connection at least one, a 256 KiB response on
a new connection at least six (slow start), and the relay counted two
connections.

Usage: latency_fresh_update.py BUILD_DIR [--full] [--rtt MS[,MS...]] [--runs N]
  default     20 ms only (about 10 minutes, most of it curl's connection per file)
  --full      20 ms and 100 ms (about 45 minutes)
  --rtt       the round trips to measure, in ms (overrides --full)
  --runs      rounds per set and round trip (default 3; medians are printed)
BUILD_DIR is a Release tree (cmake --preset bench) whose full edition names the
update server 127.0.0.1 (port 80). The script runs itself in a private network
namespace (unshare) with the relay on 127.0.0.1:80 and nginx behind it; every
tree lives on one tmpfs mounted for the benchmark."""
import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
import harness  # noqa: E402
from updater_fresh_update import cache_setting  # noqa: E402

FILE_SETS = [(2000, 4096), (200, 256 * 1024)]
MEMORY_SET = (2000, 4096)
RELAY_PORT = 80
NGINX_PORT = 8080
TARGET_RATIO = 1.0
TARGET_CONNECTIONS = 4 + 1  # the transfers' plus the list's
TARGET_PEAK_MB = 16
TARGET_LIST_RATIO = 1.25
LIST_PAIRS = 5  # per round: a run of a fraction of a second needs more samples
# Served beside every set's tree, outside the updater's root path.
CHECK_SMALL = "/relay-check/small"
CHECK_LARGE = "/relay-check/large"
TOOLS = ["updater", "curl-4", "curl-per-file"]
LABELS = {
    "updater": "talvex-updater (whole run)",
    "curl-4": "curl --parallel --parallel-max 4",
    "curl-per-file": "curl, one connection per file",
}


class Server:
    """nginx on 127.0.0.1:NGINX_PORT serving `docroot` with keep-alive as it
    ships (75 s, 1,000 requests per connection)."""

    def __init__(self, work, docroot):
        self.dir = os.path.join(work, "nginx")
        os.makedirs(self.dir)
        conf = os.path.join(self.dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write(f"""
daemon off;
user root root;
master_process off;
worker_processes 1;
pid {self.dir}/nginx.pid;
error_log {self.dir}/error.log warn;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  client_body_temp_path {self.dir}/body;
  proxy_temp_path {self.dir}/proxy;
  fastcgi_temp_path {self.dir}/fastcgi;
  uwsgi_temp_path {self.dir}/uwsgi;
  scgi_temp_path {self.dir}/scgi;
  default_type application/octet-stream;
  sendfile on;
  keepalive_timeout 75s;
  keepalive_requests 1000;
  server {{
    listen 127.0.0.1:{NGINX_PORT} backlog=4096;
    root {docroot};
  }}
}}
""")
        self.process = subprocess.Popen(["nginx", "-e", os.path.join(self.dir, "error.log"), "-p", self.dir,
                                         "-c", conf], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        wait_for_port(NGINX_PORT, self.process)

    def stop(self):
        stop(self.process)


class Relay:
    """latency_relay.py on 127.0.0.1:RELAY_PORT in front of nginx."""

    def __init__(self, rtt_ms):
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(here, "latency_relay.py"), str(RELAY_PORT), str(NGINX_PORT), str(rtt_ms)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        if self.process.stdout.readline().strip() != "listening":
            sys.exit("the relay did not start")

    def connections(self):
        """The connections accepted since the previous call."""
        self.process.stdin.write("count\n")
        answer = self.process.stdout.readline().split()
        if len(answer) != 2 or answer[0] != "connections":
            sys.exit("the relay did not answer its count")
        return int(answer[1])

    def stop(self):
        self.process.stdin.close()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            stop(self.process)


def wait_for_port(port, process):
    deadline = time.monotonic() + 10
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            if process.poll() is not None or time.monotonic() > deadline:
                sys.exit("nothing listens on port %d" % port)
            time.sleep(0.02)


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def fetch(connection, path):
    """One GET on an open connection; returns when the whole body is in."""
    connection.sendall(b"GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % path.encode())
    received = b""
    while b"\r\n\r\n" not in received:
        piece = connection.recv(65536)
        if not piece:
            sys.exit("relay check: the connection ended before the response's header")
        received += piece
    header, body = received.split(b"\r\n\r\n", 1)
    lengths = [line.split(b":", 1)[1] for line in header.split(b"\r\n") if line.lower().startswith(b"content-length:")]
    if not header.startswith(b"HTTP/1.1 200") or len(lengths) != 1:
        sys.exit("relay check: unexpected response header:\n" + header.decode(errors="replace"))
    length = int(lengths[0])
    while len(body) < length:
        piece = connection.recv(1 << 20)
        if not piece:
            sys.exit("relay check: the connection ended inside the body")
        body += piece


def check_relay(relay, rtt_ms):
    """Lower bounds only: a busy machine may add delay, never remove it."""
    rtt = rtt_ms / 1000
    results = []
    start = time.monotonic()
    with socket.create_connection(("127.0.0.1", RELAY_PORT)) as connection:
        fetch(connection, CHECK_SMALL)
        first = time.monotonic()
        fetch(connection, CHECK_SMALL)
        second = time.monotonic()
    results.append(("first small response on a new connection", first - start, 2 * rtt))
    results.append(("second small response on the same connection", second - first, rtt))
    start = time.monotonic()
    with socket.create_connection(("127.0.0.1", RELAY_PORT)) as connection:
        fetch(connection, CHECK_LARGE)
    results.append(("256 KiB response on a new connection (slow start)", time.monotonic() - start, 6 * rtt))
    connections = relay.connections()
    print("relay check at %g ms: %s; connections counted: %d (expected 2)"
          % (rtt_ms, ", ".join("%s %.3f s (at least %.3f)" % r for r in results), connections))
    if any(seconds < least for _, seconds, least in results) or connections != 2:
        sys.exit("the relay does not delay or count as it should")


class FileSet:
    """A server tree of `count` random files of `size` bytes with its list,
    and a curl config that fetches the same files; beside it, outside the
    updater's root path, the relay check's files."""

    def __init__(self, work, publish, root_path, list_name, count, size):
        self.count, self.size = count, size
        self.label = "%d x %d KiB" % (count, size // 1024)
        self.docroot = os.path.join(work, "www-%dx%d" % (count, size))
        tree = os.path.join(self.docroot, root_path.strip("/"))
        self.names = ["folder %02d/file %04d.dat" % (i % 20, i) for i in range(count)]
        for name in self.names:
            os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
            with open(os.path.join(tree, name), "wb") as f:
                f.write(os.urandom(size))
        subprocess.run([publish, tree, os.path.join(tree, list_name)], check=True, stdout=subprocess.DEVNULL)
        for path, check_size in ((CHECK_SMALL, 4096), (CHECK_LARGE, 256 * 1024)):
            os.makedirs(os.path.dirname(self.docroot + path), exist_ok=True)
            with open(self.docroot + path, "wb") as f:
                f.write(os.urandom(check_size))
        self.config = os.path.join(work, "curl-%dx%d.config" % (count, size))
        with open(self.config, "w") as f:
            for name in self.names:
                f.write('url = "http://127.0.0.1%s/%s"\noutput = "%s"\n' % (root_path, name.replace(" ", "%20"), name))

    def complete_in(self, target):
        return all(os.path.isfile(os.path.join(target, name)) and os.path.getsize(os.path.join(target, name)) == self.size
                   for name in self.names)


def run_tool(tool, updater, file_set, target, peak_file):
    """Runs one tool into an empty target; returns (seconds, peak KiB of the updater or None)."""
    shutil.rmtree(target, ignore_errors=True)
    os.makedirs(target)
    if tool == "updater":
        with open(os.path.join(target, harness.MANIFEST), "w") as f:
            f.write(harness.MANIFEST_HEADER)
        command = ["/usr/bin/time", "-f", "%M", "-o", peak_file, updater]
    elif tool == "curl-4":
        command = ["curl", "-s", "--fail", "--create-dirs", "--parallel", "--parallel-max", "4", "-K", file_set.config]
    else:
        command = ["curl", "-s", "--fail", "--create-dirs", "-H", "Connection: close", "-K", file_set.config]
    start = time.monotonic()
    r = subprocess.run(command, cwd=target, input=b"\n", stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    seconds = time.monotonic() - start
    output = r.stdout.decode(errors="replace")
    if r.returncode != 0:
        sys.exit("%s failed:\n%s" % (tool, output[-2000:]))
    if tool == "updater" and "%d/%d files successfully updated." % (file_set.count, file_set.count) not in output:
        sys.exit("the update was not complete:\n" + output[-2000:])
    if not file_set.complete_in(target):
        sys.exit("%s left missing or short files" % tool)
    if tool != "updater":
        return seconds, None
    with open(peak_file) as f:
        return seconds, int(f.read().split()[-1])


def list_only(relay, updater, target, list_url):
    """Updater runs with nothing to update beside curl fetching the list alone,
    LIST_PAIRS pairs in alternating order; returns one (updater seconds, curl
    seconds, updater connections, curl connections) per pair."""
    pairs = []
    for pair in range(LIST_PAIRS):
        seconds, connections = {}, {}
        for tool in ("updater", "curl") if pair % 2 else ("curl", "updater"):
            command = [updater] if tool == "updater" else ["curl", "-s", "--fail", "-o", os.devnull, list_url]
            start = time.monotonic()
            r = subprocess.run(command, cwd=target, input=b"\n", stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            seconds[tool] = time.monotonic() - start
            if r.returncode != 0:
                sys.exit("the list-only %s run failed:\n%s" % (tool, r.stdout.decode(errors="replace")[-2000:]))
            connections[tool] = relay.connections()
        pairs.append((seconds["updater"], seconds["curl"], connections["updater"], connections["curl"]))
    return pairs


def spread(values):
    low, high = min(values), max(values)
    return "%d" % low if low == high else "%d-%d" % (low, high)


def report(label, times, connections, peaks, list_runs):
    """Prints one set's figures at one round trip; returns the targets it missed."""
    medians = {tool: statistics.median(times[tool]) for tool in TOOLS}
    print("\n%s round trip:" % label)
    for tool in TOOLS:
        print("  %-34s %8.3f s  runs: %s  connections: %s"
              % (LABELS[tool] + ":", medians[tool], " ".join("%.3f" % s for s in times[tool]),
                 spread(connections[tool])))
    ratio = medians["updater"] / medians["curl-4"]
    most = max(connections["updater"])
    print("  updater / curl --parallel-max 4: %.2f (target <= %.2f); updater connections: %d (target <= %d)"
          % (ratio, TARGET_RATIO, most, TARGET_CONNECTIONS))
    print("  updater / curl one connection per file: %.2f" % (medians["updater"] / medians["curl-per-file"]))
    missed = []
    if ratio > TARGET_RATIO:
        missed.append("%s: ratio %.2f" % (label, ratio))
    if most > TARGET_CONNECTIONS:
        missed.append("%s: %d connections" % (label, most))
    if peaks:
        peak_mb = max(peaks) * 1024 / 1e6
        print("  updater peak resident memory: %.1f MB (target < %d MB)" % (peak_mb, TARGET_PEAK_MB))
        if peak_mb >= TARGET_PEAK_MB:
            missed.append("%s: peak memory %.1f MB" % (label, peak_mb))
    if list_runs:
        ours = statistics.median(r[0] for r in list_runs)
        curl = statistics.median(r[1] for r in list_runs)
        list_connections = [r[2] for r in list_runs]
        print("  second run, list only (%d pairs): updater %.3f s, curl fetching the list %.3f s, "
              "ratio %.2f (target <= %.2f); connections: updater %s (target: 1), curl %s"
              % (len(list_runs), ours, curl, ours / curl, TARGET_LIST_RATIO, spread(list_connections),
                 spread([r[3] for r in list_runs])))
        if ours / curl > TARGET_LIST_RATIO:
            missed.append("%s: list-only ratio %.2f" % (label, ours / curl))
        if max(list_connections) > 1:
            missed.append("%s: list-only run used %d connections" % (label, max(list_connections)))
    return missed



def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", metavar="BUILD_DIR")
    parser.add_argument("--full", action="store_true")
    parser.add_argument("--rtt")
    parser.add_argument("--runs", type=int, default=3)
    options = parser.parse_args()
    rtts = [float(ms) for ms in options.rtt.split(",")] if options.rtt else [20, 100] if options.full else [20]
    build = os.path.abspath(options.build)
    harness.enter_namespace()
    updater = os.path.join(build, "bin", "talvex-updater")
    publish = os.path.join(build, "bin", "talvex-publish")
    root_path = cache_setting(build, "TALVEX_FULL_UPDATE_ROOT_PATH")
    list_name = cache_setting(build, "TALVEX_FULL_UPDATE_LIST")
    list_url = "http://127.0.0.1%s/%s" % (root_path, list_name)
    if cache_setting(build, "TALVEX_FULL_UPDATE_SERVER") not in ("127.0.0.1", "http://127.0.0.1"):
        sys.exit("the full edition of %s must name the update server 127.0.0.1 (port 80)" % build)
    work = tempfile.mkdtemp(prefix="talvex-latency-bench-")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512m", "tmpfs", work], check=True)
    server = relay = None
    missed = []
    try:
        # The updater's single-instance lock is a file in the temporary
        # directory: one of the benchmark's own keeps other updaters' runs apart.
        os.environ["TMPDIR"] = os.path.join(work, "tmp")
        os.makedirs(os.environ["TMPDIR"])
        file_sets = [FileSet(work, publish, root_path, list_name, count, size) for count, size in FILE_SETS]
        served = os.path.join(work, "www")  # nginx's root: a link to the measured set's tree
        os.symlink(file_sets[0].docroot, served)
        server = Server(work, served)
        target = os.path.join(work, "target")
        peak_file = os.path.join(work, "peak")
        print("fresh update through a latency relay (slow start modelled) in front of nginx; "
              "%d runs each, medians" % options.runs)
        for rtt_ms in rtts:
            relay = Relay(rtt_ms)
            check_relay(relay, rtt_ms)
            for file_set in file_sets:
                os.remove(served)
                os.symlink(file_set.docroot, served)
                times = {tool: [] for tool in TOOLS}
                connections = {tool: [] for tool in TOOLS}
                peaks, list_runs = [], []
                for run in range(options.runs):
                    for tool in TOOLS[run % len(TOOLS):] + TOOLS[:run % len(TOOLS)]:
                        seconds, peak = run_tool(tool, updater, file_set, target, peak_file)
                        times[tool].append(seconds)
                        connections[tool].append(relay.connections())
                        if tool == "updater" and (file_set.count, file_set.size) == MEMORY_SET:
                            peaks.append(peak)
                            list_runs += list_only(relay, updater, target, list_url)
                missed += report("%s at %g ms" % (file_set.label, rtt_ms), times, connections, peaks, list_runs)
            relay.stop()
            relay = None
        if missed:
            print("\nmissed: " + "; ".join(missed))
        return 1 if missed else 0
    finally:
        if relay:
            relay.stop()
        if server:
            server.stop()
        subprocess.run(["umount", "--lazy", work])
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
