#!/usr/bin/env python3
"""Whole-program checks of both updater editions, run natively or under Wine
(when TALVEX_WINE_RUN is set): the usage, an unknown option, the
single-instance lock held by another process, and the pause at the end.

Environment: TALVEX_BIN_DIR (the programs), TALVEX_WINE_RUN (optional).
"""
import os
import select
import subprocess
import sys
import tempfile
import time

BIN_DIR = os.environ["TALVEX_BIN_DIR"]
WINE = os.environ.get("TALVEX_WINE_RUN", "").split()
SUFFIX = ".exe" if WINE else ""
TIMEOUT = 120

DESCRIPTIONS = {
    "talvex-updater": "This version of the Talvex updater updates ALL files from the STABLE tree.\n",
    "talvex-lite-updater": "This version of the Talvex updater does a 'light' update from the STABLE tree.\n",
}
TITLES = {"talvex-updater": "Talvex Updater", "talvex-lite-updater": "Talvex Lite Updater"}
LOCK_MESSAGE = "\nSorry, it looks like there's already another updater running.\n"
PAUSE = "\nPress return to continue.\n"

failures = []


def check(what, expected, actual):
    if expected == actual:
        print(f"ok   {what}")
    else:
        failures.append(what)
        print(f"FAIL {what}\n  expected: {expected!r}\n  actual:   {actual!r}")


def program(name):
    return os.path.join(BIN_DIR, name + SUFFIX)


def shown_path(path):
    """Argument 0 as the program sees it: Wine hands over the DOS form of the path."""
    return "Z:" + path.replace("/", "\\") if WINE else path


def usage(name):
    path = shown_path(program(name))
    return (f"Usage:  {path} [-h]       - this help\n"
            f"Usage:  {path} [-v]       - be more verbose\n"
            f"Usage:  {path} [-q]       - don't display certain startup messages\n"
            f"Usage:  {path} [-a]       - run with admin permissions\n"
            "\n")


def text(data):
    return data.decode("latin-1").replace("\r\n", "\n")


class Session:
    """Programs started in one working directory with one temporary directory."""

    def __init__(self, directory):
        self.directory = directory
        self.env = dict(os.environ, TMPDIR=directory)
        self.started = []

    def start(self, name, *args, stdout=subprocess.PIPE):
        process = subprocess.Popen(WINE + [program(name), *args], stdin=subprocess.PIPE, stdout=stdout,
                                   stderr=subprocess.PIPE, cwd=self.directory, env=self.env)
        self.started.append(process)
        return process

    def run(self, name, *args):
        """Runs to the end with standard input already at its end; exit code and output."""
        process = self.start(name, *args)
        out, _ = process.communicate(b"", timeout=TIMEOUT)
        return process.returncode, text(out)

    def kill_all(self):
        for process in self.started:
            if process.poll() is None:
                process.kill()
                process.wait()


def read_until(process, marker):
    """What the process printed up to and including marker."""
    data = b""
    deadline = time.monotonic() + TIMEOUT
    fd = process.stdout.fileno()
    while marker not in text(data):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise TimeoutError(f"no {marker!r} in {text(data)!r}")
        ready, _, _ = select.select([fd], [], [], remaining)
        if ready:
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            data += chunk
    return text(data)


def finish(process, stdin_data):
    out, _ = process.communicate(stdin_data, timeout=TIMEOUT)
    return process.returncode, text(out)


def still_waiting(process):
    time.sleep(0.3)
    return process.poll() is None


def check_command_lines(session):
    for name, description in DESCRIPTIONS.items():
        code, out = session.run(name, "-H")
        check(f"{name} -H prints the usage and the description", usage(name) + description, out)
        check(f"{name} -H exits with 1", 1, code)
        code, out = session.run(name, "-q", "-x")
        check(f"{name} -q -x reports the unknown option",
              "Sorry, unknown option.\n\n" + usage(name) + description, out)
        check(f"{name} -q -x exits with 1", 1, code)


def check_lock(session):
    holder = session.start("updater_lock_holder")
    check("the helper takes the lock", "locked\n", read_until(holder, "\n"))

    busy = session.start("talvex-updater")
    check("a second updater reports the lock and pauses", LOCK_MESSAGE + PAUSE, read_until(busy, PAUSE))
    check("the pause waits for standard input", True, still_waiting(busy))
    code, rest = finish(busy, b"\n")
    check("a character ends the pause; exit code 1", (1, ""), (code, rest))

    code, out = session.run("talvex-lite-updater")
    check("the lite edition meets the same lock; the end of input ends the pause", (1, LOCK_MESSAGE + PAUSE),
          (code, out))

    check("the helper ends when told", (0, ""), finish(holder, b"quit\n"))

    first = session.start("talvex-updater")
    out = read_until(first, PAUSE)
    check("with the helper gone the updater runs and pauses", True,
          out.endswith(PAUSE) and "Sorry" not in out and len(out) > len(PAUSE))
    # The lock is released before the pause, so another updater may run now.
    code, second = session.run("talvex-lite-updater")
    check("a second updater runs while the first waits at its pause", (1, True),
          (code, "Sorry" not in second and second.endswith(PAUSE)))
    check("the failed update run ends with exit code 1 after the pause", (1, ""), finish(first, b"\n"))


def check_console_title(session):
    """Natively the title is a terminal escape, written only to a terminal."""
    import pty
    for name, title in TITLES.items():
        master, slave = pty.openpty()
        process = session.start(name, "-h", stdout=slave)
        os.close(slave)
        data = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the terminal's last writer is gone
                break
            if not chunk:
                break
            data += chunk
        process.wait(timeout=TIMEOUT)
        os.close(master)
        expected = f"\x1b]0;{title}\x07Usage:"
        check(f"{name} sets the terminal title", expected, text(data)[:len(expected)])


def main():
    with tempfile.TemporaryDirectory(prefix="talvex-entry-") as directory:
        session = Session(directory)
        try:
            check_command_lines(session)
            check_lock(session)
            if not WINE:
                check_console_title(session)
        finally:
            session.kill_all()
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
