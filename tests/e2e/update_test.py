#!/usr/bin/env python3
"""Both updater editions against nginx on port 80 (keeping connections open,
as servers on the internet do) in a private network namespace, natively or
as the .exe under Wine (TALVEX_WINE_RUN set): fresh install, up-to-date run,
changed, deleted and excluded files, gzip and zlib lists, a last line without
a line feed, broken lists, the verbose report, the changelog, an installation
that cannot be written, unsafe names, and the files of four transfers at
once: each one's lines together, a failing file while the others go on, one
transfer in list order."""

import os
import re
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

h.enter_namespace()

EDITIONS = h.editions()
WORK = h.workdir("update")
DOCROOT = os.path.join(WORK, "docroot")
os.makedirs(DOCROOT)
PREFIX = h.WinePrefix("update") if h.WINE else None
SERVER = None
SUMMARY = "%d/%d files successfully updated.\n"
PAUSE = "\nPress return to continue.\n"
UP_TO_DATE = "Everything appears to be up to date already.\n"
ACCESS_LOG = os.path.join(WORK, "access.log")


def requests_since(offset):
    """(connection number, request target) of each request logged after offset."""
    with open(ACCESS_LOG) as f:
        f.seek(offset)
        return [tuple(line.split(" ", 1)) for line in f.read().splitlines()]


def setUpModule():
    global SERVER
    # Files under "slow/" of the full edition's tree arrive at 16 KiB/s. Every
    # request is logged with the number of the connection it came on.
    SERVER = h.Nginx(WORK, DOCROOT, "location ^~ %s/slow/ { limit_rate 16k; }\n    access_log %s connections;"
                     % (EDITIONS["full"]["root_path"], ACCESS_LOG),
                     http_extra='log_format connections "$connection $request_uri";', keepalive_seconds=65)
    if h.WINE:
        # Opening a ".txt" document starts the recorder, through Wine's own shell.
        recorder = PREFIX.run("winepath", "-w", os.path.join(h.BIN_DIR, "e2e-record-start.exe")).stdout.strip()
        for key, value in (("HKCR\\.txt", "talvex_e2e_text"),
                           ("HKCR\\talvex_e2e_text\\shell\\open\\command", '"%s" "%%1"' % recorder)):
            r = PREFIX.run("reg", "add", key, "/ve", "/d", value, "/f")
            assert r.returncode == 0, r.stderr


def tearDownModule():
    if SERVER:
        SERVER.stop()
    if PREFIX:
        PREFIX.stop()


def verbose_report(initial, pruned, remote, excluded, expected, saved, failed_download, failed_save,
                   expected_bytes, current_bytes, downloaded_bytes, saved_bytes):
    return ("\n"
            "local_manifest_initial_entry_count: %d\n"
            "local_manifest_pruned_entry_count:  %d\n"
            "remote_manifest_entry_count:        %d\n"
            "\n"
            "exclude_manifest_file_count         %d\n"
            "expected_download_file_count:       %d\n"
            "successfully_saved_file_count:      %d\n"
            "failed_download_file_count:         %d\n"
            "failed_save_file_count:             %d\n"
            "\n"
            "expected_download_byte_count:       %d\n"
            "current_download_byte_count:        %d\n"
            "downloaded_bytes:                   %d\n"
            "saved_bytes:                        %d\n") % (
        initial, pruned, remote, excluded, expected, saved, failed_download, failed_save,
        expected_bytes, current_bytes, downloaded_bytes, saved_bytes)


