"""A relay between the updater and nginx that plays a bad line or a busy
server on cue: for each request a rule chooses what happens, and the relay
logs what the client asked and how much of the answer it passed on.

The relay listens on a loopback port of its own and opens one connection to
the upstream server for each client connection, so that a client that keeps
its connection keeps nginx's too. Requests are GETs without bodies (the
updater sends "Content-Length: 0"); responses are framed by Content-Length,
as nginx frames files and error pages. The bytes pass unchanged unless a rule
says otherwise.

A rule (None passes everything on) is called as rule(target, headers,
attempt), where headers maps the request's header names in lower case to
their values and attempt counts the earlier requests for the same target
(from 0); it returns one of the actions below, or None to pass the request
on:

    Pass(headers=None)         pass on; headers (name -> value, None to drop)
                               replaces those request header lines first
    Cut(after)                 pass on the response head and the first
                               `after` bytes of its body, then close (FIN)
    Hold(after, release)       the same, then wait until the event `release`
                               is set (or the client leaves) and pass the rest
    Answer(status, headers, body)   answer without asking upstream (and
                               close after it with "Connection: close")
    Reset()                    end the connection with a reset at once (on a
                               kept connection a client may well resend at
                               once: it cannot tell this from a server that
                               closed the idle connection)

Each request is logged as a Request record (log, in arrival order). A relay
made with listening=False refuses connections until listen() is called."""

import socket
import struct
import threading
import time


class Pass:
    def __init__(self, headers=None):
        self.headers = headers or {}


class Cut:
    def __init__(self, after):
        self.after = after


class Hold:
    def __init__(self, after, release):
        self.after = after
        self.release = release


class Answer:
    def __init__(self, status, headers=(), body=b""):
        self.status = status
        self.headers = list(headers)
        self.body = body


class Reset:
    pass


class Request:
    """One request as the relay saw it, and what became of it."""

    def __init__(self, target, headers, attempt, arrived):
        self.target = target
        self.headers = headers
        self.attempt = attempt
        self.arrived = arrived  # time.monotonic() when its head was whole
        self.action = "pass"
        self.status = None  # the status code the client got, if any
        self.announced = None  # the Content-Length of that answer
        self.response_headers = {}  # of that answer, names in lower case
        self.body_bytes = 0  # body bytes passed to the client
        self.complete = False  # the whole answer reached the client

    def __repr__(self):
        return "<%s %s attempt %d: %s, status %s, %d body bytes%s>" % (
            self.target, {k: v for k, v in self.headers.items() if k in ("range", "if-range")}, self.attempt,
            self.action, self.status, self.body_bytes, ", whole" if self.complete else "")


HEAD_LIMIT = 64 * 1024


def _read_head(sock, pending):
    """(head bytes, the bytes after it) from sock, or (None, b"") when the
    peer closed first."""
    data = pending
    while b"\r\n\r\n" not in data:
        if len(data) > HEAD_LIMIT:
            raise ValueError("head too long")
        piece = sock.recv(65536)
        if not piece:
            return None, b""
        data += piece
    end = data.index(b"\r\n\r\n") + 4
    return data[:end], data[end:]


def _parse_head(head):
    """(first line, [(name, value)]) of a head."""
    lines = head.decode("latin-1").split("\r\n")
    fields = []
    for line in lines[1:]:
        if line:
            name, value = line.split(":", 1)
            fields.append((name, value.strip()))
    return lines[0], fields


def _build_head(first, fields):
    return ("\r\n".join([first] + ["%s: %s" % f for f in fields]) + "\r\n\r\n").encode("latin-1")


def _close_lingering(sock):
    """Closes as a server should (RFC 9112, 9.6): its side first, then what
    the client still sends (a request it sent ahead) is read until the client
    closes too, so that the close is a FIN. Closing with unread bytes would
    reset the connection, and a reset may throw away the end of what the
    client was still to read."""
    try:
        sock.shutdown(socket.SHUT_WR)
        sock.settimeout(5)
        while sock.recv(65536):
            pass
    except OSError:
        pass
    try:
        sock.close()
    except OSError:
        pass


def _reset(sock):
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        sock.close()
    except OSError:
        pass


