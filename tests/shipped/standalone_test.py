#!/usr/bin/env python3
"""The shipped binaries alone: their imports, and a run of each from a folder
that holds only itself, in a fresh Wine prefix.

usage: standalone_test.py --objdump OBJDUMP --lua LUA_EXE --lua-dll LUA51_DLL
                          [--lua-runtime=DLL;...] BINARY...
Environment: TALVEX_BUILD_DIR, TALVEX_WINE_RUNNER (the build's Wine runner)."""

import argparse
import os
import re
import shutil
import subprocess
import sys

# What Windows itself provides. The C runtime msvcrt.dll is one of them.
SYSTEM_DLLS = {"advapi32.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "gdi32.dll", "kernel32.dll",
               "msvcrt.dll", "ole32.dll", "oleaut32.dll", "shell32.dll", "shlwapi.dll", "user32.dll",
               "version.dll", "winmm.dll", "ws2_32.dll", "bcrypt.dll", "iphlpapi.dll", "secur32.dll"}
# Beside the module, besides the system's: the host program's Lua. (The test's
# own lua.exe and lua51.dll are not shipped: they come with their runtime.)
MODULE_DLLS = {"orvalin.dll": {"lua51.dll"}}
TIMEOUT = 180

failures = []


def check(what, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)
        if detail:
            print("  " + detail.replace("\n", "\n  "))


def imports(objdump, path):
    headers = subprocess.run([objdump, "-p", path], capture_output=True, text=True, check=True).stdout
    return {name.lower() for name in re.findall(r"DLL Name: (\S+)", headers)}


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--lua", required=True)
    parser.add_argument("--lua-dll", required=True)
    parser.add_argument("--lua-runtime", default="", help="the test Lua's own runtime DLLs, ';'-separated")
    parser.add_argument("binaries", nargs="+")
    args = parser.parse_args()
    runner = os.environ["TALVEX_WINE_RUNNER"]
    work = os.path.join(os.environ["TALVEX_BUILD_DIR"], "shipped-standalone")
    prefix = os.path.join(work, "wineprefix")

    lua_runtime = [p for p in args.lua_runtime.split(";") if p]
    for path in args.binaries:
        name = os.path.basename(path).lower()
        found = imports(args.objdump, path)
        extra = found - SYSTEM_DLLS - MODULE_DLLS.get(name, set())
        check(f"{name} imports only system DLLs", found and not extra, f"also imports {sorted(extra)}")

    # A fresh prefix: nothing registered, nothing copied into the system folders.
    if os.path.isdir(prefix):
        subprocess.run([runner, prefix, "--wineserver", "-k"], stderr=subprocess.DEVNULL)
        subprocess.run([runner, prefix, "--wineserver", "-w"], stderr=subprocess.DEVNULL)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    def run(folder, *command):
        result = subprocess.run([runner, prefix, *command], cwd=folder, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=TIMEOUT)
        return result.returncode, (result.stdout + result.stderr).decode("latin-1").replace("\r\n", "\n")

    def alone(path, *companions):
        folder = os.path.join(work, os.path.splitext(os.path.basename(path))[0])
        os.makedirs(folder)
        for f in (path, *companions):
            shutil.copy(f, folder)
        return folder, os.path.join(folder, os.path.basename(path))

    try:
        for path in args.binaries:
            name = os.path.basename(path).lower()
            if name.endswith(".exe"):
                # The help needs no installation and no network; a program that
                # cannot start never prints it.
                folder, program = alone(path)
                code, out = run(folder, program, "-h")
                check(f"{name} starts alone and prints its usage (exit 1)",
                      code == 1 and f"Usage:  {windows_path(program)} [-h]" in out, f"exit {code}, output:\n{out}")
            elif name == "orvalin.dll":
                folder, module = alone(path, args.lua, args.lua_dll, *lua_runtime)
                script = ('local open = assert(package.loadlib("orvalin.dll", "luaopen_audio"));'
                          'open(); assert(type(nvda.say) == "function"); print("orvalin loaded")')
                code, out = run(folder, os.path.join(folder, "lua.exe"), "-e", script)
                check("orvalin.dll loads alone beside lua51.dll into lua.exe",
                      code == 0 and "orvalin loaded" in out, f"exit {code}, output:\n{out}")
            elif name == "gen_quorbel.dll":
                folder, plugin = alone(path)
                # regsvr32 loads the DLL and calls its registration entry.
                code, out = run(folder, "regsvr32", "/s", windows_path(plugin))
                check("gen_quorbel.dll loads alone and registers (regsvr32)", code == 0, f"exit {code}, output:\n{out}")
                code, out = run(folder, "regsvr32", "/s", "/u", windows_path(plugin))
                check("gen_quorbel.dll unregisters (regsvr32 /u)", code == 0, f"exit {code}, output:\n{out}")
            else:
                check(f"{name} is a known shipped binary", False)
    finally:
        subprocess.run([runner, prefix, "--wineserver", "-k"], stderr=subprocess.DEVNULL)

    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
