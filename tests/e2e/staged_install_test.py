#!/usr/bin/env python3
"""An update that survives a bad line and a kill, natively or as the .exe
under Wine: the full edition (with its update source set by the scenario)
fetches through a relay in front of nginx that cuts, holds, resets or answers
in nginx's place on cue (fault_relay.py), while nginx logs every request's
Range and If-Range and what it sent.

- Killed while downloading (the relay holds one file back, so the downloads
  cannot end): every installed file and the manifest are as before the run;
  a complete run then installs everything and leaves nothing staged.
- Nothing is installed or recorded while files download, even when the
  downloads outlast the ten seconds between the manifest's timed saves (the
  relay holds one file back for twelve seconds by the test's own clock).
- Killed in the install phase (seen by its journal or its verbose line): the
  next run finishes it before anything else, even when the list is not
  there; no file is missing or torn and the manifest names every file.
- A file cut off at 90 %: the retry in the same run, and the next run, ask
  nginx for the rest only; a file whose version changed on the server (a new
  ETag, new bytes), or an answer for another range, starts anew.
- Failed requests: a refused connection, 502, 503, 504 and resets are tried
  again after 1, 2, 4 s or the Retry-After asked for, three times at most
  (the list's too); 403, 404, a Retry-After past 30 s and a size mismatch are
  not; the files that fail stop no other.
- Too little free space where the files are staged: the run stops with one
  line before any file is asked for; files staged by a killed run count."""

import os
import random
import re
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402
from fault_relay import Answer, Cut, FaultRelay, Hold, Pass, Reset  # noqa: E402

h.enter_namespace()

WORK = h.workdir("staged")
DOCROOT = os.path.join(WORK, "docroot")
os.makedirs(DOCROOT)
PREFIX = h.WinePrefix("staged") if h.WINE else None
SERVER = None
ACCESS_LOG = os.path.join(WORK, "ranges.log")
LIST = "update_list.gz"
MIB = 1 << 20
SUMMARY = "%d/%d files successfully updated.\n"
UP_TO_DATE = "Everything appears to be up to date already.\n"
INSTALLING = "Installing %d staged files.\n"
COMPLETING = re.compile(r"^Completing the install of (\d+) files that an earlier run left unfinished\.$", re.M)
NO_SPACE = re.compile(r"^Not enough free disk space for the update: (\d+) bytes needed, (\d+) bytes free in '(.*)'\.$",
                      re.M)
# Kill trials of each kind; fewer where every run is slow (see CMakeLists.txt).
TRIALS = int(os.environ.get("TALVEX_E2E_STAGED_TRIALS", "8" if h.WINE else "20"))
SEED = int(os.environ.get("TALVEX_E2E_SEED", str(int(time.time()))))


def setUpModule():
    global SERVER
    h.log("seed %d (TALVEX_E2E_SEED repeats a run)" % SEED)
    SERVER = h.Nginx(WORK, DOCROOT, "access_log %s ranges;" % ACCESS_LOG,
                     http_extra='log_format ranges escape=none '
                                '"$request_uri|$status|$body_bytes_sent|$http_range|$http_if_range|$sent_http_etag";',
                     keepalive_seconds=65)


def tearDownModule():
    if SERVER:
        SERVER.stop()
    if PREFIX:
        PREFIX.stop()


class Served:
    """One request as nginx logged it."""

    def __init__(self, line):
        self.uri, status, sent, self.range, self.if_range, self.etag = line.split("|")
        self.status, self.body_bytes = int(status), int(sent)

    def __repr__(self):
        return "<%s %d, %d body bytes, Range %r, If-Range %r>" % (self.uri, self.status, self.body_bytes, self.range,
                                                                self.if_range)


def served(uri, count, seconds=10):
    """nginx's log lines of uri, once there are at least count of them
    (nginx writes a line when it has ended the request)."""
    deadline = time.monotonic() + seconds
    while True:
        with open(ACCESS_LOG) as f:
            found = [Served(line) for line in f.read().splitlines() if line.split("|", 1)[0] == uri]
        if len(found) >= count or time.monotonic() > deadline:
            return found
        time.sleep(0.05)


