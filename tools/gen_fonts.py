#!/usr/bin/env python3
"""Generates the program's built-in fonts as C++ source.

usage: gen_fonts.py OUTPUT.cpp

The 8x8 bitmap font holds the 256 glyphs of code page 437. They come from the
VGA 8x8 console fonts of Debian's console-setup-linux (public domain), looked
up through each font's Unicode table; a few glyphs are drawn here (see
OWN_GLYPHS).

The stroked fonts come from Debian's hershey-fonts-data: the simplex Roman
(rowmans.jhf) for "Small" and the triplex Roman (rowmant.jhf) for "Triplex".
They carry the printable characters 0x20-0x7E; accented letters of code page
437 are composed from a base letter and marks, and the sharp s is drawn here.

The Hershey Fonts were originally created by Dr. A. V. Hershey while working
at the U. S. National Bureau of Standards. The format of the Font data in this
distribution was originally created by James Hurt, Cognition, Inc., 900
Technology Park Drive, Billerica, MA 01821 (mit-eddie!ci-dandelion!hurt).

Only the Python standard library is used; the output is the same for the same
input files.
"""

import gzip
import os
import struct
import sys

CONSOLE_DIR = "/usr/share/consolefonts"
HERSHEY_DIR = "/usr/share/hershey-fonts"

# Searched in this order; the first font that has a code point as a glyph of
# its own wins. The Full* fonts come early for their real double-line box
# drawing glyphs (the others fold those onto single lines).
CONSOLE_FONTS = ["Uni2", "Lat15", "Uni1", "FullGreek", "FullCyrSlav", "Lat2", "Lat38",
                 "Lat7", "Greek", "CyrSlav", "CyrKoi", "Hebrew", "Arabic"]

# Code page 437 bytes 0x00-0x1F and 0x7F as the screen shows them.
CP437_LOW = [0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
             0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
             0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
             0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC]


def fail(message):
    sys.stderr.write("gen_fonts.py: %s\n" % message)
    sys.exit(1)


def cp437_codepoint(byte):
    if byte < 0x20:
        return CP437_LOW[byte]
    if byte == 0x7F:
        return 0x2302
    return ord(bytes([byte]).decode("cp437"))


# ---------------------------------------------------------------------------
# 8x8 bitmap font

def rows(picture):
    """Eight strings of eight '#'/'.' characters to eight row bytes."""
    lines = picture.split()
    assert len(lines) == 8 and all(len(l) == 8 for l in lines), picture
    return bytes(int(l.replace("#", "1").replace(".", "0"), 2) for l in lines)


# Glyphs drawn here. The first group is in none of the console fonts. The
# console fonts' bitmaps for the second group show other characters (alpha
# shows the sharp s, pi shows the triple bar, Sigma a box corner, ...), so
# those are drawn here too.
OWN_GLYPHS = {
    # not in any console font
    0x10: "#....... ###..... #####... #######. #####... ###..... #....... ........",
    0x11: "......#. ....###. ..#####. #######. ..#####. ....###. ......#. ........",
    0x9E: "####.... ##.##... ##.##.#. ####.### ##....#. ##....#. ##.....# ........",
    0xA9: "........ ........ ........ #######. ##...... ##...... ........ ........",
    0xEC: "........ ........ .##.##.. ##.#.##. ##.#.##. .##.##.. ........ ........",
    0xEF: "........ .####... ##..##.. ##..##.. ##..##.. ##..##.. ##..##.. ........",
    0xF0: "........ #######. ........ #######. ........ #######. ........ ........",
    # wrong bitmaps in the console fonts
    0xE0: "........ ........ .###.##. ##.###.. ##.##... ##.###.. .###.##. ........",
    0xE2: "#######. ##...##. ##...... ##...... ##...... ##...... ##...... ........",
    0xE3: "........ #######. .##.##.. .##.##.. .##.##.. .##.##.. .##.##.. ........",
    0xE4: "#######. ##...##. .##..... ..##.... .##..... ##...##. #######. ........",
    0xE5: "........ ........ .######. ##.##... ##.##... ##.##... .###.... ........",
    0xE7: "........ ........ .######. ##.##... ...##... ...##... ...###.. ........",
    0xE8: "######.. ..##.... .####... ##..##.. ##..##.. .####... ..##.... ######..",
    0xE9: "..###... .##.##.. ##...##. #######. ##...##. .##.##.. ..###... ........",
    0xEA: "..###... .##.##.. ##...##. ##...##. .##.##.. .##.##.. ###.###. ........",
    0xEB: "..####.. .##..... ..##.... .#####.. ##..##.. ##..##.. .####... ........",
    0xED: "......#. .....##. .######. ##.##.## ##.##.## .######. .##..... ##......",
    0xEE: "........ ........ .#####.. ##...... ####.... ##...... .#####.. ........",
}


