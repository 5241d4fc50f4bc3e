#!/usr/bin/env python3
"""Converts a PNG into the program's strip picture file (flotk.b16).

Usage: png2b16.py IN.png OUT.b16

Every pixel becomes the nearest colour of the standard 16-colour palette
(squared RGB distance, the lower colour number on a tie; a transparent pixel
is blended over black first). The picture is cut into horizontal strips of
equal height, as few as the 16-bit strip size allows and never more than 204
rows each; a last, lower strip is padded to the common strip size. Each strip
is a bit image in the layout GetImage writes: width - 1, height - 1 (16-bit),
then per pixel row the bit-plane rows 3, 2, 1, 0 of ceil(width / 8) bytes,
leftmost pixel in the top bit, then two spare bytes. The file ends with a
768-byte palette block: the 16 colours as 6-bit RGB triples (0-63, the
values a VGA colour register takes), then zeros.
"""
import struct
import sys
import zlib

PALETTE = [
    (0x00, 0x00, 0x00), (0x00, 0x00, 0xAA), (0x00, 0xAA, 0x00), (0x00, 0xAA, 0xAA),
    (0xAA, 0x00, 0x00), (0xAA, 0x00, 0xAA), (0xAA, 0x55, 0x00), (0xAA, 0xAA, 0xAA),
    (0x55, 0x55, 0x55), (0x55, 0x55, 0xFF), (0x55, 0xFF, 0x55), (0x55, 0xFF, 0xFF),
    (0xFF, 0x55, 0x55), (0xFF, 0x55, 0xFF), (0xFF, 0xFF, 0x55), (0xFF, 0xFF, 0xFF),
]
MAX_STRIP_ROWS = 204
MAX_STRIP_SIZE = 65535
PALETTE_BLOCK = 768


class PngError(Exception):
    pass


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _unfilter(raw, width, height, bpp, row_bytes):
    rows = []
    prev = bytearray(row_bytes)
    pos = 0
    for _ in range(height):
        if pos + 1 + row_bytes > len(raw):
            raise PngError("image data too short")
        ftype = raw[pos]
        line = bytearray(raw[pos + 1:pos + 1 + row_bytes])
        pos += 1 + row_bytes
        if ftype == 1:
            for i in range(bpp, row_bytes):
                line[i] = (line[i] + line[i - bpp]) & 0xFF
        elif ftype == 2:
            for i in range(row_bytes):
                line[i] = (line[i] + prev[i]) & 0xFF
        elif ftype == 3:
            for i in range(row_bytes):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 0xFF
        elif ftype == 4:
            for i in range(row_bytes):
                left = line[i - bpp] if i >= bpp else 0
                upleft = prev[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + _paeth(left, prev[i], upleft)) & 0xFF
        elif ftype != 0:
            raise PngError("unknown filter type %d" % ftype)
        rows.append(line)
        prev = line
    return rows


