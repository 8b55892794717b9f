#!/usr/bin/env python3
"""orvalin.so under the system's Lua 5.1, speaking through Speech Dispatcher.

    speech_dispatcher_test.py scripted <lua5.1> <orvalin.so>
        against the scripted service (scripted_ssip_server.py): what libspeechd
        sends for each Lua call, lost connections, a service that went deaf or
        silent, and no service at all (which must never be started for us).
    speech_dispatcher_test.py real <lua5.1> <orvalin.so>
        against the real speech-dispatcher, started here in a private runtime
        folder with its "dummy" output module and a null sound device.

Each case runs a Lua chunk in a fresh lua5.1 process and compares what the
chunk prints and what the service received, connection by connection.
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scripted_ssip_server import ScriptedSsipServer  # noqa: E402

PRELUDE = """
local module_path = assert(arg[1])
assert(package.loadlib(module_path, "luaopen_audio"))()
-- Waits (boundedly) until the scripted service has closed a connection.
local function await_hang_up()
  local marker, deadline = assert(os.getenv("SPEECH_TEST_HUNG_UP")), os.time() + 20
  repeat
    local file = io.open(marker)
    if file then file:close() return end
  until os.time() > deadline
  error("the service did not hang up")
end
-- Lets the scripted service notify the end of message n (a hold_end rule).
local function end_message(n)
  assert(io.open(assert(os.getenv("SPEECH_TEST_END_MARKER")) .. n, "w")):close()
end
-- Waits (boundedly) until nvda.speaking() gives the value.
local function await_speaking(value)
  local deadline = os.time() + 20
  repeat
    if nvda.speaking() == value then return end
  until os.time() > deadline
