#!/usr/bin/env python3
"""The win32 release against independent readings of it.

Two release builds from the same sources run at once: one in this checkout
(reusing its build/win32 tree) without SOURCE_DATE_EPOCH, so dated by the
commit, one in a copy of the sources in another folder with the dependencies
copied to another cache folder and SOURCE_DATE_EPOCH set to the commit's
time. Their zips must be the same bytes. The first zip is then taken apart: exactly the listed files, PE32
i386 binaries with their version blocks, imports of Windows system DLLs only,
SHA256SUMS that sha256sum accepts, a README.txt with CR LF line ends and short
lines, a licence for every third-party library the linker maps name, and no
build or cache folder in any binary or debug file. Last, a release signed with
a throw-away certificate and minisign key passes osslsigncode verify (its
signing time the source date) and minisign -V, and one whose key cannot be
read writes nothing."""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pe_file import MACHINE_I386, PE32_MAGIC, RT_MANIFEST, PeFile  # noqa: E402

SOURCE = os.path.realpath(os.environ["TALVEX_SOURCE_DIR"])
TRIPLET = "i686-w64-mingw32"
DEPS = os.path.realpath(os.environ.get("TALVEX_DEPS_DIR") or os.path.expanduser("~/.cache/talvex-deps"))

BINARIES = {"talvex-updater.exe", "talvex-lite-updater.exe", "orvalin.dll", "gen_quorbel.dll"}
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "advapi32.dll", "shell32.dll", "ws2_32.dll", "crypt32.dll",
               "msvcrt.dll", "ole32.dll", "oleaut32.dll", "version.dll"}

# What each third-party library of the linker maps is, and a phrase its
# licence text must hold.
THIRD_PARTY = [
    (r"/lib(ssl|crypto)\.a$", "OpenSSL", "Apache License"),
    (r"/libz\.a$", "zlib", "Jean-loup Gailly and Mark Adler"),
    (r"/liblua51\.dll\.a$", "Lua", "Lua.org, PUC-Rio"),
    (r"/lib(win)?pthread\.a$", "winpthreads", "mingw-w64-libraries/winpthreads"),
    (r"/(libgcc|libgcc_eh|libstdc\+\+)\.a$|/crt(begin|end)\.o$", "GCC-runtime", "GCC RUNTIME LIBRARY EXCEPTION"),
    (r"^/usr/" + TRIPLET + r"/lib/", "mingw-w64", "mingw-w64"),
]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def project_version():
    text = read(os.path.join(SOURCE, "CMakeLists.txt")).decode()
    return re.search(r"project\(\S+ VERSION (\d+)\.(\d+)\.(\d+)", text).groups()


def source_date():
    try:
        return int(subprocess.run(["git", "-C", SOURCE, "log", "-1", "--format=%ct"], capture_output=True,
                                  text=True, check=True).stdout)
    except (subprocess.CalledProcessError, ValueError):
        return 1700000000


def start_release(source, out, deps, log, *options, dated=True):
    """release.sh in SOURCE; DEPS, when given, is its dependency cache.
    Undated, release.sh finds the date itself (the commit's time)."""
    environment = dict(os.environ, SOURCE_DATE_EPOCH=str(SOURCE_DATE))
    if not dated:
        del environment["SOURCE_DATE_EPOCH"]
    if deps:
        environment["TALVEX_DEPS_DIR"] = deps
    return subprocess.Popen([os.path.join(source, "scripts", "release.sh"), "--out", out, *options],
                            stdout=log, stderr=subprocess.STDOUT, env=environment)


def finish(process, log_path):
    if process.wait() != 0:
        raise AssertionError(f"release.sh failed:\n{read(log_path).decode(errors='replace')[-4000:]}")


def linked_archives(map_path):
    """Archives that gave members, and object files loaded, as the map names them."""
    found = set()
    for line in read(map_path).decode(errors="replace").splitlines():
        member = re.match(r"(/\S+\.a)\(", line)
        loaded = re.match(r"LOAD (/\S+\.o)$", line)
        for match in (member, loaded):
            if match:
                found.add(os.path.normpath(match.group(1)))
    return found


