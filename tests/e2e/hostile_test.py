#!/usr/bin/env python3
"""The updater against lists and files that a hostile or broken server hands
out, natively or as the .exe under Wine (TALVEX_WINE_RUN set): names with
leading separators (a UNC form among them) installed once and found up to date
the next run; names that are not plain files on Windows, other spellings of a
name, the updater's own files and names too long to record refused; no other
spelling of an excluded name installed; downloads whose size or SHA-256
differs from the list keeping the old version, and a file listed empty taking
no body; lists cut short, empty, padded, of two gzip members or with a line
too long; and list bombs that fail the fetch with their message within
bounded memory."""

import gzip
import hashlib
import os
import select
import shutil
import subprocess
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers"))
import harness as h  # noqa: E402
from scripted_http_server import ScriptedHttpServer, response  # noqa: E402

h.enter_namespace()

EDITION = h.editions()["full"]
WORK = h.workdir("hostile")
DOCROOT = os.path.join(WORK, "docroot")
os.makedirs(DOCROOT)
PREFIX = h.WinePrefix("hostile") if h.WINE else None
SERVER = None
SUMMARY = "%d/%d files successfully updated.\n"
UP_TO_DATE = "Everything appears to be up to date already.\n"
PAUSE = "\nPress return to continue.\n"


def setUpModule():
    global SERVER
    SERVER = h.Nginx(WORK, DOCROOT)


def tearDownModule():
    if SERVER:
        SERVER.stop()
    if PREFIX:
        PREFIX.stop()


def line(name, data, size=None, hash_text=None):
    return "%s %10d %s\n" % (hash_text or hashlib.sha256(data).hexdigest(), len(data) if size is None else size, name)