class Scenario(unittest.TestCase):
    """One edition, one server tree and one installation per test."""

    edition = "full"

    def setUp(self):
        self.case_dir = os.path.join(WORK, self.id().split(".")[-1] + "-" + self.edition)
        os.makedirs(self.case_dir)
        info = EDITIONS[self.edition]
        self.tree = h.ServerTree(DOCROOT, info)
        shutil.rmtree(self.tree.root)
        os.makedirs(self.tree.root)
        self.list_name = info["list_name"]
        self.install = h.Installation(self.case_dir)
        self.updater = h.Updater(self.case_dir, info["program"], PREFIX.path if PREFIX else None)

    def run_updater(self, *args, expect_code=0, updater=None):
        r = (updater or self.updater).run(self.install, *args)
        self.assertEqual(r.code, expect_code, r)
        # A run that installed every file it selected leaves nothing staged.
        counts = re.search(r"^(\d+)/(\d+) files successfully updated\.$", r.output, re.M)
        if (counts and counts.group(1) == counts.group(2)) or UP_TO_DATE in r.output:
            self.assertEqual(self.install.leftovers(), [], r)
        return r

    def opened_documents(self):
        if h.WINE:
            # Every document the updater asked to open has its recorder by
            # now (a start returns once the process is there), but a recorder
            # may not have written yet.
            h.wait_for_programs(PREFIX.path, "e2e-record-start.exe")
            return self.updater.records("open")
        return self.updater.records("xdg-open")

    def assert_changelog_opened(self):
        records = self.opened_documents()
        self.assertEqual(len(records), 1, records)
        cwd, document = records[0][0], records[0][1]
        self.assertTrue(document.replace("\\", "/").endswith("changelog.txt"), records)
        if not h.WINE:
            self.assertEqual(os.path.realpath(cwd), os.path.realpath(self.install.dir))

    def assert_installed(self, files):
        self.assertEqual(self.install.matches(files), [])

    def assert_manifest_lists(self, files):
        listed = {name: (hash_text, size) for hash_text, size, name in self.install.manifest_entries()}
        for name, data in files.items():
            line = h.list_line(name, data).split()
            self.assertEqual(listed.get(name), (line[0], len(data)), name)


