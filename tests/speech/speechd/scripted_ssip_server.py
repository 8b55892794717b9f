#!/usr/bin/env python3
"""A scripted Speech Dispatcher on a Unix socket, for tests of its clients.

It speaks enough of SSIP, the service's text protocol, for libspeechd: every
command line is answered with a success code, SPEAK receives a block of text
ending in a line with a single dot, and the text is taken back out of the
dot-escaping. Everything a client sends is recorded, one entry per command
or text block, tagged with the connection's number ("c1 SET SELF PRIORITY
TEXT", "c1 TEXT hello", "c1 closed" when the client closes).

Faults are scripted as rules (start of a command, fault, how many times; -1
for always), matched without regard to case:
    drop        close the connection instead of answering
    silent      read on, but never answer this command
    deaf        stop reading, answer the command, then close: the client's
                next write finds a connection that can no longer be written
    hang_up     answer, then close the connection; once it is closed, the
                file <socket path>.hung-up exists, for a client that must
                wait for it
    babble      answer with a line that is not SSIP
    gone        answer, stop listening and close the connection: the service
                has gone away (and <socket path>.hung-up exists afterwards)
    pass        answer as usual (lets a later rule match only later commands)
    hold_end    (on SPEAK) queue the message and, once the file
                <socket path>.end-<message id> exists, notify its end

Message ids count from 1 across all connections. A client that asked for end
notifications ("SET SELF NOTIFICATION end on") gets one for every message
as soon as it is queued, unless a hold_end rule holds it back.
"""
import os
import socket
import threading


class ScriptedSsipServer:
    def __init__(self, path, rules=(), closed_marker=None):
        self.path = path
        # A file created when a client that sent commands closes its connection.
        self._closed_marker = closed_marker
        self.records = []
        self._rules = [list(rule) for rule in rules]  # [command start, fault, times left]
        self._lock = threading.Lock()
        self._connections = 0
        self._messages = 0
        self._threads = []
        self._open_sockets = set()
        for stale in (path, path + ".hung-up"):
            if os.path.exists(stale):
                os.unlink(stale)
        self._listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._listener.bind(path)
        self._listener.listen(16)
        self._accepting = threading.Thread(target=self._accept, daemon=True)
        self._accepting.start()

    @property
    def connections(self):
        with self._lock:
            return self._connections

    def close(self, wait=10.0):
        """Stops listening, waits for the clients to close, then closes the rest."""
        self._stop_listening()
        for thread in list(self._threads):
            thread.join(wait)
        with self._lock:
            for conn in list(self._open_sockets):
                conn.close()

    def _stop_listening(self):
        with self._lock:
            if self._listener is None:
                return
            # Shut down first: it wakes the thread waiting in accept.
            try:
                self._listener.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self._listener.close()
            self._listener = None
            os.unlink(self.path)

    def _record(self, number, text):
        with self._lock:
            self.records.append(f"c{number} {text}")

    def _fault(self, command):
        with self._lock:
            for rule in self._rules:
                if command.upper().startswith(rule[0].upper()) and rule[2] != 0:
                    rule[2] -= 1
                    return rule[1]
        return None

    def _accept(self):
        while True:
            listener = self._listener
            if listener is None:
                return
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            with self._lock:
                self._connections += 1
                number = self._connections
                self._open_sockets.add(conn)
            thread = threading.Thread(target=self._serve, args=(conn, number), daemon=True)
            self._threads.append(thread)
            thread.start()

    def _serve(self, conn, number):
        reader = conn.makefile("rb")
        hung_up = False
        try:
            hung_up = self._converse(conn, reader, number)
        except OSError:
            self._record(number, "broken")
        finally:
            reader.close()
            conn.close()
            with self._lock:
                self._open_sockets.discard(conn)
        if hung_up:
            open(self.path + ".hung-up", "w").close()

    def _notify_end(self, conn, send_lock, number, message):
        with send_lock:
            conn.sendall(f"702-{message}\r\n702-{number}\r\n702 END\r\n".encode())

    def _end_when_released(self, conn, send_lock, number, message):
        marker = f"{self.path}.end-{message}"
        for _ in range(600):
            if os.path.exists(marker):
                try:
                    self._notify_end(conn, send_lock, number, message)
                except OSError:
                    pass
                return
            threading.Event().wait(0.05)

    def _converse(self, conn, reader, number):
        commands = 0
        ends_wanted = False
        send_lock = threading.Lock()
        real_sendall = conn.sendall

        def sendall(data):
            with send_lock:
                real_sendall(data)
        conn = _LockedSend(conn, sendall)
        while True:
            try:
                line = reader.readline()
            except ConnectionResetError:
                # A client that closed while a notification was on its way.
                line = b""
            if not line:
                self._record(number, "closed")
                if self._closed_marker and commands:
                    open(self._closed_marker, "w").close()
                return
            commands += 1
            command = line.rstrip(b"\r\n").decode("utf-8", "backslashreplace")
            self._record(number, command)
            fault = self._fault(command)
            if fault == "drop":
                self._record(number, "dropped by the server")
                return
            if fault == "silent":
                continue
            if fault == "babble":
                conn.sendall(b"hello there\r\n")
                continue
            if fault == "deaf":
                conn.shutdown(socket.SHUT_RD)
            word = command.split(" ")[0].upper()
            if word == "SPEAK":
                conn.sendall(b"230 OK RECEIVING DATA\r\n")
                if fault == "deaf":
                    self._record(number, "dropped by the server")
                    return
                self._record(number, "TEXT " + self._read_text(reader))
                with self._lock:
                    self._messages += 1
                    message = self._messages
                conn.sendall(f"225-{message}\r\n225 OK MESSAGE QUEUED\r\n".encode())
                if fault == "hold_end":
                    threading.Thread(target=self._end_when_released, args=(conn.raw, send_lock, number, message),
                                     daemon=True).start()
                elif ends_wanted:
                    # The client may close before its notification arrives.
                    try:
                        self._notify_end(conn.raw, send_lock, number, message)
                    except OSError:
                        pass
            elif word == "QUIT":
                conn.sendall(b"231 HAPPY HACKING\r\n")
                return
            elif command.upper() == "SET SELF NOTIFICATION END ON":
                ends_wanted = True
                conn.sendall(b"200 OK\r\n")
            elif word == "CANCEL":
                conn.sendall(b"213 OK CANCELED\r\n")
            else:
                conn.sendall(b"200 OK\r\n")
            if fault in ("hang_up", "deaf", "gone"):
                self._record(number, "dropped by the server")
                if fault == "gone":
                    self._stop_listening()
                return fault in ("hang_up", "gone")

    @staticmethod
    def _read_text(reader):
        """Reads a text block up to its lone dot and undoes the dot-escaping.
        Returns it with CR, LF and bytes outside printable ASCII written as \\xHH."""
        lines = []
        while True:
            line = reader.readline()
            if not line:
                raise OSError("connection closed inside a text block")
            if line == b".\r\n":
                break
            if line.startswith(b".."):
                line = line[1:]
            lines.append(line)
        text = b"".join(lines)
        if text.endswith(b"\r\n"):
            text = text[:-2]  # the line end before the dot belongs to the protocol
        return "".join(chr(b) if 0x20 <= b < 0x7F and b != 0x5C else f"\\x{b:02x}" for b in text)


class _LockedSend:
    """A connection whose sendall holds the connection's send lock, so that a
    notification sent from another thread never splits a reply."""

    def __init__(self, raw, sendall):
        self.raw = raw
        self.sendall = sendall

    def shutdown(self, how):
        self.raw.shutdown(how)
