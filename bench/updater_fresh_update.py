#!/usr/bin/env python3
"""A fresh update of 2,000 files of 4 KiB from nginx on loopback: the whole
talvex-updater run (list fetch, 2,000 downloads through the temporary file,
moves into place, manifest save) into an installation with an empty manifest,
against one curl fetching the same 2,000 URLs with one connection per file
("Connection: close"), in the same run, alternately, several times, both
writing to one tmpfs mounted for the benchmark. The updater's time includes
hashing every file as it arrives (SHA-256) and flushing it before it is moved
into place. Prints the medians and the ratio (target: at most 0.8).

Usage: updater_fresh_update.py BUILD_DIR [RUNS]
BUILD_DIR is a Release tree (cmake --preset bench). The updater talks to port
80, so the script runs itself in a private network namespace (unshare) with
nginx on 127.0.0.1:80, serving the full edition's root path."""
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

FILES = 2000
SIZE = 4096


def cache_setting(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.rstrip("\n").split("=", 1)[1]
    sys.exit("no %s in %s" % (name, build))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    harness.enter_namespace()
    updater = os.path.join(build, "bin", "talvex-updater")
    publish = os.path.join(build, "bin", "talvex-publish")
    root_path = cache_setting(build, "TALVEX_FULL_UPDATE_ROOT_PATH")
    list_name = cache_setting(build, "TALVEX_FULL_UPDATE_LIST")
    if cache_setting(build, "TALVEX_FULL_UPDATE_SERVER") != "127.0.0.1":
        sys.exit("the full edition of %s must name the update server 127.0.0.1" % build)
    work = tempfile.mkdtemp(prefix="talvex-fresh-update-bench-")
    # Both tools write to the same file system, in memory: the comparison is of
    # the programs, not of a disk.
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512m", "tmpfs", work], check=True)
    server = None
    try:
        docroot = os.path.join(work, "www")
        tree = os.path.join(docroot, root_path.strip("/"))
        names = ["folder %02d/file %04d.dat" % (i % 20, i) for i in range(FILES)]
        for name in names:
            os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
            with open(os.path.join(tree, name), "wb") as f:
                f.write(os.urandom(SIZE))
        subprocess.run([publish, tree, os.path.join(tree, list_name)], check=True, stdout=subprocess.DEVNULL)
        server = harness.Nginx(work, docroot)
        config = os.path.join(work, "curl.config")
        with open(config, "w") as f:
            for name in names:
                url = "http://127.0.0.1%s/%s" % (root_path, name.replace(" ", "%20"))
                f.write('url = "%s"\noutput = "%s"\n' % (url, name))
        header = harness.MANIFEST_HEADER

        ours, curls = [], []
        for run in range(runs + 1):  # the first round warms the caches and is not counted
            for name in (["ours", "curl"] if run % 2 else ["curl", "ours"]):
                target = os.path.join(work, "target")
                shutil.rmtree(target, ignore_errors=True)
                os.makedirs(target)
                if name == "ours":
                    with open(os.path.join(target, harness.MANIFEST), "w") as f:
                        f.write(header)
                    command = [updater]
                else:
                    command = ["curl", "-s", "--fail", "--create-dirs", "-H", "Connection: close", "-K", config]
                start = time.monotonic()
                r = subprocess.run(command, cwd=target, input=b"\n", stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT)
                seconds = time.monotonic() - start
                if r.returncode != 0:
                    sys.exit("%s failed:\n%s" % (name, r.stdout.decode(errors="replace")[-2000:]))
                if name == "ours" and b"%d/%d files successfully updated." % (FILES, FILES) not in r.stdout:
                    sys.exit("the update was not complete:\n" + r.stdout.decode(errors="replace")[-2000:])
                if run == 0:
                    continue
                (ours if name == "ours" else curls).append(seconds)

        ours_median, curl_median = statistics.median(ours), statistics.median(curls)
        print("fresh update of %d files of %d bytes from nginx on loopback; %d runs each, medians:"
              % (FILES, SIZE, runs))
        print("  talvex-updater (whole run):        %.3f s  runs: %s" % (ours_median, " ".join("%.3f" % s for s in ours)))
        print("  curl, one connection per file:     %.3f s  runs: %s" % (curl_median, " ".join("%.3f" % s for s in curls)))
        ratio = ours_median / curl_median
        print("  updater time / curl time: %.2f (target <= 0.80)" % ratio)
        return 0 if ratio <= 0.8 else 1
    finally:
        if server:
            server.stop()
        subprocess.run(["umount", "--lazy", work])
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
