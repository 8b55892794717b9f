#!/usr/bin/env python3
"""Single instance: while one updater is blocked on a slow server, a second
updater (of either edition) stops with the lock message; once the first is
killed, the system has freed the lock and the next updater runs."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

h.enter_namespace()

LOCK_MESSAGE = "\nSorry, it looks like there's already another updater running.\n"


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return False


def main():
    work = h.workdir("instance")
    docroot = os.path.join(work, "docroot")
    editions = h.editions()
    full = editions["full"]
    prefix = h.WinePrefix("instance") if h.WINE else None
    tree = h.ServerTree(docroot, full)
    slow = "slow/big.bin"
    # 64 KiB at 4 KiB/s: the first updater stays inside this download for ~16 s.
    server = h.Nginx(work, docroot, "location = %s/slow/big.bin { limit_rate 4k; }" % full["root_path"])
    failures = []
    try:
        tree.write("first.txt", b"first")
        tree.write(slow, os.urandom(64 * 1024))
        tree.publish()
        install = h.Installation(work)
        runners = {name: h.Updater(work, info["program"], prefix.path if prefix else None)
                   for name, info in editions.items()}

        first = runners["full"].start(install, "-v")
        # A file is staged only once the first updater holds the lock and
        # its downloads run; the slow one keeps them running.
        if not wait_for(lambda: install.staged_files(), 30):
            raise AssertionError("the first updater never started the slow download")
        for edition in ("full", "lite"):
            r = runners[edition].run(install, timeout=60)
            if r.code != 1 or LOCK_MESSAGE not in r.output or "Press return to continue." not in r.output:
                failures.append("second %s updater while the first runs: %r" % (edition, r))
            if "files successfully updated" in r.output:
                failures.append("second %s updater updated: %r" % (edition, r))
        if first.poll() is not None:
            failures.append("the first updater ended early (exit %s)" % first.returncode)
        h.kill_group(first)
        first.wait()

        # The lock died with the first updater.
        tree.remove(slow)
        tree.publish()
        r = runners["full"].run(install)
        if r.code != 0 or LOCK_MESSAGE in r.output or install.read("first.txt") != b"first":
            failures.append("updater after the first was killed: %r" % r)
    finally:
        server.stop()
        if prefix:
            prefix.stop()
    return h.finish(failures, work, "single instance: passed")


if __name__ == "__main__":
    sys.exit(main())
