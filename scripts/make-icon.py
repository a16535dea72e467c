#!/usr/bin/env python3
"""Draws the installer's icon in the ten sizes Windows uses and writes it as an .ico file:
16 to 32 pixels as 32-bit bitmaps, 40 and up as PNG (smaller, and read by every Windows
that shows sizes that large). The same bytes on every run.
    python3 scripts/make-icon.py Installer/win/Stub/PlomStub.ico"""
import struct
import sys
import zlib

SIZES = [16, 20, 24, 32, 40, 48, 64, 96, 128, 256]
PNG_FROM = 40
SAMPLES = 4  # per axis, for smooth edges

TILE = (0x5b, 0x2a, 0x86)
MARK = (0xff, 0xff, 0xff)


def in_rounded_rect(x, y, x0, y0, x1, y1, r):
    if not (x0 <= x <= x1 and y0 <= y <= y1):
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_triangle(x, y, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])
    s1, s2, s3 = side(a, b), side(b, c), side(c, a)
    return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)


def in_mark(x, y):
    """A white arrow pointing down into a tray."""
    if 0.42 <= x <= 0.58 and 0.16 <= y <= 0.50:
        return True
    if in_triangle(x, y, (0.25, 0.46), (0.75, 0.46), (0.5, 0.70)):
        return True
    if 0.20 <= x <= 0.80 and 0.74 <= y <= 0.83:
        return True
    return (0.20 <= x <= 0.29 or 0.71 <= x <= 0.80) and 0.60 <= y <= 0.83


def render(size):
    """Rows of (r, g, b, a), top row first."""
    rows = []
    n = SAMPLES * SAMPLES
    for py in range(size):
        row = []
        for px in range(size):
            tile = mark = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    if in_rounded_rect(x, y, 0.04, 0.04, 0.96, 0.96, 0.18):
                        tile += 1
                        if in_mark(x, y):
                            mark += 1
            if tile == 0:
                row.append((0, 0, 0, 0))
                continue
            rgb = tuple((TILE[i] * (tile - mark) + MARK[i] * mark + tile // 2) // tile for i in range(3))
            row.append(rgb + ((255 * tile + n // 2) // n,))
        rows.append(row)
    return rows


def png(size, rows):
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def bitmap(size, rows):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    # The AND mask: one bit per pixel, rows padded to 32 bits; set where fully transparent.
    stride = (size + 31) // 32 * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, px in enumerate(row):
            if px[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def main():
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png(size, rows) if size >= PNG_FROM else bitmap(size, rows)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
