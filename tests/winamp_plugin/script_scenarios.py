#!/usr/bin/env python3
"""gen_quorbel driven by real script engines: Wine's regsvr32 registers the
plug-in, the fake Winamp loads it, and Wine's cscript runs VBScript and
JScript that create "gen_quorbel.WinAmp" (and ".1") and call every method.
Checks what the scripts get back and every message that reaches Winamp's
main window; then the same calls with no Winamp running."""

import os
import shutil
import subprocess
import sys
import threading

source_dir = os.environ["TALVEX_SOURCE_DIR"]
build_dir = os.environ["TALVEX_BUILD_DIR"]
bin_dir = os.environ["TALVEX_BIN_DIR"]
prefix = os.path.join(build_dir, "winamp-wineprefix")
work = os.path.join(build_dir, "winamp-script-scenarios")
wine_run = [os.environ["TALVEX_WINE_RUNNER"], prefix]

# Wine takes the ANSI code page from the locale: en_US gives 1252, which the
# non-ASCII texts below are written in.
env = dict(os.environ, LC_ALL="en_US.UTF-8")

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine(args, timeout=120, **kwargs):
    return subprocess.run(wine_run + args, env=env, timeout=timeout, capture_output=True, **kwargs)


def hexbytes(text):
    return text.encode("cp1252").hex()


# --- what the scripts call and what Winamp must receive ----------------------

WM_COMMAND, WM_USER, WM_COPYDATA = 0x111, 0x400, 0x4A


def command(w):
    return (WM_COMMAND, w, 0)


def request(w, l):
    return (WM_USER, w, l)


def copydata(kind, text):
    return (WM_COPYDATA, 0, kind, hexbytes(text) + "00")


def answer(w, l):
    """What the fake Winamp answers to a request with a result."""
    return 20501 if (w, l) == (0, 0) else 7000000 + l * 100 + w


TITLE = "Caf\u00e9 \u20ac"  # Windows-1252 bytes 43 61 66 e9 20 80
FILE0 = "C:\\Music\\one.mp3"
WIDE_TITLE = "\u0414\u043e\u043c \u6771\u4eac"  # Cyrillic and CJK: beyond any ANSI code page
WIDE_FILE = "C:\\\u041c\u0443\u0437\u044b\u043a\u0430\\\u6771.mp3"
CONFIG = [f"file 0 {hexbytes(FILE0)}", f"title 1 {hexbytes(TITLE)}",
          f"titlew 0 {WIDE_TITLE.encode().hex()}", f"filew 1 {WIDE_FILE.encode().hex()}"]

commands = [
    ("ToggleEq", 40036), ("TogglePlaylist", 40040), ("VolumeUp", 40058), ("VolumeDown", 40059),
    ("ForwardFiveSeconds", 40060), ("RewindFiveSeconds", 40061), ("ButtonPreviousTrack", 40044),
    ("ButtonPlay", 40045), ("ButtonPause", 40046), ("ButtonStop", 40047), ("ButtonNextTrack", 40048),
    ("ButtonOpenAndPlay", 40145), ("ButtonFadeOutAndStop", 40147), ("ButtonPreviousFileInPlaylist", 40154),
    ("ButtonOpenLocation", 40155), ("ButtonNextFileInPlaylist", 40158), ("ShowOpenFileDialog", 40029),
    ("ShowPreferences", 40012), ("ToggleAlwaysOnTop", 40019), ("ShowAbout", 40041),
]
getters = [
    ("GetVersion", 0, 0), ("IsPlaying", 0, 104), ("WritePlaylist", 0, 120), ("GetPlaylistLength", 0, 124),
    ("GetPlaylistPosition", 0, 125), ("GetTrackPositionMilliseconds", 0, 105), ("GetTrackLengthSeconds", 1, 105),
    ("GetTrackSampleRate", 0, 126), ("GetTrackBitRate", 1, 126), ("GetTrackChannels", 2, 126),
]
CONFIG += [f"answer 0x400 {w} {l} {answer(w, l)}" for _, w, l in getters]
CONFIG += [f"answer 0x400 90000 106 {answer(90000, 106)}", f"answer 0x400 12 127 {answer(12, 127)}"]

E_FAIL = "err 80004005"
TITLE_CHECK = '(r = "Caf" & Chr(233) & " " & Chr(128)) & " " & Len(r)'