class EditionStory(Scenario):
    """The life of an installation: fresh install, nothing to do, changes on
    both sides, a zlib list, a list whose last line has no line feed."""

    def test_story(self):
        files = h.sample_files(300 if self.edition == "full" else 120, seed=len(self.edition))
        files["changelog.txt"] = b"Version 2\n- everything is new\n"
        for name, data in files.items():
            self.tree.write(name, data)
        self.tree.publish()

        # Fresh install from an empty manifest.
        r = self.run_updater()
        n = len(files)
        self.assertIn(SUMMARY % (n, n), r.output)
        self.assertIn("%d files to update.\n" % n, r.output)
        self.assertIn("\nOpening changelog for this update.\n", r.output)
        self.assertTrue(r.output.endswith(PAUSE), r.output)
        self.assertNotIn("Updating file", r.output)  # verbose only
        self.assert_installed(files)
        self.assert_manifest_lists(files)
        self.assert_changelog_opened()

        # Nothing to do: said by the engine (verbose) and the summary; the
        # manifest is not rewritten and the changelog not opened.
        manifest_before = self.install.read(h.MANIFEST)
        mtime_before = os.stat(self.install.path(h.MANIFEST)).st_mtime_ns
        r = self.run_updater("-v")
        self.assertEqual(r.output.count(UP_TO_DATE), 2, r.output)
        self.assertIn("Retrieved %d records from remote server.\n" % n, r.output)
        self.assertIn("Checking %d files for updates...\n" % n, r.output)
        self.assertEqual(self.install.read(h.MANIFEST), manifest_before)
        self.assertEqual(os.stat(self.install.path(h.MANIFEST)).st_mtime_ns, mtime_before)
        self.assertEqual(self.opened_documents(), [])
        r = self.run_updater()
        self.assertEqual(r.output.count(UP_TO_DATE), 1, r.output)

        # Changed on the server (same size, other size), deleted locally, new
        # on the server, excluded although changed, gone from the server.
        names = sorted(n for n in files if n != "changelog.txt")
        same_size, other_size, deleted, excluded, gone = names[1], names[2], names[4], names[6], names[8]
        files[same_size] = bytes(b ^ 0xFF for b in files[same_size]) or b"x"
        files[other_size] = files[other_size] + b"grown"
        new_name = "new folder/with space/new file.txt"
        files[new_name] = b"brand new\n"
        old_excluded = files[excluded]
        files[excluded] = old_excluded + b"server side"
        for name in (same_size, other_size, new_name, excluded):
            self.tree.write(name, files[name])
        self.tree.remove(gone)
        gone_bytes = files.pop(gone)
        self.tree.publish()
        os.remove(self.install.path(deleted))
        self.install.write(h.EXCLUDE, ("# not ours to touch\n%s\n" % excluded).encode())

        r = self.run_updater("-v")
        due = [same_size, other_size, deleted, new_name]
        self.assertIn(SUMMARY % (4, 4), r.output)
        self.assertIn("Skipping file '%s'.\n" % excluded, r.output)
        self.assertIn("Some files were deleted.  Only %d entries remain.\n" % (n - 1), r.output)
        self.assertIn("Loaded 1 entries from current exclude manifest file 'update_exclude.lst'.\n", r.output)
        self.assertIn("File '%s' missing, should update.\n" % new_name, r.output)
        self.assertIn("Expected %8d, %s\n" % (len(files[other_size]), h.list_line(other_size, files[other_size]).split()[0]),
                      r.output)
        for name in due:
            self.assertIn("Updating file '%s'.\n" % name, r.output)
        due_bytes = sum(len(files[name]) for name in due)
        self.assertIn(verbose_report(n, n - 1, n, 1, 4, 4, 0, 0, due_bytes, due_bytes, due_bytes, due_bytes), r.output)
        self.assertIn("Saving file manifest due to completion.\n", r.output)
        expected_files = dict(files, **{excluded: old_excluded})
        self.assert_installed(expected_files)
        self.assertEqual(self.install.read(gone), gone_bytes)  # the updater deletes nothing
        self.assert_manifest_lists({name: files[name] for name in due})
        self.assert_changelog_opened()

        # The same tree listed with a zlib wrapper reads the same entries.
        zlib_changed = names[10]
        files[zlib_changed] = b"zlib era"
        self.tree.write(zlib_changed, files[zlib_changed])
        self.tree.publish(zlib_wrapper=True)
        r = self.run_updater()
        self.assertIn(SUMMARY % (1, 1), r.output)
        self.assertIn("One file to update.\n", r.output)
        self.assertEqual(self.install.read(zlib_changed), b"zlib era")
        self.opened_documents()

        # A hand-made list whose last line has no line feed still counts it.
        import gzip
        with open(self.tree.list_path, "rb") as f:
            import zlib as z
            text = z.decompress(f.read()).decode("latin-1")
        last_name = "last line/without line feed.bin"
        self.tree.write(last_name, b"\x00\x01the end")
        self.tree.write_list(text + h.list_line(last_name, b"\x00\x01the end").rstrip("\n"))
        r = self.run_updater()
        self.assertIn(SUMMARY % (1, 1), r.output)
        self.assertEqual(self.install.read(last_name), b"\x00\x01the end")
        self.opened_documents()


class LiteEditionStory(EditionStory):
    edition = "lite"


