#!/usr/bin/env python3
"""A package server's stand-in for the end-to-end tests: a TCP proxy in front of
the real package server that can hold or drop a transfer in the middle.

  package_proxy.py <listen port> <upstream port> <control dir> <ready file> <log file>

Listens on 127.0.0.1:<listen port> and forwards every connection to
127.0.0.1:<upstream port>, connecting from 127.0.0.2 so that the package
server's log tells this slot's requests from direct ones. The control folder
decides, when a connection is accepted, what happens to it:

  hold  (text: N)  forward N bytes towards the client, then nothing more until
                   the file is removed or the client goes away;
  cut   (text: N)  forward N bytes towards the client, then close both sides and
                   stop listening: the server has stopped.

Otherwise a connection ends as the server or the client ends it.

  compress-empty   (any text) the proxy speaks as a server that compresses every
                   file: after the start of an empty file, the empty raw data
                   message becomes a compressed one holding only the codec's end
                   block (a fresh encoder's, checked by the delta session tests).

One line per event goes to the log file. Runs until killed.
"""
import os
import socket
import struct
import sys
import threading
import time

listen_port, upstream_port = int(sys.argv[1]), int(sys.argv[2])
control, ready_file, log_file = sys.argv[3], sys.argv[4], sys.argv[5]
log_lock = threading.Lock()
listener = None


def log(text):
    with log_lock, open(log_file, "a") as out:
        out.write(time.strftime("%H:%M:%S ") + text + "\n")


def limit(name):
    try:
        with open(os.path.join(control, name)) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


def reset(sock):
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    try:
        sock.close()
    except OSError:
        pass


def stop_listening():
    # shutdown wakes the accept() of the main thread; close alone may not.
    try:
        listener.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    listener.close()


# A fresh encoder's block that decodes to nothing (end symbol, padded).
END_BLOCK = bytes([0xFE, 0x80])
EMPTY_RAW = bytes([7, ord("B"), ord("R"), 0xFF, 0xFF, 0xFF, 0xFF])


class EmptyCompressor:
    """Rewrites a package connection's server messages (each a length byte and
    that many bytes): the empty raw data after a file start of size 0 becomes a
    compressed end block. A connection that does not begin with a package reply
    passes unchanged."""

    def __init__(self, number):
        self.number = number
        self.pending = b""
        self.package = None
        self.after_empty_start = False

    def feed(self, data):
        if self.package is False:
            return data
        self.pending += data
        out = b""
        while self.pending and len(self.pending) >= self.pending[0] > 0:
            size = self.pending[0]
            message, self.pending = self.pending[:size], self.pending[size:]
            if self.package is None:
                self.package = size == 8 and message[1:2] == b"C"
                if not self.package:
                    out += message + self.pending
                    self.pending = b""
                    return out
            if self.after_empty_start and message == EMPTY_RAW:
                message = bytes([7 + len(END_BLOCK), ord("B"), ord("C"), 0xFF, 0xFF, 0xFF, 0xFF])
                message += END_BLOCK
                log(f"connection {self.number}: empty file sent compressed")
            self.after_empty_start = size == 6 and message[1:2] == b"S" and message[2:6] == b"\0" * 4
            out += message
        return out


def serve(client, number):
    hold, cut = limit("hold"), limit("cut")
    compressor = None
    if os.path.exists(os.path.join(control, "compress-empty")):
        compressor = EmptyCompressor(number)
    upstream = socket.socket()
    try:
        upstream.bind(("127.0.0.2", 0))
        upstream.connect(("127.0.0.1", upstream_port))
    except OSError as error:
        log(f"connection {number}: upstream refused ({error})")
        reset(client)
        return
    done = threading.Event()

    def to_server():
        try:
            while not done.is_set():
                data = client.recv(65536)
                if not data:
                    break
                upstream.sendall(data)
        except OSError:
            pass
        done.set()
        try:
            upstream.shutdown(socket.SHUT_WR)  # the server sees the client's end
        except OSError:
            pass

    forward = threading.Thread(target=to_server, daemon=True)
    forward.start()
    sent = 0
    dropped = False
    try:
        while not done.is_set():
            data = upstream.recv(65536)
            if not data:
                break
            if compressor is not None:
                data = compressor.feed(data)
                if not data:
                    continue
            stop = cut if cut is not None else hold
            if stop is not None and sent + len(data) >= stop:
                head = stop - sent
                client.sendall(data[:head])
                sent += head
                if cut is not None:
                    log(f"connection {number}: cut after {sent} bytes; stopped listening")
                    stop_listening()
                    dropped = True
                    break
                log(f"connection {number}: held after {sent} bytes")
                while not done.is_set() and os.path.exists(os.path.join(control, "hold")):
                    time.sleep(0.1)
                log(f"connection {number}: released")
                data = data[head:]
                hold = None
            client.sendall(data)
            sent += len(data)
    except OSError:
        pass
    if dropped:
        # As a server process that ends: its sockets close (the client gets the end
        # of the stream, not a reset).
        done.set()
        try:
            client.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        client.close()
        reset(upstream)
    else:
        # As the server closed: the client reads what is left, then sees the end.
        try:
            client.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        forward.join(120)
        done.set()
        client.close()
        upstream.close()
    log(f"connection {number}: closed after {sent} bytes to the client")


def main():
    global listener
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", listen_port))
    listener.listen(16)
    with open(ready_file + ".partial", "w") as f:
        f.write(f"proxy {listen_port}\n")
    os.replace(ready_file + ".partial", ready_file)
    number = 0
    while True:
        try:
            client, _ = listener.accept()
        except OSError:
            log("not listening any more")
            while True:
                time.sleep(60)
        number += 1
        log(f"connection {number}: accepted")
        threading.Thread(target=serve, args=(client, number), daemon=True).start()


main()