def load_psf(path):
    """Glyph bitmaps and two maps code point -> glyph index: 'own' for code
    points listed first for a glyph, 'stand_in' for the others (a font lists
    look-alikes after a glyph's own character)."""
    try:
        with gzip.open(path) as f:
            data = f.read()
    except OSError as e:
        fail("cannot read %s (%s); install console-setup-linux" % (path, e))
    if data[:2] != b"\x36\x04":
        fail("%s is not an 8-pixel-wide console font" % path)
    mode, height = data[2], data[3]
    if height != 8:
        fail("%s is not 8 rows high" % path)
    count = 512 if mode & 1 else 256
    glyphs = [data[4 + i * 8:4 + (i + 1) * 8] for i in range(count)]
    own, stand_in = {}, {}
    if not mode & 2:
        fail("%s has no Unicode table" % path)
    pos = 4 + count * 8
    for index in range(count):
        first, in_sequence = True, False
        while True:
            value = struct.unpack_from("<H", data, pos)[0]
            pos += 2
            if value == 0xFFFF:
                break
            if value == 0xFFFE:  # combining sequences follow: not used here
                in_sequence = True
                continue
            if in_sequence:
                continue
            (own if first else stand_in).setdefault(value, index)
            first = False
    return glyphs, own, stand_in


def build_bitmap_font():
    fonts = [load_psf(os.path.join(CONSOLE_DIR, name + "-VGA8.psf.gz")) for name in CONSOLE_FONTS]
    table = []
    for byte in range(256):
        if byte in OWN_GLYPHS:
            table.append(rows(OWN_GLYPHS[byte]))
            continue
        if byte in (0x00, 0x20):
            table.append(bytes(8))
            continue
        cp = cp437_codepoint(byte)
        glyph = None
        for kind in (1, 2):
            for glyphs, own, stand_in in fonts:
                found = (own if kind == 1 else stand_in).get(cp)
                if found is not None:
                    glyph = glyphs[found]
                    break
            if glyph is not None:
                break
        if glyph is None:
            fail("no 8x8 glyph for code page 437 byte 0x%02X (U+%04X)" % (byte, cp))
        table.append(glyph)
    return table


# ---------------------------------------------------------------------------
# Stroked fonts

def load_jhf(path):
    """The glyphs of a Hershey font file in order: (left, right, strokes),
    strokes a list of point lists, coordinates with y growing downwards
    (capitals from -12 to the baseline at 9)."""
    try:
        with open(path, encoding="ascii") as f:
            text = f.read()
    except OSError as e:
        fail("cannot read %s (%s); install hershey-fonts-data" % (path, e))
    text = text.replace("\r", "")
    result = []
    pos = 0
    while pos < len(text):
        if text[pos] == "\n":
            pos += 1
            continue
        count = int(text[pos + 5:pos + 8])
        pos += 8
        pairs = []
        while len(pairs) < count:  # long glyphs continue on the next line
            if text[pos] == "\n":
                pos += 1
                continue
            pairs.append(text[pos:pos + 2])
            pos += 2
        left, right = ord(pairs[0][0]) - 82, ord(pairs[0][1]) - 82
        strokes = [[]]
        for pair in pairs[1:]:
            if pair == " R":
                strokes.append([])
            else:
                strokes[-1].append((ord(pair[0]) - 82, ord(pair[1]) - 82))
        result.append((left, right, [s for s in strokes if s]))
    if len(result) < 95:
        fail("%s holds %d glyphs, expected the 95 printable ASCII characters" % (path, len(result)))
    return result