class FaultRelay:
    def __init__(self, rule=None, upstream=("127.0.0.1", 80), listening=True):
        """listening=False holds the port without listening on it, so that
        connections are refused until listen() is called."""
        self.rule = rule
        self.upstream = upstream
        self.log = []
        self._attempts = {}
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        self.address = "127.0.0.1:%d" % self.port
        self._stopping = False
        self._clients = set()
        self._thread = None
        if listening:
            self.listen()

    def listen(self):
        self._listener.listen(128)
        self._thread = threading.Thread(target=self._accept_loop, daemon=True)
        self._thread.start()

    # ------------------------------------------------------------ for tests

    def requests(self, predicate=lambda r: True):
        with self._lock:
            return [r for r in self.log if predicate(r)]

    def wait_until(self, condition, seconds):
        """Waits until condition(log) holds (checked whenever a request
        arrives or ends); True if it did within seconds."""
        deadline = time.monotonic() + seconds
        with self._changed:
            while not condition(self.log):
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._changed.wait(min(left, 0.2))
            return True

    def forget(self):
        """Starts a new log and new attempt counts (for the next run)."""
        with self._lock:
            self.log = []
            self._attempts = {}

    def stop(self):
        self._stopping = True
        if self._thread:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            except OSError:
                pass
            self._thread.join(timeout=5)
        self._listener.close()
        with self._lock:
            clients = list(self._clients)
        for sock in clients:
            _reset(sock)

    # ------------------------------------------------------------ the relay

    def _accept_loop(self):
        while not self._stopping:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            if self._stopping:
                client.close()
                return
            with self._lock:
                self._clients.add(client)
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _note(self):
        with self._changed:
            self._changed.notify_all()

    def _serve(self, client):
        upstream = None
        pending = b""
        reset = False
        try:
            client.settimeout(120)
            while True:
                head, pending = _read_head(client, pending)
                if head is None:
                    return
                first, fields = _parse_head(head)
                target = first.split(" ")[1]
                headers = {name.lower(): value for name, value in fields}
                with self._lock:
                    attempt = self._attempts.get(target, 0)
                    self._attempts[target] = attempt + 1
                    record = Request(target, headers, attempt, time.monotonic())
                    self.log.append(record)
                    self._changed.notify_all()
                rule = self.rule
                action = (rule(target, headers, attempt) if rule else None) or Pass()
                if isinstance(action, Reset):
                    record.action = "reset"
                    reset = True
                    self._note()
                    return
                if isinstance(action, Answer):
                    record.action = "answer"
                    body = action.body
                    extra = [("Content-Length", str(len(body)))]
                    client.sendall(_build_head("HTTP/1.1 " + action.status, action.headers + extra) + body)
                    record.status = int(action.status.split()[0])
                    record.response_headers = {n.lower(): v for n, v in action.headers + extra}
                    record.announced = len(body)
                    record.body_bytes = len(body)
                    record.complete = True
                    self._note()
                    if any(n.lower() == "connection" and v.lower() == "close" for n, v in action.headers):
                        return
                    continue
                if isinstance(action, Pass) and action.headers:
                    replaced = {k.lower(): v for k, v in action.headers.items()}
                    fields = [(n, v) for n, v in fields if n.lower() not in replaced]
                    fields += [(n, v) for n, v in action.headers.items() if v is not None]
                    record.action = "pass with %s" % action.headers
                    head = _build_head(first, fields)
                if upstream is not None:
                    upstream.sendall(head)
                    answer = _read_head(upstream, b"")
                if upstream is None or answer[0] is None:
                    # A kept upstream connection that nginx closed meanwhile
                    # is no fault of the line: ask again on a new one.
                    if upstream is not None:
                        upstream.close()
                    upstream = socket.create_connection(self.upstream, timeout=120)
                    upstream.sendall(head)
                    answer = _read_head(upstream, b"")
                kept = self._relay_response(answer, upstream, client, record, action)
                self._note()
                if not kept:
                    return
        except (OSError, ValueError):
            return
        finally:
            self._note()
            if upstream is not None:
                upstream.close()
            with self._lock:
                self._clients.discard(client)
            if reset:
                try:
                    client.close()
                except OSError:
                    pass
            else:
                _close_lingering(client)

    def _relay_response(self, answer, upstream, client, record, action):
        """Passes one response (its head and the body bytes read with it)
        on as the action says; False when the connection is to end."""
        head, body = answer
        if head is None:
            return False
        status_line, fields = _parse_head(head)
        record.status = int(status_line.split()[1])
        record.response_headers = {n.lower(): v for n, v in fields}
        lengths = [v for n, v in fields if n.lower() == "content-length"]
        if any(n.lower() == "transfer-encoding" for n, _ in fields) or not lengths:
            raise ValueError("the relay passes on bodies framed by Content-Length only")
        length = int(lengths[0])
        record.announced = length
        limit = action.after if isinstance(action, (Cut, Hold)) else length
        if isinstance(action, Cut):
            record.action = "cut after %d" % action.after
        elif isinstance(action, Hold):
            record.action = "hold after %d" % action.after
        client.sendall(head)
        sent = 0
        while sent < length:
            if sent >= limit:
                if isinstance(action, Cut):
                    client.shutdown(socket.SHUT_WR)
                    return False
                if isinstance(action, Hold):
                    self._note()
                    if not self._wait_for_release(client, action.release):
                        return False
                    limit = length
            if not body:
                body = upstream.recv(65536)
                if not body:
                    return False
            take = min(len(body), limit - sent, length - sent)
            piece, body = body[:take], body[take:]
            client.sendall(piece)
            sent += len(piece)
            with self._lock:
                record.body_bytes = sent
        if isinstance(action, Cut) and sent >= limit:
            client.shutdown(socket.SHUT_WR)
            return False
        record.complete = True
        return not any(n.lower() == "connection" and v.lower() == "close" for n, v in fields)

    @staticmethod
    def _wait_for_release(client, release):
        """Waits for the event; False when the client left meanwhile."""
        while not release.wait(0.05):
            try:
                client.setblocking(False)
                try:
                    if client.recv(1, socket.MSG_PEEK) == b"":
                        return False
                except BlockingIOError:
                    pass
            finally:
                client.setblocking(True)
                client.settimeout(120)
        return True
