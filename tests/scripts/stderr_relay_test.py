#!/usr/bin/env python3
"""scripts/stderr-relay between a program and its caller's pipe, started as
the Wine runners start it: the caller reads all that the program wrote to
standard error, with the program's exit code, and the output ends when the
program ends, though a process that the program left behind still holds the
program's standard error (as Wine's own processes do).

Environment: TALVEX_SOURCE_DIR."""
import os
import signal
import subprocess
import sys
import tempfile

RELAY = os.path.join(os.environ["TALVEX_SOURCE_DIR"], "scripts", "stderr-relay")
# Only a relay that waits for the process left behind reaches this bound.
BOUND_SECONDS = 60
EXIT_CODE = 3

# The program: puts the relay on its standard error, leaves behind a process
# that holds it, writes the payload there and exits. With a gate, the relay
# starts only when the test opens the gate, after the program has ended.
PROGRAM = r"""
exec 2> >(if [[ -n "$GATE" ]]; then read -r _ < "$GATE"; fi; exec "$RELAY" $$ >/dev/null)
sleep 600 </dev/null >/dev/null &
echo $! > "$HOLDER"
cat "$PAYLOAD" >&2
exit "$EXIT_CODE"
"""

CASES = [
    # (what, payload, gate); a gated payload must fit in the pipe, which
    # nobody reads before the program ends.
    ("a line", b"error: one line\n", False),
    ("more than a pipe holds, no final newline", bytes(range(256)) * 4096 + b"tail", False),
    ("the program ended before the relay started", b"last words\n", True),
]

failures = []


def shown(value):
    if isinstance(value, bytes) and len(value) > 80:
        return f"{len(value)} bytes ending {value[-20:]!r}"
    return repr(value)


def check(what, expected, actual):
    if expected == actual:
        print(f"ok   {what}")
    else:
        failures.append(what)
        print(f"FAIL {what}\n  expected: {shown(expected)}\n  actual:   {shown(actual)}")


def run_case(folder, what, payload, gated):
    payload_file = os.path.join(folder, "payload")
    holder_file = os.path.join(folder, "holder")
    gate = os.path.join(folder, "gate") if gated else ""
    with open(payload_file, "wb") as f:
        f.write(payload)
    if gate:
        os.mkfifo(gate)
    env = dict(os.environ, RELAY=RELAY, HOLDER=holder_file, PAYLOAD=payload_file, GATE=gate,
               EXIT_CODE=str(EXIT_CODE))
    program = subprocess.Popen(["bash", "-c", PROGRAM], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        if gate:
            program.wait(timeout=BOUND_SECONDS)
            with open(gate, "w") as f:
                f.write("open\n")
        try:
            _, output = program.communicate(timeout=BOUND_SECONDS)
        except subprocess.TimeoutExpired:
            failures.append(what)
            print(f"FAIL {what}: the output did not end when the program ended")
            return
        holder = left_behind(holder_file)
        check(f"{what}: the output", payload, output)
        check(f"{what}: the exit code", EXIT_CODE, program.returncode)
        check(f"{what}: the process left behind still runs at the end of the output", True, alive(holder))
    finally:
        program.kill()
        holder = left_behind(holder_file)
        if holder:
            os.kill(holder, signal.SIGKILL)


def left_behind(holder_file):
    """The process that the program left behind, or None when it left none."""
    try:
        with open(holder_file) as f:
            return int(f.read())
    except (OSError, ValueError):
        return None


def alive(pid):
    if pid is None:
        return False
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


def main():
    for what, payload, gated in CASES:
        with tempfile.TemporaryDirectory(prefix="talvex-stderr-relay-") as folder:
            run_case(folder, what, payload, gated)
    if failures:
        print(f"{len(failures)} failed: {', '.join(failures)}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
