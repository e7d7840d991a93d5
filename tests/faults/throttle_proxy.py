#!/usr/bin/env python3
"""A TCP relay that slows what a server sends, so that a transfer is in flight
long enough for a test to act on it.

  throttle_proxy.py LISTEN_PORT UPSTREAM_PORT BYTES_PER_SECOND STATUS_FILE [--drop-ranges]

Accepts on 127.0.0.1:LISTEN_PORT, connects each client to
127.0.0.1:UPSTREAM_PORT, passes the client's bytes on at once and the server's
bytes at most BYTES_PER_SECOND per connection. When either side closes, the
other is closed. STATUS_FILE holds, rewritten every 0.1 s, the largest number of
bytes any open connection has carried to its client so far.

With --drop-ranges the relay stands for a server that does not honour Range:
it removes the Range and If-Range lines of every request (the clients send
requests without bodies, so the client's bytes are read line by line) and
prints "dropped <line> of <request line>" for each, so the server answers the
whole file.
"""
import asyncio
import os
import sys

listen_port, upstream_port, rate = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
status_file = sys.argv[4]
drop_ranges = "--drop-ranges" in sys.argv[5:]
open_connections = {}


async def pipe(reader, writer, counter=None):
    slice_bytes = max(1, rate // 20)
    try:
        while True:
            data = await reader.read(slice_bytes if counter is not None else 65536)
            if not data:
                break
            writer.write(data)
            await writer.drain()
            if counter is not None:
                open_connections[counter] += len(data)
                await asyncio.sleep(len(data) / rate)
    except (ConnectionError, OSError):
        pass
    finally:
        try:
            writer.close()
        except Exception:
            pass


async def pipe_requests_without_ranges(reader, writer):
    request_line = b""
    try:
        while True:
            line = await reader.readline()
            if not line:
                break
            name = line.split(b":", 1)[0].strip().lower()
            if b":" in line and name in (b"range", b"if-range"):
                print(f"dropped {line.strip().decode('latin-1')} of "
                      f"{request_line.strip().decode('latin-1')}", flush=True)
                continue
            if line[:1].isalpha() and b" HTTP/" in line:
                request_line = line
            writer.write(line)
            await writer.drain()
    except (ConnectionError, OSError):
        pass
    finally:
        try:
            writer.close()
        except Exception:
            pass


async def handle(client_reader, client_writer):
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", upstream_port)
    except OSError:
        client_writer.close()
        return
    key = object()
    open_connections[key] = 0
    try:
        requests = pipe_requests_without_ranges if drop_ranges else pipe
        await asyncio.gather(requests(client_reader, server_writer),
                             pipe(server_reader, client_writer, key))
    finally:
        del open_connections[key]


async def report():
    while True:
        largest = max(open_connections.values(), default=0)
        with open(status_file + ".tmp", "w") as f:
            f.write(f"{largest}\n")
        os.replace(status_file + ".tmp", status_file)
        await asyncio.sleep(0.1)


async def main():
    server = await asyncio.start_server(handle, "127.0.0.1", listen_port, reuse_address=True)
    asyncio.create_task(report())
    async with server:
        await server.serve_forever()


asyncio.run(main())
