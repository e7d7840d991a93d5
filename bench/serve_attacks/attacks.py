#!/usr/bin/env python3
"""Attacks on a live `casino-ops serve` for bench/serve_attacks.sh.

  attacks.py ROW PID SECONDS PORTS...

Runs one attack (ROW) for SECONDS while an honest client of the same service
asks every quarter second, and prints one line:
  `worst_ms <honest client's longest wait> failed <honest requests not served>
   peak_kb <VmHWM of PID after the attack> extra <row-specific figure>`
VmHWM is reset (clear_refs 5) before the attack, so the peak is this row's.

Attackers come from 127.1.0.0/16 and 127.2.0.0/16 (the loopback answers on all
of 127/8), the honest client from 127.0.0.2, so caps per address hold the
attackers and never the honest client.

Rows and their ports:
  slowloris CDN       1,000 connections from 100 addresses, a header byte
                      every 2 s; reconnect when cut
  header-flood CDN    8 connections sending header lines as fast as they can
  download-clients DOWNLOAD   10,000 addresses each ask for install.exe once
  queued-package PACKAGE      40 file requests with 2^21 checksums each on one
                      connection that never reads
  checksum-flood PACKAGE      64 connections, each one file request with 2^21
                      checksums sharing one rolling value
  poison-report REPORT DB     a report whose bytes are not UTF-8, then 50 good
                      ones from 50 addresses; extra = reports lost (posted and
                      answered 200, yet neither stored nor set aside)
"""
import os
import resource
import socket
import sqlite3
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "package_server"))
import memory_clients as pkg  # noqa: E402

HONEST = "127.0.0.2"
SMALL = "/small.bin"
PACKAGE, PACKAGE_FILE = "Lobby", "small.bin"


def address(n, net=1):
    return "127.%d.%d.%d" % (net, (n >> 8) & 255, (n & 255) or 1)


def connect(port, source, timeout=5.0):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s


def http_get(port, path, source=HONEST, timeout=5.0):
    """Status of a whole GET; raises on a failure."""
    s = connect(port, source, timeout)
    try:
        s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % path).encode())
        data = b""
        while True:
            chunk = s.recv(1 << 16)
            if not chunk:
                break
            data += chunk
        return int(data.split(b" ", 2)[1])
    finally:
        s.close()


def post_report(port, body, source, timeout=5.0):
    s = connect(port, source, timeout)
    try:
        s.sendall(b"POST /downloadfail.asp HTTP/1.1\r\nHost: x\r\n"
                  b"Content-Type: application/x-www-form-urlencoded\r\nConnection: close\r\n"
                  b"Content-Length: %d\r\n\r\n" % len(body) + body)
        data = s.recv(1 << 16)
        return int(data.split(b" ", 2)[1])
    finally:
        s.close()


def package_first_bytes(port):
    s = connect(port, HONEST)
    try:
        s.sendall(pkg.package_request(PACKAGE) + pkg.file_request(0, 0, PACKAGE_FILE) +
                  pkg.END_OF_CHECKSUMS)
        if not s.recv(1 << 16):
            raise OSError("closed")
    finally:
        s.close()


class Attack:
    def __init__(self):
        self.stop = threading.Event()
        self.threads = []

    def spawn(self, target, *args):
        t = threading.Thread(target=target, args=args, daemon=True)
        t.start()
        self.threads.append(t)

    def end(self):
        self.stop.set()
        for t in self.threads:
            t.join(timeout=10)


