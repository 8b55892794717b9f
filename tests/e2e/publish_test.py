#!/usr/bin/env python3
"""The publisher against an independent reading of its output: the list is
inflated with Python's zlib and every line is checked against hashlib's SHA-256
of the file and its size; refused names leave no list behind. Signed lists are
checked by the real minisign; keys that cannot be used leave nothing behind."""

import base64
import gzip
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

PUBLISH = os.environ.get("TALVEX_PUBLISH") or os.path.join(os.environ["TALVEX_BIN_DIR"], "talvex-publish")


def run(*args):
    r = subprocess.run([PUBLISH, *args], capture_output=True)
    r.stdout, r.stderr = r.stdout.decode("latin-1"), r.stderr.decode("latin-1")
    return r


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def list_lines(raw):
    """Entry lines of an inflated list (comment and blank lines dropped)."""
    text = raw.decode("latin-1")
    assert text.endswith("\n"), "every line, the last included, ends in a line feed"
    return [l for l in text.split("\n")[:-1] if l.strip() and not l.lstrip().startswith("#")]


class PublishTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.tree = os.path.join(self.root, "tree")
        os.makedirs(self.tree)

    def tearDown(self):
        self.tmp.cleanup()

    def test_lists_every_regular_file_with_hash_size_and_name(self):
        files = {
            "changelog.txt": b"first\n",
            "empty": b"",
            "dir one/sub dir/file with spaces.txt": b"x" * 70000,
            "dir one/a": bytes(range(256)),
            "z/deep/er/than/that.bin": os.urandom(4097),
            "name with inner  blanks": b"t",
        }
        for name, data in files.items():
            write(os.path.join(self.tree, name), data)
        os.makedirs(os.path.join(self.tree, "empty dir"))
        os.symlink("changelog.txt", os.path.join(self.tree, "link"))  # served as a file by a web server
        files["link"] = files["changelog.txt"]
        for option, unwrap in (([], gzip.decompress), (["--zlib"], zlib.decompress), (["--gzip"], gzip.decompress)):
            with self.subTest(option=option):
                # The list lives inside the tree, as on a server; it does not list itself.
                list_file = os.path.join(self.tree, "update.lst.gz")
                r = run(*option, self.tree, list_file)
                self.assertEqual(r.returncode, 0, r.stderr)
                raw = read(list_file)
                if not option or option == ["--gzip"]:
                    self.assertEqual(raw[:2], b"\x1f\x8b")
                else:
                    self.assertEqual(raw[0] & 0x0F, 8)  # zlib header: deflate
                lines = list_lines(unwrap(raw))
                expected = []
                for name in sorted(files, key=lambda n: n.encode()):
                    data = files[name]
                    expected.append("%s %10d %s" % (hashlib.sha256(data).hexdigest(), len(data), name))
                self.assertEqual(lines, expected)
                self.assertFalse(os.path.exists(list_file + ".tmp"))

    def test_empty_tree_gives_a_list_without_entries(self):
        list_file = os.path.join(self.root, "list.gz")
        r = run(self.tree, list_file)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(list_lines(gzip.decompress(read(list_file))), [])

    def test_refuses_names_the_list_or_the_updater_cannot_carry(self):
        # (relative path created in the tree, refused?)
        # 938 characters: with a SHA-256 and the widest 64-bit size, its line fits 1023
        longest = "/".join(["d" * 99] * 9) + "/" + "f" * 38
        cases = [
            (" leading space", True),
            ("\tleading tab", True),
            ("dir/ leading space inside", False),       # only the whole name's start matters
            ("carriage\rreturn", True),
            ("line\nfeed", True),
            (longest, False),
            (longest + "g", True),                       # 939 characters
            ("C:x", True),
            ("c:", True),
            ("dir/C:x", True),                           # a colon anywhere
            ("readme.txt:stream", True),
            ("a\\..\\b", True),                          # backslashes are separators to the updater
            ("..\\x", True),
            ("a..b", False),
            ("question?mark", True),
            ("per%20cent", True),
            ("hash#tag", True),
            ("inner\ttab and space", True),              # a control character
            ("bell\x07", True),
            ("caf\u00e9.txt", True),                      # UTF-8 bytes above 0x7F
            ("less<than", True),
            ("greater>than", True),
            ('double"quote', True),
            ("pipe|line", True),
            ("star*", True),
            ("CON", True),
            ("dir/aux.ogg", True),
            ("COM1.txt", True),
            ("nul", True),
            ("lpt9/x", True),
            ("conin$", True),
            ("trailing dot.", True),
            ("dir./x", True),
            ("trailing blank ", True),
            ("dir /x", True),
            ("COM10", False),
            ("com\u00b9.txt", True),                     # a superscript port number (UTF-8 on the server)
            ("a/lpt\u00b2", True),
            ("tmp/x", True),                             # the updater's own files
            ("update_manifest.lst", True),
            ("Update_Exclude.LST", True),
            ("sub/update_manifest.lst", False),
            ("console.txt", False),
        ]
        self.assertEqual(len(longest), 938)
        for name, refused in cases:
            with self.subTest(name=name):
                tree = tempfile.mkdtemp(dir=self.root)
                write(os.path.join(tree, "good.txt"), b"good")
                write(os.path.join(tree, name), b"data")
                list_file = os.path.join(self.root, "out.gz")
                if os.path.exists(list_file):
                    os.remove(list_file)
                r = run(tree, list_file)
                if refused:
                    self.assertEqual(r.returncode, 1)
                    self.assertIn("refused '%s'" % name.encode().decode("latin-1"), r.stderr)  # stderr is read as bytes
                    self.assertFalse(os.path.exists(list_file))
                    self.assertFalse(os.path.exists(list_file + ".tmp"))
                else:
                    self.assertEqual(r.returncode, 0, r.stderr)
                    lines = list_lines(gzip.decompress(read(list_file)))
                    names = [re.fullmatch(r"[0-9a-f]{64} +\d+ (.*)", l, re.S).group(1) for l in lines]
                    self.assertIn(name, names)
                    self.assertTrue(all(len(l) <= 1023 for l in lines))

    def test_encoded_names_only_with_the_option(self):
        # '%' and '#' reach the server encoded now, but older editions sent them
        # raw: only an explicit option publishes them. '?' never: Windows refuses it.
        for name, with_option_refused in (("per%20cent", False), ("hash#tag", False), ("both%#.txt", False),
                                          ("question?mark", True)):
            for option in ([], ["--allow-encoded-names"]):
                with self.subTest(name=name, option=option):
                    tree = tempfile.mkdtemp(dir=self.root)
                    write(os.path.join(tree, name), b"data")
                    list_file = os.path.join(self.root, "out.gz")
                    if os.path.exists(list_file):
                        os.remove(list_file)
                    r = run(*option, tree, list_file)
                    if option and not with_option_refused:
                        self.assertEqual(r.returncode, 0, r.stderr)
                        lines = list_lines(gzip.decompress(read(list_file)))
                        self.assertEqual([l.split(" ", 1)[1].lstrip().split(" ", 1)[1] for l in lines], [name])
                    else:
                        self.assertEqual(r.returncode, 1)
                        self.assertIn("refused '%s'" % name, r.stderr)
                        if not option and not with_option_refused:
                            self.assertIn("--allow-encoded-names", r.stderr)
                        self.assertFalse(os.path.exists(list_file))

    def test_refuses_names_differing_only_in_letter_case(self):
        for name in ("Readme.txt", "README.TXT", "readme.txt.bak", "dir/A", "DIR/a", "Dir/b"):
            write(os.path.join(self.tree, name), b"x")
        list_file = os.path.join(self.root, "list.gz")
        r = run(self.tree, list_file)
        self.assertEqual(r.returncode, 1)
        refused = re.findall(r"refused '([^']*)': differs only in letter case from '([^']*)'", r.stderr)
        self.assertEqual(sorted(n for n, _ in refused), sorted(["Readme.txt", "README.TXT", "dir/A", "DIR/a"]))
        for name, other in refused:
            self.assertEqual(name.lower(), other.lower())
            self.assertNotEqual(name, other)
        self.assertEqual(r.stderr.count("refused '"), 4, r.stderr)  # one message per name
        self.assertFalse(os.path.exists(list_file))

    def test_refusal_keeps_the_previous_list(self):
        list_file = os.path.join(self.root, "list.gz")
        write(os.path.join(self.tree, "a"), b"a")
        self.assertEqual(run(self.tree, list_file).returncode, 0)
        before = read(list_file)
        write(os.path.join(self.tree, "C:bad"), b"b")
        self.assertEqual(run(self.tree, list_file).returncode, 1)
        self.assertEqual(read(list_file), before)

    def test_usage_errors(self):
        cases = [
            ([], 2),
            (["only-one"], 2),
            (["--bzip2", self.tree, os.path.join(self.root, "l")], 2),
            ([os.path.join(self.root, "missing"), os.path.join(self.root, "l")], 1),
            ([self.tree, os.path.join(self.root, "no such dir", "l")], 1),
        ]
        for args, code in cases:
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertTrue(r.stderr)