# Font units are half units of the Hershey data. A character cell spans from
# its font's cell top (CELL_TOPS: room for brackets and the marks over
# capitals) down to the end of the descenders, which are shortened from 7
# units to 5 so that a Triplex cell at size 4 stays near 32 pixels while its
# capitals keep about 22. Small's cell reaches higher so that a lowercase
# letter sits lower in its cell: the top bar writes a Small "c" into a circle
# and expects it near the circle's centre.
CELL_TOPS = {"simplex": -19.0, "triplex": -16.0}
BASELINE = 9.0
CAP_TOP = -12.0
DESCENT_FROM = 7.0
DESCENT_TO = 5.0


def fit_y(y):
    if y > BASELINE:
        y = BASELINE + (y - BASELINE) * DESCENT_TO / DESCENT_FROM
    return y


def to_units(v):
    return int(round(v * 2))


def shifted(strokes, dx, dy):
    return [[(x + dx, y + dy) for x, y in s] for s in strokes]


def ink_box(strokes):
    xs = [x for s in strokes for x, _ in s]
    ys = [y for s in strokes for _, y in s]
    return min(xs), max(xs), min(ys), max(ys)


def ring_strokes(cx, cy, r):
    """A small closed polygon around (cx, cy)."""
    k = 0.7071
    pts = [(0, -1), (k, -k), (1, 0), (k, k), (0, 1), (-k, k), (-1, 0), (-k, -k), (0, -1)]
    return [[(cx + r * dx, cy + r * dy) for dx, dy in pts]]


class MarkSet:
    """The marks of one font. Each mark is a function (centre x, capital)
    giving strokes. Lowercase marks sit between the x-height (-5) and the
    ascender line; capital marks between the capitals' top and the cell top."""

    def __init__(self, dot, heavy):
        self.dot = dot          # the font's own i-dot, centred on (0, 0)
        self.heavy = heavy      # triplex: thin marks drawn three times side by side
        # Half the distance of the two dots (lowercase, capital). The simplex
        # strokes serve the tiny Small font: its dots stand wider apart so
        # that they stay two dots and do not merge into a bar.
        self.dot_spread = (3, 4) if heavy else (4, 5)

    def thick(self, strokes):
        if not self.heavy:
            return strokes
        return strokes + shifted(strokes, 0.5, 0) + shifted(strokes, 1.0, 0)

    def dieresis(self, c, cap):
        y, dx = (-14.5, self.dot_spread[1]) if cap else (-11.0, self.dot_spread[0])
        return shifted(self.dot, c - dx, y) + shifted(self.dot, c + dx, y)

    def acute(self, c, cap):
        y = -13.0 if cap else -7.5
        return self.thick([[(c - 1.5, y), (c + 1.5, y - 3)]])

    def grave(self, c, cap):
        y = -13.0 if cap else -7.5
        return self.thick([[(c + 1, y), (c - 2, y - 3)]])

    def circumflex(self, c, cap):
        y = -13.0 if cap else -7.5
        return self.thick([[(c - 3, y), (c - 0.5, y - 3)], [(c + 3, y), (c + 0.5, y - 3)]])

    def ring(self, c, cap):
        return ring_strokes(c, -14.5, 1.5) if cap else ring_strokes(c, -9.5, 2)

    def tilde(self, c, cap):
        y = -13.5 if cap else -8.0
        wave = [(c - 4, y), (c - 3, y - 1.5), (c - 1.5, y - 2), (c + 1.5, y - 0.5),
                (c + 3, y - 0.5), (c + 4, y - 2)]
        return self.thick([wave])

    def cedilla(self, c, cap):
        return self.thick([[(c, 9), (c, 10.5), (c + 2, 11.5), (c + 1.5, 13), (c - 2, 13)]])


