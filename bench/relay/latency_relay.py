#!/usr/bin/env python3
"""A TCP relay on loopback that adds a round trip: every chunk read from one side
is written to the other side rtt/2 later, in order, in both directions, so the
link behaves like a long one (latency added, bandwidth kept). There is no
kernel delay module on the machines this runs on; this is its user-space
stand-in for benchmarks.

    latency_relay.py --listen PORT --target HOST:PORT --rtt-ms 50 [--ready FILE]

Prints nothing; the ready file (if given) is written once it listens.
"""
import argparse
import asyncio
import time


async def pump(reader, writer, delay):
    # Chunks wait in arrival order; each leaves `delay` seconds after it came.
    queue = asyncio.Queue()

    async def sender():
        while True:
            due, data = await queue.get()
            if data is None:
                break
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            writer.write(data)
            await writer.drain()
        try:
            writer.write_eof()
        except (OSError, RuntimeError):
            pass

    task = asyncio.ensure_future(sender())
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            await queue.put((time.monotonic() + delay, data))
    except (ConnectionError, OSError):
        pass
    await queue.put((0, None))
    try:
        await task
    except (ConnectionError, OSError):
        pass


async def handle(client_reader, client_writer, host, port, delay):
    try:
        server_reader, server_writer = await asyncio.open_connection(host, port)
    except OSError:
        client_writer.close()
        return
    # Connection set-up costs a round trip too.
    await asyncio.sleep(2 * delay)
    await asyncio.gather(pump(client_reader, server_writer, delay),
                         pump(server_reader, client_writer, delay))
    for writer in (client_writer, server_writer):
        try:
            writer.close()
        except OSError:
            pass


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", type=int, required=True)
    parser.add_argument("--target", required=True)
    parser.add_argument("--rtt-ms", type=float, required=True)
    parser.add_argument("--ready")
    args = parser.parse_args()
    host, port = args.target.rsplit(":", 1)
    delay = args.rtt_ms / 2000.0
    server = await asyncio.start_server(
        lambda r, w: handle(r, w, host, int(port), delay), "127.0.0.1", args.listen,
        backlog=512)
    if args.ready:
        with open(args.ready, "w") as ready:
            ready.write("ready\n")
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
