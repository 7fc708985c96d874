#!/usr/bin/env python3
"""Turns res/icon300.txt (pixel pictures, one character per pixel) into res/setup.ico:
one 16-colour image per picture, each with its transparency mask.
Usage: make-icon.py [SOURCE [ICON]]; also writes a PNG preview when --preview DIR is given."""
import struct
import sys
import zlib
from pathlib import Path

# The 16 standard colours, in the order of the digits 0-9 and a-f.
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
TRANSPARENT = "."


def read_pictures(path):
    """Returns a list of (size, rows); each row a string of `size` pixel characters."""
    pictures = []
    size = None
    rows = []
    for number, line in enumerate(Path(path).read_text().splitlines(), 1):
        line = line.rstrip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("size "):
            size = int(line.split()[1])
            rows = []
            pictures.append((size, rows))
            continue
        if size is None:
            sys.exit(f"{path}:{number}: pixels before the first 'size' line")
        if len(line) != size or any(c != TRANSPARENT and c not in "0123456789abcdef" for c in line):
            sys.exit(f"{path}:{number}: expected {size} characters of 0-9, a-f or '.'")
        rows.append(line)
    for size, rows in pictures:
        if len(rows) != size:
            sys.exit(f"{path}: the {size}x{size} picture has {len(rows)} rows")
    return pictures


def padded(row_bytes):
    return row_bytes + b"\0" * (-len(row_bytes) % 4)


def image_data(size, rows):
    """A DIB as icons hold it: header, palette, colour pixels and the mask, bottom row first."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in PALETTE)
    colour = b""
    mask = b""
    for row in reversed(rows):
        indices = [0 if c == TRANSPARENT else int(c, 16) for c in row]
        colour += padded(bytes((indices[i] << 4) | indices[i + 1] for i in range(0, size, 2)))
        bits = [1 if c == TRANSPARENT else 0 for c in row]
        mask += padded(bytes(sum(bits[i + j] << (7 - j) for j in range(8)) for i in range(0, size, 8)))
    return header + palette + colour + mask


def icon_file(pictures):
    images = [image_data(size, rows) for size, rows in pictures]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for (size, _), data in zip(pictures, images):
        directory += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    return directory + b"".join(images)


def png_preview(size, rows, scale=8):
    """A scaled PNG of one picture, transparent pixels checkered, for a person to look at."""
    lines = b""
    for y in range(size * scale):
        line = b"\0"
        for x in range(size * scale):
            c = rows[y // scale][x // scale]
            if c == TRANSPARENT:
                shade = 0xDD if ((x // 4) + (y // 4)) % 2 else 0xFF
                line += bytes((shade, shade, shade))
            else:
                line += bytes(PALETTE[int(c, 16)])
        lines += line
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    ihdr = struct.pack(">IIBBBBB", size * scale, size * scale, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(lines)) + chunk(b"IEND", b"")


def main(argv):
    top = Path(__file__).resolve().parent.parent
    preview = None
    if "--preview" in argv:
        at = argv.index("--preview")
        preview = Path(argv[at + 1])
        argv = argv[:at] + argv[at + 2:]
    source = Path(argv[1]) if len(argv) > 1 else top / "res" / "icon300.txt"
    target = Path(argv[2]) if len(argv) > 2 else top / "res" / "setup.ico"
    pictures = read_pictures(source)
    target.write_bytes(icon_file(pictures))
    print(f"make-icon: wrote {target} ({', '.join(f'{s}x{s}' for s, _ in pictures)}, 16 colours)")
    if preview:
        preview.mkdir(parents=True, exist_ok=True)
        for size, rows in pictures:
            (preview / f"icon{size}.png").write_bytes(png_preview(size, rows))


if __name__ == "__main__":
    main(sys.argv)
