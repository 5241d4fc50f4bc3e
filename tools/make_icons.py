#!/usr/bin/env python3
"""Draws the program's icons from the title picture: the red diskette at the
front right of the title art, cut out as a square and scaled down by area
averaging (each icon pixel is the mean of the picture pixels it covers, so
small sizes stay smooth instead of dropping lines).

Usage: make_icons.py TITLE.png OUTDIR SIZE...

Writes OUTDIR/SIZExSIZE/floppothek.png (8-bit RGB) for every SIZE.
"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from png2b16 import PngError, read_png  # noqa: E402

# The square of the title picture the icons show (x, y, side), in pixels of
# the 640x480 picture: the red 3.5-inch diskette with its shutter and label.
CROP = (438, 236, 202)


def scale(rows, crop, size):
    cx, cy, side = crop
    out = []
    for oy in range(size):
        y0, y1 = cy + oy * side / size, cy + (oy + 1) * side / size
        line = []
        for ox in range(size):
            x0, x1 = cx + ox * side / size, cx + (ox + 1) * side / size
            acc = [0.0, 0.0, 0.0]
            area = 0.0
            for y in range(int(y0), min(int(y1 + 0.999999), cy + side)):
                wy = min(y + 1, y1) - max(y, y0)
                if wy <= 0:
                    continue
                row = rows[y]
                for x in range(int(x0), min(int(x1 + 0.999999), cx + side)):
                    wx = min(x + 1, x1) - max(x, x0)
                    if wx <= 0:
                        continue
                    w = wx * wy
                    r, g, b = row[x]
                    acc[0] += r * w
                    acc[1] += g * w
                    acc[2] += b * w
                    area += w
            line.append(tuple(min(255, int(round(c / area))) for c in acc))
        out.append(line)
    return out


def write_png(path, pixels):
    height, width = len(pixels), len(pixels[0])
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for r, g, b in row:
            raw += bytes((r, g, b))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    data += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def main(argv):
    if len(argv) < 4:
        sys.stderr.write("usage: make_icons.py TITLE.png OUTDIR SIZE...\n")
        return 2
    try:
        width, height, rows = read_png(argv[1])
    except (OSError, PngError, zlib.error) as e:
        sys.stderr.write("make_icons: %s: %s\n" % (argv[1], e))
        return 1
    cx, cy, side = CROP
    if cx + side > width or cy + side > height:
        sys.stderr.write("make_icons: %s is smaller than the icon's square\n" % argv[1])
        return 1
    for arg in argv[3:]:
        size = int(arg)
        folder = os.path.join(argv[2], "%dx%d" % (size, size))
        os.makedirs(folder, exist_ok=True)
        write_png(os.path.join(folder, "floppothek.png"), scale(rows, CROP, size))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