class Hostile(unittest.TestCase):
    def setUp(self):
        self.case_dir = os.path.join(WORK, self.id().split(".")[-1])
        os.makedirs(self.case_dir)
        self.tree = h.ServerTree(DOCROOT, EDITION)
        shutil.rmtree(self.tree.root)
        os.makedirs(self.tree.root)
        self.install = h.Installation(self.case_dir)
        self.updater = h.Updater(self.case_dir, EDITION["program"], PREFIX.path if PREFIX else None)
        self.fetch_error = ("Error fetching update file '%s' from remote server, aborting update.\n"
                            % EDITION["list_name"])

    def run_updater(self, *args, expect_code=0):
        r = self.updater.run(self.install, *args)
        self.assertEqual(r.code, expect_code, r)
        return r

    def run_measuring_peak_memory(self):
        """Runs the updater, reads its peak resident memory (VmHWM) while it
        waits at the pause, then lets it end. Returns (output, KiB)."""
        p = subprocess.Popen(self.updater.command([]), cwd=self.install.dir, env=self.updater.environment(),
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             start_new_session=True)
        output = b""
        try:
            while b"Press return to continue." not in output:
                ready, _, _ = select.select([p.stdout], [], [], 120)
                piece = os.read(p.stdout.fileno(), 65536) if ready else b""
                if not piece:
                    raise AssertionError("updater ended or fell silent before its pause: %r" % output)
                output += piece
            # Natively unshare and under Wine the loader become the program: one process.
            with open("/proc/%d/status" % p.pid) as f:
                peak = int(next(l for l in f if l.startswith("VmHWM:")).split()[1])
            p.stdin.write(b"\n")
            p.stdin.close()
            rest = p.stdout.read()
            p.wait(60)
        except BaseException:
            h.kill_group(p)
            p.wait()
            raise
        finally:
            p.stdout.close()
        self.assertEqual(p.returncode, 1)
        return (output + rest).decode("latin-1").replace("\r\n", "\n"), peak

    def installed_names(self):
        return sorted(os.path.relpath(os.path.join(base, n), self.install.dir).replace(os.sep, "/")
                      for base, _, names in os.walk(self.install.dir) for n in names
                      if n not in (h.MANIFEST, "update.tmp"))

    def test_leading_separators_install_once(self):
        # Server-side file names are the names without their leading separators,
        # and a backslash asks the server for a folder as '/' does.
        listed = {"/abs/x": b"rooted", "\\abs\\y": b"backslashed", "\\\\203.0.113.9\\s\\x": b"unc form",
                  "//server/share/z": b"double slash", "plain.txt": b"plain"}
        for name, data in listed.items():
            self.tree.write(name.lstrip("/\\").replace("\\", "/"), data)
        self.tree.write_list("".join(line(n, d) for n, d in listed.items()))
        r = self.run_updater()
        self.assertIn(SUMMARY % (5, 5), r.output)
        for name in listed:
            self.assertNotIn("Unable to update file", r.output)
        stripped = {n.lstrip("/\\"): d for n, d in listed.items()}
        recorded = sorted(name for _, _, name in self.install.manifest_entries())
        self.assertEqual(recorded, sorted(stripped))  # recorded under the name installed
        local = (lambda n: n.replace("\\", "/")) if h.WINE else (lambda n: n)
        self.assertEqual(self.installed_names(), sorted(local(n) for n in stripped))
        for name, data in stripped.items():
            self.assertEqual(self.install.read(local(name)), data)

        # The next run fetches nothing but the list, and says so once.
        manifest = self.install.read(h.MANIFEST)
        r = self.run_updater("-v")
        self.assertEqual(r.output.count(UP_TO_DATE), 2, r.output)
        self.assertNotIn("Starting download", r.output)
        self.assertNotIn("Some files were deleted", r.output)
        self.assertEqual(self.install.read(h.MANIFEST), manifest)

        # A manifest written by an earlier version under the raw names: those
        # entries are dropped without asking the file system, and the files
        # are fetched again under the names without separators.
        self.install.write(h.MANIFEST, (h.MANIFEST_HEADER + "".join(line(n, d) for n, d in listed.items()))
                           .encode("latin-1"))
        r = self.run_updater("-v")
        self.assertIn("Some files were deleted.  Only 1 entries remain.\n", r.output)
        self.assertIn(SUMMARY % (4, 4), r.output)
        self.assertEqual(sorted(name for _, _, name in self.install.manifest_entries()), sorted(stripped))

    def test_names_that_are_not_files_on_windows(self):
        refused = ["CON", "aux.ogg", "COM1.txt", "nul", "sub/LPT9", "conout$", "readme.txt:x", "dir/a:b",
                   "ctl\x01char", "trailing dot.", "dir./x", "blank /x", "trailing blank ",
                   # COM and LPT with a superscript digit: in Windows-1252, and in UTF-8 (as latin-1 text here).
                   "COM\xb9.txt", "sub/lpt\xb2", "Lpt\xb3", "COM\xc2\xb9.txt", "sub/lpt\xc2\xb2", "com\xc2\xb3",
                   # Another spelling of a shorter name.
                   "a//b", "dir\\\\x", "dir/"]
        for name in refused:
            safe_on_disk = name.replace(":", "_").rstrip(" ./") + "_"
            self.tree.write(safe_on_disk, b"must not arrive")
        self.tree.write("good.txt", b"good")
        self.tree.write_list("".join(line(n, b"must not arrive") for n in refused) + line("good.txt", b"good"))
        r = self.run_updater("-v")
        for name in refused:
            self.assertIn("Unable to update file '%s' - unsafe file name.\n" % name, r.output)
        n = len(refused) + 1
        self.assertIn(SUMMARY % (1, n), r.output)
        self.assertIn("failed_download_file_count:         %d\n" % len(refused), r.output)
        self.assertNotIn("Starting download of file '%s/%s'" % (EDITION["root_path"], refused[0]), r.output)
        self.assertEqual(self.installed_names(), ["good.txt"])

    def test_the_updaters_own_files_are_no_list_entries(self):
        self.install.write(h.EXCLUDE, b"settings.cfg\n")
        self.install.write("settings.cfg", b"the player's own")
        own = ["update_exclude.lst", "Update_Manifest.LST", "update_list_state.lst",
               "update_manifest.lst.tmp/x", "update_list_state.lst.tmp/x", "UPDATE_EXCLUDE.LST.TMP\\x",
               "update_other.lst.bak", "tmp", "tmp/update.tmp", "TMP\\x", "tmp/moved-aside.1.1"]
        # What a hostile server would put there: an exclude list that excludes nothing.
        served = {"update_exclude.lst": b"# nothing excluded\n", "Update_Manifest.LST": h.MANIFEST_HEADER.encode()}
        for name, data in served.items():
            self.tree.write(name, data)
        # A long name that the manifest could not record, and plain names
        # that only look like the updater's own.
        too_long = "d" * 200 + "/" + "e" * 200 + "/" + "f" * 200 + "/" + "g" * 200 + "/" + "h" * 135
        assert len(too_long) == 939
        fine = {"sub/update_manifest.lst": b"a plain file", "tmp.txt": b"also plain", "settings.cfg": b"server's"}
        for name, data in fine.items():
            self.tree.write(name, data)
        self.tree.write_list("".join(line(n, served.get(n, b"must not arrive")) for n in own + [too_long]) +
                             "".join(line(n, d) for n, d in fine.items()))
        r = self.run_updater("-v")
        for name in own + [too_long]:
            self.assertIn("Unable to update file '%s' - unsafe file name.\n" % name, r.output)
        self.assertIn("Skipping file 'settings.cfg'.\n", r.output)
        self.assertIn(SUMMARY % (2, len(own) + 3), r.output)
        self.assertEqual(self.install.read(h.EXCLUDE), b"settings.cfg\n")
        self.assertEqual(self.install.read("settings.cfg"), b"the player's own")
        self.assertEqual(self.install.read("sub/update_manifest.lst"), b"a plain file")
        self.assertEqual(self.install.read("tmp.txt"), b"also plain")
        for folder in ("update_manifest.lst.tmp", "update_list_state.lst.tmp", "update_exclude.lst.tmp"):
            self.assertFalse(os.path.exists(self.install.path(folder)), folder)
        # Nothing arrived in tmp/ beside the probe and the (emptied) staging folder.
        self.assertEqual([n for n in os.listdir(self.install.path("tmp"))
                          if n != "update.tmp" and not n.startswith("staging-")], [])
        self.assertEqual(self.install.leftovers(), [])
        # The manifest is saved again on the next run.
        self.tree.write("tmp.txt", b"changed")
        self.tree.write_list("".join(line(n, d) for n, d in dict(fine, **{"tmp.txt": b"changed"}).items()))
        r = self.run_updater()
        self.assertIn(SUMMARY % (1, 1), r.output)
        self.assertNotIn("unable to save manifest", r.output)

    def test_no_other_spelling_gets_past_an_excluded_name(self):
        self.install.write(h.EXCLUDE, b"conf/user.cfg\n\\sounds\\theme.ogg\n")
        self.install.write("conf/user.cfg", b"the player's settings")
        self.install.write("sounds/theme.ogg", b"the player's theme")
        spellings = ["conf//user.cfg", "/conf/user.cfg", "conf\\user.cfg", "sounds/theme.ogg", "\\sounds/theme.ogg"]
        if h.WINE:  # one file on Windows whatever the letter case
            spellings += ["Conf/User.cfg", "SOUNDS\\THEME.OGG"]
        self.tree.write("conf/user.cfg", b"the server's settings")
        self.tree.write("sounds/theme.ogg", b"the server's theme")
        self.tree.write_list("".join(line(n, b"the server's settings") for n in spellings))
        r = self.run_updater("-v")
        self.assertIn("Unable to update file 'conf//user.cfg' - unsafe file name.\n", r.output)
        for name in spellings[1:]:
            self.assertIn("Skipping file '%s'.\n" % name.lstrip("/\\"), r.output)
        self.assertNotIn("Starting download", r.output)
        self.assertEqual(self.install.read("conf/user.cfg"), b"the player's settings")
        self.assertEqual(self.install.read("sounds/theme.ogg"), b"the player's theme")

    def test_a_line_too_long_fails_the_list(self):
        files = {"a.txt": b"alpha", "b.txt": b"beta"}
        for name, data in files.items():
            self.tree.write(name, data)
        manifest = self.install.read(h.MANIFEST)
        # Cut at 5999 characters, the line would name another file ("a.txt").
        long_line = line("a.txt" + " " * 6000 + "x", b"alpha")
        for what, text in [("in the middle", line("b.txt", b"beta") + long_line + line("a.txt", b"alpha")),
                           ("last, without a line feed", line("b.txt", b"beta") + long_line.rstrip("\n"))]:
            with self.subTest(what):
                self.tree.write_list(text)
                r = self.run_updater(expect_code=1)
                self.assertIn("Update list has a line longer than 5999 characters, aborting update.\n", r.output)
                self.assertIn(self.fetch_error, r.output)
                self.assertEqual(self.installed_names(), [])
                self.assertEqual(self.install.read(h.MANIFEST), manifest)
        # A line of exactly 5999 characters is read whole.
        name = "a.txt" + " " * (5999 - len(line("a.txt", b"alpha")) + 1)
        self.tree.write_list(line("b.txt", b"beta") + line(name, b"alpha"))
        r = self.run_updater(expect_code=0)
        self.assertIn("Unable to update file '%s' - unsafe file name.\n" % name, r.output)  # ends in a blank

    def test_a_file_listed_empty_takes_no_body(self):
        # A server that answers a file listed with size 0 with an endless body
        # of no announced length: the first byte fails the download, long
        # before the body could fill the disk.
        root = "/" + EDITION["root_path"].strip("/")
        empty_hash = hashlib.sha256(b"").hexdigest()
        body = b"x" * (1 << 20)
        server = ScriptedHttpServer({
            root + "/" + EDITION["list_name"]: [("send", response("200 OK", gzip.compress(
                ("%s %10d empty.txt\n" % (empty_hash, 0)).encode()))), ("close",)],
            root + "/empty.txt": [("send", response("200 OK", b""))] + [("send", body)] * 64 + [("close",)],
        })
        try:
            self.updater.program = os.path.join(h.BIN_DIR, "e2e-source-updater" + h.EXE)
            self.updater.extra_env = {"TALVEX_E2E_UPDATE_SERVER": "127.0.0.1:%d" % server.port,
                                      "TALVEX_E2E_UPDATE_ROOT_PATH": root,
                                      "TALVEX_E2E_UPDATE_LIST": EDITION["list_name"]}
            r = self.run_updater("-v")
        finally:
            server.stop()
        self.assertIn("Error in ovix_http_downloader::download(), the body grows past the 0 bytes allowed.\n",
                      r.output)
        self.assertIn("Unable to update file 'empty.txt' - download failed: the body grows past the 0 bytes allowed "
                      "for %s/empty.txt.\n" % root, r.output)
        self.assertNotIn("does not match the update list", r.output)
        self.assertIn(SUMMARY % (0, 1), r.output)
        self.assertEqual(self.installed_names(), [])

    def test_mismatched_downloads_keep_the_old_version(self):
        old = {"longer.bin": b"old longer", "shorter.bin": b"old shorter", "same size.bin": b"old same",
               "other hash.bin": b"0123456789"}
        for name, data in old.items():
            self.tree.write(name, data)
        self.tree.publish()
        self.run_updater()
        self.assertEqual(self.install.matches(old), [])
        manifest = self.install.read(h.MANIFEST)

        # The server's bytes differ from what its list says of them.
        served = {"longer.bin": b"new but longer", "shorter.bin": b"new", "same size.bin": b"new same",
                  "other hash.bin": b"9876543210"}
        for name, data in served.items():
            self.tree.write(name, data)
        vouched = {"longer.bin": b"new but", "shorter.bin": b"new shorter?", "same size.bin": b"NEW SAME",
                   "other hash.bin": b"0123456789"}
        text = "".join(line(n, vouched[n]) for n in sorted(vouched) if n != "other hash.bin")
        # Same size as listed, other bytes than the listed hash.
        other_hash = hashlib.sha256(b"abcdefghij").hexdigest()
        text += line("other hash.bin", served["other hash.bin"], hash_text=other_hash)
        self.tree.write_list(text)
        r = self.run_updater()
        got = hashlib.sha256
        expected_lines = [
            # Announced lengths are refused before the body arrives.
            "File 'longer.bin' does not match the update list: expected 7 bytes %s, received 14 bytes "
            "(announced; not downloaded).\n" % got(b"new but").hexdigest(),
            "File 'shorter.bin' does not match the update list: expected 12 bytes %s, received 3 bytes "
            "(announced; not downloaded).\n" % got(b"new shorter?").hexdigest(),
            "File 'same size.bin' does not match the update list: expected 8 bytes %s, received 8 bytes %s.\n"
            % (got(b"NEW SAME").hexdigest(), got(b"new same").hexdigest()),
            "File 'other hash.bin' does not match the update list: expected 10 bytes %s, received 10 bytes %s.\n"
            % (other_hash, got(b"9876543210").hexdigest()),
        ]
        for expected in expected_lines:
            self.assertIn(expected, r.output)
        for name in served:
            self.assertIn("File '%s' does not match the update list" % name, r.output)
            self.assertIn("Unable to update file '%s' - download failed.\n" % name, r.output)
            mismatch = r.output.index("File '%s' does not match" % name)
            self.assertLess(mismatch, r.output.index("Unable to update file '%s' - download failed." % name))
        self.assertIn(SUMMARY % (0, 4), r.output)
        self.assertEqual(self.install.matches(old), [])
        self.assertEqual(self.install.read(h.MANIFEST), manifest)

        # Hash texts that are not a SHA-256 are compared as text only: the size
        # check alone decides, and the list's text is recorded.
        sha1_like = "0123456789abcdef0123456789abcdef01234567"
        self.tree.write_list("".join(line(n, d, hash_text=sha1_like) for n, d in served.items()))
        r = self.run_updater()
        self.assertIn(SUMMARY % (4, 4), r.output)
        self.assertEqual(self.install.matches(served), [])
        self.assertEqual({n: (h_, s) for h_, s, n in self.install.manifest_entries()},
                         {n: (sha1_like, len(d)) for n, d in served.items()})

    def test_lists_that_did_not_end(self):
        files = {"a.txt": b"alpha", "dir/b.txt": b"beta", "c.txt": b"gamma"}
        for name, data in files.items():
            self.tree.write(name, data)
        text = "".join(line(n, d) for n, d in files.items())
        whole = gzip.compress(text.encode())
        manifest = self.install.read(h.MANIFEST)
        broken = [
            ("cut inside its compressed data", whole[:len(whole) // 2]),
            ("cut before its gzip trailer", whole[:-4]),
            ("empty body", b""),
            ("a stray byte after the end", whole + b"\n"),
            ("zero padding after the end", whole + b"\0" * 16),
            ("a zlib stream after the end", whole + zlib.compress(text.encode())),
            ("zlib with a second stream", zlib.compress(text.encode()) * 2),
        ]
        for what, body in broken:
            with self.subTest(what):
                with open(self.tree.list_path, "wb") as f:
                    f.write(body)
                r = self.run_updater(expect_code=1)
                self.assertIn(self.fetch_error, r.output)
                self.assertNotIn(UP_TO_DATE, r.output)
                self.assertNotIn("Syntax error", r.output)  # a half line is never parsed
                self.assertTrue(r.output.endswith(PAUSE), r.output)
                self.assertEqual(self.installed_names(), [])
                self.assertEqual(self.install.read(h.MANIFEST), manifest)

        # Two gzip members, as `cat a.gz b.gz` makes them: both are read, a line
        # running across the seam included.
        cut = len(text) // 2 + 3
        with open(self.tree.list_path, "wb") as f:
            f.write(gzip.compress(text[:cut].encode()) + gzip.compress(text[cut:].encode()))
        r = self.run_updater()
        self.assertIn(SUMMARY % (3, 3), r.output)
        self.assertEqual(self.install.matches(files), [])

    @unittest.skipIf(h.WINE, "strace watches native system calls")
    def test_installed_files_are_flushed_before_they_replace_anything(self):
        # A power cut right after the summary must not leave a manifest that
        # vouches for data that never reached the disk, nor one during the
        # install phase a journal that did not reach it.
        files = {"one.bin": b"1" * 5000, "sub/two.bin": b"2" * 7}
        for name, data in files.items():
            self.tree.write(name, data)
        self.tree.publish()
        trace = os.path.join(self.case_dir, "trace")
        command = self.updater.command
        # LeakSanitizer cannot run under ptrace; the sanitizer builds check leaks elsewhere.
        self.updater.extra_env = {"ASAN_OPTIONS": "detect_leaks=0"}
        self.updater.command = lambda args: ["strace", "-f", "-y", "-qq", "-o", trace, "-e",
                                             "trace=fsync,fdatasync,rename,renameat,renameat2"] + command(args)
        try:
            r = self.run_updater()
        finally:
            self.updater.command = command
            self.updater.extra_env = {}
        self.assertIn(SUMMARY % (2, 2), r.output)
        # Successful calls in order; a call that another thread interrupted
        # is written in two pieces ("<unfinished ...>", "<... resumed>").
        calls, unfinished = [], {}
        with open(trace) as f:
            for raw in f:
                pid, text = raw.split(None, 1)
                if text.rstrip().endswith("<unfinished ...>"):
                    unfinished[pid] = text.rstrip()[:-len("<unfinished ...>")].rstrip()
                    continue
                if text.startswith("<... "):
                    text = unfinished.pop(pid) + text.split("resumed>", 1)[1]
                if "= 0" in text:
                    calls.append(text.strip())
        staging = os.path.realpath(self.install.path("tmp")) + os.sep + "staging-"
        moves = [i for i, c in enumerate(calls) if c.startswith("rename(\"tmp/staging-") and ".staged" in c]
        self.assertEqual(len(moves), len(files), calls)
        # The journal is on the disk before the first file moves.
        journal = [i for i, c in enumerate(calls) if c.startswith("rename(") and c.endswith('/%s") = 0' % h.JOURNAL)]
        self.assertEqual(len(journal), 1, calls)
        self.assertLess(journal[0], moves[0], calls)
        self.assertTrue(calls[journal[0] - 1].startswith("fsync(") and h.JOURNAL in calls[journal[0] - 1], calls)
        self.assertTrue(calls[journal[0] + 1].startswith("fsync(") and
                        calls[journal[0] + 1].split("<", 1)[1].startswith(staging), calls)
        for name in files:
            move = [i for i in moves if calls[i].endswith('"%s") = 0' % name)]
            self.assertEqual(len(move), 1, (name, calls))
            move = move[0]
            # The staged file reached the disk before it replaces anything...
            staged = os.path.realpath(self.install.path(calls[move].split('"')[1]))
            self.assertTrue(staged.startswith(staging), calls[move])
            flushed = [c for c in calls[:move] if c.startswith("fsync(") and "<%s>" % staged in c]
            self.assertTrue(flushed, (name, calls))
            # ...and its folder right after.
            after = calls[move + 1]
            folder = os.path.realpath(os.path.dirname(self.install.path(name)))
            self.assertTrue(after.startswith("fsync(") and after.split("<", 1)[1].split(">", 1)[0] == folder,
                            (name, after, calls))

    def test_list_bombs(self):
        # About 300 MiB of text from well under a megabyte of gzip: refused,
        # with bounded memory. (Zeros, no line feed: one line that never ends,
        # refused as soon as it outgrows the line buffer.)
        bomb = zlib.compressobj(9, zlib.DEFLATED, 31)
        chunk = b"\0" * (1 << 20)
        data = b"".join(bomb.compress(chunk) for _ in range(300)) + bomb.flush()
        self.assertLess(len(data), 1 << 20)
        with open(self.tree.list_path, "wb") as f:
            f.write(data)
        output, peak_kib = self.run_measuring_peak_memory()
        self.assertIn("Update list has a line longer than 5999 characters, aborting update.\n", output)
        self.assertIn(self.fetch_error, output)
        self.assertLess(peak_kib, 128 * 1024, "peak resident memory in KiB")

        # Two million and one entries of a dozen bytes each.
        entry = b"0123456789 1 x\n"
        bomb = zlib.compressobj(9, zlib.DEFLATED, 31)
        data = b"".join(bomb.compress(entry * 100001) for _ in range(20)) + bomb.flush()
        with open(self.tree.list_path, "wb") as f:
            f.write(data)
        r = self.run_updater(expect_code=1)
        self.assertIn("Update list is too large (entries over 2000000), aborting update.\n", r.output)
        self.assertIn(self.fetch_error, r.output)
        self.assertEqual(self.installed_names(), [])


if __name__ == "__main__":
    result = unittest.main(argv=sys.argv[:1], verbosity=2, exit=False).result
    if result.wasSuccessful():
        shutil.rmtree(WORK, ignore_errors=True)
    sys.exit(0 if result.wasSuccessful() else 1)
