#!/usr/bin/env python3
"""Not a test: reproduces the hang that the prefix keeper prevents. Kills a
short updater run at random moments (its Wine start-up included) and starts
the next run at once, until a run does not end within TALVEX_REPRO_TIMEOUT
seconds. Run it in a win64 build's environment (as CTest sets it for the e2e
scripts), with TALVEX_E2E_NO_PREFIX_KEEPER=1 to see the hang: the timed-out
run reports that Wine's start-up never loaded the program. Without that
setting it shows the keeper at work (TALVEX_REPRO_TRIALS runs, no hang)."""

import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

h.enter_namespace()


def main():
    trials = int(os.environ.get("TALVEX_REPRO_TRIALS", "400"))
    timeout = int(os.environ.get("TALVEX_REPRO_TIMEOUT", "30"))
    seed = int(os.environ.get("TALVEX_E2E_SEED", str(int(time.time()))))
    h.log("seed %d" % seed)
    rng = random.Random(seed)
    work = h.workdir("start-kill")
    docroot = os.path.join(work, "docroot")
    edition = h.editions()["full"]
    prefix = h.WinePrefix("start-kill")
    server = h.Nginx(work, docroot)
    try:
        tree = h.ServerTree(docroot, edition)
        files = h.sample_files(5, seed=7, size_range=(0, 4000))
        for name, data in files.items():
            tree.write(name, data)
        tree.publish()
        install = h.Installation(work)
        updater = h.Updater(work, edition["program"], prefix.path)
        started = time.monotonic()
        updater.run(install)
        whole_run = time.monotonic() - started
        for trial in range(trials):
            for name in rng.sample(sorted(files), 2):
                files[name] = rng.randbytes(rng.randint(0, 4000))
                tree.write(name, files[name])
            tree.publish()
            p = updater.start(install)
            time.sleep(rng.uniform(0, whole_run * 1.2))
            h.kill_group(p)
            p.wait()
            try:
                updater.run(install, timeout=timeout)
            except RuntimeError as e:
                h.log("trial %d: %s" % (trial, e))
                return 1
        h.log("no run hung in %d trials" % trials)
        return 0
    finally:
        server.stop()
        prefix.stop()


if __name__ == "__main__":
    sys.exit(main())
