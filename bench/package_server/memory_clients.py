#!/usr/bin/env python3
"""Clients of the package server for bench/package_server_memory.sh.

  memory_clients.py fetch PORT PACKAGE FILE CLIENTS SECONDS
      CLIENTS connections at once each ask for FILE (no installed copy) and read
      as fast as they can for SECONDS (or until the server closes).
  memory_clients.py queue PORT PACKAGE FILE REQUESTS SECONDS
      One connection sends REQUESTS file requests for FILE, each announcing and
      sending 2^21 block checksums that share one rolling value, and never
      reads; it holds the connection for SECONDS.

Prints one line: `bytes <received> sent <sent> clients <n>`.

Wire (little-endian, src/delta/delta_protocol.h): package request
[n+2, 'C', name]; file request [15+m, 'F', resume:4, k:4, m:4, name + NUL, 0];
checksum messages [1+21e, e x ('B', rolling:4, md4:16)], e <= 12; end [3, 'B', 0].
"""
import os
import socket
import struct
import sys
import threading
import time


def package_request(name):
    data = name.encode()
    return bytes([len(data) + 2]) + b"C" + data


def file_request(resume, count, name):
    data = name.encode() + b"\0"
    return bytes([15 + len(data)]) + b"F" + struct.pack("<III", resume, count, len(data)) + data + b"\0"


END_OF_CHECKSUMS = bytes([3, ord("B"), 0])


def hostile_checksums(count):
    """count entries sharing the rolling value 0 (the value of every window of zeros)."""
    digests = os.urandom(16 * count)
    out = bytearray()
    for start in range(0, count, 12):
        n = min(12, count - start)
        out.append(1 + 21 * n)
        for i in range(start, start + n):
            out += b"B\0\0\0\0" + digests[16 * i:16 * i + 16]
    return bytes(out)


def fetch(port, package, name, clients, seconds):
    received = [0] * clients
    deadline = time.monotonic() + seconds

    def one(index):
        s = socket.create_connection(("127.0.0.1", port))
        s.settimeout(1.0)
        s.sendall(package_request(package) + file_request(0, 0, name) + END_OF_CHECKSUMS)
        while time.monotonic() < deadline:
            try:
                chunk = s.recv(1 << 20)
            except socket.timeout:
                continue
            except OSError:
                break
            if not chunk:
                break
            received[index] += len(chunk)
        s.close()

    threads = [threading.Thread(target=one, args=(i,)) for i in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print("bytes %d sent %d clients %d" % (sum(received), 0, clients))


def queue(port, package, name, requests, seconds):
    s = socket.create_connection(("127.0.0.1", port))
    s.settimeout(5.0)
    sent = 0
    deadline = time.monotonic() + seconds
    checksums = hostile_checksums(1 << 21)
    try:
        s.sendall(package_request(package))
        for _ in range(requests):
            for part in (file_request(0, 1 << 21, name), checksums, END_OF_CHECKSUMS):
                s.sendall(part)
                sent += len(part)
    except (socket.timeout, OSError):
        pass  # the server stopped reading: what it holds now is the figure
    time.sleep(max(0.0, deadline - time.monotonic()))
    s.close()
    print("bytes %d sent %d clients 1" % (0, sent))


def main():
    mode, port, package, name = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    if mode == "fetch":
        fetch(port, package, name, int(sys.argv[5]), float(sys.argv[6]))
    else:
        queue(port, package, name, int(sys.argv[5]), float(sys.argv[6]))


if __name__ == "__main__":
    main()