# (method, VBScript statement, expression reported after it, expected report, messages)
cases = [(name, f"o.{name}", '""', "ok ", [command(w)]) for name, w in commands]
cases += [
    ("ClearPlaylist", "o.ClearPlaylist", '""', "ok ", [request(0, 101)]),
    ("StartPlay", "o.StartPlay", '""', "ok ", [request(0, 102)]),
]
cases += [(name, f"r = o.{name}()", "r", f"ok {answer(w, l)}", [request(w, l)]) for name, w, l in getters]
cases += [
    ("SetTrackPositionMilliseconds", "r = o.SetTrackPositionMilliseconds(90000)", "r", f"ok {answer(90000, 106)}",
     [request(90000, 106)]),
    ("SetPlaylistPosition", "o.SetPlaylistPosition 7", '""', "ok ", [request(7, 121)]),
    ("SetVolume", "o.SetVolume 300", '""', "ok ", [request(255, 122)]),
    ("SetVolume", "o.SetVolume -5", '""', "ok ", [request(0, 122)]),
    ("SetVolume", "o.SetVolume 128", '""', "ok ", [request(128, 122)]),
    ("SetPanning", "o.SetPanning 200", '""', "ok ", [request(128, 123)]),
    ("SetPanning", "o.SetPanning -200", '""', "ok ", [request(-128, 123)]),
    ("GetEqData", "r = o.GetEqData(12)", "r", f"ok {answer(12, 127)}", [request(12, 127)]),
    ("GetEqData", "r = o.GetEqData(13)", "r", E_FAIL, []),
    ("SetEqData", "o.SetEqData 5, 100", '""', "ok ", [request(5, 127), request(63, 128)]),
    ("SetEqData", "o.SetEqData 10, -3", '""', "ok ", [request(10, 127), request(0, 128)]),
    ("SetEqData", "o.SetEqData 11, 100", '""', "ok ", [request(11, 127), request(100, 128)]),
    ("SetEqData", "o.SetEqData 12, -7", '""', "ok ", [request(12, 127), request(-7, 128)]),
    ("SetEqData", "o.SetEqData 13, 1", '""', E_FAIL, []),
    ("PlayFile", 'o.PlayFile "C:\\Music\\a b.mp3"', '""', "ok ", [copydata(100, "C:\\Music\\a b.mp3")]),
    ("PlayFile", 'o.PlayFile ""', '""', "ok ", [copydata(100, "")]),
    ("ChangeDirectory", 'o.ChangeDirectory "D:\\M\u00fasica"', '""', "ok ", [copydata(103, "D:\\M\u00fasica")]),
    ("GetPlaylistFile", "r = o.GetPlaylistFile(0)", "r", "ok " + FILE0, [request(0, 211)]),
    ("GetPlaylistFile", "r = o.GetPlaylistFile(5)", "r", E_FAIL, [request(5, 211)]),
    ("GetPlaylistTitle", "r = o.GetPlaylistTitle(1)", TITLE_CHECK, "ok True 6", [request(1, 212)]),
    ("GetPlaylistTitle", "r = o.GetPlaylistTitle(2)", "r", E_FAIL, [request(2, 212)]),
    # a member read without parentheses is a property get; an assignment a property put
    ("GetVersion", "r = o.GetVersion", "r", "ok 20501", [request(0, 0)]),
    ("SetVolume", "o.SetVolume = 100", '""', "ok ", [request(100, 122)]),
]
assert len({c[0] for c in cases}) == 42, "every method of IWinAmp is called"


def codes(text):
    return ",".join(str(ord(c)) for c in text)


