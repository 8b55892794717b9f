#!/usr/bin/env python3
"""Downloader throughput and memory: a 1 GiB file served by nginx on loopback,
fetched in file mode by the downloader (http_download_bench) and by
`curl -o` in the same run, interleaved (the order alternates every round),
several times. Prints the medians, the downloader's share of curl's
throughput (target: at least 1.0) and the downloader's peak resident memory
(target: under 8 MB). Exits 1 when a target is missed.

Usage: http_download_bench.py PATH/TO/http_download_bench [RUNS]
Build the program in a Release tree (cmake --preset bench). The served file
and both tools' downloads live on tmpfs (/dev/shm), so that no disk decides
the ratio, in a directory that is removed at the end."""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "servers"))
from nginx_server import NginxServer  # noqa: E402

SIZE = 1 << 30


def peak_kib_and_seconds(command):
    """Runs command under /usr/bin/time; returns (wall seconds, peak RSS KiB)."""
    start = time.monotonic()
    result = subprocess.run(["/usr/bin/time", "-f", "%M", *command], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    seconds = time.monotonic() - start
    if result.returncode != 0:
        sys.exit(f"failed: {' '.join(command)}\n{result.stderr}")
    return seconds, int(result.stderr.strip().splitlines()[-1])


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    program = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    tmpfs = "/dev/shm" if os.path.isdir("/dev/shm") else None
    work = tempfile.mkdtemp(prefix="talvex-download-bench-", dir=tmpfs)
    os.chmod(work, 0o755)
    nginx = None
    try:
        www = os.path.join(work, "www")
        os.makedirs(www)
        block = os.urandom(1 << 20)
        with open(os.path.join(www, "big"), "wb") as f:
            for _ in range(SIZE >> 20):
                f.write(block)
        nginx = NginxServer(www, os.path.join(work, "nginx")).start()
        url = f"http://127.0.0.1:{nginx.port}/big"
        destination = os.path.join(work, "download")

        ours, curls, peaks, curl_peaks = [], [], [], []
        for run in range(runs + 1):  # the first round warms the caches and is not counted
            pair = [("ours", [program, "127.0.0.1", str(nginx.port), "/big", destination]),
                    ("curl", ["curl", "-s", "-o", destination, url])]
            if run % 2:
                pair.reverse()
            for name, command in pair:
                seconds, peak = peak_kib_and_seconds(command)
                if os.path.getsize(destination) != SIZE:
                    sys.exit(f"{name}: wrong size")
                os.remove(destination)
                if run == 0:
                    continue
                (ours if name == "ours" else curls).append(seconds)
                (peaks if name == "ours" else curl_peaks).append(peak)

        ours_median, curl_median = statistics.median(ours), statistics.median(curls)
        gib = SIZE / (1 << 30)
        print(f"1 GiB from nginx on loopback, {runs} runs each, medians:")
        print(f"  downloader: {ours_median:.3f} s ({gib / ours_median * 1024:.0f} MiB/s)  runs: "
              + " ".join(f"{s:.3f}" for s in ours))
        print(f"  curl -o:    {curl_median:.3f} s ({gib / curl_median * 1024:.0f} MiB/s)  runs: "
              + " ".join(f"{s:.3f}" for s in curls))
        ratio = curl_median / ours_median
        print(f"  downloader throughput / curl throughput: {ratio:.3f} (target >= 1.00)")
        peak_mb = max(peaks) * 1024 / 1e6
        print(f"  peak resident memory: downloader {peak_mb:.2f} MB (target < 8), "
              f"curl {max(curl_peaks) * 1024 / 1e6:.2f} MB")
        return 0 if ratio >= 1.0 and peak_mb < 8 else 1
    finally:
        if nginx:
            nginx.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