# Composed letters of code page 437: byte -> (base character, mark).
# "dotless i" stands for the i without its dot.
COMPOSED = {
    0x80: ("C", "cedilla"), 0x81: ("u", "dieresis"), 0x82: ("e", "acute"),
    0x83: ("a", "circumflex"), 0x84: ("a", "dieresis"), 0x85: ("a", "grave"),
    0x86: ("a", "ring"), 0x87: ("c", "cedilla"), 0x88: ("e", "circumflex"),
    0x89: ("e", "dieresis"), 0x8A: ("e", "grave"), 0x8B: ("dotless i", "dieresis"),
    0x8C: ("dotless i", "circumflex"), 0x8D: ("dotless i", "grave"), 0x8E: ("A", "dieresis"),
    0x8F: ("A", "ring"), 0x90: ("E", "acute"), 0x93: ("o", "circumflex"),
    0x94: ("o", "dieresis"), 0x95: ("o", "grave"), 0x96: ("u", "circumflex"),
    0x97: ("u", "grave"), 0x98: ("y", "dieresis"), 0x99: ("O", "dieresis"),
    0x9A: ("U", "dieresis"), 0xA0: ("a", "acute"), 0xA1: ("dotless i", "acute"),
    0xA2: ("o", "acute"), 0xA3: ("u", "acute"), 0xA4: ("n", "tilde"), 0xA5: ("N", "tilde"),
}

# The sharp s (0xE1), drawn in each font's manner: a stem rising into an arch,
# a small upper bowl and a larger lower bowl closing at the baseline.
SHARP_S_SIMPLEX = (-10, 10, [
    [(-6, 9), (-6, -7), (-5, -10), (-4, -11), (-2, -12), (1, -12), (3, -11), (4, -9), (4, -7),
     (3, -5), (1, -4), (-1, -4)],
    [(1, -4), (4, -3), (6, -1), (7, 2), (6, 6), (4, 8), (2, 9), (-1, 9), (-3, 8)],
])
SHARP_S_TRIPLEX = (-11, 11, [
    [(-6, 8), (-6, -7), (-5, -10), (-4, -11), (-2, -12), (1, -12), (3, -11), (4, -9), (4, -7),
     (3, -5), (1, -4), (-1, -4)],
    [(-5, 8), (-5, -8), (-4, -10), (-2, -11.5)],
    [(-4, 8), (-4, -8), (-3, -10), (-2, -11)],
    [(1, -12), (4, -11), (5, -9), (5, -7), (4, -5), (1, -4)],
    [(1, -4), (4, -3), (6, -1), (7, 2), (6, 6), (4, 8), (2, 9), (-1, 9), (-3, 8)],
    [(4, -3), (7, -1), (8, 2), (7, 6), (5, 8), (2, 9)],
    [(-9, 9), (-1, 9)],
])


def build_stroke_font(path, heavy, sharp_s):
    source = load_jhf(path)
    glyphs = {}  # byte -> (left, right, strokes) in Hershey units
    for byte in range(0x20, 0x7F):
        glyphs[byte] = source[byte - 0x20]

    # The i's dot: the strokes of 'i' above the x-height.
    left_i, right_i, strokes_i = glyphs[ord("i")]
    dot_strokes = [s for s in strokes_i if max(y for _, y in s) < -6]
    stem_strokes = [s for s in strokes_i if max(y for _, y in s) >= -6]
    x0, x1, y0, y1 = ink_box(dot_strokes)
    marks = MarkSet(shifted(dot_strokes, -(x0 + x1) / 2, -(y0 + y1) / 2), heavy)

    bases = dict((chr(b), g) for b, g in glyphs.items())
    bases["dotless i"] = (left_i, right_i, stem_strokes)
    for byte, (base, mark) in COMPOSED.items():
        left, right, strokes = bases[base]
        bx0, bx1, _, _ = ink_box(strokes)
        capital = base.isupper()
        added = getattr(marks, mark)((bx0 + bx1) / 2, capital)
        glyphs[byte] = (left, right, strokes + added)
    glyphs[0xE1] = sharp_s

    out = {}
    for byte, (left, right, strokes) in glyphs.items():
        pts = [[(to_units(x), to_units(fit_y(y))) for x, y in s] for s in strokes]
        left_u, right_u = to_units(left), to_units(right)
        if pts:
            ix0, ix1, iy0, iy1 = ink_box(pts)
            # Bounds enclose the ink, with the ink strictly left of the
            # advance, so that text never leaves its measured box.
            if ix0 < left_u:
                left_u = ix0
            if ix1 >= right_u:
                right_u = ix1 + max(2, ix0 - left_u)
        out[byte] = (left_u, right_u, pts)
    return out


