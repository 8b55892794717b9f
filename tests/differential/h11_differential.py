#!/usr/bin/python3
"""Differential test of the HTTP message processor against h11, an independent
strict HTTP/1.1 parser (Debian's python3-h11).

It generates responses (valid ones, ones with doubtful framing, cut ones, ones
with bytes after them) and mutates some of them byte by byte; the judge
program (http_response_judge) and h11 each decide whether the response is
complete when the connection ends after it, with which status and body. Every
case is judged by the processor twice: fed whole and one byte per call.

The two must agree, except where this project chose otherwise on purpose.
Each such choice is listed in DOCUMENTED_CHOICES with the test that pins it;
a disagreement that none of them explains fails the run and is printed.

Usage: h11_differential.py JUDGE [--cases N] [--seed S] [--show N]
"""
import argparse
import random
import re
import shlex
import subprocess
import sys

import h11

# Choices where the processor parts from h11 on purpose. Each is a predicate
# on the response bytes; the framing table of http_data_processor_test.cpp
# pins the processor's side of each.
DOCUMENTED_CHOICES = {
    # Stricter than h11 (the framing rules): such responses fail here.
    "Transfer-Encoding beside Content-Length fails":
        lambda d: _has_field(d, b"transfer-encoding") and _has_field(d, b"content-length"),
    "Transfer-Encoding on HTTP/1.0 fails":
        lambda d: _has_field(d, b"transfer-encoding") and re.search(rb"(?im)^http/1\.0", d) is not None,
    "Content-Length as a list fails":
        lambda d: re.search(rb"(?im)^content-length:[^\r\n]*,", d) is not None,
    "a version other than HTTP/1.x fails":
        lambda d: re.search(rb"(?m)^HTTP/(?!1\.)\d\.\d", d) is not None,
    # Laxer than h11, as the processor's line reading always was.
    "empty lines before a status line are skipped": lambda d: re.match(rb"[\r\n]", d) is not None
        or re.search(rb"\n(\r?\n){2,}HTTP/", d) is not None,
    "blanks and tabs separate status line words":
        lambda d: re.search(rb"(?im)^http/\S*([ \t]*\t|[ \t]{2,})", d) is not None
        or re.search(rb"(?im)^http/\S* \S+([ \t]*\t|[ \t]{2,})", d) is not None,
    "every digit of a chunk size is read (h11 reads at most 20)":
        lambda d: re.search(rb"(?m)^[0-9a-fA-F]{21,}", d) is not None,
    "blanks before a chunk extension's ';' are allowed (RFC 9112 BWS)":
        lambda d: re.search(rb"(?m)^[0-9a-fA-F]+[ \t]+;", d) is not None,
    "the header block may hold 64 KiB (h11: 16 KiB)": lambda d: len(d) > 16 * 1024,
}


def _has_field(data, name):
    return re.search(rb"(?im)^" + re.escape(name) + rb"[ \t]*:", data) is not None


def h11_verdict(data):
    connection = h11.Connection(h11.CLIENT)
    connection.send(h11.Request(method="GET", target="/", headers=[("Host", "judge.test"), ("Connection", "close")]))
    connection.send(h11.EndOfMessage())
    connection.receive_data(data)
    connection.receive_data(b"")
    body = b""
    status = None
    try:
        while True:
            event = connection.next_event()
            if isinstance(event, h11.Response):
                status = event.status_code
            elif isinstance(event, h11.Data):
                body += event.data
            elif isinstance(event, h11.EndOfMessage):
                return f"complete {status} {body.hex()}"
            elif isinstance(event, h11.InformationalResponse):
                continue
            else:
                return "failed"
    except h11.RemoteProtocolError:
        return "failed"


# ---- Generating responses ------------------------------------------------

LETTERS = b"abcdefghijklmnopqrstuvwxyz0123456789"


def _body(rng):
    return bytes(rng.choice(LETTERS) for _ in range(rng.choice([0, 1, 3, 10, 26, 40])))


