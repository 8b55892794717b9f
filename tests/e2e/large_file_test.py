#!/usr/bin/env python3
"""A file larger than 2 GiB, published, served by nginx and installed: its
size travels through the list, the Content-Length, the transfer's counts and
the manifest line without being cut to 32 bits. The file is sparse on the
server (zeros with marked ends), so only the installed copy takes disk space,
and it is removed as soon as it has been checked."""

import hashlib
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

h.enter_namespace()

WORK = h.workdir("large-file")
DOCROOT = os.path.join(WORK, "docroot")
ROOT_PATH = "/large"
LIST = "update_list.gz"
NAME = "media/large.pak"
SIZE = (1 << 31) + 4099  # past the largest 32-bit signed count
HEAD = b"head of a large file\n"
TAIL = b"\ntail of a large file"
PREFIX = h.WinePrefix("large-file") if h.WINE else None
SERVER = None


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def setUpModule():
    global SERVER
    tree = os.path.join(DOCROOT, ROOT_PATH.strip("/"))
    os.makedirs(os.path.join(tree, "media"))
    with open(os.path.join(tree, NAME), "wb") as f:
        f.write(HEAD)
        f.seek(SIZE - len(TAIL))
        f.write(TAIL)
    with open(os.path.join(tree, "small.txt"), "wb") as f:
        f.write(b"a small file beside it\n")
    r = h.subprocess.run([h.PUBLISH, tree, os.path.join(tree, LIST)], capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("talvex-publish failed: " + r.stderr)
    SERVER = h.Nginx(WORK, DOCROOT, keepalive_seconds=30)


def tearDownModule():
    if SERVER:
        SERVER.stop()
    if PREFIX:
        PREFIX.stop()


class LargeFile(unittest.TestCase):
    def test_a_file_past_two_gibibytes_installs(self):
        served = os.path.join(DOCROOT, ROOT_PATH.strip("/"), NAME)
        expected_hash = sha256_of(served)
        installation = h.Installation(os.path.join(WORK, "fresh"))
        updater = h.Updater(os.path.join(WORK, "fresh"), "e2e-source-updater", PREFIX.path if PREFIX else None)
        updater.extra_env = {"TALVEX_E2E_UPDATE_SERVER": "127.0.0.1",
                             "TALVEX_E2E_UPDATE_ROOT_PATH": ROOT_PATH, "TALVEX_E2E_UPDATE_LIST": LIST}
        try:
            r = updater.run(installation, timeout=900)
            self.assertEqual(r.code, 0, r)
            self.assertIn("2/2 files successfully updated.\n", r.output)
            installed = installation.path(NAME)
            self.assertEqual(os.path.getsize(installed), SIZE)
            self.assertEqual(sha256_of(installed), expected_hash)
            entries = {name: (hash_text, size) for hash_text, size, name in installation.manifest_entries()}
            self.assertEqual(entries.get(NAME), (expected_hash, SIZE))
            self.assertEqual(installation.leftovers(), [], r)
        finally:
            shutil.rmtree(installation.dir, ignore_errors=True)


if __name__ == "__main__":
    result = unittest.main(argv=sys.argv[:1], verbosity=2, exit=False).result
    if result.wasSuccessful():
        shutil.rmtree(WORK, ignore_errors=True)
    sys.exit(0 if result.wasSuccessful() else 1)
