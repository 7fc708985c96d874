#!/usr/bin/env python3
"""Writes the payload streams of a setup.exe, unchanged, into an LHA archive of method
-lh1- (the same 4 KiB window, adaptive codes and position codes), so that another
program can decode the very same streams: bench/lhasa-compare.sh times lhasa on it.

Usage: lzh_from_setup.py SETUP.EXE EXTRACTED_DIR OUT.LZH
EXTRACTED_DIR holds the files `kqpack extract` wrote; each member's CRC-16 is taken
from them, so a decoder that decodes a stream differently fails its CRC check.
"""
import os
import struct
import sys

STUB_LENGTH = 38400
RECORD_AT = 992
RECORD_MAGIC = b"KQSeal\r\x1a"


def crc16(data, crc=0):
    table = crc16.table
    for byte in data:
        crc = (crc >> 8) ^ table[(crc ^ byte) & 0xFF]
    return crc


def _crc16_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1
        table.append(c)
    return table


crc16.table = _crc16_table()


def entries(image):
    """(name, size, stream) of every entry, up to the end the integrity record gives."""
    end = len(image)
    if image[RECORD_AT:RECORD_AT + 8] == RECORD_MAGIC:
        end = STUB_LENGTH + struct.unpack_from("<I", image, RECORD_AT + 12)[0]
    at = STUB_LENGTH
    while at + 18 <= end:
        total = struct.unpack_from("<I", image, at + 4)[0]
        name_length = image[at + 13]
        name = image[at + 14:at + 14 + name_length]
        size = struct.unpack_from("<I", image, at + 14 + name_length)[0]
        if total < 18 + name_length or at + total > end:
            raise SystemExit("%s: entry at %d does not fit the file" % (sys.argv[1], at))
        yield name, size, image[at + 18 + name_length:at + total]
        at += total


def member(name, size, stream, crc):
    # Level-0 header: size and checksum of the bytes after them, method, packed and
    # original sizes, DOS time and date, attribute, level, name, CRC-16.
    body = b"-lh1-" + struct.pack("<IIIBBB", len(stream), size, 0x28210000, 0x20, 0, len(name)) + name
    body += struct.pack("<H", crc)
    if len(body) > 255:
        raise SystemExit("%s: name too long for a level-0 header" % name.decode("latin-1"))
    return bytes([len(body), sum(body) & 0xFF]) + body + stream


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    with open(sys.argv[1], "rb") as f:
        image = f.read()
    out = bytearray()
    count = 0
    for index, (name, size, stream) in enumerate(entries(image)):
        if index < 2:  # the setup script and the license are not payload
            continue
        path = os.path.join(sys.argv[2], name.decode("latin-1").replace("\\", "/"))
        with open(path, "rb") as f:
            data = f.read()
        if len(data) != size:
            raise SystemExit("%s: %d bytes, the entry says %d" % (path, len(data), size))
        out += member(name, size, stream, crc16(data))
        count += 1
    out += b"\0"
    with open(sys.argv[3], "wb") as f:
        f.write(out)
    print("%s: %d members, %d bytes" % (sys.argv[3], count, len(out)))


if __name__ == "__main__":
    main()
