#!/usr/bin/env python3
"""A scripted HTTP server for tests: it plays exact bytes, with delays, orderly
closes and resets, so that clients can be tested against servers that
misbehave in precise ways.

Each connection reads one request head, picks the script whose path prefix
matches the request target, and plays its steps:

    ("send", bytes)   write the bytes
    ("sleep", secs)   pause
    ("close",)        orderly close (FIN)
    ("reset",)        abortive close (RST)
    ("hold",)         keep the connection open, sending nothing, until the
                      client closes it (or 60 seconds pass)
    ("echo",)         send the request head back as a 200 response body
    ("next",)         read the next request head on the same connection (a
                      client that keeps its connection); the script ends when
                      the client closes instead
    ("tag",)          answer 200 with a body naming the connection, the
                      request's number on it and its target:
                      "<connection> <number> <target>"
    ("log",)          answer 200 with one line per request so far:
                      "<connection> <target>", and "<connection> (closed)" for
                      each orderly close a script made

A script that ends without close or reset closes in order. Requests that match
no script get a 404. Every request head is kept in `requests`; connections are
numbered from 1 in the order they were accepted.

Run as a program it serves the built-in scripts and prints its port.
"""
import socket
import struct
import sys
import threading
import time


def response(status, body, headers=()):
    head = [f"HTTP/1.1 {status}"] + list(headers)
    return ("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + body


class ScriptedHttpServer:
    def __init__(self, scripts, host="127.0.0.1"):
        self.scripts = scripts
        self.requests = []
        self.request_log = []  # (connection number, target)
        self._connections = 0
        self._lock = threading.Lock()
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind((host, 0))
        self._listener.listen(64)
        self.port = self._listener.getsockname()[1]
        self._stopping = False
        self._thread = threading.Thread(target=self._accept_loop, daemon=True)
        self._thread.start()

    def stop(self):
        self._stopping = True
        try:
            # Wake the accept call.
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
        except OSError:
            pass
        self._thread.join(timeout=5)
        self._listener.close()

    def _accept_loop(self):
        while not self._stopping:
            try:
                connection, _ = self._listener.accept()
            except OSError:
                return
            if self._stopping:
                connection.close()
                return
            with self._lock:
                self._connections += 1
                number = self._connections
            threading.Thread(target=self._serve, args=(connection, number), daemon=True).start()

    def _read_head(self, connection, state):
        """The next request head; bytes after it stay in state["pending"]."""
        connection.settimeout(10)
        data = state["pending"]
        while b"\r\n\r\n" not in data:
            try:
                piece = connection.recv(4096)
            except OSError:
                return None
            if not piece:
                return None
            data += piece
        end = data.index(b"\r\n\r\n") + 4
        state["pending"] = data[end:]
        head = data[:end]
        state["count"] += 1
        state["target"] = head.split(b"\r\n", 1)[0].split(b" ")[1].decode("latin-1")
        with self._lock:
            self.requests.append(head)
            self.request_log.append((state["number"], state["target"]))
        return head

    def _serve(self, connection, number):
        state = {"pending": b"", "count": 0, "number": number, "target": ""}
        try:
            head = self._read_head(connection, state)
            if head is None:
                return
            target = state["target"]
            steps = None
            for prefix in sorted(self.scripts, key=len, reverse=True):
                if target.startswith(prefix):
                    steps = self.scripts[prefix]
                    break
            if steps is None:
                steps = [("send", response("404 Not Found", b"no script\n", ["Content-Length: 10"]))]
            self._play(connection, head, steps, state)
        finally:
            try:
                connection.close()
            except OSError:
                pass

    def _play(self, connection, head, steps, state):
        for step in steps:
            kind = step[0]
            if kind == "send":
                try:
                    connection.sendall(step[1])
                except OSError:
                    return
            elif kind == "sleep":
                time.sleep(step[1])
            elif kind == "echo":
                connection.sendall(response("200 OK", head, [f"Content-Length: {len(head)}"]))
            elif kind == "next":
                head = self._read_head(connection, state)
                if head is None:
                    return
            elif kind == "tag":
                body = f"{state['number']} {state['count']} {state['target']}".encode("latin-1")
                connection.sendall(response("200 OK", body, [f"Content-Length: {len(body)}"]))
            elif kind == "log":
                with self._lock:
                    body = "".join(f"{n} {t}\n" for n, t in self.request_log).encode("latin-1")
                connection.sendall(response("200 OK", body, [f"Content-Length: {len(body)}"]))
            elif kind == "close":
                connection.shutdown(socket.SHUT_WR)
                # Logged once the close is on its way, so that a client can wait for it.
                with self._lock:
                    self.request_log.append((state["number"], "(closed)"))
                return
            elif kind == "reset":
                connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                return
            elif kind == "hold":
                connection.settimeout(60)
                try:
                    while connection.recv(4096):
                        pass
                except OSError:
                    pass
                return
            else:
                raise ValueError(f"unknown step {kind}")


def reserve_closed_port():
    """A socket bound to a loopback port without listening: connects to that
    port are refused for as long as the socket lives, and no one else takes
    the port meanwhile."""
    holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    holder.bind(("127.0.0.1", 0))
    return holder, holder.getsockname()[1]


if __name__ == "__main__":
    server = ScriptedHttpServer({"/echo": [("echo",)]})
    print(server.port, flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        server.stop()
        sys.exit(0)
