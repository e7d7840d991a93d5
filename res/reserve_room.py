#!/usr/bin/env python3
"""Turns the reserved room of the download identification fields into nulls.

windres cannot write a null inside a version-block text, so version.rc fills each
field's reserved room with DEL characters (U+007F, res/version_room.h) after the
field's build-time text. This step, run on the compiled resource object, replaces
that run of DEL characters by nulls: the installer reads the text up to the first
null (empty when nothing was stamped) and `casino-ops stamp` later rewrites the
same units in place.

A version-block String node (all little-endian, 32-bit aligned from the block):
  offset 0  wLength       bytes of the node
  offset 2  wValueLength  units of the value, its terminating null included
  offset 4  wType         1 = text
  offset 6  szKey         UTF-16 key and its null, padded to a 4-byte boundary
  then      Value         wValueLength UTF-16 units

Usage: reserve_room.py <object-or-exe>. Every field must occur exactly once with
a room of DEL characters; anything else fails the build, so a change to
version.rc that loses the room cannot slip through.
"""
import struct
import sys

DEL = 0x7F
FIELDS = ["Download Name", "Download E-Mail", "Download ID", "Download Affiliate ID"]
for number in range(1, 11):
    FIELDS += ["Custom Name %02d" % number, "Custom Value %02d" % number]


def reserve(data, key):
    pattern = key.encode("utf-16-le") + b"\0\0"
    found = []
    start = 0
    while True:
        at = data.find(pattern, start)
        if at < 0:
            break
        start = at + 1
        node = at - 6
        if node < 0 or (at % 2) != 0:
            continue
        length, value_units, kind = struct.unpack_from("<HHH", data, node)
        value = node + ((6 + len(pattern) + 3) & ~3)
        if kind != 1 or value_units < 2 or value + 2 * value_units > node + length:
            continue
        units = list(struct.unpack_from("<%dH" % value_units, data, value))
        if units[-1] != 0 or units[-2] != DEL:
            continue
        found.append((value, units))
    if len(found) != 1:
        sys.exit("reserve_room: %d nodes with reserved room for '%s' (want 1)" % (len(found), key))
    value, units = found[0]
    end = len(units) - 1
    first = end
    while first > 0 and units[first - 1] == DEL:
        first -= 1
    if DEL in units[:first]:
        sys.exit("reserve_room: '%s' holds a DEL character in its text" % key)
    for i in range(first, end):
        struct.pack_into("<H", data, value + 2 * i, 0)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: reserve_room.py <file>")
    with open(sys.argv[1], "rb") as f:
        data = bytearray(f.read())
    for key in FIELDS:
        reserve(data, key)
    with open(sys.argv[1], "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