class Watched:
    """A started updater whose output is read as it comes."""

    def __init__(self, process):
        self.process = process
        self.chunks = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for piece in iter(lambda: os.read(self.process.stdout.fileno(), 65536), b""):
            self.chunks.append(piece)

    def output(self):
        return b"".join(self.chunks).decode("latin-1").replace("\r\n", "\n")

    def running(self):
        return self.process.poll() is None

    def kill(self):
        h.kill_group(self.process)
        return self.finish()

    def finish(self, timeout=120):
        self.process.wait(timeout)
        self.reader.join(10)
        self.process.stdout.close()
        return self.output()


class Case(unittest.TestCase):
    """A server tree of its own under /staged/<test>, an installation, and the
    full edition fetching through a relay of its own."""

    def setUp(self):
        name = self.id().split(".")[-1]
        self.case_dir = os.path.join(WORK, name)
        os.makedirs(self.case_dir)
        self.root_path = "/staged/" + name
        self.tree = h.ServerTree(DOCROOT, {"root_path": self.root_path, "list_name": LIST})
        self.install = h.Installation(self.case_dir)
        self.list_target = self.root_path + "/" + LIST
        self.fetch_through(FaultRelay())

    def fetch_through(self, relay):
        self.relay = relay
        self.addCleanup(relay.stop)
        self.updater = h.source_updater(self.case_dir, PREFIX, relay.address, self.root_path, LIST)

    def target(self, name):
        """The request target of a listed name: every byte but the
        unreserved characters, sub-delimiters, ':', '@' and '/' percent-encoded."""
        return self.root_path + "/" + urllib.parse.quote(name, safe="/!$&'()*+,;=:@")

    def is_file_request(self, record):
        return record.target != self.list_target

    def run_updater(self, *args, expect_code=0, timeout=300):
        r = self.updater.run(self.install, *args, timeout=timeout)
        self.assertEqual(r.code, expect_code, r)
        return r

    def assert_complete(self, r, files):
        """A run that installed every file of files (the server's whole tree)."""
        self.assertNotIn("Unable to update", r.output)
        self.assertEqual(self.install.matches(files), [], r)
        listed = {name: (hash_text, size) for hash_text, size, name in self.install.manifest_entries()}
        for name, data in files.items():
            self.assertEqual(listed.get(name), (h.list_line(name, data).split()[0], len(data)), name)
        self.assertEqual(self.install.leftovers(), [], r)
        for folder in self.install.staging_folders():
            self.assertRegex(os.path.basename(folder), "^staging-[0-9a-f]{16}$")


