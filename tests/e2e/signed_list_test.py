#!/usr/bin/env python3
"""Signed update lists against nginx in a private network namespace, natively
or as the .exe under Wine, with the real minisign as the other party: lists
signed by `minisign -S` (unencrypted and encrypted keys) and by
`talvex-publish --sign` are accepted; every kind of bad signature file, an
altered list, an older list, a list past the maximum age and a list with an
entry of no SHA-256 are refused with their reason, and the installation, the
manifest and the state file stay as they were. A run killed after it replaced
files keeps its list's time; two editions with their own keys share one
installation; the list's last line counts whatever the response's framing;
the state file and the manifest reach the disk before they replace the old
ones. When the server redirects the edition's tree to a mirror on another host
name, the list, its signature and the files all come from the mirror, and the
signature still decides. The keys are made when the scenario runs."""

import gzip
import hashlib
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers"))
import harness as h  # noqa: E402
from scripted_http_server import ScriptedHttpServer, response  # noqa: E402

h.enter_namespace()

EDITIONS = h.editions()
WORK = h.workdir("signed-list")
DOCROOT = os.path.join(WORK, "docroot")
os.makedirs(DOCROOT)
# While REDIRECTING exists, the server sends every request to MIRROR, under
# MIRROR_DOCROOT/mirror.
MIRROR = "mirror.test"
MIRROR_ADDRESS = "127.0.0.2"
MIRROR_DOCROOT = os.path.join(WORK, "mirror-docroot")
REDIRECTING = os.path.join(WORK, "redirecting")
PREFIX = h.WinePrefix("signed-list") if h.WINE else None
SERVER = None
STATE = "update_list_state.lst"
PASSWORD = "correct horse battery staple"
KEYS = {}