# IWinAmp2, late-bound. cscript's output is ANSI and Wine's VBScript lacks
# AscW, so the script keeps each Unicode text in a UTF-16 file (Keep answers
# its length) that is compared afterwards; settings round trip through the
# fake Winamp's state, whose volume the last SetVolume above left at 100.
KEEP = "Keep(r)"
KEPT = [WIDE_TITLE, WIDE_FILE, WIDE_TITLE]
cases2 = [
    ("GetPlaylistTitleW", "r = o.GetPlaylistTitleW(0)", KEEP, f"ok {len(WIDE_TITLE)}", [request(0, 213)]),
    ("GetPlaylistFileW", "r = o.GetPlaylistFileW(1)", KEEP, f"ok {len(WIDE_FILE)}", [request(1, 214)]),
    ("GetPlaylistTitleW", "r = o.GetPlaylistTitleW(5)", "r", E_FAIL, [request(5, 213)]),
    ("GetCurrentTitle", "r = o.GetCurrentTitle()", KEEP, f"ok {len(WIDE_TITLE)}", [request(0, 3034)]),
    ("SetShuffle", "o.SetShuffle True", '""', "ok ", [request(1, 252)]),
    ("GetShuffle", "r = o.GetShuffle()", "r", "ok 1", [request(0, 250)]),
    ("SetRepeat", "o.SetRepeat 7", '""', "ok ", [request(1, 253)]),
    ("GetRepeat", "r = o.GetRepeat()", "r", "ok 1", [request(0, 251)]),
    ("GetVolume", "r = o.GetVolume()", "r", "ok 100", [request(-666, 122)]),
]
assert len({c[0] for c in cases2}) == 8, "every method of IWinAmp2 is called"


def vbscript(progid, script_cases):
    lines = ["On Error Resume Next", f'Set o = CreateObject("{progid}")',
             'If Err.Number <> 0 Then WScript.Echo "create err " & Hex(Err.Number)',
             'Set kept = CreateObject("Scripting.FileSystemObject").CreateTextFile("kept.txt", True, True)']
    for index, (_, statement, value, _, _) in enumerate(script_cases):
        lines += ['r = ""', "Err.Clear", statement, "e = Err.Number",
                  f'If e <> 0 Then WScript.Echo "{index} err " & Hex(e) Else WScript.Echo "{index} ok " & {value}']
    # Wine's cscript reports no script errors: a missing "done" shows one.
    lines.append('WScript.Echo "done"')
    lines += ["kept.Close", "Function Keep(s)", "  kept.WriteLine s", "  Keep = Len(s)", "End Function"]
    return "\r\n".join(lines) + "\r\n"


JSCRIPT = r"""
var o = new ActiveXObject("gen_quorbel.WinAmp.1");
function report(label, call) {
  try {
    var value = call();
    WScript.Echo(label + " ok " + (value === undefined ? "" : value));
  } catch (e) {
    WScript.Echo(label + " err " + (e.number >>> 0).toString(16));
  }
}
report("version", function () { return o.GetVersion(); });
report("title", function () {
  var t = o.GetPlaylistTitle(1), codes = [];
  for (var i = 0; i < t.length; i++) codes.push(t.charCodeAt(i));
  return codes.join(",");
});
report("file", function () { return o.GetPlaylistFile(0); });
report("panning", function () { o.SetPanning(-200); });
report("eq", function () { o.SetEqData(11, 100); });
report("play", function () { o.PlayFile("C:\\a.mp3"); });
report("missing", function () { return o.GetPlaylistTitle(9); });
report("band", function () { return o.GetEqData(-1); });
report("wide", function () {
  var t = o.GetPlaylistTitleW(0), codes = [];
  for (var i = 0; i < t.length; i++) codes.push(t.charCodeAt(i));
  return codes.join(",");
});
report("shuffle", function () { o.SetShuffle(false); return o.GetShuffle(); });
report("volume", function () { return o.GetVolume(); });
WScript.Echo("done");
"""
JSCRIPT_OUTPUT = ["version ok 20501", "title ok 67,97,102,233,32,8364", "file ok " + FILE0, "panning ok ",
                  "eq ok ", "play ok ", "missing err 80004005", "band err 80004005",
                  "wide ok " + codes(WIDE_TITLE), "shuffle ok 0", "volume ok 100", "done"]
JSCRIPT_MESSAGES = [request(0, 0), request(1, 212), request(0, 211), request(-128, 123), request(11, 127),
                    request(100, 128), copydata(100, "C:\\a.mp3"), request(9, 212), request(0, 213),
                    request(0, 252), request(0, 250), request(-666, 122)]


def run_script(name, text, encoding):
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(text.encode(encoding))
    result = wine(["cscript", "//nologo", windows_path(path)], cwd=work)
    return result.stdout.decode("cp1252", "replace").replace("\r", "").splitlines()