class KillsWhileDownloading(Case):
    def test_a_kill_while_downloading_changes_no_installed_file(self):
        rng = random.Random(SEED)
        files = h.sample_files(150, seed=11, size_range=(0, 30000))
        # The gate arrives only once the kill is done: the downloads never end
        # before it.
        gate = "gate/held back.bin"
        for name, data in files.items():
            self.tree.write(name, data)
        self.tree.publish()
        r = self.run_updater()
        self.assert_complete(r, files)

        for trial in range(TRIALS):
            changed = rng.sample(sorted(n for n in files if n != gate), rng.randint(10, 80))
            for name in changed + [gate]:
                files[name] = rng.randbytes(256 * 1024 if name == gate else rng.randint(1, 30000))
                self.tree.write(name, files[name])
            self.tree.publish()
            before = self.install.installed_state()
            release = threading.Event()
            gate_target = self.target(gate)
            self.relay.rule = lambda target, headers, attempt: (Hold(128 * 1024, release) if target == gate_target
                                                                else None)
            self.relay.forget()
            # Killed once k of the other files have come through, k from none to all.
            k = rng.randint(0, len(changed))
            run = Watched(self.updater.start(self.install, "-v"))
            arrived = lambda log: sum(1 for q in log if q.complete and q.target not in (gate_target, self.list_target))
            reached = self.relay.wait_until(lambda log: arrived(log) >= k, 120)
            time.sleep(rng.uniform(0, 0.02))
            running = run.running()
            output = run.kill()
            release.set()
            self.assertTrue(reached and running, "trial %d: the run ended or stalled before its kill (%d of %d "
                                                 "files arrived):\n%s" % (trial, arrived(self.relay.log), k, output))
            self.assertNotIn("Installing", output)
            after = self.install.installed_state()
            self.assertEqual(sorted(after), sorted(before), "trial %d" % trial)
            self.assertEqual([n for n in before if after[n] != before[n]], [], "trial %d\n%s" % (trial, output))

            # Every other time the gate is gone from the server by the next
            # run: what the killed run staged of it must not stay.
            due = len(changed) + 1
            if trial % 2:
                self.tree.remove(gate)
                del files[gate]
                self.tree.publish()
                due -= 1
            self.relay.rule = None
            r = self.run_updater("-v")
            self.assertIn(INSTALLING % due, r.output)
            self.assertIn(SUMMARY % (due, due), r.output)
            self.assert_complete(r, files)


class NothingRecordedWhileDownloading(Case):
    def test_nothing_is_installed_or_recorded_while_files_download(self):
        # The relay holds one file back until the test's own clock has passed
        # twelve seconds: the downloads outlast the ten seconds between timed
        # saves however fast the machine is. Meanwhile the manifest stays as
        # it was and no file is installed; the phase then records every file.
        files = h.sample_files(30, seed=13, size_range=(1, 20000))
        gate = "gate/held back.bin"
        files[gate] = os.urandom(256 * 1024)
        for name, data in files.items():
            self.tree.write(name, data)
        self.tree.publish()
        manifest = self.install.path(h.MANIFEST)
        initial = (self.install.read(h.MANIFEST), os.stat(manifest).st_mtime_ns)
        release = threading.Event()
        gate_target = self.target(gate)
        self.relay.rule = lambda target, headers, attempt: Hold(128 * 1024, release) if target == gate_target else None
        started = time.monotonic()
        run = Watched(self.updater.start(self.install, "-v"))
        try:
            while time.monotonic() - started < 12:
                self.assertTrue(run.running(), run.output())
                state = (self.install.read(h.MANIFEST), os.stat(manifest).st_mtime_ns)
                self.assertEqual(state, initial, "the manifest changed while files downloaded")
                self.assertEqual([n for n in files if self.install.exists(n)], [],
                                 "files installed while others downloaded")
                time.sleep(0.05)
        finally:
            release.set()
        out = run.finish()
        self.assertEqual(run.process.returncode, 0, out)
        phase = out.index(INSTALLING % len(files))
        self.assertNotIn("Saving file manifest", out[:phase])
        self.assertIn("Saving file manifest", out[phase:])
        self.assert_complete(h.Result(0, out), files)