class BrokenLists(Scenario):
    """A list that cannot be used stops the run before anything is touched."""

    def test_broken_lists(self):
        good = {"a.txt": b"alpha", "dir/b.txt": b"beta"}
        for name, data in good.items():
            self.tree.write(name, data)
        body = "".join(h.list_line(n, d) for n, d in good.items())
        fetch_error = "Error fetching update file '%s' from remote server, aborting update.\n" % self.list_name
        list_target = "/" + os.path.relpath(self.tree.list_path, DOCROOT)
        # A list the server does not have is a failed transfer, which the line tells.
        not_there = fetch_error.replace(".\n", ": the server answered 404 Not Found for %s.\n" % list_target)
        cases = [
            # (what, list bytes writer, extra expected lines)
            ("uncompressed", lambda: self.tree.write_list(body, wrapper=None), []),
            ("syntax error inside", lambda: self.tree.write_list(
                h.list_line("a.txt", b"alpha") + "XYZ0123456 5 bad\n" + h.list_line("dir/b.txt", b"beta")),
             ["Syntax error in downloaded data - bad or missing hash field for line:\n", "XYZ0123456 5 bad\n"]),
            ("syntax error in a last line without a line feed", lambda: self.tree.write_list(
                body + "0123456789abcdef0123456789 12"),
             ["Syntax error in downloaded data - bad or missing file name for line:\n".replace("bad or missing file name",
                                                                                               "missing file name"),
              "0123456789abcdef0123456789 12\n"]),
            ("missing on the server", lambda: os.remove(self.tree.list_path), [], not_there),
        ]
        manifest = self.install.read(h.MANIFEST)
        for what, make_list, lines, *line in cases:
            with self.subTest(what):
                make_list()
                r = self.run_updater(expect_code=1)
                self.assertIn(line[0] if line else fetch_error, r.output)
                for line in lines:
                    self.assertIn(line, r.output)
                self.assertTrue(r.output.endswith(PAUSE), r.output)
                self.assertNotIn("files successfully updated", r.output)
                self.assertFalse(self.install.exists("a.txt"))
                self.assertEqual(self.install.read(h.MANIFEST), manifest)
        # Verbose runs also show why the inflation failed.
        self.tree.write_list(body, wrapper=None)
        r = self.run_updater("-v", expect_code=1)
        self.assertIn("Error in http_fetch_remote_manifest_data::download_data_callback(), ZLip inflate failed?\n",
                      r.output)
        # A missing manifest is refused.
        os.remove(self.install.path(h.MANIFEST))
        self.tree.write_list(body)
        r = self.run_updater(expect_code=1)
        self.assertIn("Error loading manifest file 'update_manifest.lst', aborting update.\n", r.output)
        self.assertFalse(self.install.exists("a.txt"))


class NotWritable(Scenario):
    """An installation that cannot be written: the list is fetched, and only
    when a file is due does a process without rights start an elevated copy."""

    def setUp(self):
        super().setUp()
        # Under Wine every process holds administrator rights and the shell
        # would start the copy at once: the seam edition records the start and
        # answers the rights question from the environment.
        if h.WINE:
            self.updater = h.Updater(self.case_dir, "e2e-seam-updater", PREFIX.path)
            self.updater.extra_env = {"TALVEX_E2E_ADMIN": "0"}

    def elevated_starts(self):
        """(working directory, program, parameter words) of each elevated start."""
        starts = []
        for record in self.updater.records("runas" if h.WINE else "pkexec"):
            args = [a for a in record[1:] if a != "--keep-cwd"]  # pkexec's own option
            starts.append((record[0], args[0], args[1:]))
        return starts

    def program_as_started(self):
        """Argument 0 as the program sees it: Wine hands over the DOS form of the path."""
        return "Z:" + self.updater.program.replace("/", "\\") if h.WINE else self.updater.program

    def test_not_writable(self):
        self.tree.write("due.txt", b"due")
        self.tree.publish()
        os.makedirs(self.install.path("tmp"))
        writable_tmp = os.path.join(self.case_dir, "writable tmp")
        os.makedirs(writable_tmp)
        h.read_only(self.install.dir)
        try:
            # Quiet: the copy gets "-a"; no warnings, no summary, no pause.
            r = self.run_updater(expect_code=1)
            self.assertNotIn("Press return", r.output)
            self.assertNotIn("Warning", r.output)
            self.assertNotIn("Trying to get admin permissions.", r.output)
            self.assertIn("One file to update.\n", r.output)
            starts = self.elevated_starts()
            self.assertEqual(len(starts), 1, r)
            cwd, program, params = starts[0]
            self.assertEqual(params, ["-a"])
            self.assertEqual(program, self.program_as_started())
            if not h.WINE:  # pkexec keeps the working directory
                self.assertEqual(os.path.realpath(cwd), os.path.realpath(self.install.dir))

            self.assertIn("Temporary file unwriteable.\n", r.output)

            # Verbose: " -v" follows "-a". With a writable temporary directory
            # the installation directory itself is found unwritable.
            h.bind(writable_tmp, self.install.path("tmp"))
            r = self.run_updater("-v", expect_code=1)
            h.unmount(self.install.path("tmp"))
            self.assertIn("Trying to get admin permissions.\n", r.output)
            self.assertIn("Download base path appears to be unwriteable.\n", r.output)
            self.assertNotIn("Press return", r.output)
            self.assertEqual([params for _, _, params in self.elevated_starts()], [["-a", "-v"]])

            # The elevated copy never tries again.
            r = self.run_updater("-a", expect_code=1)
            self.assertIn("Warning - failed to set download target directory to pwd.\n", r.output)
            self.assertIn("Warning - failed to set temporary download file 'tmp/update.tmp'.\n", r.output)
            self.assertIn("Update failed.\n", r.output)
            self.assertTrue(r.output.endswith(PAUSE), r.output)
            self.assertEqual(self.elevated_starts(), [])

            # A process that holds administrator rights (root natively; every
            # process under Wine) fails the same way, without elevating.
            admin = h.Updater(self.case_dir, EDITIONS[self.edition]["program"], PREFIX.path if PREFIX else None,
                              as_root=True)
            r = self.run_updater("-v", expect_code=1, updater=admin)
            self.assertIn("Warning - failed to set download target directory to pwd.\n", r.output)
            self.assertIn("Update failed.\n", r.output)
            self.assertNotIn("Trying to get admin permissions.", r.output)
            self.assertEqual(self.elevated_starts(), [])
        finally:
            h.unmount(self.install.dir)

        # Nothing due: no elevation, even without write access.
        self.run_updater()
        self.assertEqual(self.install.read("due.txt"), b"due")
        self.opened_documents()
        h.read_only(self.install.dir)
        try:
            r = self.run_updater()
            self.assertIn(UP_TO_DATE, r.output)
            self.assertEqual(self.elevated_starts(), [])
        finally:
            h.unmount(self.install.dir)


