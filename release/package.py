#!/usr/bin/env python3
"""Packs the shipped win32 binaries of a built tree into the release zips.

From BUILD/bin it takes the four shipped binaries and their linker maps, keeps
each binary's debug information in a separate .debug file and strips the
binary, signs it with Authenticode when a certificate is given, and writes

  OUT/talvex-support-VERSION-win32.zip        the binaries, README.txt,
                                               LICENSES/ and SHA256SUMS
  OUT/talvex-support-VERSION-win32-debug.zip  the .debug files

Both zips are the same bytes for the same inputs: entries sorted, every time
stamp the source date, fixed permissions, no extra fields.

usage: package.py --build-dir DIR --source-dir DIR --out DIR --version V
                  --source-date EPOCH --tool-prefix TRIPLET-
                  [--cert FILE --cert-key FILE [--cert-password-file FILE]
                   [--timestamp-url URL]]
"""

import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

BINARIES = ["gen_quorbel.dll", "orvalin.dll", "talvex-lite-updater.exe", "talvex-updater.exe"]

# Licence file in release/licenses/ for each third-party library or start-up
# object, by file name. Names not listed here that come from the mingw-w64
# system folder are mingw-w64's runtime and import libraries.
LIBRARY_LICENCES = {
    "libssl.a": "OpenSSL.txt",
    "libcrypto.a": "OpenSSL.txt",
    "libz.a": "zlib.txt",
    "liblua51.dll.a": "Lua.txt",
    "libpthread.a": "winpthreads.txt",
    "libwinpthread.a": "winpthreads.txt",
    "libgcc.a": "GCC-runtime.txt",
    "libgcc_eh.a": "GCC-runtime.txt",
    "libstdc++.a": "GCC-runtime.txt",
    "libssp.a": "GCC-runtime.txt",
    "libssp_nonshared.a": "GCC-runtime.txt",
    "libatomic.a": "GCC-runtime.txt",
    "crtbegin.o": "GCC-runtime.txt",
    "crtend.o": "GCC-runtime.txt",
}
MINGW_LICENCE = "mingw-w64.txt"
PROJECT_LICENCE = "Talvex.txt"

# Windows' archive tools show these; a fixed value keeps the zip reproducible.
FILE_MODE = 0o100644
MAX_README_LINE = 100


class ReleaseError(Exception):
    pass


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise ReleaseError(f"{command[0]} failed: {(result.stderr or result.stdout).strip()}")
    return result.stdout


def linked_inputs(map_path):
    """The files that a GNU ld map says went into the output: every archive
    that gave a member, and every object file loaded directly."""
    inputs = set()
    in_members = False
    with open(map_path, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            line = line.rstrip("\n")
            if line.startswith("Archive member included"):
                in_members = True
                continue
            if in_members and line and not line[0].isspace():
                member = re.match(r"(.+\.a)\([^()]*\)$", line)
                if member:
                    inputs.add(member.group(1))
                elif not line.startswith("Archive member"):
                    in_members = False
            loaded = re.match(r"LOAD (\S+\.(?:o|obj|res))$", line)
            if loaded:
                inputs.add(loaded.group(1))
    return inputs


def licence_for(path, build_dir, mingw_lib_dir):
    """The release/licenses file that covers one linked input, or PROJECT_LICENCE."""
    full = os.path.normpath(os.path.join(build_dir, path))
    if full.startswith(build_dir + os.sep):
        return PROJECT_LICENCE
    name = os.path.basename(full)
    if name in LIBRARY_LICENCES:
        return LIBRARY_LICENCES[name]
    if os.path.dirname(full) == mingw_lib_dir:
        return MINGW_LICENCE
    raise ReleaseError(f"no licence is known for {full}, which the linker map names; "
                       "add it to LIBRARY_LICENCES in release/package.py")


def crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")


def readme_text(source_dir, version):
    with open(os.path.join(source_dir, "release", "README.txt"), encoding="utf-8") as f:
        text = f.read().replace("@VERSION@", version)
    for number, line in enumerate(text.splitlines(), 1):
        if len(line) > MAX_README_LINE:
            raise ReleaseError(f"release/README.txt line {number} is longer than {MAX_README_LINE} characters")
    return crlf(text)


def split_debug_information(tool_prefix, stage, debug_dir, name, source_date):
    """Moves the debug information of STAGE/NAME into DEBUG_DIR/NAME.debug and
    links the stripped binary to it by name and checksum."""
    binary = os.path.join(stage, name)
    debug = os.path.join(debug_dir, name + ".debug")
    # objcopy and strip write a new PE time stamp: the source date, never the clock.
    environment = dict(os.environ, SOURCE_DATE_EPOCH=str(source_date))
    run([tool_prefix + "objcopy", "--only-keep-debug", binary, debug], env=environment)
    run([tool_prefix + "strip", "--strip-all", binary], env=environment)
    # The link holds the file name only, so run beside the debug file.
    run([tool_prefix + "objcopy", "--add-gnu-debuglink=" + os.path.basename(debug), binary],
        cwd=debug_dir, env=environment)


def authenticode_sign(path, args, source_date):
    signed = path + ".signed"
    command = ["osslsigncode", "sign", "-certs", args.cert, "-key", args.cert_key, "-h", "sha256",
               "-n", "Talvex support programs"]
    if args.cert_password_file:
        command += ["-readpass", args.cert_password_file]
    if args.timestamp_url:
        command += ["-ts", args.timestamp_url]
    else:
        # Without a timestamp server the signature carries the source date, so
        # signing the same build again gives the same bytes.
        command += ["-time", str(source_date)]
    run(command + ["-in", path, "-out", signed])
    os.replace(signed, path)


def write_zip(path, entries, source_date):
    """entries: {name in zip: bytes}. Written in name order, all with the source date."""
    stamp = time.gmtime(max(source_date, 315532800))[:6]  # a zip cannot date before 1980
    temporary = path + ".part"
    with zipfile.ZipFile(temporary, "w") as archive:
        for name in sorted(entries):
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.create_system = 3
            info.external_attr = FILE_MODE << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, entries[name], compresslevel=9)
    os.replace(temporary, path)