end
local function show(...)
  local parts = {}
  for i = 1, select("#", ...) do parts[#parts + 1] = tostring((select(i, ...))) end
  io.write(table.concat(parts, " "), "\\n")
end
"""

CLIENT_NAME = 'SET SELF CLIENT_NAME "<user>:orvalin:main"'
PRIORITY = "SET SELF PRIORITY TEXT"
DROPPED = "dropped by the server"


# Each connection asks for the notifications of its messages' end and
# cancellation (libspeechd follows each request with "all on").
NOTIFICATIONS = ["SET SELF NOTIFICATION end on", "SET SELF NOTIFICATION all on",
                 "SET SELF NOTIFICATION cancel on", "SET SELF NOTIFICATION all on"]


def opened(*lines):
    return [CLIENT_NAME] + NOTIFICATIONS + list(lines)


def spoken(text):
    return [PRIORITY, "speak", "TEXT " + text]


# name, server rules, Lua chunk, printed lines, what each connection received
SCRIPTED_CASES = [
    ("reader, say, stop and an interrupting say", [],
     """show(nvda.reader()) show(nvda.say("hi")) show(nvda.stop()) show(nvda.say("now", true))
        show(nvda.say("queued", false))""",
     ["Speech Dispatcher", "hi", "nil", "true", "false"],
     [opened(*spoken("hi"), "CANCEL SELF", "CANCEL SELF", *spoken("now"), *spoken("queued"), "closed")]),
    ("no braille and no SAPI through Speech Dispatcher", [],
     """show(nvda.braille("x")) show(nvda.sapi(true)) show(nvda.reader()) show(nvda.sapi(false))""",
     ["false", "false", "Speech Dispatcher", "false"],
     [opened("closed")]),
    ("texts arrive unchanged", [],
     """nvda.say(".dot first") nvda.say("two\\r\\n.lines") nvda.say("caf\\195\\169") nvda.say(42)""",
     [],
     [opened(*spoken(".dot first"), *spoken("two\\x0d\\x0a.lines"), *spoken("caf\\xc3\\xa9"), *spoken("42"),
             "closed")]),
    ("the service receives UTF-8: ANSI text is read as Windows-1252, bad UTF-8 as U+FFFD",
     [],
     """nvda.say("caf\\233") show(nvda.encoding("ansi")) nvda.say("\\128\\129\\233")
        show(nvda.encoding("utf-8")) nvda.say("\\208\\159\\237\\160\\128!")""",
     ["auto", "ansi"],
     [opened(*spoken("caf\\xc3\\xa9"), *spoken("\\xe2\\x82\\xac\\xef\\xbf\\xbd\\xc3\\xa9"),
             *spoken("\\xd0\\x9f\\xef\\xbf\\xbd\\xef\\xbf\\xbd\\xef\\xbf\\xbd!"), "closed")]),
    ("nvda.speaking follows the service's end notifications, and stop ends speech at once",
     [("SPEAK", "hold_end", 1)],
     """show(nvda.say("a")) show(nvda.speaking()) end_message(1) await_speaking(false) show(nvda.speaking())
        show(nvda.say("b")) await_speaking(false) show(nvda.speaking())
        show(nvda.encoding("auto")) show(nvda.speaking())""",
     ["a", "true", "false", "b", "false", "auto", "false"],
     [opened(*spoken("a"), *spoken("b"), "closed")]),
    ("a queued message is spoken until its end is notified; stop cancels it",
     [("SPEAK", "hold_end", -1)],
     """nvda.say("a") nvda.say("b") end_message(1) show(nvda.speaking()) show(nvda.stop()) show(nvda.speaking())""",
     ["true", "nil", "false"],
     [opened(*spoken("a"), *spoken("b"), "CANCEL SELF", "closed")]),
    ("a connection dropped mid-call is opened again once and the text spoken",
     [("SET SELF PRIORITY", "drop", 1)],
     """show(nvda.say("hi"))""",
     ["hi"],
     [opened(PRIORITY, DROPPED), opened(*spoken("hi"), "closed")]),
    ("a service that keeps dropping costs one reconnection per call, no more",
     [("SET SELF PRIORITY", "drop", -1)],
     """show(nvda.say("a")) show(nvda.stop()) show(nvda.say("b"))""",
     ["a", "nil", "b"],
     [opened(PRIORITY, DROPPED), opened(PRIORITY, DROPPED),
      opened("CANCEL SELF", PRIORITY, DROPPED), opened(PRIORITY, DROPPED)]),
    ("a service that stops reading: the failed write does not end the game",
     [("SPEAK", "deaf", 1)],
     """show(nvda.say("a")) show("alive")""",
     ["a", "alive"],
     [opened(PRIORITY, "speak", DROPPED), opened(*spoken("a"), "closed")]),
    ("a service that hung up between calls is reached again",
     [("SPEAK", "hang_up", 1)],
     """show(nvda.say("a")) show(nvda.say("b"))""",
     ["a", "b"],
     [opened(*spoken("a"), DROPPED), opened(*spoken("b"), "closed")]),
    ("a connection lost between calls is replaced once: when the new one drops too, the call ends there",
     [("SET SELF PRIORITY", "pass", 1), ("SET SELF PRIORITY", "drop", -1), ("SPEAK", "hang_up", 1)],
     """show(nvda.say("a")) await_hang_up() show(nvda.say("b")) show("alive")""",
     ["a", "b", "alive"],
     [opened(*spoken("a"), DROPPED), opened(PRIORITY, DROPPED)]),
    ("a service gone between calls: no reader before anything is said",
     [("SPEAK", "gone", 1)],
     """show(nvda.say("a")) await_hang_up() show(nvda.reader()) show(nvda.say("b"))""",
     ["a", "nil", "b"],
     [opened(*spoken("a"), DROPPED)]),
    ("a service that never answers is not used, and each call waits boundedly",
     [("QUIT", "silent", -1)],
     """show(nvda.say("a")) show(nvda.reader())""",
     ["a", "nil"],
     [["QUIT", "closed"], ["QUIT", "closed"]]),
    ("a listener that does not speak SSIP is not used: libspeechd would end the game",
     [("", "babble", -1)],
     """show(nvda.say("a")) show("alive")""",
     ["a", "alive"],
     [["QUIT", "closed"]]),
    ("a service that stops answering costs one call a bounded wait",
     [("SET SELF PRIORITY", "silent", 1)],
     """show(nvda.say("a")) show(nvda.say("b"))""",
     ["a", "b"],
     [opened(PRIORITY, "closed"), opened(*spoken("a"), *spoken("b"), "closed")]),
]

# Closing the Lua state closes the connection: a finaliser made before the
# module was loaded runs after the module's own, while the process still
# lives, and waits there (boundedly) for the service to see the client go.
LUA_CLOSE_WATCH = """
local marker = assert(arg[2])
local watcher = newproxy(true)
getmetatable(watcher).__gc = function()
  local deadline = os.time() + 20
  repeat
    local file = io.open(marker)
    if file then
      file:close()
      io.write("closed at lua_close\\n")
      return
    end
  until os.time() > deadline
  io.write("still open after lua_close\\n")
end
keep_until_lua_close = watcher
"""

NO_SERVICE_CHUNK = """show(nvda.reader()) show(nvda.say("hi")) show(nvda.say("hi", true)) show(nvda.stop())
show(nvda.braille("hi")) show(nvda.sapi(true)) show(nvda.reader())"""
NO_SERVICE_OUTPUT = ["nil", "hi", "true", "nil", "false", "false", "nil"]

failures = []


def check(name, got, want):
    if got != want:
        failures.append(f"FAILED: {name}\n  got:  {got}\n  want: {want}")


def run_lua(lua, module, chunk, env, work, before="", extra_args=()):
    script = os.path.join(work, "case.lua")
    with open(script, "w") as f:
        f.write(before + PRELUDE + chunk + "\n")
    env = dict(env)
    if os.environ.get("SPEECH_TEST_LUA_PRELOAD"):
        env["LD_PRELOAD"] = os.environ["SPEECH_TEST_LUA_PRELOAD"]
    try:
        result = subprocess.run([lua, script, module, *extra_args], env=env, capture_output=True, text=True,
                                timeout=120)
    except subprocess.TimeoutExpired:
        failures.append("lua5.1 still ran after 120 seconds")
        return []
    if result.returncode != 0:
        failures.append(f"lua5.1 exited with {result.returncode}: {result.stderr.strip()}")
    return result.stdout.splitlines()


def by_connection(records):
    """What each connection received, in the order of connecting. A connection
    that only sends QUIT, answered, is the module's check that the service
    answers before it lets libspeechd connect; those are left out."""
    connections = {}
    for record in records:
        number, text = record.split(" ", 1)
        text = re.sub(r'^SET SELF CLIENT_NAME "[^"]*:orvalin:main"$', CLIENT_NAME, text)
        connections.setdefault(int(number[1:]), []).append(text)
    return [connections[n] for n in sorted(connections) if connections[n] != ["QUIT"]]


def base_env(work):
    env = dict(os.environ)
    env["XDG_RUNTIME_DIR"] = os.path.join(work, "runtime")
    os.makedirs(env["XDG_RUNTIME_DIR"], exist_ok=True)
    # Were the service started for us, this would leave its mark.
    spawn_marker = os.path.join(work, "service-was-started")
    spawner = os.path.join(work, "spawn-service")
    with open(spawner, "w") as f:
        f.write(f"#!/bin/sh\ntouch '{spawn_marker}'\nexit 1\n")
    os.chmod(spawner, 0o755)
    env["SPEECHD_CMD"] = spawner
    return env, spawn_marker


def scripted(lua, module):
    with tempfile.TemporaryDirectory(prefix="orvalin-ssip-") as work:
        env, spawn_marker = base_env(work)
        socket_path = os.path.join(work, "ssip.sock")

        # Neither at the address given nor at the default one is a service.
        for name, address in (("SPEECHD_ADDRESS names no service", f"unix_socket:{socket_path}"),
                              ("no SPEECHD_ADDRESS and no service in the runtime folder", None)):
            case_env = dict(env)
            case_env.pop("SPEECHD_ADDRESS", None)
            if address:
                case_env["SPEECHD_ADDRESS"] = address
            check(name, run_lua(lua, module, NO_SERVICE_CHUNK, case_env, work), NO_SERVICE_OUTPUT)
            check(name + ": the service is never started", os.path.exists(spawn_marker), False)

        env["SPEECHD_ADDRESS"] = f"unix_socket:{socket_path}"
        env["SPEECH_TEST_HUNG_UP"] = socket_path + ".hung-up"
        env["SPEECH_TEST_END_MARKER"] = socket_path + ".end-"
        for name, rules, chunk, output, connections in SCRIPTED_CASES:
            server = ScriptedSsipServer(socket_path, rules)
            try:
                printed = run_lua(lua, module, chunk, env, work)
            finally:
                server.close()
            check(name + ": printed", printed, output)
            check(name + ": received", by_connection(server.records), connections)

        name = "closing the Lua state closes the connection"
        closed_marker = os.path.join(work, "client-closed")
        server = ScriptedSsipServer(socket_path, closed_marker=closed_marker)
        try:
            printed = run_lua(lua, module, 'show(nvda.say("hi"))', env, work, before=LUA_CLOSE_WATCH,
                              extra_args=[closed_marker])
        finally:
            server.close()
        check(name + ": printed", printed, ["hi", "closed at lua_close"])
        check(name + ": received", by_connection(server.records), [opened(*spoken("hi"), "closed")])
        check("the service is never started", os.path.exists(spawn_marker), False)


def wait_for(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > deadline:
            raise RuntimeError(f"gave up waiting for {what}")
        time.sleep(0.05)


SERVICE_CONFIG = """LogLevel 5
AudioOutputMethod "alsa"
AudioALSADevice "null"
AddModule "dummy" "sd_dummy" ""
DefaultModule dummy
"""


def real(lua, module):
    with tempfile.TemporaryDirectory(prefix="orvalin-speechd-") as work:
        env, spawn_marker = base_env(work)
        config_dir = os.path.join(work, "config")
        log_dir = os.path.join(work, "log")
        os.makedirs(config_dir)
        os.makedirs(log_dir)
        with open(os.path.join(config_dir, "speechd.conf"), "w") as f:
            f.write(SERVICE_CONFIG)
        socket_path = os.path.join(work, "speechd.sock")
        log_path = os.path.join(log_dir, "speech-dispatcher.log")
        service_env = dict(env)
        service_env["HOME"] = work
        service = subprocess.Popen(
            ["speech-dispatcher", "--run-single", "--timeout", "0", "--communication-method", "unix_socket",
             "--socket-path", socket_path, "--config-dir", config_dir, "--log-dir", log_dir, "--log-level", "5",
             "--pid-file", os.path.join(work, "speechd.pid")],
            env=service_env, stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "service.err"), "w"),
            start_new_session=True)
        try:
            wait_for(lambda: os.path.exists(socket_path) or service.poll() is not None, 60, "the service's socket")
            if service.poll() is not None:
                with open(os.path.join(work, "service.err")) as f:
                    raise RuntimeError("speech-dispatcher ended at start:\n" + f.read())
            env["SPEECHD_ADDRESS"] = f"unix_socket:{socket_path}"
            chunk = """show(nvda.reader()) show(nvda.say("hello from orvalin")) show(nvda.say("second text", true))
                       show(nvda.stop()) show(nvda.speaking())"""
            check("real service: printed", run_lua(lua, module, chunk, env, work),
                  ["Speech Dispatcher", "hello from orvalin", "true", "nil", "false"])

            def service_log():
                with open(log_path, errors="replace") as f:
                    return f.read()

            wanted = [':orvalin:main"', "Queueing message |hello from orvalin|", 'Command caught: "cancel"',
                      "Queueing message |second text|", 'Command caught: "cancel"', "Connection closed"]

            def missing_marker(log):
                """The first wanted marker not found in order, with where it was looked for; None when all are."""
                position = 0
                for marker in wanted:
                    found = log.find(marker, position)
                    if found < 0:
                        return marker, position
                    position = found + len(marker)
                return None

            # The module's check that the service answers closes a connection
            # of its own first: only the whole sequence shows the client gone.
            try:
                wait_for(lambda: missing_marker(service_log()) is None, 60, "the service to see the client close")
            except RuntimeError:
                marker, position = missing_marker(service_log())
                failures.append(f"FAILED: real service: the log lacks {marker!r} after position {position}")
            check("real service: not started by the module", os.path.exists(spawn_marker), False)
        finally:
            os.killpg(service.pid, signal.SIGTERM)
            try:
                service.wait(30)
            except subprocess.TimeoutExpired:
                os.killpg(service.pid, signal.SIGKILL)
                service.wait()


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("scripted", "real"):
        sys.exit(__doc__)
    mode, lua, module = sys.argv[1:]
    (scripted if mode == "scripted" else real)(lua, module)
    for failure in failures:
        print(failure, file=sys.stderr)
    if failures:
        sys.exit(f"{len(failures)} checks failed")
    print(f"{mode}: ok")


if __name__ == "__main__":
    main()