class UnsafeNames(Scenario):
    """Names that would reach outside the installation are refused; leading
    separators are dropped when the list is read."""

    def test_unsafe_names(self):
        unsafe = ["../x", "a/../../x", "C:/x", "C:x", "/C:/x", "\\C:x", "\\..\\x"]
        inside = {"/abs/x": b"rooted", "\\abs\\y": b"backslashed", "plain.txt": b"plain"}
        # The server holds a file wherever a request for these names could land.
        for name in ["x", "a/x", "C:/x", "C:x", "abs/x", "\\abs\\y", "plain.txt"]:
            self.tree.write(name, b"must not arrive")
        for name, data in inside.items():  # a backslash asks the server for a folder
            self.tree.write(name.lstrip("/\\").replace("\\", "/"), data)
        text = "".join(h.list_line(n, b"must not arrive") for n in unsafe)
        text += "".join(h.list_line(n, d) for n, d in inside.items())
        self.tree.write_list(text)

        sandbox = self.case_dir
        before = set(os.listdir(sandbox))
        drive_c = os.path.join(PREFIX.path, "drive_c") if PREFIX else None
        r = self.run_updater()
        for name in unsafe:  # reported as read: without leading separators
            self.assertIn("Unable to update file '%s' - unsafe file name.\n" % name.lstrip("/\\"), r.output)
        self.assertIn(SUMMARY % (3, 10), r.output)
        self.assertNotIn("Did you forget", r.output)
        self.assertEqual(set(os.listdir(sandbox)), before)
        outside = ["/x", "/abs/x", os.path.join(WORK, "x")] + ([os.path.join(drive_c, "x")] if drive_c else [])
        for path in outside:
            self.assertFalse(os.path.isfile(path) and open(path, "rb").read() == b"must not arrive", path)
        # Nothing arrived under any name but the three accepted ones.
        arrived = sorted(os.path.relpath(os.path.join(base, n), self.install.dir)
                         for base, _, names in os.walk(self.install.dir) for n in names
                         if n not in (h.MANIFEST, "update.tmp"))
        self.assertEqual(arrived, sorted(["abs/x", "plain.txt", "abs/y" if h.WINE else "abs\\y"]))
        self.assertEqual(self.install.read("abs/x"), b"rooted")
        self.assertEqual(self.install.read("abs/y" if h.WINE else "abs\\y"), b"backslashed")
        self.assertEqual(self.install.read("plain.txt"), b"plain")