def read_png(path):
    """Returns (width, height, rows of (r, g, b) tuples)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise PngError("not a PNG file")
    pos = 8
    ihdr = None
    plte = []
    trns = None
    idat = bytearray()
    while pos + 8 <= len(data):
        length, ctype = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if ctype == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif ctype == b"PLTE":
            plte = [tuple(body[i:i + 3]) for i in range(0, len(body) - 2, 3)]
        elif ctype == b"tRNS":
            trns = body
        elif ctype == b"IDAT":
            idat += body
        elif ctype == b"IEND":
            break
    if ihdr is None:
        raise PngError("no IHDR chunk")
    width, height, depth, colour_type, _, _, interlace = ihdr
    if interlace != 0:
        raise PngError("interlaced PNGs are not supported")
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour_type)
    if channels is None:
        raise PngError("unknown colour type %d" % colour_type)
    if depth == 16 and colour_type != 3:
        sample_bytes = 2
    elif depth in (1, 2, 4, 8) and (depth == 8 or colour_type in (0, 3)):
        sample_bytes = 1
    else:
        raise PngError("unsupported bit depth %d for colour type %d" % (depth, colour_type))
    bits_per_pixel = channels * depth
    bpp = max(1, bits_per_pixel // 8)
    row_bytes = (width * bits_per_pixel + 7) // 8
    rows = _unfilter(zlib.decompress(bytes(idat)), width, height, bpp, row_bytes)

    out = []
    for line in rows:
        pixels = []
        if depth < 8:
            per_byte = 8 // depth
            mask = (1 << depth) - 1
            for x in range(width):
                byte = line[x // per_byte]
                v = (byte >> ((per_byte - 1 - x % per_byte) * depth)) & mask
                if colour_type == 3:
                    if v >= len(plte):
                        raise PngError("palette index out of range")
                    r, g, b = plte[v]
                    a = trns[v] if trns is not None and v < len(trns) else 255
                    pixels.append(_over_black(r, g, b, a))
                else:
                    g = v * 255 // mask
                    pixels.append((g, g, g))
            out.append(pixels)
            continue
        step = channels * sample_bytes
        for x in range(width):
            s = [line[x * step + k * sample_bytes] for k in range(channels)]  # high byte of 16-bit samples
            if colour_type == 0:
                r = g = b = s[0]
                a = 255
            elif colour_type == 2:
                r, g, b = s
                a = 255
            elif colour_type == 3:
                if s[0] >= len(plte):
                    raise PngError("palette index out of range")
                r, g, b = plte[s[0]]
                a = trns[s[0]] if trns is not None and s[0] < len(trns) else 255
            elif colour_type == 4:
                r = g = b = s[0]
                a = s[1]
            else:
                r, g, b, a = s
            pixels.append(_over_black(r, g, b, a))
        out.append(pixels)
    return width, height, out


def _over_black(r, g, b, a):
    if a == 255:
        return (r, g, b)
    return (r * a // 255, g * a // 255, b * a // 255)


def nearest_colour(rgb, cache={}):
    hit = cache.get(rgb)
    if hit is None:
        r, g, b = rgb
        hit = min(range(16), key=lambda i: ((PALETTE[i][0] - r) ** 2 + (PALETTE[i][1] - g) ** 2 +
                                            (PALETTE[i][2] - b) ** 2, i))
        cache[rgb] = hit
    return hit


def strip_layout(width, height):
    """Returns (strip count, rows per strip, strip size in bytes)."""
    bytes_per_plane_row = (width + 7) // 8
    fit = (MAX_STRIP_SIZE - 6) // (4 * bytes_per_plane_row)
    max_rows = min(MAX_STRIP_ROWS, fit)
    if max_rows < 1:
        raise PngError("picture too wide for a strip: %d pixels" % width)
    count = -(-height // max_rows)
    rows = -(-height // count)
    return count, rows, 6 + rows * 4 * bytes_per_plane_row


def encode_strip(colours, width, top, rows, strip_size):
    bpl = (width + 7) // 8
    out = bytearray(struct.pack("<HH", width - 1, rows - 1))
    for y in range(top, top + rows):
        line = colours[y]
        for plane in (3, 2, 1, 0):
            plane_row = bytearray(bpl)
            for x in range(width):
                if (line[x] >> plane) & 1:
                    plane_row[x >> 3] |= 0x80 >> (x & 7)
            out += plane_row
    out += bytes(strip_size - len(out))  # the two spare bytes, and padding of a lower last strip
    return out


def convert(width, height, pixels):
    """Returns the bytes of the picture file for rows of (r, g, b) pixels."""
    if width < 1 or height < 1 or width > 65536 or height > 65536:
        raise PngError("unsupported picture size %dx%d" % (width, height))
    colours = [[nearest_colour(p) for p in row] for row in pixels]
    count, rows, strip_size = strip_layout(width, height)
    out = bytearray(struct.pack("<iiH", count, rows, strip_size))
    for i in range(count):
        top = i * rows
        out += encode_strip(colours, width, top, min(rows, height - top), strip_size)
    palette = bytearray()
    for r, g, b in PALETTE:
        palette += bytes((r >> 2, g >> 2, b >> 2))
    out += palette + bytes(PALETTE_BLOCK - len(palette))
    return bytes(out)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: png2b16.py IN.png OUT.b16\n")
        return 2
    try:
        width, height, pixels = read_png(argv[1])
        data = convert(width, height, pixels)
    except (OSError, PngError, zlib.error) as e:
        sys.stderr.write("png2b16: %s: %s\n" % (argv[1], e))
        return 1
    with open(argv[2], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