def stroke_metrics(cell_top):
    top = to_units(cell_top)
    return {
        "cellHeight": to_units(fit_y(BASELINE + DESCENT_FROM)) - top + 1,
        "capTop": to_units(CAP_TOP) - top,
        "baseline": to_units(BASELINE) - top,
        "descender": to_units(fit_y(BASELINE + DESCENT_FROM)) - top,
    }


# ---------------------------------------------------------------------------
# Output

def emit_stroke_font(lines, name, glyphs, cell_top):
    top = to_units(cell_top)
    metrics = stroke_metrics(cell_top)
    points, entries = [], []
    for byte in range(256):
        if byte not in glyphs:
            entries.append((0, 0, 0))
            continue
        left, right, strokes = glyphs[byte]
        first = len(points)
        for stroke in strokes:
            for i, (x, y) in enumerate(stroke):
                px, py = x - left, y - top
                if not (0 <= px < right - left and 0 <= py < metrics["cellHeight"]):
                    fail("%s: glyph 0x%02X leaves its cell at (%d, %d)" % (name, byte, px, py))
                points.append((px, py, 1 if i == 0 else 0))
        advance = right - left
        if advance > 255 or len(points) > 65535:
            fail("%s: glyph 0x%02X does not fit the table" % (name, byte))
        entries.append((first, len(points) - first, advance))
    lines.append("const StrokePoint %sPoints[] = {" % name)
    for i in range(0, len(points), 8):
        lines.append("    " + " ".join("{%d, %d, %d}," % p for p in points[i:i + 8]))
    lines.append("};")
    lines.append("const StrokeGlyph %sGlyphs[256] = {" % name)
    for byte, (first, count, advance) in enumerate(entries):
        lines.append("    {%d, %d, %d},  // 0x%02X" % (first, count, advance, byte))
    lines.append("};")
    return metrics


def main():
    if len(sys.argv) != 2:
        fail("usage: gen_fonts.py OUTPUT.cpp")
    bitmap = build_bitmap_font()
    simplex = build_stroke_font(os.path.join(HERSHEY_DIR, "rowmans.jhf"), False, SHARP_S_SIMPLEX)
    triplex = build_stroke_font(os.path.join(HERSHEY_DIR, "rowmant.jhf"), True, SHARP_S_TRIPLEX)

    lines = [
        "// Generated by tools/gen_fonts.py from Debian's console-setup-linux and",
        "// hershey-fonts-data packages. Do not edit.",
        "//",
        "// The Hershey Fonts were originally created by Dr. A. V. Hershey while working",
        "// at the U. S. National Bureau of Standards. The format of the Font data in",
        "// this distribution was originally created by James Hurt, Cognition, Inc.,",
        "// 900 Technology Park Drive, Billerica, MA 01821 (mit-eddie!ci-dandelion!hurt).",
        '#include "platform/fonts.h"',
        "",
        "const uint8_t Cp437Font8x8[256][8] = {",
    ]
    for byte, glyph in enumerate(bitmap):
        lines.append("    {%s},  // 0x%02X" % (", ".join("0x%02X" % b for b in glyph), byte))
    lines.append("};")
    lines.append("")
    lines.append("namespace {")
    fonts = []
    for name, glyphs in (("Simplex", simplex), ("Triplex", triplex)):
        fonts.append((name, emit_stroke_font(lines, name, glyphs, CELL_TOPS[name.lower()])))
    lines.append("}  // namespace")
    lines.append("")
    for name, m in fonts:
        lines.append("const StrokeFont %sStrokes = {%sGlyphs, %sPoints, %d, %d, %d, %d};" % (
            name, name, name, m["cellHeight"], m["capTop"], m["baseline"], m["descender"]))

    output = sys.argv[1]
    temp = output + ".tmp"
    with open(temp, "w", encoding="ascii") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(temp, output)


if __name__ == "__main__":
    main()