class FailedFiles(Scenario):
    """Files that fail one by one are counted and reported, and the run goes
    on; failures to put a file in place bring the hint about a running client
    instead of the changelog."""

    def test_failed_files(self):
        good = {"ok.txt": b"fine", "changelog.txt": b"changes"}
        listed = dict(good, **{"blocked": b"a file where a folder is", "ro/new/x.txt": b"cannot be placed",
                               "not on server.txt": b"404"})
        for name, data in listed.items():
            if name != "not on server.txt":
                self.tree.write(name, data)
        self.tree.write_list("".join(h.list_line(n, d) for n, d in listed.items()))
        self.install.write("blocked/keep.txt", b"a folder in the way")  # cannot be removed
        os.makedirs(self.install.path("ro"))
        h.read_only(self.install.path("ro"))  # its folders cannot be made
        try:
            r = self.run_updater("-v")
        finally:
            h.unmount(self.install.path("ro"))
        self.assertIn("Unable to update file 'blocked' - cannot write new version.\n", r.output)
        self.assertIn("Unable to update file 'ro/new/x.txt' - cannot create directory.\n", r.output)
        self.assertIn("Unable to update file 'not on server.txt' - download failed: the server answered 404 Not Found "
                      "for /%s/not%%20on%%20server.txt.\n" % os.path.relpath(self.tree.root, DOCROOT), r.output)
        # The server's error page is longer than the listed 3 bytes, and no mismatch.
        self.assertNotIn("'not on server.txt' does not match the update list", r.output)
        total = sum(len(d) for d in listed.values())
        saved = sum(len(d) for d in good.values())
        # Every file is downloaded before any is put in place (the one whose
        # folder cannot be made too): the counts of the downloads reach the total.
        self.assertIn(verbose_report(0, 0, 5, 0, 5, 2, 1, 2, total, total, total, saved), r.output)
        self.assertIn(SUMMARY % (2, 5) + "\nDid you forget to close Talvex before updating?\n"
                      "This can cause updates to fail.\n\n" + PAUSE, r.output)
        self.assertNotIn("Opening changelog", r.output)
        self.assertEqual(self.opened_documents(), [])
        self.assert_installed(good)
        self.assertEqual(self.install.read("blocked/keep.txt"), b"a folder in the way")
        self.assertEqual(sorted(name for _, _, name in self.install.manifest_entries()), sorted(good))


def file_reports(output):
    """name -> its lines, from "Updating file" up to the next file's, in the
    order the reports begin; lines before the first report are left out."""
    reports, current = [], None
    for line in output.split("\n"):
        if line.startswith("Updating file '"):
            current = (line[len("Updating file '"):-len("'.")], [])
            reports.append(current)
        if current:
            current[1].append(line)
    return reports