class KillsWhileInstalling(Case):
    def start_and_wait_for_install(self, *args):
        """Starts a run and returns it once its install phase has begun (its
        journal is there or its verbose line is out), with the time it began;
        None for a run that ended first."""
        run = Watched(self.updater.start(self.install, *args))
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline:
            if self.install.journals() or "Installing " in run.output():
                return run, time.monotonic()
            if not run.running():
                return run, None
            time.sleep(0.0005)
        run.kill()
        raise AssertionError("no install phase within 300 s:\n" + run.output())

    def test_a_kill_while_installing_is_completed_by_the_next_run(self):
        rng = random.Random(SEED + 1)
        files = h.sample_files(300, seed=13, size_range=(0, 20000))
        published = h.PublishedVersions()
        for name, data in files.items():
            self.tree.write(name, data)
            published.add(name, data)
        self.tree.publish()
        run, began = self.start_and_wait_for_install("-v")
        output = run.finish()
        self.assertTrue(began, output)
        ended = time.monotonic()
        self.assertIn(INSTALLING % len(files), output)
        self.assertEqual(self.install.matches(files), [])
        # Kill moments are drawn from a window that starts as long as this
        # install phase lasted (with the end of the run after it). It halves
        # after a kill that left no phase unfinished and grows by a twentieth
        # after one that did: it settles where about 93 % of the kills fall
        # in a phase, spread over the whole of it.
        window = ended - began
        h.log("an install phase of %d files lasted up to %.3f s; %d trials" % (len(files), window, TRIALS))
        hits = 0
        for trial in range(TRIALS):
            changed = rng.sample(sorted(files), rng.randint(100, 250))
            for name in changed:
                files[name] = rng.randbytes(rng.randint(0, 20000))
                self.tree.write(name, files[name])
                published.add(name, files[name])
            self.tree.publish()
            run, began = self.start_and_wait_for_install("-v")
            if began:
                time.sleep(rng.uniform(0, window))
            output = run.kill()
            self.assertNotIn("Unable to update", output)
            self.assertEqual(published.problems(self.install), [], "trial %d:\n%s" % (trial, output))
            journals = self.install.journals()
            window *= 1.05 if journals else 0.5
            if journals:
                hits += 1
                with open(journals[0], "rb") as f:
                    journaled = sum(1 for line in f.read().split(b"\n") if line.startswith(b"file "))

            # The list is not there: what the killed run staged is installed all the same.
            self.relay.rule = lambda target, headers, attempt: (Answer("404 Not Found") if target == self.list_target
                                                                else None)
            self.relay.forget()
            r = self.run_updater("-v", expect_code=1)
            self.assertEqual(self.relay.requests(self.is_file_request), [], r)
            completing = COMPLETING.findall(r.output)
            if journals:
                self.assertEqual(len(completing), 1, "trial %d: %r" % (trial, r))
                self.assertTrue(1 <= int(completing[0]) <= journaled, (journaled, r))
                self.assertLess(r.output.index("Completing the install"), r.output.index("Error fetching update file"),
                                r)
            else:
                self.assertEqual(completing, [], r)
            self.assert_complete(r, files)
            self.relay.rule = None
            r = self.run_updater("-v")
            self.assertEqual(r.output.count(UP_TO_DATE), 2, r)
        h.log("%d of %d kills left an install phase unfinished" % (hits, TRIALS))
        self.assertGreaterEqual(hits, TRIALS // 3, "too few kills fell in an install phase")


SIZE = 8 * MIB
CUT = SIZE * 9 // 10


class Resume(Case):
    def test_a_file_cut_off_is_resumed_unless_it_changed(self):
        rng = random.Random(SEED + 2)
        # Each large file is cut off at 90 % the first time it is asked for.
        # In the first run only "again in run" may be asked for again; every
        # other request for a large file is reset there, so that those end
        # the run part downloaded; what becomes of each on the server until
        # the second run is in its name.
        large = {name: rng.randbytes(SIZE) for name in ("big/again-in-run.bin", "big/next-run.bin", "big/touched.bin",
                                                       "big/changed.bin", "big/misfit.bin")}
        small = {"small/%d.txt" % i: rng.randbytes(rng.randint(1, 5000)) for i in range(6)}
        files = dict(large, **small)
        for name, data in files.items():
            self.tree.write(name, data)
        self.tree.publish()
        targets = {self.target(name): name for name in large}

        def first_run(target, headers, attempt):
            if target not in targets:
                return None
            if attempt == 0:
                return Cut(CUT)
            return None if targets[target] == "big/again-in-run.bin" else Reset()

        self.relay.rule = first_run
        started = time.monotonic()
        r = self.run_updater("-v")
        h.log("the first run took %.1f s" % (time.monotonic() - started))
        for name in large:
            if name != "big/again-in-run.bin":
                self.assertIn("Unable to update file '%s' - download failed" % name, r.output)
        self.assertIn(SUMMARY % (len(small) + 1, len(files)), r.output)
        installed = dict(small, **{"big/again-in-run.bin": large["big/again-in-run.bin"]})
        self.assertEqual(self.install.matches(installed), [])
        self.assertEqual(sorted(name for _, _, name in self.install.manifest_entries()), sorted(installed))
        etags = {}
        for target, name in targets.items():
            asked = self.relay.requests(lambda q: q.target == target)
            self.assertEqual(asked[0].body_bytes, CUT, asked)
            etags[name] = asked[0].response_headers["etag"]
            # Every retry asks for the rest of what arrived, of that version.
            self.assertEqual(len(asked), 2 if name == "big/again-in-run.bin" else 1 + 3, asked)
            for retry in asked[1:]:
                self.assertEqual((retry.headers.get("range"), retry.headers.get("if-range")),
                                 ("bytes=%d-" % CUT, etags[name]), asked)
        rest = [s for s in served(self.target("big/again-in-run.bin"), 2) if s.range]
        self.assertEqual([(s.status, s.body_bytes, s.range) for s in rest], [(206, SIZE - CUT, "bytes=%d-" % CUT)],
                         rest)

        # The same bytes written again: another ETag, the same list. New bytes: a new list.
        path = self.tree.path("big/touched.bin")
        os.utime(path, (os.stat(path).st_mtime + 1000,) * 2)
        large["big/changed.bin"] = files["big/changed.bin"] = rng.randbytes(SIZE)
        self.tree.write("big/changed.bin", files["big/changed.bin"])
        self.tree.publish()
        misfit = self.target("big/misfit.bin")
        # A proxy that answers for another range than asked.
        self.relay.rule = lambda target, headers, attempt: (
            Pass({"Range": "bytes=%d-" % (CUT - 4096)}) if target == misfit and "range" in headers else None)
        self.relay.forget()
        r = self.run_updater("-v")
        self.assertIn(SUMMARY % (4, 4), r.output)
        self.assert_complete(r, files)

        cases = [
            # (name, what nginx answered each request for it in this run:
            #  status, body bytes (None: as many as it could send before the
            #  updater gave up on the answer), Range, If-Range)
            ("big/next-run.bin", [(206, SIZE - CUT, "bytes=%d-" % CUT, etags["big/next-run.bin"])]),
            ("big/touched.bin", [(200, SIZE, "bytes=%d-" % CUT, etags["big/touched.bin"])]),
            ("big/misfit.bin", [(206, None, "bytes=%d-" % (CUT - 4096), etags["big/misfit.bin"]),
                                (200, SIZE, "", "")]),
        ]
        for name, answers in cases:
            with self.subTest(name):
                # The first run's cut request came before these.
                log = served(self.target(name), 1 + len(answers))[1:]
                self.assertEqual([(s.status, s.body_bytes if body is not None else None, s.range, s.if_range)
                                  for s, (_, body, _, _) in zip(log, answers)], answers, log)
                self.assertEqual(len(self.relay.requests(lambda q: q.target == self.target(name))), len(answers))
        # New bytes under the name: the record is of another file, and the whole file comes.
        log = served(self.target("big/changed.bin"), 2)
        self.assertEqual((log[-1].status, log[-1].body_bytes), (200, SIZE), log)
        self.assertEqual(len(self.relay.requests(lambda q: q.target == self.target("big/changed.bin"))), 1)


def refused_connections():
    """Connection attempts refused or reset in this network namespace so far."""
    with open("/proc/net/snmp") as f:
        names, values = [line.split() for line in f if line.startswith("Tcp:")]
    return int(values[names.index("AttemptFails")])


def answer(status, *headers):
    """A step that answers the request in nginx's place."""
    return lambda: Answer(status, list(headers), b"busy\n")


class Retries(Case):
    def run_with_plans(self, plans, relay_listening=True):
        """One run through a relay that plays plans[target][n] for the n-th
        request for target, and passes on the rest. With relay_listening
        False, the first connection is refused. Returns the output and, for
        the refused connection, the time it was refused."""
        def rule(target, headers, attempt):
            steps = plans.get(target, [])
            return steps[attempt]() if attempt < len(steps) else None

        self.fetch_through(FaultRelay(rule, listening=relay_listening))
        refused = refused_connections()
        started = time.monotonic()
        run = Watched(self.updater.start(self.install))
        was_refused = None
        if not relay_listening:
            was_refused = started
            deadline = time.monotonic() + 120
            while True:
                now = time.monotonic()
                if refused_connections() != refused or not run.running() or now >= deadline:
                    break
                # The refusal comes after this poll saw none. A gap measured
                # from here is never shorter than the real one, however late
                # a loaded machine runs the poll that sees it.
                was_refused = now
                time.sleep(0.001)
            self.relay.listen()
        output = run.finish()
        return output, run.process.returncode, was_refused

    def assert_spaced(self, asked, waits, what):
        """asked: request times; one more than waits, each gap at least its wait."""
        self.assertEqual(len(asked), len(waits) + 1, what)
        for wait, (before, after) in zip(waits, zip(asked, asked[1:])):
            self.assertGreaterEqual(after - before, wait - 0.05, (what, asked))

    def test_failed_file_requests_are_tried_again_when_they_may_succeed(self):
        rng = random.Random(SEED + 3)
        cases = [
            # (name, what the relay does for each request in turn (then passes
            #  them on), how long before each retry at least, installed)
            ("503 once.txt", [answer("503 Service Unavailable", ("Retry-After", "1"))], [1], True),
            ("503 retry after 3.txt", [answer("503 Service Unavailable", ("Retry-After", "3"))], [3], True),
            # (The reset comes on a new connection: on a kept one, the
            # request is sent again at once, as to a server that had closed it.)
            ("502 then reset.txt", [answer("502 Bad Gateway", ("Connection", "close")), Reset], [1, 2], True),
            ("504 every time.txt", [answer("504 Gateway Timeout")] * 4, [1, 2, 4], False),
            ("503 retry after 60.txt", [answer("503 Service Unavailable", ("Retry-After", "60"))], [], False),
            ("403.txt", [answer("403 Forbidden")], [], False),
            ("404.txt", [answer("404 Not Found")], [], False),
            ("wrong size.txt", [], [], False),
        ]
        files = {name: rng.randbytes(rng.randint(100, 5000)) for name, *_ in cases}
        lines = []
        for name, data in files.items():
            self.tree.write(name, data)
            # The list promises other bytes for "wrong size.txt".
            lines.append(h.list_line(name, data + b"!" if name == "wrong size.txt" else data))
        self.tree.write_list("".join(lines))
        output, code, _ = self.run_with_plans({self.target(name): steps for name, steps, *_ in cases})
        self.assertEqual(code, 0, output)
        self.assertIn(SUMMARY % (3, len(cases)), output)
        for name, steps, waits, installed in cases:
            with self.subTest(name):
                self.assert_spaced([q.arrived for q in self.relay.requests(lambda q: q.target == self.target(name))],
                                   waits, output)
                if installed:
                    self.assertEqual(self.install.read(name), files[name])
                else:
                    self.assertIn("Unable to update file '%s' - download failed" % name, output)
                    self.assertFalse(self.install.exists(name))

    def test_the_list_is_tried_again_after_a_refused_connection_and_a_503(self):
        self.tree.write("a.txt", b"alpha")
        self.tree.publish()
        # Its first connection is refused, its first request answered 503:
        # retry 1 comes a second after the one, retry 2 two seconds after the other.
        output, code, was_refused = self.run_with_plans({self.list_target: [answer("503 Service Unavailable")]},
                                                        relay_listening=False)
        self.assertEqual(code, 0, output)
        self.assertIn(SUMMARY % (1, 1), output)
        self.assert_spaced([was_refused] + [q.arrived for q in self.relay.requests(
            lambda q: q.target == self.list_target)], [1, 2], output)


class FreeSpace(Case):
    def free_bytes(self):
        s = os.statvfs(self.install.dir)
        return s.f_bavail * s.f_frsize

    def used_bytes(self):
        s = os.statvfs(self.install.dir)
        return (s.f_blocks - s.f_bfree) * s.f_frsize

    def resize(self, size):
        subprocess.run(["mount", "-o", "remount,size=%d" % size, self.install.dir], check=True)

    def assert_stopped_for_space(self, required):
        """A run stopped by the space check before any file was asked for."""
        before = self.install.installed_state()
        self.relay.forget()
        r = self.run_updater(expect_code=1)
        stops = NO_SPACE.findall(r.output)
        self.assertEqual(len(stops), 1, r)
        needed, free, folder = stops[0]
        self.assertEqual(int(needed), required, r)
        # What the file system says, less what the run itself wrote meanwhile.
        self.assertLessEqual(int(free), self.free_bytes() + 64 * 1024, r)
        self.assertGreaterEqual(int(free), self.free_bytes() - 64 * 1024, r)
        self.assertIn("tmp", folder.replace("\\", "/"), r)
        self.assertEqual(self.relay.requests(self.is_file_request), [], r)
        self.assertEqual(self.install.installed_state(), before)
        self.assertNotIn("files successfully updated", r.output)

    def test_too_little_space_stops_the_run_before_any_file_is_asked_for(self):
        rng = random.Random(SEED + 4)
        others = {"data/part %d.bin" % i: rng.randbytes(MIB + 4096 * (i + 1)) for i in range(4)}
        gate = "data/held back.bin"
        files = dict(others, **{gate: rng.randbytes(2 * MIB)})
        for name, data in files.items():
            self.tree.write(name, data)
        self.tree.publish()
        total = sum(len(d) for d in files.values())
        # The whole installation on a file system of its own, smaller than the update.
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % (3 * MIB), "tmpfs", self.install.dir], check=True)
        self.addCleanup(h.unmount, self.install.dir)
        self.install.write(h.MANIFEST, h.MANIFEST_HEADER.encode())
        self.assert_stopped_for_space(total + MIB)

        # Room for all: a run killed once every file but the gate is staged.
        self.resize(total + 8 * MIB)
        release = threading.Event()
        self.relay.rule = lambda target, headers, attempt: (Hold(MIB, release) if target == self.target(gate)
                                                            else None)
        self.relay.forget()
        run = Watched(self.updater.start(self.install))
        sizes = sorted(len(d) for d in others.values())
        staged = lambda: sorted(size for _, size in self.install.staged_files() if size in sizes) == sizes
        deadline = time.monotonic() + 120
        while not staged() and run.running() and time.monotonic() < deadline:
            time.sleep(0.01)
        running = run.running()
        output = run.kill()
        release.set()
        self.assertTrue(running and staged(), output)
        # Too little for the gate: what is staged and verified counts as there.
        self.resize(self.used_bytes() + MIB)
        self.assert_stopped_for_space(len(files[gate]) + MIB)
        # Room for the gate and the margin: the run installs everything.
        self.resize(self.used_bytes() + len(files[gate]) + MIB + MIB // 2)
        self.relay.rule = None
        r = self.run_updater()
        self.assertIn(SUMMARY % (len(files), len(files)), r.output)
        self.assert_complete(r, files)


if __name__ == "__main__":
    # Test names on the command line choose some (python3 staged_install_test.py Resume).
    result = unittest.main(argv=sys.argv, verbosity=2, exit=False).result
    if result.wasSuccessful():
        import shutil
        shutil.rmtree(WORK, ignore_errors=True)
    sys.exit(0 if result.wasSuccessful() else 1)