def _chunked(rng, body, eol):
    out = b""
    rest = body
    while rest:
        n = rng.randint(1, len(rest))
        size = format(n, "x" if rng.random() < 0.5 else "X")
        size = b"0" * rng.choice([0, 0, 0, 1, 3, 19, 25]) + size.encode()
        ext = rng.choice([b"", b"", b";a=b", b";x", b' ; q="v"', b";" + b"e" * 50])
        out += size + ext + eol + rest[:n] + eol
        rest = rest[n:]
    out += b"0" * rng.choice([1, 1, 2, 22]) + rng.choice([b"", b";last"]) + eol
    for _ in range(rng.choice([0, 0, 1, 2])):
        out += rng.choice([b"X-Digest: abc", b"X-T:1", b"Trailer-Field:\t v "]) + eol
    return out + eol


def _field(rng, name, value):
    name = rng.choice([name, name.lower(), name.upper()])
    space = rng.choice([b" ", b" ", b"", b"\t", b"  "])
    trail = rng.choice([b"", b"", b" ", b"\t"])
    return name + b":" + space + value + trail


def generate(rng):
    eol = b"\r\n" if rng.random() < 0.85 else b"\n"
    head = b""
    for _ in range(rng.choice([0] * 8 + [1, 2])):
        head += rng.choice([b"HTTP/1.1 100 Continue", b"HTTP/1.1 103 Early Hints" + eol + b"Link: </a>; rel=preload",
                            b"HTTP/1.1 102 Processing", b"HTTP/1.1 101 Switching Protocols"]) + eol + eol
    version = rng.choice([b"HTTP/1.1"] * 12 + [b"HTTP/1.0"] * 2 + [b"HTTP/1.2", b"HTTP/2.0", b"http/1.1"])
    status = rng.choice([b"200"] * 8 + [b"204", b"304", b"404"])
    reason = rng.choice([b" OK", b" OK", b" Very Fine", b" x", b" ", b""])
    head += version + b" " + status + reason + eol

    body = _body(rng)
    framing = rng.choice(["length", "length", "chunked", "chunked", "close", "length+chunked", "two-lengths",
                          "same-lengths", "length-list", "gzip", "chunked-twice", "folded-chunked", "bad-length"])
    fields = []
    payload = body
    if framing in ("length", "length+chunked", "same-lengths", "two-lengths", "length-list"):
        fields.append(_field(rng, b"Content-Length", str(len(body)).encode()))
    if framing == "same-lengths":
        fields.append(_field(rng, b"Content-Length", str(len(body)).encode()))
    if framing == "two-lengths":
        fields.append(_field(rng, b"Content-Length", str(len(body) + 1).encode()))
    if framing == "length-list":
        fields[-1] += b", " + str(len(body)).encode()
    if framing == "bad-length":
        fields.append(_field(rng, b"Content-Length", rng.choice([b"+3", b"-1", b"3x", b"0x3", b"", b"3 3"])))
    if framing in ("chunked", "length+chunked", "chunked-twice"):
        fields.append(_field(rng, b"Transfer-Encoding", rng.choice([b"chunked", b"chunked", b"Chunked"])))
        payload = _chunked(rng, body, b"\r\n" if rng.random() < 0.9 else eol)
    if framing == "chunked-twice":
        fields.append(_field(rng, b"Transfer-Encoding", b"chunked"))
    if framing == "folded-chunked":
        fields.append(b"Transfer-Encoding:" + eol + rng.choice([b" ", b"\t", b"  "]) + b"chunked")
        payload = _chunked(rng, body, b"\r\n")
    if framing == "gzip":
        fields.append(_field(rng, b"Transfer-Encoding", rng.choice([b"gzip", b"gzip, chunked", b"identity"])))
    if rng.random() < 0.1:
        fields.append(_field(rng, b"Content-Encoding", rng.choice([b"gzip", b"br", b"identity"])))
    for _ in range(rng.choice([0, 1, 2, 4])):
        fields.insert(rng.randint(0, len(fields)), _field(rng, rng.choice([b"X-Thing", b"Server", b"Cookie"]),
                                                          rng.choice([b"a", b"a=1; b=2", b"v  w", b""])))
    if rng.random() < 0.1 and fields:
        i = rng.randrange(len(fields))
        fields[i] += eol + rng.choice([b" ", b"\t"]) + b"continued"
    for f in fields:
        head += f + eol
    head += eol
    data = head + payload
    if rng.random() < 0.15:
        data = data[:rng.randrange(len(data) + 1)]
    if rng.random() < 0.15:
        data += rng.choice([b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nxyz", b"garbage", b"\r\n"])
    if rng.random() < 0.3:
        data = mutate(rng, data)
    return data


MUTATION_BYTES = b"\r\n:; \t0aAzH\x00\x0b,"


def mutate(rng, data):
    data = bytearray(data)
    for _ in range(rng.randint(1, 3)):
        kind = rng.randrange(3)
        at = rng.randrange(len(data) + 1)
        if kind == 0 or not data:
            data[at:at] = bytes([rng.choice(MUTATION_BYTES)])
        elif kind == 1 and at < len(data):
            del data[at]
        elif at < len(data):
            data[at] = rng.choice(MUTATION_BYTES)
    return bytes(data)


# ---- Running ---------------------------------------------------------------

def judge_all(judge, cases):
    stream = bytearray()
    for data in cases:
        stream += b"%d\n" % len(data) + data
        stream += b"/%d\n" % len(data) + data
    result = subprocess.run(judge, input=bytes(stream), stdout=subprocess.PIPE, check=True)
    lines = result.stdout.decode("ascii").replace("\r\n", "\n").split("\n")[:-1]
    if len(lines) != 2 * len(cases):
        sys.exit(f"the judge answered {len(lines)} verdicts for {2 * len(cases)} executions")
    return lines[0::2], lines[1::2]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("judge")
    parser.add_argument("--cases", type=int, default=5000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--show", type=int, default=10)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    cases = [generate(rng) for _ in range(args.cases)]
    whole, by_byte = judge_all(shlex.split(args.judge), cases)

    agreed = 0
    documented = {}
    unexplained = []
    split_differs = []
    for data, ours, ours_by_byte in zip(cases, whole, by_byte):
        if ours != ours_by_byte:
            split_differs.append((data, ours, ours_by_byte))
        theirs = h11_verdict(data)
        if ours == theirs:
            agreed += 1
            continue
        # Folded lines read as one (both parsers agree on that), so the
        # predicates see them unfolded.
        unfolded = re.sub(rb"\r?\n[ \t]+", b" ", data)
        reasons = [name for name, applies in DOCUMENTED_CHOICES.items() if applies(data) or applies(unfolded)]
        if reasons:
            documented[reasons[0]] = documented.get(reasons[0], 0) + 1
        else:
            unexplained.append((data, ours, theirs))

    print(f"{len(cases)} responses, {2 * len(cases)} processor executions, {len(cases)} h11 executions")
    print(f"agreed: {agreed}")
    for name, count in sorted(documented.items(), key=lambda item: -item[1]):
        print(f"documented choice ({count}): {name}")
    for data, ours, theirs in unexplained[:args.show]:
        print(f"UNEXPLAINED: {data!r}\n  processor: {ours[:80]}\n  h11:       {theirs[:80]}")
    for data, ours, ours_by_byte in split_differs[:args.show]:
        print(f"SPLIT CHANGES THE VERDICT: {data!r}\n  whole: {ours[:80]}\n  bytes: {ours_by_byte[:80]}")
    print(f"unexplained disagreements: {len(unexplained)}; verdicts changed by splitting: {len(split_differs)}")
    return 1 if unexplained or split_differs else 0


if __name__ == "__main__":
    sys.exit(main())
