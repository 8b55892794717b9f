#!/usr/bin/env python3
"""The updater against a real server other than nginx: Debian's lighttpd in a
private network namespace, natively or as the .exe under Wine, reached with a
"host:port" server text. The tree of names whose request targets must be
encoded installs byte-exact, lighttpd's log shows each target as encoded, and
a file that lighttpd refuses by its default rule (a name ending in '~', 403)
fails alone, with a line naming the path asked and lighttpd's answer, while
everything else is installed. The same tree asked under a path that
lighttpd redirects (url.redirect, 301 to a path of its own) installs the same
way, each file following its own redirect.

The edition is e2e-source-updater, which takes its update source from the
environment."""

import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

h.enter_namespace()

WORK = h.workdir("other-servers")
DOCROOT = os.path.join(WORK, "docroot")
ROOT_PATH = "/other"
LIST = "update_list.gz"
PORT = 8081
PREFIX = h.WinePrefix("other-servers") if h.WINE else None
SERVER = None
FILES = {}
REFUSED = "notes.txt~"
MOVED_ROOT_PATH = "/moved"


def setUpModule():
    global SERVER
    tree = os.path.join(DOCROOT, ROOT_PATH.strip("/"))
    os.makedirs(tree)
    with open(os.path.join(tree, REFUSED), "wb") as f:
        f.write(b"an editor's backup\n")
    FILES.update(h.write_encoded_names_tree(tree, LIST))
    SERVER = h.Lighttpd(WORK, DOCROOT, PORT,
                        extra='url.redirect = ( "^%s/(.*)$" => "%s/$1" )' % (MOVED_ROOT_PATH, ROOT_PATH))


def tearDownModule():
    if SERVER:
        SERVER.stop()
    if PREFIX:
        PREFIX.stop()


class Lighttpd(unittest.TestCase):
    def run_updater(self, name, root_path):
        installation = h.Installation(os.path.join(WORK, name))
        updater = h.Updater(os.path.join(WORK, name), "e2e-source-updater", PREFIX.path if PREFIX else None)
        updater.extra_env = {"TALVEX_E2E_UPDATE_SERVER": "127.0.0.1:%d" % PORT,
                             "TALVEX_E2E_UPDATE_ROOT_PATH": root_path, "TALVEX_E2E_UPDATE_LIST": LIST}
        return installation, updater.run(installation)

    def assert_installed_but_the_refused_file(self, installation, r, refused_line):
        self.assertEqual(installation.matches(FILES), [], r)
        self.assertFalse(installation.exists(REFUSED), r)
        self.assertIn(refused_line, r.output)
        self.assertIn("%d/%d files successfully updated.\n" % (len(FILES), len(FILES) + 1), r.output)
        self.assertEqual(r.code, 0, r)
        self.assertEqual(sorted(name for _, _, name in installation.manifest_entries()), sorted(FILES))

    def test_fresh_update_with_a_refused_file(self):
        installation, r = self.run_updater("fresh", ROOT_PATH)
        self.assert_installed_but_the_refused_file(
            installation, r, "Unable to update file '%s' - download failed: the server answered 403 Forbidden for "
            "%s/%s.\n" % (REFUSED, ROOT_PATH, REFUSED))
        # lighttpd refuses a name ending in '~' before it looks at its redirects.
        moved, r = self.run_updater("moved", MOVED_ROOT_PATH)
        self.assert_installed_but_the_refused_file(
            moved, r, "Unable to update file '%s' - download failed: the server answered 403 Forbidden for "
            "%s/%s.\n" % (REFUSED, MOVED_ROOT_PATH, REFUSED))
        SERVER.stop()  # lighttpd writes its access log in blocks, the last one when it ends
        with open(SERVER.access_log) as f:
            requests = sorted(f.read().splitlines())
        host = "127.0.0.1:%d" % PORT
        targets = [(LIST, 200), (REFUSED, 403)] + [(t, 200) for _, t in h.ENCODED_NAMES]
        expected = ["%s GET %s/%s HTTP/1.1 %s" % (host, ROOT_PATH, target, status) for target, status in targets]
        expected += ["%s GET %s/%s HTTP/1.1 %s" % (host, prefix, target, status)
                     for target, status in targets
                     for prefix, status in ([(MOVED_ROOT_PATH, 301), (ROOT_PATH, 200)] if status == 200
                                            else [(MOVED_ROOT_PATH, 403)])]
        self.assertEqual(requests, sorted(expected))


if __name__ == "__main__":
    result = unittest.main(argv=sys.argv[:1], verbosity=2, exit=False).result
    if result.wasSuccessful():
        shutil.rmtree(WORK, ignore_errors=True)
    sys.exit(0 if result.wasSuccessful() else 1)