def package(args):
    build_dir = os.path.realpath(args.build_dir)
    bin_dir = os.path.join(build_dir, "bin")
    mingw_lib_dir = os.path.normpath(f"/usr/{args.tool_prefix.rstrip('-')}/lib")
    licences_dir = os.path.join(args.source_dir, "release", "licenses")
    os.makedirs(args.out, exist_ok=True)
    base = f"talvex-support-{args.version}-win32"

    with tempfile.TemporaryDirectory(dir=args.out, prefix=".stage-") as stage:
        debug_dir = os.path.join(stage, "debug")
        os.mkdir(debug_dir)
        licences = {PROJECT_LICENCE}
        for name in BINARIES:
            for needed in (name, name + ".map"):
                if not os.path.isfile(os.path.join(bin_dir, needed)):
                    raise ReleaseError(f"{os.path.join(bin_dir, needed)} is missing; build the win32 preset first")
            for path in linked_inputs(os.path.join(bin_dir, name + ".map")):
                licences.add(licence_for(path, build_dir, mingw_lib_dir))
            shutil.copyfile(os.path.join(bin_dir, name), os.path.join(stage, name))
            split_debug_information(args.tool_prefix, stage, debug_dir, name, args.source_date)
            if args.cert:
                authenticode_sign(os.path.join(stage, name), args, args.source_date)

        entries = {}
        for name in BINARIES:
            with open(os.path.join(stage, name), "rb") as f:
                entries[name] = f.read()
        entries["README.txt"] = readme_text(args.source_dir, args.version)
        for licence in sorted(licences):
            source = (os.path.join(args.source_dir, "LICENSE") if licence == PROJECT_LICENCE
                      else os.path.join(licences_dir, licence))
            with open(source, encoding="utf-8") as f:
                entries["LICENSES/" + licence] = crlf(f.read())
        # After signing: the sums are of the files as shipped.
        entries["SHA256SUMS"] = "".join(f"{hashlib.sha256(entries[name]).hexdigest()}  {name}\n"
                                        for name in sorted(entries)).encode("ascii")
        write_zip(os.path.join(args.out, base + ".zip"), entries, args.source_date)

        debug_entries = {}
        for name in sorted(os.listdir(debug_dir)):
            with open(os.path.join(debug_dir, name), "rb") as f:
                debug_entries[name] = f.read()
        write_zip(os.path.join(args.out, base + "-debug.zip"), debug_entries, args.source_date)
    print(os.path.join(args.out, base + ".zip"))
    print(os.path.join(args.out, base + "-debug.zip"))


def main():
    parser = argparse.ArgumentParser(description="Packs the win32 release zips from a built tree.")
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--source-date", required=True, type=int)
    parser.add_argument("--tool-prefix", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--cert-key")
    parser.add_argument("--cert-password-file")
    parser.add_argument("--timestamp-url")
    args = parser.parse_args()
    if bool(args.cert) != bool(args.cert_key):
        parser.error("--cert and --cert-key go together")
    try:
        package(args)
    except (ReleaseError, OSError) as error:
        print(f"release: {error}", file=sys.stderr)
        sys.exit(1)


main()