def compare(what, got, expected):
    if check(got == expected, what):
        return
    print(f"--- {what}: expected / got", file=sys.stderr)
    for i in range(max(len(got), len(expected))):
        e = expected[i] if i < len(expected) else "(nothing)"
        g = got[i] if i < len(got) else "(nothing)"
        print(f"{'  ' if e == g else '! '}{e!s:60} {g!s}", file=sys.stderr)


class fake_winamp:
    def __init__(self, log_path, config):
        config_path = log_path + ".cfg"
        with open(config_path, "w") as f:
            f.write("\n".join(config) + "\n")
        self.log_path = log_path
        self.taken = 0
        self.process = subprocess.Popen(
            wine_run + [windows_path(os.path.join(bin_dir, "fake_winamp.exe")), "--plugin",
                        windows_path(os.path.join(bin_dir, "gen_quorbel.dll")), "--log", windows_path(log_path),
                        "--config", windows_path(config_path), "--quit-on-stdin-eof"],
            env=env, cwd=work, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        ready = []
        reader = threading.Thread(target=lambda: ready.append(self.process.stdout.readline()))
        reader.start()
        reader.join(60)
        self.ready = bool(ready) and ready[0].startswith(b"ready ")

    def log(self):
        with open(self.log_path, encoding="latin-1") as f:
            return f.read().splitlines()

    def events(self):
        """The log without the recorded messages."""
        return [line for line in self.log() if not line.startswith(("msg ", "copydata "))]

    def take_messages(self):
        lines = self.log()
        messages = []
        for line in lines[self.taken:]:
            words = line.split()
            if words[0] == "msg" and int(words[1], 16) in (WM_COMMAND, WM_USER, WM_COPYDATA):
                messages.append((int(words[1], 16), int(words[2]), int(words[3])))
            elif words[0] == "copydata" and messages:
                messages[-1] = (WM_COPYDATA, messages[-1][1], int(words[1]), words[3] if len(words) > 3 else "")
        self.taken = len(lines)
        return messages

    def close(self):
        self.process.stdin.close()
        return self.process.wait(60)


def main():
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    dll = windows_path(os.path.join(bin_dir, "gen_quorbel.dll"))
    registered = wine(["regsvr32", "/s", dll])
    if not check(registered.returncode == 0, f"regsvr32 exit code {registered.returncode}"):
        return

    winamp = fake_winamp(os.path.join(work, "winamp.log"), CONFIG)
    if not check(winamp.ready, "the fake Winamp started the plug-in"):
        winamp.close()
        return
    compare("Winamp's view of the plug-in", winamp.events(), [
        "acp 1252", "record version=0x10 same=1 description=''", "init returned 0",
        "description Scripting Support v1.0.0.4 [gen_quorbel.dll]"])
    winamp.take_messages()

    # VBScript source is read in the ANSI code page, like the texts it passes on.
    output = run_script("methods.vbs", vbscript("gen_quorbel.WinAmp", cases + cases2), "cp1252")
    compare("VBScript results", output, [f"{i} {c[3]}" for i, c in enumerate(cases + cases2)] + ["done"])
    compare("messages from VBScript", winamp.take_messages(), [m for c in cases + cases2 for m in c[4]])
    with open(os.path.join(work, "kept.txt"), encoding="utf-16") as f:
        compare("Unicode texts VBScript received", f.read().splitlines(), KEPT)

    output = run_script("methods.js", JSCRIPT, "ascii")
    compare("JScript results", output, JSCRIPT_OUTPUT)
    compare("messages from JScript", winamp.take_messages(), JSCRIPT_MESSAGES)

    check(winamp.close() == 0, "the fake Winamp ended cleanly")
    check(winamp.events()[-1] == "quit", "Winamp called the plug-in's quit")

    # Winamp gone: every method raises E_FAIL.
    one_per_method = list({c[0]: c for c in reversed(cases)}.values())
    output = run_script("no_winamp.vbs", vbscript("gen_quorbel.WinAmp", one_per_method), "cp1252")
    compare("VBScript without Winamp", output, [f"{i} {E_FAIL}" for i in range(42)] + ["done"])


main()
if failures:
    print("FAILED: " + "; ".join(failures), file=sys.stderr)
    sys.exit(1)
print("all script scenarios passed")