class ParallelTransfers(Scenario):
    """Four transfers at once: a slow file listed first arrives last while the
    files behind it arrive; a file that fails in one transfer leaves the
    others going; each file's lines come together."""

    def test_failing_file_while_others_go_on(self):
        root = EDITIONS["full"]["root_path"]
        good = {"small %02d.txt" % i: ("file %d\n" % i).encode() * (i + 1) for i in range(20)}
        slow = {"slow/first.bin": os.urandom(48 * 1024)}
        for name, data in dict(good, **slow).items():
            self.tree.write(name, data)
        self.tree.write("wrong size.bin", b"the server's bytes")
        listed = ([h.list_line("slow/first.bin", slow["slow/first.bin"]), h.list_line("not on server.txt", b"404"),
                   h.list_line("wrong size.bin", b"the list's other bytes")] +
                  [h.list_line(name, data) for name, data in good.items()])
        self.tree.write_list("".join(listed))
        r = self.run_updater("-v")
        self.assertIn(SUMMARY % (21, 23), r.output)
        self.assertIn("Unable to update file 'not on server.txt' - download failed: the server answered 404 Not Found "
                      "for %s/not%%20on%%20server.txt.\n" % root, r.output)
        # A mismatch says so on a line of its own.
        self.assertIn("Unable to update file 'wrong size.bin' - download failed.\n", r.output)
        self.assert_installed(dict(good, **slow))
        self.assertFalse(self.install.exists("not on server.txt"))
        self.assertFalse(self.install.exists("wrong size.bin"))
        self.assertEqual(sorted(name for _, _, name in self.install.manifest_entries()), sorted(dict(good, **slow)))
        reports = file_reports(r.output.split("Saving file manifest due to completion.")[0])
        # The slow file came first in the list and took seconds: every other
        # file, the failing ones too, ended meanwhile, but the one listed
        # right behind it, which its transfer asked for behind it on the same
        # connection.
        self.assertEqual(len(reports), 23, r.output)
        order = [name for name, _ in reports]
        self.assertLessEqual(set(order[order.index("slow/first.bin") + 1:]), {"not on server.txt"}, r.output)
        # Each file's lines, whole: its download, then what became of it.
        for name, lines in reports:
            self.assertTrue(lines[1].startswith("Starting download of file '%s/" % root), (name, lines))
            received = [i for i, line in enumerate(lines) if line.lstrip(".").startswith("Received ")]
            self.assertEqual(len(received), 1, (name, lines))
            for line in lines[2:]:
                self.assertNotIn("Updating file", line)
        expected_bytes = sum(len(d) for d in dict(good, **slow).values()) + 3 + len(b"the list's other bytes")
        saved = sum(len(d) for d in dict(good, **slow).values())
        self.assertIn(verbose_report(0, 0, 23, 0, 23, 21, 2, 0, expected_bytes, expected_bytes, expected_bytes, saved),
                      r.output)

    def test_each_transfer_keeps_its_connection(self):
        files = h.sample_files(60, seed=9)
        for name, data in files.items():
            self.tree.write(name, data)
        self.tree.publish()
        offset = os.path.getsize(ACCESS_LOG) if os.path.exists(ACCESS_LOG) else 0
        r = self.run_updater()
        self.assertIn(SUMMARY % (60, 60), r.output)
        self.assert_installed(files)
        requests = requests_since(offset)
        file_requests = [c for c, target in requests if not target.endswith("/" + self.list_name)]
        self.assertEqual(len(file_requests), 60, requests)
        # Four transfers, each on the connection it opened for its first file.
        self.assertLessEqual(len(set(file_requests)), h.TRANSFERS, requests)

    def test_one_transfer_takes_the_list_order(self):
        files = h.sample_files(30, seed=5)
        for name, data in files.items():
            self.tree.write(name, data)
        self.tree.publish()
        info = EDITIONS["full"]
        one = h.Updater(self.case_dir, "e2e-source-updater", PREFIX.path if PREFIX else None)
        one.extra_env = {"TALVEX_E2E_UPDATE_SERVER": info["server"], "TALVEX_E2E_UPDATE_ROOT_PATH": info["root_path"],
                         "TALVEX_E2E_UPDATE_LIST": info["list_name"], "TALVEX_E2E_PARALLEL_TRANSFERS": "1"}
        r = self.run_updater("-v", updater=one)
        self.assertIn(SUMMARY % (30, 30), r.output)
        listed = [line[len("File '"):-len("' missing, should update.")] for line in r.output.split("\n")
                  if line.endswith("' missing, should update.")]
        self.assertEqual([name for name, _ in file_reports(r.output)], listed)
        self.assert_installed(files)


if __name__ == "__main__":
    result = unittest.main(argv=sys.argv[:1], verbosity=2, exit=False).result
    if result.wasSuccessful():
        shutil.rmtree(WORK, ignore_errors=True)
    sys.exit(0 if result.wasSuccessful() else 1)