def minisign(*args, stdin_text=None):
    return subprocess.run(["minisign", *args], input=stdin_text, capture_output=True, text=True)


class PublishSignedTest(unittest.TestCase):
    """--sign with keys made now by minisign. Encrypted keys cost a gigabyte
    and seconds each use: one is made, and used once."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.tree = os.path.join(self.root, "tree")
        write(os.path.join(self.tree, "a.txt"), b"alpha")
        write(os.path.join(self.tree, "dir/b.bin"), bytes(range(256)))
        self.list_file = os.path.join(self.tree, "update_list.gz")
        self.signature_file = self.list_file + ".minisig"
        self.public_file = os.path.join(self.root, "key.pub")
        self.secret_file = os.path.join(self.root, "key.key")
        r = minisign("-G", "-W", "-p", self.public_file, "-s", self.secret_file)
        self.assertEqual(r.returncode, 0, r.stderr)

    def tearDown(self):
        self.tmp.cleanup()

    def assert_nothing_written(self, r, message):
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(message, r.stderr)
        self.assertIn("nothing written", r.stderr)
        self.assertFalse(os.path.exists(self.list_file))
        self.assertFalse(os.path.exists(self.signature_file))
        self.assertEqual(sorted(os.listdir(self.tree)), ["a.txt", "dir"])

    def test_signed_list_passes_minisign(self):
        for round in range(2):
            before = int(time.time())
            r = run("--sign", self.secret_file, self.tree, self.list_file)
            after = int(time.time())
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn(", signed\n", r.stdout)
            v = minisign("-V", "-H", "-p", self.public_file, "-m", self.list_file)
            self.assertEqual(v.returncode, 0, v.stdout + v.stderr)
            lines = read(self.signature_file).decode().split("\n")
            self.assertEqual(len(lines), 5)  # four lines, each ended
            m = re.fullmatch(r"trusted comment: timestamp:(\d+)\tfile:update_list\.gz", lines[2])
            self.assertTrue(m, lines[2])
            self.assertTrue(before <= int(m.group(1)) <= after)
            # The signature file inside the tree is not listed.
            names = [l.split(" ")[-1] for l in list_lines(gzip.decompress(read(self.list_file)))]
            self.assertEqual(names, ["a.txt", "dir/b.bin"])
        # A list changed after signing fails minisign's check.
        data = bytearray(read(self.list_file))
        data[20] ^= 1
        write(self.list_file, bytes(data))
        self.assertNotEqual(minisign("-V", "-p", self.public_file, "-m", self.list_file).returncode, 0)

    def test_unusable_keys_write_nothing(self):
        key_lines = read(self.secret_file).decode().split("\n")
        blob = bytearray(base64.b64decode(key_lines[1]))
        damaged = os.path.join(self.root, "damaged.key")
        blob[54 + 8 + 3] ^= 1  # a byte of the seed
        write(damaged, ("%s\n%s\n" % (key_lines[0], base64.b64encode(bytes(blob)).decode())).encode())
        not_a_key = os.path.join(self.root, "not_a.key")
        write(not_a_key, read(self.public_file))
        cases = [
            (damaged, "is damaged"),
            (not_a_key, "is not a minisign secret key"),
            (os.path.join(self.root, "missing.key"), "cannot read"),
        ]
        for key, message in cases:
            with self.subTest(message):
                self.assert_nothing_written(run("--sign", key, self.tree, self.list_file), message)

    def encrypt_key(self, password, opslimit, memlimit, n, r, p):
        """The -W key encrypted the way minisign does it (scrypt over the
        password, its output XORed onto key id, secret key and checksum), with
        limits of our choice; n, r, p are what libsodium derives from them."""
        lines = read(self.secret_file).decode().split("\n")
        blob = bytearray(base64.b64decode(lines[1]))
        key_id, secret = bytes(blob[54:62]), bytes(blob[62:126])
        checksum = hashlib.blake2b(b"Ed" + key_id + secret, digest_size=32).digest()
        salt = os.urandom(32)
        stream = hashlib.scrypt(password.encode(), salt=salt, n=n, r=r, p=p, maxmem=256 << 20, dklen=104)
        keynum = bytes(a ^ b for a, b in zip(key_id + secret + checksum, stream))
        blob = b"EdScB2" + salt + opslimit.to_bytes(8, "little") + memlimit.to_bytes(8, "little") + keynum
        path = os.path.join(self.root, "encrypted-%d-%d.key" % (opslimit, memlimit))
        write(path, ("untrusted comment: minisign encrypted secret key\n%s\n" % base64.b64encode(blob).decode()).encode())
        return path

    def test_encrypted_key(self):
        # libsodium's "interactive" limits, which come to N=2^14, r=8, p=1: cheap
        # to use. minisign itself signs with the key, which proves the
        # encryption and the rule right.
        encrypted = self.encrypt_key("right", 524288, 16777216, 1 << 14, 8, 1)
        r = minisign("-S", "-s", encrypted, "-m", os.path.join(self.tree, "a.txt"), "-x",
                     os.path.join(self.root, "a.minisig"), stdin_text="right\n")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

        # Without a terminal and without a password file, nothing is asked.
        r = subprocess.run([PUBLISH, "--sign", encrypted, self.tree, self.list_file], capture_output=True, text=True,
                           stdin=subprocess.DEVNULL, start_new_session=True)
        self.assert_nothing_written(r, "no password could be read from the terminal")
        # A wrong password is found before anything is written.
        password_file = os.path.join(self.root, "password")
        write(password_file, b"wrong\n")
        self.assert_nothing_written(run("--sign", encrypted, "--password-file", password_file, self.tree,
                                        self.list_file), "wrong password")
        # The right one (a file's first line) signs.
        write(password_file, b"right\r\nsecond line\n")
        r = run("--sign", encrypted, "--password-file", password_file, self.tree, self.list_file)
        self.assertEqual(r.returncode, 0, r.stderr)
        v = minisign("-V", "-p", self.public_file, "-m", self.list_file)
        self.assertEqual(v.returncode, 0, v.stdout + v.stderr)

        # Limits that ask for more memory than allowed are refused before the password is read.
        greedy = self.encrypt_key("right", 1 << 40, 1 << 40, 2, 1, 1)
        os.remove(self.list_file)
        os.remove(self.signature_file)
        self.assert_nothing_written(run("--sign", greedy, self.tree, self.list_file), "more than 2048 MiB of memory")

    def test_usage_errors(self):
        for args in (["--sign"], ["--password-file", "p", self.tree, self.list_file],
                     [self.tree, self.list_file, "--sign"]):
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertTrue(r.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