def slowloris(attack, port):
    def one(n):
        while not attack.stop.is_set():
            try:
                s = connect(port, address(n // 10 + 1))
                s.sendall(b"GET /small.bin HTTP/1.1\r\nHost: x\r\n")
                while not attack.stop.wait(2.0):
                    s.sendall(b"X")
            except OSError:
                attack.stop.wait(0.5)
            finally:
                try:
                    s.close()
                except (OSError, UnboundLocalError):
                    pass
    for n in range(1000):
        attack.spawn(one, n)


def header_flood(attack, port):
    line = b"X-Flood: " + b"a" * 1000 + b"\r\n"

    def one(n):
        while not attack.stop.is_set():
            try:
                s = connect(port, address(n + 1))
                s.sendall(b"GET /small.bin HTTP/1.1\r\nHost: x\r\n")
                while not attack.stop.is_set():
                    s.sendall(line * 64)
            except OSError:
                pass
            finally:
                try:
                    s.close()
                except (OSError, UnboundLocalError):
                    pass
    for n in range(8):
        attack.spawn(one, n)


def download_clients(attack, port):
    def worker(first):
        for n in range(first, 10000, 50):
            if attack.stop.is_set():
                return
            try:
                s = connect(port, address(n + 1, 2))
                s.sendall(b"GET /download/install.exe HTTP/1.1\r\nHost: x\r\n\r\n")
                s.recv(1)
                s.close()
            except OSError:
                pass
    for first in range(50):
        attack.spawn(worker, first)


def queued_package(attack, port):
    checksums = pkg.hostile_checksums(1 << 21)

    def one():
        try:
            s = connect(port, address(1), timeout=5.0)
            s.sendall(pkg.package_request(PACKAGE))
            for _ in range(40):
                for part in (pkg.file_request(0, 1 << 21, "big.bin"), checksums,
                             pkg.END_OF_CHECKSUMS):
                    s.sendall(part)
        except OSError:
            pass  # the server stopped reading: what it holds now is the figure
        attack.stop.wait()
        try:
            s.close()
        except (OSError, UnboundLocalError):
            pass
    attack.spawn(one)


def checksum_flood(attack, port):
    checksums = pkg.hostile_checksums(1 << 21)

    def one(n):
        try:
            s = connect(port, address(n + 1), timeout=30.0)
            s.sendall(pkg.package_request(PACKAGE) + pkg.file_request(0, 1 << 21, "big.bin"))
            s.sendall(checksums)
            s.sendall(pkg.END_OF_CHECKSUMS)
            attack.stop.wait()
            s.close()
        except OSError:
            pass
    for n in range(64):
        attack.spawn(one, n)


def stored_reports(db):
    try:
        with sqlite3.connect(db, timeout=5) as c:
            return c.execute("SELECT count(*) FROM failure_reports").fetchone()[0]
    except sqlite3.Error:
        return 0


def main():
    row, pid, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    args = sys.argv[4:]
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")
    port = int(args[0])
    attack = Attack()
    extra = 0
    if row == "slowloris":
        slowloris(attack, port)
        honest = lambda: http_get(port, SMALL) == 200  # noqa: E731
    elif row == "header-flood":
        header_flood(attack, port)
        honest = lambda: http_get(port, SMALL) == 200  # noqa: E731
    elif row == "download-clients":
        download_clients(attack, port)
        counter = iter(range(1, 1 << 16))
        honest = lambda: http_get(port, "/download/install.exe",  # noqa: E731
                                  address(next(counter), 9), timeout=10) == 200
    elif row == "queued-package":
        queued_package(attack, port)
        honest = lambda: package_first_bytes(port) or True  # noqa: E731
    elif row == "checksum-flood":
        checksum_flood(attack, port)
        honest = lambda: package_first_bytes(port) or True  # noqa: E731
    elif row == "poison-report":
        db = args[1]
        before = stored_reports(db)
        answered = 0
        bodies = [b"casino=Demo+Casino&state=%FF%FE&detail=\xff\xfe"]
        bodies += [b"casino=Demo+Casino&state=GOOD_%d" % n for n in range(50)]
        for n, body in enumerate(bodies):
            try:
                answered += post_report(port, body, address(n + 1, 3)) == 200
            except OSError:
                pass
        dead = args[2] if len(args) > 2 else ""
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            kept = stored_reports(db) - before
            if dead and os.path.exists(dead):
                kept += sum(1 for _ in open(dead, "rb"))
            if kept >= answered:
                break
            time.sleep(0.2)
        extra = answered - kept
        counter = iter(range(1, 1 << 16))
        honest = lambda: post_report(port, b"casino=Demo+Casino&state=HONEST",  # noqa: E731
                                     address(next(counter), 4)) == 200
    else:
        raise SystemExit("unknown row " + row)
    worst, failed = 0.0, 0
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        start = time.monotonic()
        try:
            ok = honest()
        except (OSError, ValueError, IndexError):
            ok = False
        took = time.monotonic() - start
        worst = max(worst, took)
        failed += 0 if ok else 1
        time.sleep(max(0.0, 0.25 - took))
    with open("/proc/%d/status" % pid) as f:
        peak = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
    attack.end()
    print("worst_ms %d failed %d peak_kb %d extra %d" % (worst * 1000, failed, peak, extra))


if __name__ == "__main__":
    main()
