"""What the scripted server plays for the downloader tests, by request path."""
from scripted_http_server import response

TEN = b"0123456789"


def _chunked(*pieces):
    return response("200 OK", b"".join(pieces), ["Transfer-Encoding: chunked"])


SCRIPTS = {
    "/echo": [("echo",)],
    "/exact-10": [("send", response("200 OK", TEN, ["Content-Length: 10"]))],
    "/pieces": [("send", response("200 OK", TEN, ["Content-Length: 30"])), ("sleep", 0.15), ("send", TEN),
                ("sleep", 0.15), ("send", TEN)],
    "/slow-but-steady": [("send", response("200 OK", b"", ["Content-Length: 40"]))] +
                        [step for _ in range(4) for step in (("sleep", 0.4), ("send", TEN))],
    "/keep-open-after-response": [("send", response("200 OK", b"hello", ["Content-Length: 5"])), ("hold",)],
    "/close-delimited": [("send", b"HTTP/1.0 200 OK\r\n\r\n" + TEN * 3), ("close",)],
    "/chunked-empty": [("send", _chunked(b"0\r\n\r\n"))],
    "/chunked-trailer": [("send", _chunked(b"a;name=value\r\n", TEN, b"\r\n0\r\nX-Digest: none\r\n\r\n"))],
    "/early-close": [("send", response("200 OK", TEN * 4, ["Content-Length: 100"])), ("close",)],
    "/chunked-cut": [("send", _chunked(b"a\r\n", TEN, b"\r\n")), ("close",)],
    "/empty-reply": [("close",)],
    "/cut-in-header": [("send", b"HTTP/1.1 200 OK\r\nContent-Le"), ("close",)],
    "/reset-mid-body": [("send", response("200 OK", TEN * 500, ["Content-Length: 100000"])), ("sleep", 0.3),
                        ("reset",)],
    "/stall-in-body": [("send", response("200 OK", TEN, ["Content-Length: 100"])), ("hold",)],
    "/stall-before-response": [("hold",)],
    "/redirect": [("send", response("301 Moved Permanently", b"", ["Location: /elsewhere", "Content-Length: 0"]))],
    "/interim-then-ok": [("send", b"HTTP/1.1 100 Continue\r\n\r\n" + response("200 OK", TEN, ["Content-Length: 10"]))],
    "/data-20000": [("send", response("200 OK", b"", ["Content-Length: 20000"]))] +
                   [step for _ in range(20) for step in (("send", TEN * 100), ("sleep", 0.01))],
}
