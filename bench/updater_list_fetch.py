#!/usr/bin/env python3
"""The engine's update list fetcher on a list of 200,000 entries (gzip):
fetching, inflating and parsing it (list_fetch_bench), against
`curl -s URL | gzip -dc > /dev/null` in the same run, alternately, several
times. Prints the medians, the ratio (target: at most 2.0) and the fetcher's
peak resident memory (target: under 150 MB).

Usage: updater_list_fetch.py BUILD_DIR [RUNS]
BUILD_DIR is a Release tree (cmake --preset bench). The fetcher talks to port
80, so the script runs itself in a private network namespace (unshare) with
nginx on 127.0.0.1:80."""
import gzip
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
import harness  # noqa: E402

ENTRIES = 200_000


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    harness.enter_namespace()
    program = os.path.join(build, "bin", "list_fetch_bench")
    work = tempfile.mkdtemp(prefix="talvex-list-fetch-bench-")
    server = None
    try:
        docroot = os.path.join(work, "www")
        os.makedirs(docroot)
        lines = []
        for i in range(ENTRIES):
            digest = hashlib.sha256(i.to_bytes(4, "little")).hexdigest()
            lines.append("%s %10d data/pack %03d/sound file %06d.ogg\n" % (digest, 1000 + i % 50000, i % 500, i))
        text = "".join(lines).encode()
        with open(os.path.join(docroot, "list.gz"), "wb") as f:
            f.write(gzip.compress(text, 9))
        compressed = os.path.getsize(os.path.join(docroot, "list.gz"))
        server = harness.Nginx(work, docroot)
        url = "http://127.0.0.1/list.gz"

        ours, curls, peaks = [], [], []
        for run in range(runs + 1):  # the first round warms the caches and is not counted
            pair = ["ours", "curl"] if run % 2 else ["curl", "ours"]
            for name in pair:
                start = time.monotonic()
                if name == "ours":
                    r = subprocess.run([program, "127.0.0.1", "/list.gz"], capture_output=True, text=True)
                    seconds = time.monotonic() - start
                    fields = r.stdout.split()
                    if r.returncode != 0 or fields[1] != str(ENTRIES):
                        sys.exit("fetcher failed: " + r.stdout + r.stderr)
                    peak = int(fields[5])
                else:
                    r = subprocess.run(["bash", "-c", "set -o pipefail; curl -s %s | gzip -dc > /dev/null" % url])
                    seconds = time.monotonic() - start
                    if r.returncode != 0:
                        sys.exit("curl | gzip failed")
                if run == 0:
                    continue
                (ours if name == "ours" else curls).append(seconds)
                if name == "ours":
                    peaks.append(peak)

        ours_median, curl_median = statistics.median(ours), statistics.median(curls)
        print("update list of %d entries: %.1f MB of text, %.1f MB gzip, from nginx on loopback; %d runs each, medians:"
              % (ENTRIES, len(text) / 1e6, compressed / 1e6, runs))
        print("  fetcher (fetch, inflate, parse): %.3f s  runs: %s" % (ours_median, " ".join("%.3f" % s for s in ours)))
        print("  curl -s | gzip -dc > /dev/null:  %.3f s  runs: %s" % (curl_median, " ".join("%.3f" % s for s in curls)))
        ratio = ours_median / curl_median
        print("  fetcher time / curl|gzip time: %.2f (target <= 2.00)" % ratio)
        peak_mb = max(peaks) * 1024 / 1e6
        print("  fetcher peak resident memory: %.1f MB (target < 150 MB)" % peak_mb)
        return 0 if ratio <= 2.0 and peak_mb < 150 else 1
    finally:
        if server:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
