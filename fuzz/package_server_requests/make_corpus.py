#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_package_server_requests into fuzz/corpus/.

Each input is a client's byte stream cut into pieces the way the target reads it:
a size byte s, then 1 + s % 64 bytes. The target's file data/big.bin is rebuilt
here so that the checksum lists of the seeds match some of its blocks.
"""
import os
import struct
import sys


def md4(data):
    def f(x, y, z): return (x & y) | (~x & z)
    def g(x, y, z): return (x & y) | (x & z) | (y & z)
    def h(x, y, z): return x ^ y ^ z
    def rol(v, s): v &= 0xFFFFFFFF; return ((v << s) | (v >> (32 - s))) & 0xFFFFFFFF
    msg = data + b"\x80" + b"\0" * ((55 - len(data)) % 64) + struct.pack("<Q", len(data) * 8)
    a, b, c, d = 0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476
    for off in range(0, len(msg), 64):
        x = struct.unpack("<16I", msg[off:off + 64])
        aa, bb, cc, dd = a, b, c, d
        for i in range(16):
            k = i
            s = (3, 7, 11, 19)[i % 4]
            a, b, c, d = d, rol(a + f(b, c, d) + x[k], s), b, c
        for i in range(16):
            k = (i % 4) * 4 + i // 4
            s = (3, 5, 9, 13)[i % 4]
            a, b, c, d = d, rol(a + g(b, c, d) + x[k] + 0x5A827999, s), b, c
        for i in range(16):
            k = (0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15)[i]
            s = (3, 9, 11, 15)[i % 4]
            a, b, c, d = d, rol(a + h(b, c, d) + x[k] + 0x6ED9EBA1, s), b, c
        a, b, c, d = [(p + q) & 0xFFFFFFFF for p, q in zip((a, b, c, d), (aa, bb, cc, dd))]
    return struct.pack("<4I", a, b, c, d)


assert md4(b"abc").hex() == "a448017aaf21d8525fc10ae87aa6729d"


def rolling(block):
    s1 = sum(block) & 0xFFFFFFFF
    s2 = sum((len(block) - i) * v for i, v in enumerate(block)) & 0xFFFFFFFF
    return (s1 & 0xFFFF) | ((s2 << 16) & 0xFFFFFFFF)


def mixed_content():
    text = b""
    while len(text) < 2000:
        text += b"the lobby of the casino, table "
    state = 12345
    out = bytearray(text)
    for _ in range(1100):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        out.append(state >> 24)
    return bytes(out)


def package_request(name):
    return bytes([len(name) + 2]) + b"C" + name


def file_request(resume, blocks, name):
    body = struct.pack("<III", resume, len(blocks), len(name) + 1) + name + b"\0" + b"\0"
    out = bytes([2 + len(body)]) + b"F" + body
    for i in range(0, len(blocks), 12):
        entries = b"".join(b"B" + struct.pack("<I", rolling(bl)) + md4(bl) for bl in blocks[i:i + 12])
        out += bytes([1 + len(entries)]) + entries
    return out + b"\x03B\x00"


def pieces(stream, size=63):
    out = b""
    for i in range(0, len(stream), size):
        part = stream[i:i + size]
        out += bytes([len(part) - 1]) + part
    return out


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "corpus", "fuzz_package_server_requests")
    os.makedirs(folder, exist_ok=True)
    big = mixed_content()
    installed = bytearray(big)
    installed[600:610] = b"0123456789"  # block 1 differs; the others match
    blocks = [bytes(installed[i:i + 512]) for i in range(0, len(installed) - 511, 512)]
    seeds = {
        "list_request": b"\x00\x10\x00LQuorvellfetch",
        "list_request_short": b"\x0fLQuorvellfetch",
        "unknown_package": package_request(b"Games"),
        "fresh_files": package_request(b"Lobby") + file_request(0, [], b"empty.txt")
        + file_request(0, [], b"data/big.bin") + file_request(3, [], b"lobby.txt"),
        "update_with_checksums": package_request(b"lobby")
        + file_request(0, blocks, b"data\\big.bin"),
        "resume_with_checksums": package_request(b"Lobby")
        + file_request(1000, blocks[:3], b"data/big.bin"),
        "resume_past_end": package_request(b"Lobby") + file_request(11, [], b"lobby.txt"),
        "unknown_file": package_request(b"Quorvellfetch") + file_request(0, [], b"../x"),
        "too_many_checksums": package_request(b"Lobby")
        + file_request(0, blocks, b"data/big.bin")[:14] + b"\xff\xff\x00\x00",
    }
    for name, stream in seeds.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(pieces(stream))


main()
