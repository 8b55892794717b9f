#!/usr/bin/env python3
"""Calls per second into Winamp, all in one run under Wine:
  1. GetVersion from VBScript through CWinAmp and the relay window,
  2. the same loop against a bare free-threaded IDispatch that only makes the
     one SendMessage to the relay window (the floor COM's cross-apartment
     marshalling sets for the "free" threading model),
  3. plain cross-process SendMessage from a small C++ client.
Each figure is the median of several rounds of 10,000 calls; 1 and 2 take
turns in chunks of 500 calls within one script, so load changes hit both alike.

usage: run_winamp_bench.py [BUILD_DIR]   (default build/win64-bench; configured
and built here as the win64 preset with TALVEX_BUILD_BENCHMARKS=ON)"""

import os
import statistics
import subprocess
import sys
import threading

CALLS = 10000
ROUNDS = 3
TARGET = 0.90  # CWinAmp's rate against the reference object's

source_dir = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
build_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(source_dir, "build", "win64-bench"))
bin_dir = os.path.join(build_dir, "bin")
prefix = os.path.join(build_dir, "winamp-bench-wineprefix")
work = os.path.join(build_dir, "winamp-bench")
wine_run = [os.path.join(source_dir, "scripts", "wine-run"), prefix]
env = dict(os.environ, LC_ALL="en_US.UTF-8")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine(args):
    result = subprocess.run(wine_run + args, env=env, cwd=work, capture_output=True, timeout=900)
    return result.returncode, result.stdout.decode("ascii", "replace").replace("\r", "").splitlines()


def main():
    if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        subprocess.run(["cmake", "--preset", "win64", "-B", build_dir, "-DTALVEX_BUILD_BENCHMARKS=ON"],
                       cwd=source_dir, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--target", "winamp_bench"], check=True, stdout=subprocess.DEVNULL)
    os.makedirs(work, exist_ok=True)

    for dll in ("gen_quorbel.dll", "winamp_bench_reference.dll"):
        code, _ = wine(["regsvr32", "/s", windows_path(os.path.join(bin_dir, dll))])
        if code:
            sys.exit(f"regsvr32 {dll} failed ({code})")
    config = os.path.join(work, "winamp.cfg")
    with open(config, "w") as f:
        f.write("answer 0x400 0 0 20501\n")
    winamp = subprocess.Popen(
        wine_run + [windows_path(os.path.join(bin_dir, "fake_winamp.exe")), "--plugin",
                    windows_path(os.path.join(bin_dir, "gen_quorbel.dll")), "--log", windows_path(os.devnull),
                    "--config", windows_path(config), "--quit-on-stdin-eof"],
        env=env, cwd=work, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    ready = []
    reader = threading.Thread(target=lambda: ready.append(winamp.stdout.readline()))
    reader.start()
    reader.join(60)
    if not ready or not ready[0].startswith(b"ready"):
        sys.exit("the fake Winamp did not start")
    try:
        _, lines = wine(["cscript", "//nologo", windows_path(os.path.join(source_dir, "bench", "winamp",
                                                                          "getversion_loop.vbs")),
                         str(CALLS), str(ROUNDS), "gen_quorbel.WinAmp", "talvex_bench.ReferenceDispatch"])
        _, plain = wine([windows_path(os.path.join(bin_dir, "winamp_sendmessage_client.exe")), str(CALLS),
                         str(ROUNDS)])
    finally:
        winamp.stdin.close()
        winamp.wait(60)

    if lines[-1:] != ["done"] or any(line.startswith("wrong") for line in lines):
        sys.exit("the script did not finish: " + " | ".join(lines))
    rates = {"gen_quorbel.WinAmp": [], "talvex_bench.ReferenceDispatch": [], "sendmessage": []}
    for line in lines + plain:
        words = line.split()
        if words[0] == "rate":
            rates[words[1]].append(float(words[2]))
        elif words[0] == "sendmessage":
            rates["sendmessage"].append(float(words[1]))
    winamp_rate = statistics.median(rates["gen_quorbel.WinAmp"])
    reference_rate = statistics.median(rates["talvex_bench.ReferenceDispatch"])
    plain_rate = statistics.median(rates["sendmessage"])

    print(f"GetVersion, {CALLS} calls per round, median of {ROUNDS} rounds (calls per second):")
    print(f"  CWinAmp from VBScript            {winamp_rate:12.0f}")
    print(f"  reference IDispatch from VBScript {reference_rate:11.0f}")
    print(f"  plain SendMessage from C++        {plain_rate:11.0f}")
    print(f"CWinAmp / reference: {winamp_rate / reference_rate:.3f}   (target >= {TARGET:.2f})")
    print(f"CWinAmp / plain SendMessage: {winamp_rate / plain_rate:.3f}")
    print(f"reference / plain SendMessage: {reference_rate / plain_rate:.3f}")
    sys.exit(0 if winamp_rate >= TARGET * reference_rate else 1)


main()
