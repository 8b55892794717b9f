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
    # Success statuses other than 200 are no file's body.
    "/status-203": [("send", response("203 Non-Authoritative Information", TEN, ["Content-Length: 10"]))],
    "/status-204": [("send", response("204 No Content", b"")), ("close",)],
    "/status-206": [("send", response("206 Partial Content", TEN, ["Content-Length: 10",
                                                                    "Content-Range: bytes 0-9/100"]))],
    "/redirect": [("send", response("301 Moved Permanently", b"", ["Location: /elsewhere", "Content-Length: 0"]))],
    "/slow-drip": [("send", response("200 OK", b"", ["Content-Length: 100"]))] +
                  [step for _ in range(100) for step in (("sleep", 0.2), ("send", b"x"))],
    "/extra-after-length": [("send", b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nab"
                                     b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nxyz"), ("hold",)],
    "/extra-after-chunked": [("send", _chunked(b"2\r\nab\r\n0\r\n\r\n") +
                              b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nxyz"), ("hold",)],
    "/zero-padded-chunk": [("send", _chunked(b"000000000000000000000a\r\n", TEN, b"\r\n0\r\n\r\n"))],
    "/zero-padded-empty": [("send", _chunked(b"000000000000000000000a\r\n")), ("close",)],
    "/two-lengths": [("send", response("200 OK", TEN, ["Content-Length: 10", "Content-Length: 5"]))],
    "/chunked-with-length": [("send", response("200 OK", b"a\r\n" + TEN + b"\r\n",
                                               ["Transfer-Encoding: chunked", "Content-Length: 10"])),
                             ("sleep", 0.3), ("reset",)],
    "/bare-lf-empty": [("send", b"HTTP/1.1 200 OK\nContent-Length: 0\n\n"), ("close",)],
    "/bare-lf-close-delimited": [("send", b"HTTP/1.0 200 OK\n\n" + TEN), ("close",)],
    "/bare-lf-chunked": [("send", b"HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\na\n" + TEN + b"\n0\n\n"),
                         ("close",)],
    "/bare-cr-close-delimited": [("send", b"HTTP/1.0 200 OK\r\r" + TEN), ("close",)],
    "/interim-then-ok": [("send", b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\n"
                                  b"Link: </a>; rel=preload\r\n\r\n"), ("sleep", 0.05),
                         ("send", b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n" + TEN), ("close",)],
    "/empty-reason": [("send", b"HTTP/1.1 200\r\nContent-Length: 10\r\n\r\n" + TEN), ("close",)],
    "/gzip-labelled": [("send", b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 10\r\n\r\n" + TEN),
                       ("close",)],
    "/switching-protocols": [("send", b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n" + TEN),
                             ("close",)],
    "/endless-header-lines": [("send", b"HTTP/1.1 200 OK\r\n")] + [("send", b"X-A: 1\r\n" * 50)] * 2000,
    "/endless-header-bytes": [("send", b"HTTP/1.1 200 OK\r\n")] +
                             [("send", b"X-A: " + b"a" * 5000 + b"\r\n")] * 190,
    "/line-beyond-buffer": [("send", b"HTTP/1.1 200 OK\r\nX-A: " + b"a" * 100000)],
    # 4,800 distinct cookies in 45 KB: nothing a client should store.
    "/cookie-flood": [("send", response("200 OK", b"ok", ["Cookie: " + "; ".join(f"c{line}x{i}=v" for i in range(80))
                                                          for line in range(60)] + ["Content-Length: 2"]))],
    "/reset-in-close-delimited": [("send", b"HTTP/1.0 200 OK\r\n\r\n" + TEN), ("sleep", 0.3), ("reset",)],
    "/data-20000": [("send", response("200 OK", b"", ["Content-Length: 20000"]))] +
                   [step for _ in range(20) for step in (("send", TEN * 100), ("sleep", 0.01))],
    # A length beyond 32 bits, of which ten bytes come.
    "/huge-announced": [("send", response("200 OK", TEN, ["Content-Length: 3000000000"])), ("close",)],

    # Kept connections: a script runs for a whole connection, "next" waiting
    # for its next request; "tag" names the connection and the request's number.
    "/ka-mixed": [("send", response("200 OK", TEN, ["Content-Length: 10"])), ("next",),
                  ("send", _chunked(b"4\r\n0123\r\n6\r\n456789\r\n0\r\n\r\n")), ("next",),
                  ("send", response("200 OK", b"", ["Content-Length: 0"])), ("next",),
                  ("send", response("204 No Content", b"")), ("next",),
                  ("send", response("304 Not Modified", b"", ['ETag: "v1"'])), ("next",),
                  ("send", _chunked(b"0\r\n\r\n")), ("next",),
                  ("send", response("200 OK", b"", ["Content-Length: 1000"])), ("next",),
                  ("send", response("404 Not Found", b"missing", ["Content-Length: 7"])), ("next",),
                  ("send", response("301 Moved Permanently", b"", ["Location: /elsewhere", "Content-Length: 0"])),
                  ("next",), ("tag",)],
    # The response ends with the end of a read, its body in two reads.
    "/ka-boundary": [("send", response("200 OK", TEN[:5], ["Content-Length: 10"])), ("sleep", 0.1),
                     ("send", TEN[5:]), ("next",), ("tag",)],
    # Responses after which the connection must not carry another request;
    # a client that sent one anyway would get the tag of request 2.
    "/ka-extra": [("send", response("200 OK", b"ab", ["Content-Length: 2"]) + b"X"), ("next",), ("tag",)],
    "/ka-close": [("send", response("200 OK", b"ab", ["Connection: close", "Content-Length: 2"])), ("next",),
                  ("tag",)],
    "/ka-http10": [("send", b"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nab"), ("next",), ("tag",)],
    "/ka-http10-kept": [("send", b"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nab"),
                        ("next",), ("tag",)],
    "/ka-until-close": [("send", b"HTTP/1.1 200 OK\r\n\r\nab"), ("close",)],
    "/ka-error-page": [("send", response("404 Not Found", b"e" * 100, ["Content-Length: 100"])), ("next",),
                       ("tag",)],
    "/ka-long-error-page": [("send", response("500 Oops", b"e" * 70000, ["Content-Length: 70000"])), ("next",),
                            ("tag",)],
    # The server ends a kept connection: while it is idle, when the next
    # request arrives, after two answers with a reset, in a response.
    "/ka-idle-close": [("tag",), ("close",)],
    "/ka-drop-next": [("tag",), ("next",), ("close",)],
    "/ka-two-then-reset": [("tag",), ("next",), ("tag",), ("next",), ("reset",)],
    "/ka-partial-then-close": [("tag",), ("next",),
                               ("send", response("200 OK", b"abc", ["Content-Length: 100"])), ("close",)],
    "/ka-fresh-drop": [("close",)],
}
# Requests sent ahead: after the first answer the client keeps one request
# ahead, and the server answers two requests at a time, both responses in one
# write (the second begins in the read that ends the first), or the second a
# little later (the first ends with a read).
AHEAD_PAIRS = [
    (response("200 OK", TEN, ["Content-Length: 10"]), _chunked(b"4\r\n0123\r\n6\r\n456789\r\n0\r\n\r\n")),
    (_chunked(b"2\r\nab\r\n0\r\n\r\n"), response("200 OK", b"", ["Content-Length: 0"])),
    (response("204 No Content", b""), response("200 OK", b"ab", ["Content-Length: 2"])),
    (response("304 Not Modified", b"", ['ETag: "v1"']), _chunked(b"0\r\n\r\n")),
    (response("404 Not Found", b"missing", ["Content-Length: 7"]),
     response("301 Moved Permanently", b"", ["Location: /elsewhere", "Content-Length: 0"])),
]
SCRIPTS["/ahead-pairs"] = [("tag",)] + [step for first, second in AHEAD_PAIRS
                                        for step in (("next",), ("next",), ("send", first + second))]
SCRIPTS["/ahead-pairs"] += [("next",), ("next",), ("send", response("200 OK", TEN, ["Content-Length: 10"])),
                            ("sleep", 0.1), ("send", response("200 OK", b"ab", ["Content-Length: 2"])),
                            ("next",), ("tag",)]
# A request ahead that goes unanswered on its connection: the response before
# it asks to close, the server closes after that response, or leaves it
# unanswered and holds the connection. And one the client takes no answer of.
SCRIPTS["/ahead-close-said"] = [("tag",), ("next",), ("next",),
                                ("send", response("200 OK", b"ab", ["Connection: close", "Content-Length: 2"])),
                                ("close",)]
SCRIPTS["/ahead-fin"] = [("tag",), ("next",), ("next",), ("tag",), ("close",)]
SCRIPTS["/ahead-ignored"] = [("tag",), ("next",), ("tag",), ("hold",)]
SCRIPTS["/ahead-other"] = [("tag",), ("next",), ("next",), ("tag",), ("tag",), ("next",), ("tag",)]
for _first in ("/ahead-close-said", "/ahead-fin", "/ahead-ignored", "/ahead-other"):
    SCRIPTS[_first + "-next"] = [("tag",), ("next",), ("tag",), ("next",), ("tag",)]
# Second requests that arrive on a new connection are answered with their tag.
for _first in ("/ka-extra", "/ka-close", "/ka-http10", "/ka-http10-kept", "/ka-until-close", "/ka-error-page",
               "/ka-long-error-page", "/ka-boundary", "/ka-idle-close", "/ka-drop-next", "/ka-two-then-reset",
               "/ka-partial-then-close"):
    SCRIPTS[_first + "-next"] = [("tag",)]
SCRIPTS["/log"] = [("log",)]
