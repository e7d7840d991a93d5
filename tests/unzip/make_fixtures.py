#!/usr/bin/env python3
"""Writes the zip archives that the unzip tests read, into the folder given.

Archives come from Python's zipfile (a real zip writer); the cases that writers
never produce are made by patching or extending its output, each described
beside its function. Both builds use the same files.
"""
import io
import os
import random
import struct
import sys
import zipfile

END_SIGNATURE = b"PK\x05\x06"
SEARCH_REACH = 4096 + 16 * 4093  # bytes before the end that the reader searches


class Unseekable(io.RawIOBase):
    """A write-only stream without seek, so zipfile writes data descriptors."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def archive(entries, compression=zipfile.ZIP_DEFLATED, comment=b""):
    """entries: list of (name, bytes); a name ending in '/' is a directory."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression) as z:
        for name, data in entries:
            z.writestr(zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0)), data,
                       compress_type=compression)
        z.comment = comment
    return bytearray(buffer.getvalue())


def end_offset(data):
    return bytes(data).rindex(END_SIGNATURE)


def central_offset(data):
    return struct.unpack_from("<I", data, end_offset(data) + 16)[0]


def text(size, seed):
    return bytes((seed + i * 7 + (i // 13)) % 251 for i in range(size))


PAYLOAD = b"The quick brown fox jumps over the lazy dog.\n" * 40


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(data))


def main(folder):
    os.makedirs(folder, exist_ok=True)
    fixtures = {}
    fixtures["stored.zip"] = archive([("stored.txt", PAYLOAD)], zipfile.ZIP_STORED)
    fixtures["deflated.zip"] = archive([("deflated.bin", text(70000, 3))])
    # Incompressible bytes between text: more than one 4,096-byte input read.
    noise = random.Random(7).randbytes(20000)
    fixtures["large.zip"] = archive([("large.bin", text(9000, 4) + noise + text(9000, 6))])
    fixtures["empty_entry.zip"] = archive([("empty.txt", b"")])
    fixtures["mixed.zip"] = archive([("a/b/c.txt", PAYLOAD), ("d/", b""),
                                     ("top.bin", text(5000, 9))])
    fixtures["comment100.zip"] = archive([("stored.txt", PAYLOAD)], comment=b"c" * 100)

    # The end record exactly as far back as the search reaches, and one byte
    # further: junk after a complete archive (the search scans backwards from
    # the file's end).
    base = archive([("stored.txt", PAYLOAD)], zipfile.ZIP_STORED)
    fixtures["end_at_reach.zip"] = base + b"\0" * (SEARCH_REACH - 22)
    fixtures["end_beyond_reach.zip"] = base + b"\0" * (SEARCH_REACH - 22 + 1)

    # A signature in the last 22 bytes can't start a whole end record and is
    # skipped; the real record before it is used.
    fixtures["fake_end_in_tail.zip"] = base + END_SIGNATURE + b"\0" * 10

    # Spanned: "this disk" differs from the directory's start disk.
    spanned = archive([("stored.txt", PAYLOAD)])
    struct.pack_into("<H", spanned, end_offset(spanned) + 4, 1)
    fixtures["spanned.zip"] = spanned

    # Method 12 (bzip2) is written by zipfile itself.
    fixtures["method12.zip"] = archive([("b.txt", PAYLOAD)], zipfile.ZIP_BZIP2)

    # Data descriptors: zipfile writes them when it can't seek back. The
    # central directory's CRC is then zeroed, so only the descriptor's CRC can
    # make the entry pass.
    stream = Unseekable()
    with zipfile.ZipFile(stream, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("described.txt", (2020, 1, 1, 0, 0, 0)), PAYLOAD,
                   compress_type=zipfile.ZIP_DEFLATED)
    described = stream.data
    flags = struct.unpack_from("<H", described, central_offset(described) + 8)[0]
    assert flags & 8, "zipfile wrote no data descriptor"
    struct.pack_into("<I", described, central_offset(described) + 16, 0)
    fixtures["descriptor.zip"] = described
    # The same with the descriptor's signature broken.
    broken = bytearray(described)
    size = struct.unpack_from("<I", broken, central_offset(broken) + 20)[0]
    name_length, extra_length = struct.unpack_from("<HH", broken, 26)
    descriptor = 30 + name_length + extra_length + size
    assert broken[descriptor:descriptor + 4] == b"PK\x07\x08"
    broken[descriptor] ^= 0xFF
    fixtures["descriptor_bad_signature.zip"] = broken

    # Damaged deflate data: the first block header gets the reserved block
    # type 3, which inflate refuses.
    damaged = archive([("first.txt", PAYLOAD), ("damaged.txt", PAYLOAD)])
    second = struct.unpack_from("<I", damaged, central_offset(damaged) + 46 + 9 + 42)[0]
    name_length, extra_length = struct.unpack_from("<HH", damaged, second + 26)
    damaged[second + 30 + name_length + extra_length] |= 0x06
    fixtures["damaged_deflate.zip"] = damaged

    # Deflate data cut short: the directory claims 40 bytes of a longer stream.
    truncated = archive([("cut.bin", text(70000, 5))])
    struct.pack_into("<I", truncated, central_offset(truncated) + 20, 40)
    fixtures["truncated_deflate.zip"] = truncated

    # A stored entry whose recorded CRC is wrong.
    bad_crc = archive([("stored.txt", PAYLOAD)], zipfile.ZIP_STORED)
    crc = struct.unpack_from("<I", bad_crc, central_offset(bad_crc) + 16)[0]
    struct.pack_into("<I", bad_crc, central_offset(bad_crc) + 16, crc ^ 1)
    fixtures["stored_bad_crc.zip"] = bad_crc

    # Names that would write outside the folder (zipfile writes them as given).
    fixtures["name_hyphen.zip"] = archive([("ok.txt", b"ok"), ("-x", b"x")])
    fixtures["name_parent.zip"] = archive([("ok.txt", b"ok"), ("../x", b"x")])
    fixtures["name_drive.zip"] = archive([("ok.txt", b"ok"), ("C:/x", b"x")])
    fixtures["name_absolute.zip"] = archive([("ok.txt", b"ok"), ("/x", b"x")])
    fixtures["name_deep_parent.zip"] = archive([("ok.txt", b"ok"), ("a/../../x", b"x")])

    # Encrypted flag on an otherwise plain entry.
    encrypted = archive([("secret.txt", PAYLOAD)], zipfile.ZIP_STORED)
    struct.pack_into("<H", encrypted, central_offset(encrypted) + 8, 1)
    fixtures["encrypted.zip"] = encrypted

    # CD packages of 1,000, 2,000 and 3,000 bytes (the comment pads them), and
    # one of 2,000 bytes whose deflate data is damaged.
    def padded(entries, size):
        data = archive(entries)
        return archive(entries, comment=b"p" * (size - len(data)))
    fixtures["package_1000.zip"] = padded([("one.txt", PAYLOAD)], 1000)
    fixtures["package_2000.zip"] = padded([("two/two.txt", text(3000, 2))], 2000)
    fixtures["package_3000.zip"] = padded([("three.bin", text(4000, 8) + PAYLOAD)], 3000)
    broken_package = bytearray(fixtures["package_2000.zip"])
    name_length, extra_length = struct.unpack_from("<HH", broken_package, 26)
    broken_package[30 + name_length + extra_length] |= 0x06
    fixtures["package_2000_damaged.zip"] = broken_package
    for size in (1000, 2000, 3000):
        assert len(fixtures["package_%d.zip" % size]) == size

    # Headers that lie about the unpacked size: one says 1,000 bytes of an entry
    # that inflates to 70,000 (a small zip that would unpack to far more), one
    # says 100 bytes more than its entry holds. The CRC values are the true ones.
    bomb = archive([("bomb.bin", text(70000, 11))])
    struct.pack_into("<I", bomb, central_offset(bomb) + 24, 1000)
    fixtures["header_too_small.zip"] = bomb
    short = archive([("short.txt", PAYLOAD)])
    struct.pack_into("<I", short, central_offset(short) + 24, len(PAYLOAD) + 100)
    fixtures["header_too_large.zip"] = short

    fixtures["too_short.zip"] = b"PK\x05"
    fixtures["not_a_zip.zip"] = text(3000, 1)

    for name, data in fixtures.items():
        write(folder, name, data)

    # What extraction leaves complete in the folder, per archive: the tests
    # compare the extracted files with these.
    expected = {
        "stored.zip": {"stored.txt": PAYLOAD},
        "deflated.zip": {"deflated.bin": text(70000, 3)},
        "large.zip": {"large.bin": text(9000, 4) + noise + text(9000, 6)},
        "empty_entry.zip": {"empty.txt": b""},
        "mixed.zip": {"a/b/c.txt": PAYLOAD, "top.bin": text(5000, 9)},
        "comment100.zip": {"stored.txt": PAYLOAD},
        "end_at_reach.zip": {"stored.txt": PAYLOAD},
        "fake_end_in_tail.zip": {"stored.txt": PAYLOAD},
        "descriptor.zip": {"described.txt": PAYLOAD},
        "descriptor_bad_signature.zip": {"described.txt": PAYLOAD},
        "damaged_deflate.zip": {"first.txt": PAYLOAD},
        "stored_bad_crc.zip": {"stored.txt": PAYLOAD},
        "package_1000.zip": {"one.txt": PAYLOAD},
        "package_2000.zip": {"two/two.txt": text(3000, 2)},
        "package_3000.zip": {"three.bin": text(4000, 8) + PAYLOAD},
    }
    for archive_name in ("name_hyphen.zip", "name_parent.zip", "name_drive.zip",
                         "name_absolute.zip", "name_deep_parent.zip"):
        expected[archive_name] = {"ok.txt": b"ok"}
    for archive_name, files in expected.items():
        for name, data in files.items():
            path = os.path.join(folder, "expected", archive_name, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            write(os.path.dirname(path), os.path.basename(path), data)


if __name__ == "__main__":
    main(sys.argv[1])
