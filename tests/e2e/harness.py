"""Shared pieces of the end-to-end scenarios: a private network namespace with
nginx on port 80, server trees published with talvex-publish, demo
installations, and the updater editions run natively or under Wine.

Scripts run themselves inside `unshare -rmn` (user, mount and network
namespaces), where port 80 on 127.0.0.1 is theirs and read-only bind mounts
need no privileges. Every Wine program of a script shares one prefix of its
own, whose wineserver is started inside the namespace."""

import glob
import gzip
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import zlib

SOURCE_DIR = os.environ.get("TALVEX_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
BUILD_DIR = os.environ.get("TALVEX_BUILD_DIR", "")
BIN_DIR = os.environ.get("TALVEX_BIN_DIR", os.path.join(BUILD_DIR, "bin"))
PUBLISH = os.environ.get("TALVEX_PUBLISH", os.path.join(BIN_DIR, "talvex-publish"))
WINE = bool(os.environ.get("TALVEX_WINE_RUN"))
# The build's Wine runner: "RUNNER PREFIX PROGRAM ARGS..." or "RUNNER PREFIX --wineserver ARGS...".
WINE_RUNNER = os.environ.get("TALVEX_WINE_RUNNER", "")
EXE = ".exe" if WINE else ""

MANIFEST = "update_manifest.lst"
EXCLUDE = "update_exclude.lst"
# The probe file that tells whether tmp/ can be written.
TEMPORARY = "tmp/update.tmp"
# Where an edition stages its downloads ("staging-" and 16 lower-case hex
# digits), the journal of its install phase there, and the list state file.
STAGING = "tmp/staging-*"
JOURNAL = "staging_journal.lst"
LIST_STATE = "update_list_state.lst"
# The editions' transfers at once (the build's default).
TRANSFERS = 4
MANIFEST_HEADER = (
    "# This is an automatically generated file - do not modify\n"
    "# It contains a list of the files currently managed by the\n"
    "# updater.  Changing or deleting it may cause your next\n"
    "# update to download far more things than it needs.\n"
    "\n"
)
# A user id without administrator rights for the native runs (the scripts are
# root inside their namespace).
PLAIN_USER = 1000


def log(text):
    print("[e2e] " + text, flush=True)


def enter_namespace():
    """Re-runs the calling script inside fresh user, mount and network
    namespaces, unless it already runs there; brings up loopback."""
    if os.environ.get("TALVEX_E2E_INSIDE") != "1":
        env = dict(os.environ, TALVEX_E2E_INSIDE="1")
        os.execvpe("unshare", ["unshare", "-rmn", "--", sys.executable, *sys.argv], env)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


def add_host_names(names):
    """Makes each name (name -> loopback address) resolve inside this script's
    namespaces: a hosts file of the script's own, bound over /etc/hosts in its
    mount namespace. Natively and under Wine the program's name lookups read it."""
    with open("/etc/hosts") as f:
        text = f.read()
    text += "".join("%s %s\n" % (address, name) for name, address in names.items())
    hosts = tempfile.NamedTemporaryFile("w", prefix="hosts-", delete=False)
    hosts.write(text)
    hosts.close()
    bind(hosts.name, "/etc/hosts")


def editions():
    """Each edition's program and built-in update source, as configured."""
    with open(os.path.join(BUILD_DIR, "tests", "e2e", "editions.json")) as f:
        return json.load(f)


# ---------------------------------------------------------------- server side

class Nginx:
    """nginx serving docroot on 127.0.0.1:80 in the current namespace.
    extra is inserted into the server block (locations with limit_rate, ...);
    http_extra into the http block (log formats, more server blocks, whose
    ports are listed in more_ports so that the start waits for them too; a
    port on another loopback address is listed as (address, port)).
    keepalive_seconds > 0 keeps idle connections open that long, as servers
    on the internet do; 0 closes each after its response."""

    def __init__(self, workdir, docroot, extra="", http_extra="", more_ports=(), keepalive_seconds=0):
        self.dir = os.path.join(workdir, "nginx")
        os.makedirs(os.path.join(self.dir, "logs"), exist_ok=True)
        self.docroot = docroot
        conf = os.path.join(self.dir, "nginx.conf")
        temp = lambda name: os.path.join(self.dir, name)
        with open(conf, "w") as f:
            f.write(f"""
daemon off;
user root root;
master_process off;
worker_processes 1;
pid {temp('nginx.pid')};
error_log {temp('logs/error.log')} warn;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  client_body_temp_path {temp('body')};
  proxy_temp_path {temp('proxy')};
  fastcgi_temp_path {temp('fastcgi')};
  uwsgi_temp_path {temp('uwsgi')};
  scgi_temp_path {temp('scgi')};
  default_type application/octet-stream;
  sendfile on;
  keepalive_timeout {keepalive_seconds};
  {http_extra}
  server {{
    listen 127.0.0.1:80 backlog=4096;
    root {docroot};
    {extra}
  }}
}}
""")
        self.process = subprocess.Popen(["nginx", "-e", temp("logs/error.log"), "-p", self.dir, "-c", conf],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.time() + 10
        for port in (80, *more_ports):
            address, port = port if isinstance(port, tuple) else ("127.0.0.1", port)
            while True:
                try:
                    socket.create_connection((address, port), timeout=1).close()
                    break
                except OSError:
                    if self.process.poll() is not None or time.time() > deadline:
                        raise RuntimeError("nginx did not start: " + self.process.stderr.read().decode())
                    time.sleep(0.02)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Lighttpd:
    """lighttpd (Debian's) serving docroot on 127.0.0.1:port in the current
    namespace, with Debian's default refusal of names ending in '~' (403) and
    an access log of "<Host> <request line> <status>" lines at access_log.
    extra is appended to the configuration (mod_redirect is loaded for it)."""

    def __init__(self, workdir, docroot, port, extra=""):
        self.dir = os.path.join(workdir, "lighttpd")
        os.makedirs(self.dir, exist_ok=True)
        self.access_log = os.path.join(self.dir, "access.log")
        program = os.environ.get("TALVEX_LIGHTTPD") or shutil.which("lighttpd") or "/usr/sbin/lighttpd"
        if not os.path.isfile(program):
            raise RuntimeError("lighttpd is not installed (scripts/setup.sh installs it)")
        modules = os.path.join(os.path.dirname(os.path.dirname(program)), "lib", "lighttpd")
        conf = os.path.join(self.dir, "lighttpd.conf")
        with open(conf, "w") as f:
            f.write(f"""
server.document-root = "{docroot}"
server.bind = "127.0.0.1"
server.port = {port}
server.errorlog = "{os.path.join(self.dir, 'error.log')}"
server.modules = ( "mod_access", "mod_accesslog", "mod_redirect" )
accesslog.filename = "{self.access_log}"
accesslog.format = "%{{Host}}i %r %>s"
url.access-deny = ( "~", ".inc" )
mimetype.assign = ( "" => "application/octet-stream" )
{extra}
""")
        self.process = subprocess.Popen([program, "-D", "-f", conf, "-m", modules], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.time() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if self.process.poll() is not None or time.time() > deadline:
                    raise RuntimeError("lighttpd did not start: " + self.process.stderr.read().decode())
                time.sleep(0.02)

    stop = Nginx.stop


# Names whose request targets must be percent-encoded (RFC 3986: every byte
# outside the unreserved characters, sub-delimiters, ':', '@' and '/' as %XX,
# upper-case digits), each with its target under the root path, written out
# by hand. talvex-publish takes them with --allow-encoded-names.
ENCODED_NAMES = [
    ("plain.txt", "plain.txt"),
    ("a b.txt", "a%20b.txt"),
    ("a%20b.txt", "a%2520b.txt"),  # not the file "a b.txt"
    ("100%.txt", "100%25.txt"),
    ("hash#tag.txt", "hash%23tag.txt"),
    ("a%2Fb.txt", "a%252Fb.txt"),  # not "a/b.txt"
    ("semi;colon%3F.txt", "semi;colon%253F.txt"),
    ("sub-delims!$&'()+,;=.txt", "sub-delims!$&'()+,;=.txt"),
    ("at@sign.txt", "at@sign.txt"),
    ("brackets[]{}.txt", "brackets%5B%5D%7B%7D.txt"),
    ("caret^grave`tilde~.txt", "caret%5Egrave%60tilde~.txt"),
    ("dir with blank/plus+and space.txt", "dir%20with%20blank/plus+and%20space.txt"),
]


def write_encoded_names_tree(tree, list_name):
    """The files of ENCODED_NAMES (distinct bytes each) under tree, published
    with their list; returns name -> bytes."""
    files = {}
    for i, (name, _) in enumerate(ENCODED_NAMES):
        files[name] = ("%d %s\n" % (i, name)).encode() * (i + 1)
        path = os.path.join(tree, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(files[name])
    r = subprocess.run([PUBLISH, "--allow-encoded-names", tree, os.path.join(tree, list_name)],
                       capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("talvex-publish failed: " + r.stderr)
    return files


def _write_file(folder, name, data):
    """Writes data to name inside folder (anything with path(name)), making its directories."""
    p = folder.path(name)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "wb") as f:
        f.write(data)


def _read_file(folder, name):
    with open(folder.path(name), "rb") as f:
        return f.read()


def finish(failures, work, passed_line):
    """Ends a scenario script: prints the failures and keeps the work folder
    for inspection, or removes it and prints passed_line. Returns the exit code."""
    if failures:
        print("\n".join(failures))
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print(passed_line)
    return 0


class ServerTree:
    """One edition's update tree on the server: docroot + root path, holding the
    files and the list."""

    def __init__(self, docroot, edition):
        self.root = os.path.join(docroot, edition["root_path"].strip("/"))
        self.list_name = edition["list_name"]
        self.list_path = os.path.join(self.root, self.list_name)
        os.makedirs(self.root, exist_ok=True)

    def path(self, name):
        return os.path.join(self.root, name)

    write = _write_file
    read = _read_file

    def remove(self, name):
        os.remove(self.path(name))

    def files(self):
        """name -> bytes of every file in the tree but the list."""
        result = {}
        for base, _, names in os.walk(self.root):
            for n in names:
                p = os.path.join(base, n)
                rel = os.path.relpath(p, self.root).replace(os.sep, "/")
                if rel != self.list_name:
                    with open(p, "rb") as f:
                        result[rel] = f.read()
        return result

    def publish(self, zlib_wrapper=False):
        args = [PUBLISH] + (["--zlib"] if zlib_wrapper else []) + [self.root, self.list_path]
        r = subprocess.run(args, capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError("talvex-publish failed: " + r.stderr)

    def write_list(self, text, wrapper="gzip"):
        """A hand-made list: text compressed with gzip, zlib, or not at all."""
        data = text.encode("latin-1")
        if wrapper == "gzip":
            data = gzip.compress(data)
        elif wrapper == "zlib":
            data = zlib.compress(data)
        with open(self.list_path, "wb") as f:
            f.write(data)


def manifest_entries_of(data):
    """(hash, size, name) of every line of a manifest's bytes; raises on a torn line."""
    entries = []
    for raw in data.split(b"\n"):
        line = raw.decode("latin-1").lstrip(" \t")
        if not line or line.startswith("#"):
            continue
        hash_text, rest = line.split(None, 1)
        size_text, name = rest.lstrip(" \t\n").split(" ", 1) if " " in rest.strip() else (rest, "")
        if not name:
            raise ValueError("manifest line without a name: %r" % raw)
        entries.append((hash_text, int(size_text), name.lstrip(" \t")))
    return entries


def list_line(name, data):
    return "%s %10d %s\n" % (hashlib.sha256(data).hexdigest(), len(data), name)


def sample_files(count, seed=1, size_range=(0, 6000)):
    """count files in nested folders, some names with spaces, reproducible bytes."""
    import random
    rng = random.Random(seed)
    files = {}
    folders = ["", "lib/", "lib/lua scripts/", "sounds/", "sounds/ambient loops/", "docs/", "docs/a/b/c/"]
    for i in range(count):
        folder = folders[i % len(folders)]
        name = "%sfile %03d.dat" % (folder, i) if i % 3 == 0 else "%sfile_%03d.bin" % (folder, i)
        size = rng.randint(*size_range)
        files[name] = rng.randbytes(size)
    return files


class PublishedVersions:
    """Every version the server ever published of each name, by SHA-256,
    oldest first: what a killed run may leave is judged against them."""

    def __init__(self):
        self.hashes = {}

    def add(self, name, data):
        self.hashes.setdefault(name, []).append(hashlib.sha256(data).hexdigest())

    def _place(self, name, hash_text, last):
        places = [i for i, known in enumerate(self.hashes.get(name, ())) if known == hash_text]
        return (places[-1] if last else places[0]) if places else None

    def problems(self, installation):
        """What is wrong with an installation that a kill left: a manifest
        that does not load, a file holding bytes never published, or a
        manifest that records a newer version than the file holds (saved
        ahead of the move). An older recorded version is fine: the next run
        fetches again."""
        try:
            entries = installation.manifest_entries()
        except Exception as e:  # a manifest that does not load
            return ["the manifest does not load: %s" % e]
        recorded = {name: hash_text for hash_text, _, name in entries}
        for name in self.hashes:
            if not installation.exists(name):
                continue
            with open(installation.path(name), "rb") as f:
                held = self._place(name, hashlib.sha256(f.read()).hexdigest(), last=True)
            if held is None:
                return ["%r holds bytes never published" % name]
            if name in recorded:
                listed = self._place(name, recorded[name], last=False)
                if listed is None or held < listed:
                    return ["the manifest records a version of %r that is not there" % name]
        return []


# ---------------------------------------------------------------- client side

class Installation:
    """A demo installation directory shipped with an empty manifest."""

    def __init__(self, workdir, name="install", manifest=True):
        self.dir = os.path.join(workdir, name)
        os.makedirs(self.dir, exist_ok=True)
        if manifest:
            self.write(MANIFEST, MANIFEST_HEADER.encode())

    def path(self, name):
        return os.path.join(self.dir, name)

    write = _write_file
    read = _read_file

    def exists(self, name):
        return os.path.exists(self.path(name))

    def manifest_entries(self):
        """(hash, size, name) of every manifest line; raises on a torn line."""
        with open(self.path(MANIFEST), "rb") as f:
            return manifest_entries_of(f.read())

    def matches(self, files):
        """Names whose installed bytes differ from files[name]."""
        wrong = []
        for name, data in files.items():
            p = self.path(name)
            if not os.path.isfile(p):
                wrong.append(name + " (missing)")
                continue
            with open(p, "rb") as f:
                if f.read() != data:
                    wrong.append(name)
        return wrong

    def staging_folders(self):
        return sorted(glob.glob(self.path(STAGING)))

    def journals(self):
        return [p for p in (os.path.join(f, JOURNAL) for f in self.staging_folders()) if os.path.isfile(p)]

    def staged_files(self):
        """(path, size) of every file in the staging folders."""
        found = []
        for folder in self.staging_folders():
            for base, _, names in os.walk(folder):
                for n in names:
                    p = os.path.join(base, n)
                    try:
                        found.append((p, os.path.getsize(p)))
                    except OSError:  # gone meanwhile
                        pass
        return found

    def leftovers(self):
        """What a run that installed everything must not leave behind: any
        file in a staging folder, and transfer files of the engine before
        staging (a staging folder of another name would show here too)."""
        left = [os.path.relpath(p, self.dir) for p, _ in self.staged_files()]
        tmp = self.path("tmp")
        if os.path.isdir(tmp):
            for n in os.listdir(tmp):
                misnamed = n.startswith("staging") and not re.fullmatch("staging-[0-9a-f]{16}", n)
                if n.startswith("update.tmp.") or misnamed:
                    left.append("tmp/" + n)
        return left

    def installed_state(self):
        """name -> bytes of every file outside tmp/ but the list state file:
        what a run may change only in its install phase."""
        found = {}
        for base, folders, names in os.walk(self.dir):
            if base == self.dir and "tmp" in folders:
                folders.remove("tmp")
            for n in names:
                p = os.path.join(base, n)
                name = os.path.relpath(p, self.dir).replace(os.sep, "/")
                if name != LIST_STATE:
                    with open(p, "rb") as f:
                        found[name] = f.read()
        return found


class Result:
    def __init__(self, code, output):
        self.code = code
        self.output = output

    def __repr__(self):
        return "exit %s, output:\n%s" % (self.code, self.output)


class Updater:
    """Runs one edition's program in an installation, natively (as a plain user
    in a nested user namespace, so it holds no administrator rights) or as the
    .exe under Wine. Stand-ins for pkexec, sudo and xdg-open come first on PATH
    and record their arguments in record_dir."""

    def __init__(self, workdir, program, wine_prefix=None, as_root=False):
        self.program = os.path.join(BIN_DIR, program + EXE)
        self.wine_prefix = wine_prefix
        self.as_root = as_root
        self.extra_env = {}
        self.record_dir = os.path.join(workdir, "records")
        self.stub_dir = os.path.join(workdir, "stubs")
        # The native single-instance lock is a file in the temporary directory:
        # one of the script's own keeps parallel scripts apart. (Under Wine the
        # lock lives in the prefix's server, which is the script's own.)
        self.temporary_dir = os.path.join(workdir, "tmpdir")
        os.makedirs(self.temporary_dir, exist_ok=True)
        os.makedirs(self.record_dir, exist_ok=True)
        os.makedirs(self.stub_dir, exist_ok=True)
        for stub in ("pkexec", "sudo", "xdg-open"):
            p = os.path.join(self.stub_dir, stub)
            with open(p, "w") as f:
                f.write('#!/bin/sh\n{ printf "%%s\\n" "$PWD"; for a in "$@"; do printf "%%s\\n" "$a"; done; } '
                        '> "%s/%s.$$"\n' % (self.record_dir, stub))
            os.chmod(p, 0o755)

    def command(self, args):
        if WINE:
            return [WINE_RUNNER, self.wine_prefix, self.program, *args]
        prefix = [] if self.as_root else ["unshare", "--map-user=%d" % PLAIN_USER, "--map-group=%d" % PLAIN_USER, "--"]
        return prefix + [self.program, *args]

    def environment(self):
        env = dict(os.environ)
        env["PATH"] = self.stub_dir + os.pathsep + env.get("PATH", "")
        env["TALVEX_E2E_RECORD_DIR"] = self.record_dir
        if not WINE:  # Wine finds its server through TMPDIR; its lock is per prefix anyway
            env["TMPDIR"] = self.temporary_dir
        env.update(self.extra_env)
        return env

    def start(self, installation, *args, stdin_text="\n"):
        p = subprocess.Popen(self.command(list(args)), cwd=installation.dir, env=self.environment(),
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             start_new_session=True)
        p.stdin.write(stdin_text.encode())
        p.stdin.close()
        p.stdin = None
        return p

    def run(self, installation, *args, timeout=120, stdin_text="\n"):
        p = self.start(installation, *args, stdin_text=stdin_text)
        try:
            out, _ = p.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            # What every process of the run (under Wine: of the prefix) waits
            # for, before the kill ends it: a hang must say where it was.
            state = self.describe_processes(p)
            if WINE and wine_start_up_unfinished(p.pid, self.program):
                state = ("Wine's start-up never loaded the program: the process still waits for the prefix's "
                         "boot event (\"wineboot --init\" of a killed start-up left it unset)\n" + state)
            kill_group(p)
            out, _ = p.communicate()
            raise RuntimeError("updater timed out; output:\n" + out.decode("latin-1") + "\n" + state)
        return Result(p.returncode, out.decode("latin-1").replace("\r\n", "\n"))

    def describe_processes(self, p):
        """The processes of the run (natively the program; under Wine every
        process of the prefix), each thread's kernel wait and system call, and
        the program's open files and TCP connections."""
        pids = prefix_processes(self.wine_prefix) if WINE else [str(p.pid)]
        lines = ["processes:"]
        tcp_states = {}
        try:
            with open("/proc/%d/net/tcp" % p.pid) as f:
                for row in f.read().splitlines()[1:]:
                    fields = row.split()
                    tcp_states[fields[9]] = "%s->%s state %s" % (fields[1], fields[2], fields[3])
        except OSError:
            pass
        for pid in pids:
            try:
                args = open("/proc/%s/cmdline" % pid, "rb").read().replace(b"\0", b" ").decode("latin-1")
                lines.append("  %s %s" % (pid, args))
                for tid in sorted(os.listdir("/proc/%s/task" % pid)):
                    base = "/proc/%s/task/%s/" % (pid, tid)
                    wchan = open(base + "wchan").read()
                    call = open(base + "syscall").read().split()[0]
                    lines.append("    thread %s waits in %s, system call %s" % (tid, wchan or "-", call))
                if pid == str(p.pid):
                    for fd in sorted(os.listdir("/proc/%s/fd" % pid), key=int):
                        target = os.readlink("/proc/%s/fd/%s" % (pid, fd))
                        if target.startswith("socket:["):
                            target += " " + tcp_states.get(target[8:-1], "")
                        lines.append("    fd %s -> %s" % (fd, target))
            except OSError:
                continue
        return "\n".join(lines)

    def records(self, stub):
        """Argument lists (first item: the working directory) of every start of
        a stand-in, oldest first; each record is removed once read."""
        found = []
        for n in sorted(os.listdir(self.record_dir), key=lambda n: os.path.getmtime(os.path.join(self.record_dir, n))):
            if n.split(".")[0] == stub:
                p = os.path.join(self.record_dir, n)
                with open(p) as f:
                    found.append(f.read().split("\n")[:-1])
                os.remove(p)
        return found


def source_updater(workdir, prefix, server, root_path, list_name):
    """The full edition with the update source given here (e2e-source-updater):
    a server text such as "127.0.0.1:8080", a root path and a list name."""
    updater = Updater(workdir, "e2e-source-updater", prefix.path if prefix else None)
    updater.extra_env = {"TALVEX_E2E_UPDATE_SERVER": server, "TALVEX_E2E_UPDATE_ROOT_PATH": root_path,
                         "TALVEX_E2E_UPDATE_LIST": list_name}
    return updater


def prefix_processes(prefix):
    """The process ids of every running process of the Wine prefix."""
    wanted = ("WINEPREFIX=" + prefix).encode()
    pids = []
    for pid in os.listdir("/proc"):
        try:
            if pid.isdigit() and wanted in open("/proc/%s/environ" % pid, "rb").read().split(b"\0"):
                pids.append(pid)
        except OSError:
            pass
    return pids


def wait_for_programs(prefix, program, timeout=120):
    """Waits until no process of the Wine prefix runs program (its file
    name). A program that Wine's shell starts may run on after the program
    that asked for it has ended, and a run ends with its own program."""
    deadline = time.monotonic() + timeout
    while True:
        running = []
        for pid in prefix_processes(prefix):
            try:
                command = open("/proc/%s/cmdline" % pid, "rb").read().decode("latin-1")
            except OSError:
                continue
            if program.lower() in command.lower():
                running.append("%s %s" % (pid, command.replace("\0", " ")))
        if not running:
            return
        if time.monotonic() > deadline:
            raise RuntimeError("%s still runs in the prefix after %d s: %s" % (program, timeout, "; ".join(running)))
        time.sleep(0.05)


def kill_group(p):
    try:
        os.killpg(p.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def wine_start_up_unfinished(pid, program):
    """True when Wine's start-up of process pid has not yet loaded program:
    until then, the only wait of a program started from a shell is the one
    for the prefix's boot event."""
    try:
        with open("/proc/%d/maps" % pid) as f:
            return os.path.basename(program) not in f.read()
    except OSError:
        return False


class WinePrefix:
    """A Wine prefix for one script, its wineserver started inside the
    script's namespace (a server left from elsewhere is stopped first)."""

    def __init__(self, name):
        self.path = os.path.join(BUILD_DIR, "e2e-wine", name)
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        self.env = dict(os.environ, WINEPREFIX=self.path, WINEDEBUG="-all")
        self.wineserver("-k")
        self.wineserver("-w")
        boot = lambda: subprocess.run(
            [WINE_RUNNER, self.path, "cmd.exe", "/c", "exit"], env=self.env,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        if not os.path.isfile(os.path.join(self.path, ".talvex-ready")):
            boot()  # creates the prefix (wine-run waits for its server to end)
        # A server that stays between programs, with Wine's own services
        # started once, without our pipes: a program's output then ends with
        # the program, and each start is quick.
        subprocess.Popen([WINE_RUNNER, self.path, "--wineserver", "-p"], env=self.env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True).wait()
        boot()
        # Wine ends those services once no program of the prefix runs; the
        # next program would start them again through "wineboot --init", and a
        # kill during that start-up leaves the prefix's boot event unset, so
        # that every later program waits out Wine's boot timeout before it
        # starts. A program that runs as long as the prefix keeps them.
        # (wine_start_kill_repro.py turns it off to show what it prevents.)
        self.keeper = None
        if os.environ.get("TALVEX_E2E_NO_PREFIX_KEEPER") != "1":
            self.keeper = subprocess.Popen(
                [WINE_RUNNER, self.path, os.path.join(BIN_DIR, "e2e-prefix-keeper.exe")],
                env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                start_new_session=True)

    def run(self, *args):
        return subprocess.run([WINE_RUNNER, self.path, *args], capture_output=True, text=True, env=self.env)

    def wineserver(self, *args):
        subprocess.run([WINE_RUNNER, self.path, "--wineserver", *args], env=self.env, stderr=subprocess.DEVNULL)

    def stop(self):
        self.wineserver("-k")
        self.wineserver("-w")
        if self.keeper:
            self.keeper.wait()


def read_only(path):
    """Makes path read-only for everybody, root included, by binding it onto
    itself read-only (in this script's mount namespace)."""
    subprocess.run(["mount", "--bind", path, path], check=True)
    subprocess.run(["mount", "-o", "remount,bind,ro", path, path], check=True)


def bind(source, target):
    subprocess.run(["mount", "--bind", source, target], check=True)


def unmount(path):
    # Lazily: Wine's server may still hold a handle below path for a moment.
    subprocess.run(["umount", "--lazy", path], check=True)


def workdir(name):
    base = os.path.join(BUILD_DIR, "e2e-work") if BUILD_DIR else None
    if base:
        os.makedirs(base, exist_ok=True)
    return tempfile.mkdtemp(prefix=name + "-", dir=base)