def asn1_time_text(seconds):
    """A time as OpenSSL prints it: "Nov 14 22:13:20 2023"."""
    t = time.gmtime(seconds)
    months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
    return "%s %2d %02d:%02d:%02d %d" % (months[t.tm_mon - 1], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year)


SOURCE_DATE = source_date()
VERSION = ".".join(project_version())


class ReleaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="talvex-release-")
        # The second build: the sources and the dependency cache copied to other folders.
        cls.source_b = os.path.join(cls.work, "checkout-b")
        shutil.copytree(SOURCE, cls.source_b, symlinks=True,
                        ignore=lambda d, names: [n for n in names if d == SOURCE and n in ("build", "dist", ".git", ".cache")])
        cls.deps_b = os.path.join(cls.work, "deps-b")
        os.mkdir(cls.deps_b)
        shutil.copytree(os.path.join(DEPS, TRIPLET), os.path.join(cls.deps_b, TRIPLET), symlinks=True)

        cls.out_a = os.path.join(cls.work, "dist-a")
        cls.out_b = os.path.join(cls.work, "dist-b")
        log_a, log_b = os.path.join(cls.work, "a.log"), os.path.join(cls.work, "b.log")
        with open(log_a, "wb") as a, open(log_b, "wb") as b:
            build_b = start_release(cls.source_b, cls.out_b, cls.deps_b, b)
            build_a = start_release(SOURCE, cls.out_a, None, a, dated=False)
            finish(build_a, log_a)
            finish(build_b, log_b)

        cls.zip_name = f"talvex-support-{VERSION}-win32.zip"
        cls.debug_zip_name = f"talvex-support-{VERSION}-win32-debug.zip"
        with zipfile.ZipFile(os.path.join(cls.out_a, cls.zip_name)) as z:
            cls.entries = {info.filename: z.read(info) for info in z.infolist()}
            cls.infos = z.infolist()
        with zipfile.ZipFile(os.path.join(cls.out_a, cls.debug_zip_name)) as z:
            cls.debug_entries = {info.filename: z.read(info) for info in z.infolist()}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_two_builds_give_the_same_zips(self):
        for name in (self.zip_name, self.debug_zip_name):
            a, b = read(os.path.join(self.out_a, name)), read(os.path.join(self.out_b, name))
            if a != b:
                with zipfile.ZipFile(os.path.join(self.out_b, name)) as z:
                    other = {i.filename: z.read(i) for i in z.infolist()}
                mine = self.entries if name == self.zip_name else self.debug_entries
                differing = sorted(n for n in set(mine) | set(other) if mine.get(n) != other.get(n))
                self.fail(f"{name} differs between the builds; entries: {differing}")

    def test_zip_holds_exactly_the_shipped_files(self):
        names = set(self.entries)
        licences = {n for n in names if n.startswith("LICENSES/")}
        self.assertEqual(BINARIES | {"README.txt", "SHA256SUMS"}, names - licences)
        self.assertIn("LICENSES/Talvex.txt", licences)
        self.assertEqual({n + ".debug" for n in BINARIES}, set(self.debug_entries))

    def test_entries_have_the_source_date_and_fixed_permissions(self):
        stamp = time.gmtime(SOURCE_DATE)[:6]
        self.assertEqual(sorted(i.filename for i in self.infos), [i.filename for i in self.infos])
        for info in self.infos:
            self.assertEqual(stamp[:5], info.date_time[:5], info.filename)
            self.assertEqual(stamp[5] // 2, info.date_time[5] // 2, info.filename)
            self.assertEqual(0o100644, info.external_attr >> 16, info.filename)

    def test_binaries_are_pe32_i386_with_their_version_blocks(self):
        major, minor, patch = (int(n) for n in project_version())
        stamped = ((major, minor, patch, 0), VERSION)
        expected = {
            "talvex-updater.exe": stamped + (1,),
            "talvex-lite-updater.exe": stamped + (1,),
            "orvalin.dll": stamped + (2,),
            "gen_quorbel.dll": ((1, 0, 0, 4), "1, 0, 0, 4", 2),
        }
        for name, (numbers, text, file_type) in expected.items():
            with self.subTest(name):
                pe = PeFile(self.entries[name])
                self.assertEqual(MACHINE_I386, pe.machine)
                self.assertEqual(PE32_MAGIC, pe.magic)
                self.assertEqual(SOURCE_DATE, pe.time_stamp)
                file_version, product_version, kind, strings = pe.version_info()
                self.assertEqual(numbers, file_version)
                self.assertEqual(numbers, product_version)
                self.assertEqual(file_type, kind)
                self.assertEqual(text, strings["FileVersion"])
                self.assertEqual(text, strings["ProductVersion"])
                self.assertEqual(name, strings["OriginalFilename"])
        for name in ("talvex-updater.exe", "talvex-lite-updater.exe"):
            manifest = PeFile(self.entries[name]).resource(RT_MANIFEST).decode()
            self.assertIn('name="Talvex Client Updater" version="1.0.0.0" processorArchitecture="x86"', manifest)

    def test_binaries_import_only_windows_system_dlls(self):
        with tempfile.TemporaryDirectory() as folder:
            for name in sorted(BINARIES):
                with self.subTest(name):
                    path = os.path.join(folder, name)
                    with open(path, "wb") as f:
                        f.write(self.entries[name])
                    dump = subprocess.run([TRIPLET + "-objdump", "-p", path], capture_output=True, text=True,
                                          check=True).stdout
                    imports = {n.lower() for n in re.findall(r"DLL Name: (\S+)", dump)}
                    allowed = SYSTEM_DLLS | ({"lua51.dll"} if name == "orvalin.dll" else set())
                    self.assertTrue(imports, "no imports read")
                    self.assertLessEqual(imports, allowed)
                    if name == "orvalin.dll":
                        self.assertIn("lua51.dll", imports)

    def test_sha256sums_checks_with_sha256sum(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, data in self.entries.items():
                os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(data)
            result = subprocess.run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=folder,
                                    capture_output=True, text=True)
            self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        listed = {line.split("  ", 1)[1] for line in self.entries["SHA256SUMS"].decode().splitlines()}
        self.assertEqual(set(self.entries) - {"SHA256SUMS"}, listed)

    def test_readme_has_crlf_line_ends_and_short_lines(self):
        text = self.entries["README.txt"]
        self.assertTrue(text.endswith(b"\r\n"))
        lines = text.split(b"\r\n")[:-1]
        self.assertGreater(len(lines), 50)
        for number, line in enumerate(lines, 1):
            self.assertNotIn(b"\n", line, f"line {number} ends in a bare line feed")
            self.assertNotIn(b"\r", line, f"line {number} holds a bare carriage return")
            self.assertLessEqual(len(line.decode("utf-8")), 100, f"line {number}")
        for phrase in ("Did you forget to close Talvex", "already another updater running",
                       "administrator", "regsvr32 gen_quorbel.dll", 'CreateObject("gen_quorbel.WinAmp")',
                       "luaopen_audio", "NVDA", "JAWS", "Window-Eyes", VERSION):
            self.assertIn(phrase, text.decode("utf-8"))

    def test_every_linked_third_party_library_has_its_licence(self):
        bin_dir = os.path.join(SOURCE, "build", "win32", "bin")
        needed = {"Talvex"}
        for binary in BINARIES:
            for path in linked_archives(os.path.join(bin_dir, binary + ".map")):
                if path.startswith(os.path.join(SOURCE, "build") + os.sep):
                    continue  # our own libraries
                kinds = [kind for pattern, kind, _ in THIRD_PARTY if re.search(pattern, path)]
                self.assertTrue(kinds, f"{binary} links {path}, which this test does not know")
                needed.add(kinds[0])
        # The maps name what the updaters and modules are known to hold.
        self.assertLessEqual({"OpenSSL", "zlib", "Lua", "winpthreads", "GCC-runtime", "mingw-w64"}, needed)
        phrases = {kind: phrase for _, kind, phrase in THIRD_PARTY}
        for kind in sorted(needed):
            with self.subTest(kind):
                text = self.entries.get(f"LICENSES/{kind}.txt", b"").decode("utf-8")
                self.assertIn(phrases.get(kind, "Talvex"), text)

    def test_no_build_or_cache_folder_in_any_binary_or_debug_file(self):
        # Each folder as the builds spelled it and with its links resolved.
        spelled = [SOURCE, self.source_b, DEPS, self.deps_b, os.path.expanduser("~/.cache/talvex-deps"),
                   os.environ.get("TALVEX_DEPS_DIR", "")]
        folders = sorted({os.path.abspath(f) for f in spelled if f} | {os.path.realpath(f) for f in spelled if f})
        for name, data in sorted({**self.entries, **self.debug_entries}.items()):
            if name.startswith("LICENSES/") or name in ("README.txt", "SHA256SUMS"):
                continue
            for folder in folders:
                with self.subTest(name=name, folder=folder):
                    at = data.find(folder.encode())
                    if at >= 0:
                        found = data[at:data.find(b"\0", at)].decode(errors="replace")
                        self.fail(f"{name} holds {found}")

    def test_signed_release_verifies(self):
        """With a throw-away certificate and minisign key: osslsigncode verify
        accepts every binary, SHA256SUMS is of the signed binaries, and
        minisign -V accepts the zip."""
        folder = os.path.join(self.work, "signed")
        os.mkdir(folder)
        key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
        # Valid long before the source date, so that signing at that date is in its lifetime.
        subprocess.run(["faketime", "2000-01-01 00:00:00", "openssl", "req", "-x509", "-newkey", "rsa:2048",
                        "-nodes", "-keyout", key, "-out", cert, "-days", "36500", "-subj", "/CN=Talvex test signer",
                        "-addext", "extendedKeyUsage=codeSigning"], check=True, capture_output=True)
        public, secret = os.path.join(folder, "minisign.pub"), os.path.join(folder, "minisign.key")
        subprocess.run(["minisign", "-G", "-W", "-p", public, "-s", secret], check=True, capture_output=True)
        out = os.path.join(folder, "dist")
        log = os.path.join(folder, "release.log")
        with open(log, "wb") as f:
            finish(start_release(SOURCE, out, None, f, "--cert", cert, "--cert-key", key, "--sign", secret), log)
        zip_path = os.path.join(out, self.zip_name)
        self.assertEqual({self.zip_name, self.debug_zip_name, self.zip_name + ".minisig"}, set(os.listdir(out)))

        result = subprocess.run(["minisign", "-V", "-p", public, "-m", zip_path], capture_output=True, text=True)
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        self.assertIn(f"timestamp:{SOURCE_DATE}\tfile:{self.zip_name}", result.stdout)

        with zipfile.ZipFile(zip_path) as z:
            signed = {i.filename: z.read(i) for i in z.infolist()}
        sums = dict(reversed(line.split("  ", 1)) for line in signed["SHA256SUMS"].decode().splitlines())
        for name in sorted(BINARIES):
            with self.subTest(name):
                self.assertNotEqual(self.entries[name], signed[name])
                self.assertEqual(hashlib.sha256(signed[name]).hexdigest(), sums[name])
                path = os.path.join(folder, name)
                with open(path, "wb") as f:
                    f.write(signed[name])
                result = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", path],
                                        capture_output=True, text=True)
                self.assertEqual(0, result.returncode, result.stdout + result.stderr)
                self.assertIn("Signature verification: ok", result.stdout)
                # Signed without a timestamp server: the signing time is the source date, not the clock's.
                self.assertIn("Signing time: %s GMT" % asn1_time_text(SOURCE_DATE), result.stdout)

    def test_release_that_cannot_sign_writes_nothing(self):
        out = os.path.join(self.work, "unsigned-dist")
        os.mkdir(out)
        log = os.path.join(self.work, "cannot-sign.log")
        with open(log, "wb") as f:
            status = start_release(SOURCE, out, None, f, "--sign", os.path.join(self.work, "no-such-key")).wait()
        self.assertNotEqual(0, status)
        self.assertIn(b"cannot sign", read(log))
        self.assertEqual([], os.listdir(out))

if __name__ == "__main__":
    unittest.main(verbosity=2)