def minisign(*args, stdin_text=None):
    r = subprocess.run(["minisign", *args], input=stdin_text, capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("minisign %s failed: %s%s" % (" ".join(args), r.stdout, r.stderr))
    return r


class Key:
    """A minisign key pair made now, with -W (no password) or with PASSWORD."""

    def __init__(self, name, encrypted=False):
        folder = os.path.join(WORK, "keys")
        os.makedirs(folder, exist_ok=True)
        self.public_file = os.path.join(folder, name + ".pub")
        self.secret_file = os.path.join(folder, name + ".key")
        self.encrypted = encrypted
        if encrypted:
            minisign("-G", "-p", self.public_file, "-s", self.secret_file, stdin_text=PASSWORD + "\n" + PASSWORD + "\n")
        else:
            minisign("-G", "-W", "-p", self.public_file, "-s", self.secret_file)
        with open(self.public_file) as f:
            lines = f.read().split("\n")
        self.line = lines[1].strip()
        # "untrusted comment: minisign public key <KEY ID>"
        self.id = lines[0].split()[-1]

    def sign(self, path, trusted_comment=None, legacy=False, signature_file=None):
        args = ["-S", "-s", self.secret_file, "-m", path]
        if legacy:
            args.append("-l")
        if trusted_comment is not None:
            args += ["-t", trusted_comment]
        if signature_file:
            args += ["-x", signature_file]
        minisign(*args, stdin_text=PASSWORD + "\n" if self.encrypted else None)


def setUpModule():
    global SERVER
    h.add_host_names({MIRROR: MIRROR_ADDRESS})
    os.makedirs(MIRROR_DOCROOT)
    # Files under slow/ arrive at 4 KiB/s: a run can be caught in the middle.
    SERVER = h.Nginx(WORK, DOCROOT,
                     'location ~ /slow/ { limit_rate 4k; }\n'
                     'if (-f %s) { return 302 "http://%s/mirror$request_uri"; }' % (REDIRECTING, MIRROR),
                     http_extra="server { listen %s:80; root %s; }" % (MIRROR_ADDRESS, MIRROR_DOCROOT),
                     more_ports=((MIRROR_ADDRESS, 80),))
    KEYS["main"] = Key("main")
    KEYS["other"] = Key("other")


def tearDownModule():
    if SERVER:
        SERVER.stop()
    if PREFIX:
        PREFIX.stop()


def comment(timestamp, list_name):
    return "timestamp:%d\tfile:%s\thashed" % (timestamp, list_name)


def state_line(key, timestamp):
    # The state file writes all 16 hex digits; minisign's comment drops leading zeros.
    return b"key:%s timestamp:%d\n" % (key.id.rjust(16, "0").encode(), timestamp)


class SignedList(unittest.TestCase):
    def setUp(self):
        self.case_dir = os.path.join(WORK, self.id().split(".")[-1])
        os.makedirs(self.case_dir)
        info = EDITIONS["full"]
        self.tree = h.ServerTree(DOCROOT, info)
        shutil.rmtree(self.tree.root)
        os.makedirs(self.tree.root)
        self.list_name = info["list_name"]
        self.signature_path = self.tree.list_path + ".minisig"
        self.install = h.Installation(self.case_dir)
        self.updater = h.Updater(self.case_dir, "e2e-signed-updater", PREFIX.path if PREFIX else None)
        self.use_key(KEYS["main"])

    def use_key(self, key, max_age_days=0):
        self.updater.extra_env = {"TALVEX_E2E_UPDATE_PUBLIC_KEY": key.line if key else "",
                                  "TALVEX_E2E_UPDATE_LIST_MAX_AGE_DAYS": str(max_age_days)}

    def publish(self, files, key=None, timestamp=None):
        """The files on the server and a list of them, signed by key with a
        trusted comment at timestamp (now when None)."""
        for name, data in files.items():
            self.tree.write(name, data)
        self.tree.publish()
        if key:
            key.sign(self.tree.list_path, comment(timestamp or int(time.time()), self.list_name))

    def run_updater(self, *args, expect_code=0):
        r = self.updater.run(self.install, *args)
        self.assertEqual(r.code, expect_code, r)
        return r

    def snapshot(self):
        """Every file of the installation with its bytes and modification time,
        but the download scratch file, which every run empties before it asks
        for the list."""
        found = {}
        for base, _, names in os.walk(self.install.dir):
            for n in names:
                p = os.path.join(base, n)
                name = os.path.relpath(p, self.install.dir).replace(os.sep, "/")
                if name != h.TEMPORARY:
                    with open(p, "rb") as f:
                        found[name] = (f.read(), os.stat(p).st_mtime_ns)
        return found

    def state(self):
        return self.install.read(STATE) if self.install.exists(STATE) else None

    def assert_refused(self, reason, *args, cause=""):
        """cause: what the line tells after the reason, when a fetch failed."""
        before = self.snapshot()
        r = self.run_updater(*args, expect_code=1)
        self.assertIn("Update list '%s' refused: %s, aborting update%s.\n" % (self.list_name, reason, cause), r.output)
        self.assertNotIn("Error fetching update file", r.output)
        self.assertNotIn("files to update", r.output)
        self.assertNotIn("One file to update", r.output)
        self.assertTrue(r.output.endswith("\nPress return to continue.\n"), r.output)
        self.assertEqual(self.snapshot(), before)
        return r

    def test_signed_by_minisign_accepted_and_state_kept(self):
        files = {"a.txt": b"alpha", "dir/b.bin": bytes(range(256)) * 40}
        signed_at = int(time.time()) - 60
        self.publish(files, KEYS["main"], signed_at)
        r = self.run_updater("-v")
        self.assertIn("Update list signature verified (timestamp %d).\n" % signed_at, r.output)
        self.assertIn("2/2 files successfully updated.\n", r.output)
        self.assertEqual(self.install.matches(files), [])
        self.assertEqual(self.state(), state_line(KEYS["main"], signed_at))

        # Nothing to do: the state stays as it was.
        r = self.run_updater()
        self.assertIn("Everything appears to be up to date already.\n", r.output)
        self.assertEqual(self.state(), state_line(KEYS["main"], signed_at))

        # A list of the same time is not older: accepted. A newer one moves the state on.
        files["a.txt"] = b"alpha 2"
        self.publish(files, KEYS["main"], signed_at)
        self.assertIn("1/1 files successfully updated.\n", self.run_updater().output)
        files["a.txt"] = b"alpha 3"
        self.publish(files, KEYS["main"], signed_at + 30)
        self.assertIn("1/1 files successfully updated.\n", self.run_updater().output)
        self.assertEqual(self.state(), state_line(KEYS["main"], signed_at + 30))

        # An older signed list after a newer one: refused, everything untouched.
        files["a.txt"] = b"alpha 1, replayed"
        self.publish(files, KEYS["main"], signed_at + 29)
        self.assert_refused("older than the installed list")
        self.assertEqual(self.install.read("a.txt"), b"alpha 3")

        # A state file that cannot be written stops the run before any file
        # changes, in one line.
        os.remove(self.install.path(STATE))
        os.makedirs(self.install.path(STATE))
        before = self.snapshot()
        r = self.run_updater(expect_code=1)
        self.assertIn("Unable to save update list state file '%s', aborting update.\n" % STATE, r.output)
        self.assertNotIn("files successfully updated", r.output)
        self.assertEqual(self.snapshot(), before)
        self.assertEqual(self.install.read("a.txt"), b"alpha 3")
        # A state file that cannot be read accepts any correctly signed list.
        os.rmdir(self.install.path(STATE))
        self.install.write(STATE, b"not a state file\n")
        r = self.run_updater()
        self.assertIn("1/1 files successfully updated.\n", r.output)
        self.assertEqual(self.install.read("a.txt"), b"alpha 1, replayed")
        self.assertEqual(self.state(), state_line(KEYS["main"], signed_at + 29))

    def test_encrypted_keys_and_the_publisher(self):
        # One encrypted key serves both signers: each use costs a gigabyte and seconds.
        key = Key("encrypted", encrypted=True)
        self.use_key(key)
        files = {"one.txt": b"one"}
        self.publish(files, key)
        self.assertIn("1/1 files successfully updated.\n", self.run_updater().output)

        # talvex-publish --sign with the password in a file; minisign -V agrees.
        files["two.txt"] = b"two"
        for name, data in files.items():
            self.tree.write(name, data)
        password_file = os.path.join(self.case_dir, "password")
        with open(password_file, "w") as f:
            f.write(PASSWORD + "\n")
        subprocess.run([h.PUBLISH, "--sign", key.secret_file, "--password-file", password_file, self.tree.root,
                        self.tree.list_path], check=True, capture_output=True)
        minisign("-V", "-H", "-p", key.public_file, "-m", self.tree.list_path)
        with open(self.signature_path) as f:
            trusted = f.read().split("\n")[2]
        self.assertRegex(trusted, r"^trusted comment: timestamp:\d+\tfile:%s$" % self.list_name)
        self.assertIn("1/1 files successfully updated.\n", self.run_updater().output)
        self.assertEqual(self.install.matches(files), [])

    def test_refused_lists(self):
        files = {"a.txt": b"alpha", "b.txt": b"beta"}
        now = int(time.time())
        self.publish(files, KEYS["main"], now - 3600)
        self.run_updater()
        self.assertEqual(self.state(), state_line(KEYS["main"], now - 3600))
        files["a.txt"] = b"alpha, second edition"
        self.tree.write("a.txt", files["a.txt"])

        def fresh_list():
            self.tree.publish()
            KEYS["main"].sign(self.tree.list_path, comment(now, self.list_name))

        def one_byte_changed():
            fresh_list()
            with open(self.tree.list_path, "r+b") as f:
                f.seek(30)
                byte = f.read(1)
                f.seek(30)
                f.write(bytes([byte[0] ^ 1]))

        def another_key():
            self.tree.publish()
            KEYS["other"].sign(self.tree.list_path, comment(now, self.list_name))

        def another_file():
            other = os.path.join(self.case_dir, "other.gz")
            with open(other, "wb") as f:
                f.write(b"not the list")
            KEYS["main"].sign(other, comment(now, self.list_name), signature_file=self.signature_path)
            self.tree.publish()

        def missing():
            fresh_list()
            os.remove(self.signature_path)

        def truncated():
            fresh_list()
            with open(self.signature_path, "rb") as f:
                text = f.read()
            with open(self.signature_path, "wb") as f:
                f.write(text[:len(text) - 20])

        def comment_changed():
            fresh_list()
            with open(self.signature_path, "rb") as f:
                text = f.read()
            with open(self.signature_path, "wb") as f:
                f.write(text.replace(b"timestamp:%d" % now, b"timestamp:%d" % (now + 1)))

        def no_timestamp():
            self.tree.publish()
            KEYS["main"].sign(self.tree.list_path, "file:%s\ttimestamp:%d" % (self.list_name, now))

        def legacy():
            self.tree.publish()
            KEYS["main"].sign(self.tree.list_path, comment(now, self.list_name), legacy=True)

        def older():
            self.tree.publish()
            KEYS["main"].sign(self.tree.list_path, comment(now - 3601, self.list_name))

        cases = [
            ("a list changed after signing", one_byte_changed, "bad signature"),
            ("a signature by another key", another_key, "signed by another key"),
            ("a signature of another file", another_file, "bad signature"),
            ("a missing signature file", missing, "no signature file"),
            ("a truncated signature file", truncated, "malformed signature file"),
            ("a trusted comment changed", comment_changed, "bad trusted comment"),
            ("a trusted comment without a leading timestamp", no_timestamp, "bad trusted comment"),
            ("a legacy signature", legacy, "legacy signature"),
            ("an older list", older, "older than the installed list"),
        ]
        signature_target = "/%s.minisig" % os.path.relpath(self.tree.list_path, DOCROOT)
        causes = {"no signature file": ": the server answered 404 Not Found for " + signature_target}
        for what, make, reason in cases:
            with self.subTest(what):
                make()
                self.assert_refused(reason, cause=causes.get(reason, ""))
                self.assertEqual(self.install.read("a.txt"), b"alpha")

        # Past the maximum age: refused with the edition's number of days.
        self.use_key(KEYS["main"], max_age_days=30)
        self.tree.publish()
        KEYS["main"].sign(self.tree.list_path, comment(now - 31 * 86400, self.list_name))
        os.remove(self.install.path(STATE))
        self.assert_refused("older than 30 days")
        self.assertFalse(self.install.exists(STATE))
        # Within it: accepted.
        fresh_list()
        self.assertIn("1/1 files successfully updated.\n", self.run_updater().output)
        self.assertEqual(self.state(), state_line(KEYS["main"], now))

    def wait_for_staged(self, process, data, seconds=90):
        """Waits until a staged file holds data."""
        deadline = time.time() + seconds
        while time.time() < deadline:
            if process.poll() is not None:
                self.fail("the updater ended before it staged %r: %s" % (data, process.stdout.read()))
            for path, size in self.install.staged_files():
                try:
                    if size == len(data) and open(path, "rb").read() == data:
                        return
                except OSError:
                    pass  # moved or removed meanwhile
            time.sleep(0.05)
        self.fail("no staged file ever held %r" % data)

    def test_a_killed_run_keeps_its_list_time(self):
        now = int(time.time())
        self.publish({"a.txt": b"alpha 1"}, KEYS["main"], now - 100)
        older_list = self.tree.read(self.list_name)
        older_signature = self.tree.read(self.list_name + ".minisig")
        # The newer list brings a.txt and a file that takes minutes to arrive.
        self.publish({"a.txt": b"alpha 2", "slow/b.bin": bytes(range(256)) * 2000}, KEYS["main"], now)
        p = self.updater.start(self.install)
        try:
            # Killed (a closed console, a power cut) while it downloads, with the new a.txt staged.
            self.wait_for_staged(p, b"alpha 2")
        finally:
            h.kill_group(p)
            p.communicate()
        self.assertFalse(self.install.exists("a.txt"))
        # The server plays the older list back, with its genuine signature:
        # the older a.txt must not come in.
        self.tree.write(self.list_name, older_list)
        self.tree.write(self.list_name + ".minisig", older_signature)
        self.assert_refused("older than the installed list")
        self.assertFalse(self.install.exists("a.txt"))

    def test_entries_without_a_sha256_refuse_the_list(self):
        files = {"a.txt": b"alpha", "b.txt": b"beta"}
        self.publish(files, KEYS["main"])
        self.assertIn("2/2 files successfully updated.\n", self.run_updater().output)
        files = {"a.txt": b"alpha, second edition", "b.txt": b"beta, second edition"}
        for name, data in files.items():
            self.tree.write(name, data)
        now = int(time.time())
        for kind, digest in (("SHA-1", hashlib.sha1), ("MD5", hashlib.md5)):
            with self.subTest(kind):
                # One entry of the signed list carries another hash: the network
                # could swap its bytes for others of its size.
                text = (h.list_line("a.txt", files["a.txt"]) +
                        "%s %10d b.txt\n" % (digest(files["b.txt"]).hexdigest(), len(files["b.txt"])))
                self.tree.write_list(text)
                KEYS["main"].sign(self.tree.list_path, comment(now, self.list_name))
                self.assert_refused("entry without a SHA-256 hash")
                self.assertEqual(self.install.read("a.txt"), b"alpha")
                self.assertEqual(self.install.read("b.txt"), b"beta")

    def run_lite(self, *args, expect_code=0):
        """The lite edition: the lite tree, the other key."""
        self.use_key(KEYS["other"])
        self.updater.extra_env.update({"TALVEX_E2E_UPDATE_ROOT_PATH": EDITIONS["lite"]["root_path"],
                                       "TALVEX_E2E_UPDATE_LIST": EDITIONS["lite"]["list_name"]})
        try:
            return self.run_updater(*args, expect_code=expect_code)
        finally:
            self.use_key(KEYS["main"])

    def test_two_editions_keep_a_list_time_each(self):
        lite = h.ServerTree(DOCROOT, EDITIONS["lite"])
        shutil.rmtree(lite.root)
        os.makedirs(lite.root)
        now = int(time.time())

        def publish_lite(files, timestamp):
            for name, data in files.items():
                lite.write(name, data)
            lite.publish()
            KEYS["other"].sign(lite.list_path, comment(timestamp, lite.list_name))

        self.publish({"full.txt": b"full 1"}, KEYS["main"], now)
        self.assertIn("1/1 files successfully updated.\n", self.run_updater().output)
        # The lite edition's list is older than the full edition's: its own key, its own time.
        publish_lite({"lite.txt": b"lite 1"}, now - 1000)
        self.assertIn("1/1 files successfully updated.\n", self.run_lite().output)
        self.assertEqual(self.state(), state_line(KEYS["main"], now) + state_line(KEYS["other"], now - 1000))
        self.assertIn("Everything appears to be up to date already.\n", self.run_updater("-v").output)
        self.assertIn("Everything appears to be up to date already.\n", self.run_lite("-v").output)
        # Each edition's own older list is still refused.
        publish_lite({"lite.txt": b"lite 0"}, now - 1001)
        before = self.snapshot()
        r = self.run_lite(expect_code=1)
        self.assertIn("Update list '%s' refused: older than the installed list, aborting update.\n"
                      % lite.list_name, r.output)
        self.assertEqual(self.snapshot(), before)

        # A state file of the one-line form that editions wrote before: the
        # lite edition, older, ignores it and adds its own line; the full
        # edition, not older, takes it over.
        publish_lite({"lite.txt": b"lite 2"}, now - 500)
        self.install.write(STATE, b"timestamp:%d\n" % now)
        self.assertIn("1/1 files successfully updated.\n", self.run_lite().output)
        self.assertEqual(self.state(), b"timestamp:%d\n" % now + state_line(KEYS["other"], now - 500))
        self.publish({"full.txt": b"full 2"}, KEYS["main"], now)
        self.assertIn("1/1 files successfully updated.\n", self.run_updater().output)
        self.assertEqual(self.state(), state_line(KEYS["other"], now - 500) + state_line(KEYS["main"], now))
        self.publish({"full.txt": b"full 0"}, KEYS["main"], now - 1)
        self.assert_refused("older than the installed list")
        self.assertEqual(self.install.read("full.txt"), b"full 2")
        self.assertEqual(self.install.read("lite.txt"), b"lite 2")

    def test_state_and_manifest_reach_the_disk_before_they_replace_anything(self):
        # Recorded through the updater's platform (natively and under Wine):
        # every replacement of the manifest or the state file comes right
        # after a flush of the new file's data.
        steps = os.path.join(self.case_dir, "steps")
        self.updater.extra_env["TALVEX_E2E_FILE_STEPS"] = steps
        self.publish({"a.txt": b"alpha", "b.txt": b"beta"}, KEYS["main"])
        self.assertIn("2/2 files successfully updated.\n", self.run_updater().output)
        with open(steps) as f:
            recorded = f.read().split("\n")[:-1]
        replaced = [i for i, step in enumerate(recorded) if step.startswith("replace ")]
        targets = [recorded[i].split(" ")[2] for i in replaced]
        self.assertEqual(targets, [STATE, h.MANIFEST], recorded)
        for i in replaced:
            source, target = recorded[i].split(" ")[1:]
            self.assertEqual(source, target + ".tmp")
            self.assertGreater(i, 0, recorded)
            self.assertEqual(recorded[i - 1], "flush", recorded)
        # The state file is kept before any file is replaced: before the manifest's first save.
        self.assertLess(replaced[0], replaced[1])

    @unittest.skipIf(h.WINE, "strace watches native system calls")
    def test_state_and_manifest_are_synced_before_their_rename(self):
        self.publish({"a.txt": b"alpha"}, KEYS["main"])
        trace = os.path.join(self.case_dir, "trace")
        command = self.updater.command
        self.updater.extra_env["ASAN_OPTIONS"] = "detect_leaks=0"  # LeakSanitizer cannot run under ptrace
        self.updater.command = lambda args: ["strace", "-f", "-y", "-qq", "-o", trace, "-e",
                                             "trace=fsync,fdatasync,rename,renameat,renameat2"] + command(args)
        try:
            r = self.run_updater()
        finally:
            self.updater.command = command
        self.assertIn("1/1 files successfully updated.\n", r.output)
        with open(trace) as f:
            calls = [(line.split(None, 1)[1] if line[0].isdigit() else line).strip() for line in f if "= 0" in line]
        for name in (STATE, h.MANIFEST):
            temporary = os.path.realpath(self.install.path(name + ".tmp"))
            moves = [i for i, c in enumerate(calls) if c.startswith("rename") and ('"%s"' % name) in c]
            self.assertEqual(len(moves), 1, (name, calls))
            before = calls[moves[0] - 1]
            self.assertTrue(before.startswith(("fsync(", "fdatasync(")) and temporary in before, (name, before, calls))

    def test_list_and_signature_redirected_to_a_mirror(self):
        files = {"a.txt": b"alpha from the mirror", "dir/b.bin": bytes(range(256)) * 3}
        mirror = h.ServerTree(os.path.join(MIRROR_DOCROOT, "mirror"), EDITIONS["full"])
        for name, data in files.items():
            mirror.write(name, data)
        mirror.publish()
        signed_at = int(time.time()) - 60
        KEYS["main"].sign(mirror.list_path, comment(signed_at, self.list_name))
        open(REDIRECTING, "w").close()
        try:
            # The edition's own tree is empty: all of it comes from the mirror.
            r = self.run_updater("-v")
            self.assertIn("Update list signature verified (timestamp %d).\n" % signed_at, r.output)
            self.assertIn("2/2 files successfully updated.\n", r.output)
            self.assertEqual(self.install.matches(files), [])
            # A mirror's list signed by another key is refused like the server's own.
            mirror.write("a.txt", b"alpha, altered at the mirror")
            mirror.publish()
            KEYS["other"].sign(mirror.list_path, comment(signed_at + 1, self.list_name))
            self.assert_refused("signed by another key")
            self.assertEqual(self.install.read("a.txt"), b"alpha from the mirror")
            # The signature is asked at the edition's root path and follows its own redirect.
            os.remove(mirror.list_path + ".minisig")
            origin_target = "/%s.minisig" % os.path.relpath(self.tree.list_path, DOCROOT)
            self.assert_refused("no signature file", cause=": the server answered 404 Not Found for http://%s/mirror%s "
                                "(redirected from %s)" % (MIRROR, origin_target, origin_target))
        finally:
            os.remove(REDIRECTING)

    def test_edition_without_key_ignores_signatures(self):
        self.use_key(None)
        files = {"a.txt": b"alpha"}
        self.publish(files)
        with open(self.signature_path, "w") as f:
            f.write("not a signature file\n")
        r = self.run_updater()
        self.assertIn("1/1 files successfully updated.\n", r.output)
        self.assertFalse(self.install.exists(STATE))


class Framing(unittest.TestCase):
    """The signed edition against a scripted server that frames the list's
    response as it likes, or cuts it short."""

    def setUp(self):
        self.case_dir = os.path.join(WORK, self.id().split(".")[-1])
        os.makedirs(self.case_dir)
        self.info = EDITIONS["full"]
        self.root = "/" + self.info["root_path"].strip("/")
        self.list_name = self.info["list_name"]
        self.server = ScriptedHttpServer({})
        self.updater = h.Updater(self.case_dir, "e2e-signed-updater", PREFIX.path if PREFIX else None)
        self.updater.extra_env = {"TALVEX_E2E_UPDATE_PUBLIC_KEY": KEYS["main"].line,
                                  "TALVEX_E2E_UPDATE_SERVER": "127.0.0.1:%d" % self.server.port,
                                  "TALVEX_E2E_UPDATE_ROOT_PATH": self.root,
                                  "TALVEX_E2E_UPDATE_LIST": self.list_name}
        # A list whose text does not end with a line feed, signed as it is.
        self.files = {"a.txt": b"alpha", "z last.txt": b"the last entry"}
        text = "".join(h.list_line(n, d) for n, d in sorted(self.files.items())).rstrip("\n")
        self.list_bytes = gzip.compress(text.encode())
        list_file = os.path.join(self.case_dir, "list.gz")
        with open(list_file, "wb") as f:
            f.write(self.list_bytes)
        KEYS["main"].sign(list_file, comment(int(time.time()), self.list_name))
        with open(list_file + ".minisig", "rb") as f:
            signature = f.read()
        self.server.scripts[self.root + "/" + self.list_name + ".minisig"] = [
            ("send", response("200 OK", signature, ["Content-Length: %d" % len(signature)]))]
        for name, data in self.files.items():
            self.server.scripts[self.root + "/" + name.replace(" ", "%20")] = [
                ("send", response("200 OK", data, ["Content-Length: %d" % len(data)]))]

    def tearDown(self):
        self.server.stop()

    def serve_list(self, steps):
        self.server.scripts[self.root + "/" + self.list_name] = steps

    def test_the_last_line_counts_whatever_the_framing(self):
        body = self.list_bytes
        chunked = b"".join(b"%x\r\n%s\r\n" % (len(body[i:i + 7]), body[i:i + 7]) for i in range(0, len(body), 7))
        framings = [
            ("Content-Length", [("send", response("200 OK", body, ["Content-Length: %d" % len(body)]))]),
            ("chunked", [("send", response("200 OK", chunked + b"0\r\n\r\n", ["Transfer-Encoding: chunked"]))]),
            ("close-delimited", [("send", response("200 OK", body)), ("close",)]),
        ]
        recorded = []
        for what, steps in framings:
            with self.subTest(what):
                self.serve_list(steps)
                install = h.Installation(self.case_dir, "install-" + what)
                r = self.updater.run(install)
                self.assertEqual(r.code, 0, r)
                self.assertIn("2/2 files successfully updated.\n", r.output)
                self.assertEqual(install.matches(self.files), [])
                recorded.append(sorted(install.manifest_entries()))
        self.assertEqual(len(recorded), 3)
        self.assertEqual(recorded[0], recorded[1])
        self.assertEqual(recorded[0], recorded[2])

    def test_a_list_cut_short_is_a_failed_fetch(self):
        body = self.list_bytes
        cut = body[:len(body) // 2]
        for what, steps in [
            ("cut inside its announced length", [("send", response("200 OK", cut, ["Content-Length: %d" % len(body)])),
                                                  ("close",)]),
            ("chunked, cut inside a chunk", [("send", response("200 OK", b"%x\r\n" % len(body) + cut,
                                                                ["Transfer-Encoding: chunked"])), ("close",)]),
            ("chunked, reset", [("send", response("200 OK", b"%x\r\n" % len(body) + cut,
                                                  ["Transfer-Encoding: chunked"])), ("reset",)]),
        ]:
            with self.subTest(what):
                self.serve_list(steps)
                install = h.Installation(self.case_dir, "install-" + what.replace(" ", "-").replace(",", ""))
                r = self.updater.run(install)
                self.assertEqual(r.code, 1, r)
                self.assertRegex(r.output, r"Error fetching update file '%s' from remote server, aborting update: the "
                                 r"(server closed the connection|connection was reset) before the response was "
                                 r"complete for /\S+/%s\.\n" % (self.list_name, self.list_name))
                self.assertNotIn("refused", r.output)
                self.assertFalse(install.exists(STATE))
                self.assertEqual(install.matches({"a.txt": b"alpha"}), ["a.txt (missing)"])


if __name__ == "__main__":
    result = unittest.main(argv=sys.argv[:1], verbosity=2, exit=False).result
    if result.wasSuccessful():
        shutil.rmtree(WORK, ignore_errors=True)
    sys.exit(0 if result.wasSuccessful() else 1)
