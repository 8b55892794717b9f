#!/usr/bin/env python3
"""A TCP relay that makes loopback behave like a long line, for benchmarks.

Each connection it accepts is joined to the target address. Every byte, and
the end of each direction, reaches the other side half a round trip after it
reached the relay, in order. A new connection's first bytes toward the target
wait one more round trip, as a client's first request waits for the TCP
handshake on a real line.

Each direction's sending side follows TCP slow start: it begins with a window
of ten segments (10 x 1,448 bytes), every byte is acknowledged one round trip
after it is sent, and every acknowledged byte widens the window by one byte,
so the window doubles each round trip. Nothing else is modelled: no loss, no
bandwidth limit, no shrinking of the window after idle time (a kept connection
keeps its window). --no-slow-start sends every byte as soon as it arrives.

Usage: latency_relay.py LISTEN_PORT TARGET_PORT RTT_MS [--listen-host HOST]
                        [--target-host HOST] [--no-slow-start]

It prints "listening" once it accepts connections. Each line "count" on its
standard input is answered with "connections N": the connections accepted since
the previous count. It ends when its standard input ends."""
import argparse
import asyncio
import collections
import sys

SEGMENT = 1448
INITIAL_WINDOW = 10 * SEGMENT
READ_SIZE = 256 * 1024


class SlowStart:
    """The congestion window of one sending side: at most `window` bytes
    unacknowledged, each acknowledgement widening the window by its bytes."""

    def __init__(self, rtt):
        self.rtt = rtt
        self.window = INITIAL_WINDOW
        self.in_flight = 0
        self.acknowledgements = collections.deque()  # (time, bytes), oldest first

    def send_times(self, earliest, length):
        """Splits `length` bytes ready to leave at `earliest` into the pieces
        the window lets out: a list of (send time, bytes), times ascending."""
        pieces = []
        t = earliest
        while length:
            while self.acknowledgements and self.acknowledgements[0][0] <= t:
                _, acknowledged = self.acknowledgements.popleft()
                self.in_flight -= acknowledged
                self.window += acknowledged
            room = self.window - self.in_flight
            if room <= 0:
                t = self.acknowledgements[0][0]
                continue
            piece = min(room, length)
            self.in_flight += piece
            self.acknowledgements.append((t + self.rtt, piece))
            pieces.append((t, piece))
            length -= piece
        return pieces


class Direction:
    """One direction of a relayed connection: what is read from `source`
    is queued with its delivery time and written to `sink` at that time.
    Nothing leaves before `not_before`; send times never go back, so
    delivery keeps the order of arrival."""

    def __init__(self, rtt, source, sink, not_before, slow_start):
        self.half = rtt / 2
        self.source = source
        self.sink = sink
        self.next_send = not_before
        self.window = SlowStart(rtt) if slow_start else None
        self.queue = asyncio.Queue()

    async def read(self):
        loop = asyncio.get_running_loop()
        try:
            while data := await self.source.read(READ_SIZE):
                earliest = max(loop.time(), self.next_send)
                pieces = self.window.send_times(earliest, len(data)) if self.window else [(earliest, len(data))]
                offset = 0
                for sent, length in pieces:
                    self.queue.put_nowait((sent + self.half, data[offset:offset + length]))
                    offset += length
                self.next_send = pieces[-1][0]
        except ConnectionError:
            pass  # a reset ends the direction like a close
        self.queue.put_nowait((max(loop.time(), self.next_send) + self.half, None))

    async def deliver(self):
        loop = asyncio.get_running_loop()
        while True:
            due, data = await self.queue.get()
            delay = due - loop.time()
            if delay > 0:
                await asyncio.sleep(delay)
            if data is None:
                if self.sink.can_write_eof():
                    self.sink.write_eof()
                return
            self.sink.write(data)
            await self.sink.drain()


class Relay:
    """Accepts connections, joins each to the target through two delayed
    directions, and counts them."""

    def __init__(self, target_host, target_port, rtt, slow_start):
        self.target = (target_host, target_port)
        self.rtt = rtt
        self.slow_start = slow_start
        self.accepted = 0

    async def relay(self, client_reader, client_writer):
        self.accepted += 1
        accepted_at = asyncio.get_running_loop().time()
        try:
            server_reader, server_writer = await asyncio.open_connection(*self.target)
        except OSError:
            client_writer.close()
            return
        toward_server = Direction(self.rtt, client_reader, server_writer, accepted_at + self.rtt, self.slow_start)
        toward_client = Direction(self.rtt, server_reader, client_writer, accepted_at, self.slow_start)
        try:
            await self.carry(toward_server, toward_client)
        except asyncio.CancelledError:
            pass  # the relay is ending with the connection still open
        finally:
            for writer in (client_writer, server_writer):
                writer.close()

    @staticmethod
    async def carry(*directions):
        try:
            async with asyncio.TaskGroup() as group:
                for direction in directions:
                    group.create_task(direction.read())
                    group.create_task(direction.deliver())
        except* OSError:
            pass  # a side went away while data was on its way to it: the connection ends

    async def answer_counts(self):
        """Answers "count" lines on standard input until it ends."""
        loop = asyncio.get_running_loop()
        commands = asyncio.StreamReader()
        await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(commands), sys.stdin)
        async for line in commands:
            if line.strip() == b"count":
                print("connections %d" % self.accepted, flush=True)
                self.accepted = 0


async def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("listen_port", type=int)
    parser.add_argument("target_port", type=int)
    parser.add_argument("rtt_ms", type=float)
    parser.add_argument("--listen-host", default="127.0.0.1")
    parser.add_argument("--target-host", default="127.0.0.1")
    parser.add_argument("--no-slow-start", action="store_true")
    options = parser.parse_args()
    relay = Relay(options.target_host, options.target_port, options.rtt_ms / 1000, not options.no_slow_start)
    server = await asyncio.start_server(relay.relay, options.listen_host, options.listen_port,
                                        backlog=4096, reuse_address=True)
    async with server:
        print("listening", flush=True)
        await relay.answer_counts()


if __name__ == "__main__":
    asyncio.run(main())
