#!/usr/bin/env python3
"""Crash safety of whole runs: the updater is killed at random moments while
its four transfers update many files from a server that keeps connections
open. After each kill the manifest must load and name only whole files: every
file of the list that is there holds a version the server published, and no
older one than the manifest records for it (a manifest saved ahead of the
move would say otherwise). Then a complete run must succeed, every file of
the server's list must hold the server's bytes, and no staged file may
remain. Leftovers of a killed run (staged files, probe files) may remain until
the next complete run."""

import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

h.enter_namespace()

TRIALS = int(os.environ.get("TALVEX_E2E_CRASH_TRIALS", "50" if h.WINE else "60"))


def main():
    seed = int(os.environ.get("TALVEX_E2E_SEED", str(int(time.time()))))
    h.log("seed %d (TALVEX_E2E_SEED repeats a run)" % seed)
    rng = random.Random(seed)
    work = h.workdir("crash")
    docroot = os.path.join(work, "docroot")
    edition = h.editions()["full"]
    prefix = h.WinePrefix("crash") if h.WINE else None
    server = h.Nginx(work, docroot, keepalive_seconds=65)
    failures = []
    try:
        tree = h.ServerTree(docroot, edition)
        files = h.sample_files(400, seed=7, size_range=(0, 40000))
        published = h.PublishedVersions()

        def publish_version(name, data):
            files[name] = data
            published.add(name, data)
            tree.write(name, data)

        for name, data in list(files.items()):
            publish_version(name, data)
        tree.publish()
        install = h.Installation(work)
        updater = h.Updater(work, edition["program"], prefix.path if prefix else None)

        # A complete first run tells how long a run of the whole tree lasts.
        started = time.monotonic()
        r = updater.run(install)
        full_run = time.monotonic() - started
        if r.code != 0 or install.matches(files):
            raise AssertionError("first run failed: %r" % r)
        h.log("a run of %d files takes %.2f s; %d trials" % (len(files), full_run, TRIALS))

        kills_in_progress = 0
        # Kill moments are drawn from a window that follows the length of the
        # runs: it shrinks after a run that ended before its kill and grows
        # after one that was cut short.
        window = full_run
        for trial in range(TRIALS):
            # Change a random share of the server's files, add and drop some.
            for name in rng.sample(sorted(files), rng.randint(20, 300)):
                publish_version(name, rng.randbytes(rng.randint(0, 40000)))
            for _ in range(rng.randint(0, 3)):
                name = "added/%d-%d file.bin" % (trial, rng.randint(0, 10 ** 6))
                publish_version(name, rng.randbytes(rng.randint(0, 5000)))
            for name in rng.sample(sorted(files), rng.randint(0, 2)):
                tree.remove(name)
                del files[name]
            tree.publish()
            if trial % 7 == 3:
                # A local file changed in size or deleted is fetched again too.
                victim = rng.choice(sorted(files))
                if install.exists(victim):
                    os.remove(install.path(victim))

            p = updater.start(install)
            time.sleep(rng.uniform(0, window))
            if p.poll() is None:
                kills_in_progress += 1
                window *= 1.1
            else:
                window *= 0.7
            h.kill_group(p)
            p.wait()

            problems = ["after the kill " + p for p in published.problems(install)]

            r = updater.run(install)
            if r.code != 0:
                problems.append("exit code %s" % r.code)
            try:
                entries = {name: (hash_text, size) for hash_text, size, name in install.manifest_entries()}
            except Exception as e:  # a manifest that does not load
                problems.append("manifest does not load: %s" % e)
                entries = {}
            wrong = install.matches(files)
            if wrong:
                problems.append("files not as on the server: %s" % wrong[:5])
            left = install.leftovers()
            if left:
                problems.append("files left by a complete run: %s" % left[:5])
            for name, data in files.items():
                expected = h.list_line(name, data).split()
                if entries.get(name) != (expected[0], len(data)):
                    problems.append("manifest entry of %r is %r" % (name, entries.get(name)))
                    break
            if problems:
                failures.append("trial %d: %s\n%r" % (trial, "; ".join(problems), r))
                h.log(failures[-1])
        h.log("%d of %d kills hit a running updater" % (kills_in_progress, TRIALS))
        if kills_in_progress < TRIALS // 3:
            failures.append("too few kills hit a running updater (%d)" % kills_in_progress)
    finally:
        server.stop()
        if prefix:
            prefix.stop()
    return h.finish(failures, work, "crash safety: %d trials passed" % TRIALS)


if __name__ == "__main__":
    sys.exit(main())
