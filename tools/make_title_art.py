#!/usr/bin/env python3
"""Draws the title picture assets/title.png: a desk at night with an open
diskette box, a fan of 3.5-inch diskettes and a 5.25-inch diskette, in the
16 standard colours (so the converter maps every pixel exactly).

Usage: make_title_art.py OUT.png

Everything is drawn procedurally; shapes are given in their own coordinates
and placed with a rotation, so each pixel asks its shape what colour it has.
"""
import math
import struct
import sys
import zlib

W, H = 640, 480

BLACK, BLUE, GREEN, CYAN, RED, MAGENTA, BROWN, LGREY = range(8)
DGREY, LBLUE, LGREEN, LCYAN, LRED, LMAGENTA, YELLOW, WHITE = range(8, 16)

PALETTE = [
    (0x00, 0x00, 0x00), (0x00, 0x00, 0xAA), (0x00, 0xAA, 0x00), (0x00, 0xAA, 0xAA),
    (0xAA, 0x00, 0x00), (0xAA, 0x00, 0xAA), (0xAA, 0x55, 0x00), (0xAA, 0xAA, 0xAA),
    (0x55, 0x55, 0x55), (0x55, 0x55, 0xFF), (0x55, 0xFF, 0x55), (0x55, 0xFF, 0xFF),
    (0xFF, 0x55, 0x55), (0xFF, 0x55, 0xFF), (0xFF, 0xFF, 0x55), (0xFF, 0xFF, 0xFF),
]

# One step darker, for shadows and shaded sides.
DARKER = {BLACK: BLACK, BLUE: BLACK, GREEN: BLACK, CYAN: BLUE, RED: BLACK, MAGENTA: BLUE,
          BROWN: BLACK, LGREY: DGREY, DGREY: BLACK, LBLUE: BLUE, LGREEN: GREEN, LCYAN: CYAN,
          LRED: RED, LMAGENTA: MAGENTA, YELLOW: BROWN, WHITE: LGREY}

BAYER = [[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]


def threshold(x, y):
    return (BAYER[y & 3][x & 3] + 0.5) / 16.0


def ramp(colours, t, x, y):
    """Ordered dither along a ramp of colours; t from 0 (first) to 1 (last)."""
    t = min(max(t, 0.0), 1.0) * (len(colours) - 1)
    i = min(int(t), len(colours) - 2)
    return colours[i + 1] if t - i > threshold(x, y) else colours[i]


class Canvas:
    def __init__(self):
        self.px = bytearray(W * H)

    def get(self, x, y):
        return self.px[y * W + x]

    def put(self, x, y, c):
        if 0 <= x < W and 0 <= y < H:
            self.px[y * W + x] = c

    def fill(self, shader):
        for y in range(H):
            for x in range(W):
                self.px[y * W + x] = shader(x, y)

    def shape(self, cx, cy, angle, half_w, half_h, shader):
        """Draws a shape of local size (2 half_w, 2 half_h) centred at (cx, cy),
        turned by angle degrees; shader(u, v, x, y) gives a colour, None for
        'not part of the shape', or a callable that maps the colour below."""
        a = math.radians(angle)
        ca, sa = math.cos(a), math.sin(a)
        ext_x = abs(half_w * ca) + abs(half_h * sa) + 2
        ext_y = abs(half_w * sa) + abs(half_h * ca) + 2
        for y in range(max(0, int(cy - ext_y)), min(H, int(cy + ext_y) + 1)):
            for x in range(max(0, int(cx - ext_x)), min(W, int(cx + ext_x) + 1)):
                dx, dy = x + 0.5 - cx, y + 0.5 - cy
                u = dx * ca + dy * sa
                v = -dx * sa + dy * ca
                if abs(u) > half_w or abs(v) > half_h:
                    continue
                c = shader(u, v, x, y)
                if c is None:
                    continue
                if callable(c):
                    c = c(self.get(x, y))
                self.px[y * W + x] = c


def shadow(strength):
    """A shader result that darkens what lies below, dithered by strength (0..1)."""
    def make(x, y):
        if strength >= 1 or threshold(x, y) < strength:
            return lambda below: DARKER[below]
        return None
    return make


# ---- the room ---------------------------------------------------------------

DESK_TOP = 318


def room(x, y):
    if y < DESK_TOP:
        # The wall: dark at the top, a soft lamp glow behind the box and the diskettes.
        gx, gy = (x - 330) / 330.0, (y - 250) / 230.0
        glow = max(0.0, 1.0 - math.sqrt(gx * gx + gy * gy))
        t = 0.15 + 0.85 * glow + 0.25 * (y / DESK_TOP)
        wall = ramp([BLACK, BLUE, LBLUE], t * 0.75, x, y)
        # Faint vertical panelling.
        if x % 80 == 0 and wall != BLACK:
            return DARKER[wall]
        return wall
    if y < DESK_TOP + 3:
        return YELLOW if y == DESK_TOP else BROWN
    # The desk: brown boards with a darker grain, darker towards the front.
    depth = (y - DESK_TOP) / (H - DESK_TOP)
    grain = math.sin(x * 0.045 + 6 * math.sin(y * 0.09) + y * 0.8)
    if grain > 0.93:
        return BLACK if depth > 0.5 else DGREY if grain > 0.985 else BLACK
    board = (x + (y // 40) * 57) % 160
    if board == 0:
        return BLACK
    return ramp([BROWN, BROWN, BLACK], depth * 0.55, x, y)


# ---- a 3.5-inch diskette ------------------------------------------------------

def diskette35(body, label_band, scribble_seed):
    """Shader of a 3.5-inch diskette seen from its label side, 180 x 188 in size."""
    hw, hh = 90.0, 94.0

    def shade(u, v, x, y):
        # Chamfered corner at the top right.
        if u + (-v) > hw + hh - 12:
            return None
        edge = min(hw - abs(u), hh - abs(v), (hw + hh - 12 - (u - v)) / 1.414)
        if edge < 1.2:
            return BLACK
        if edge < 2.6:
            # Lit top and left edges, shaded right and bottom.
            return WHITE if (v < -hh + 4 or u < -hw + 4) and body != WHITE else DARKER[body]
        # The metal shutter at the top, with its window.
        if -48 <= u <= 30 and v <= -hh + 74:
            if -12 <= u <= 10 and -hh + 10 <= v <= -hh + 58:
                return BLACK if u < 8 else DGREY
            if u > 27 or v > -hh + 71:
                return DGREY
            if u < -45 or (abs(u + 40) < 1.5 and v < -hh + 60):
                return WHITE
            return ramp([WHITE, LGREY, LGREY, DGREY], (u + 48) / 78.0, x, y)
        # The slide groove the shutter runs in.
        if -hw + 8 <= u <= hw - 8 and -hh + 76 <= v <= -hh + 78:
            return DARKER[body]
        # The label.
        if -70 <= u <= 70 and -hh + 88 <= v <= hh - 8:
            if u > 68 or v > hh - 10:
                return LGREY
            if v < -hh + 102:
                return label_band
            # Ruled lines and a handwritten scribble.
            line = (v - (-hh + 108)) % 16
            scribble = 8 * math.sin(u * 0.21 + scribble_seed) + 5 * math.sin(u * 0.53 + 2 * scribble_seed)
            if -hh + 112 <= v <= -hh + 128 and -60 <= u <= 20 + 30 * math.sin(scribble_seed):
                if abs((v - (-hh + 120)) - scribble * 0.6) < 1.3:
                    return BLUE
            if -hh + 134 <= v <= -hh + 146 and -60 <= u <= -10 + 20 * math.cos(scribble_seed):
                if abs((v - (-hh + 140)) - scribble * 0.4) < 1.1:
                    return BLUE
            if 0 <= line < 1 and v > -hh + 106:
                return LCYAN
            return WHITE
        # Write-protect window and the density hole.
        if -hw + 8 <= u <= -hw + 20 and hh - 22 <= v <= hh - 8:
            return BLACK
        if hw - 20 <= u <= hw - 8 and hh - 22 <= v <= hh - 8 and scribble_seed > 1:
            return BLACK
        # The body, with a faint sheen.
        sheen = u * 0.6 - v
        if 40 < sheen < 46 and body in (BLUE, RED, BLACK, DGREY, GREEN, MAGENTA):
            return {BLUE: LBLUE, RED: LRED, BLACK: DGREY, DGREY: LGREY, GREEN: LGREEN,
                    MAGENTA: LMAGENTA}[body] if threshold(x, y) < 0.5 else body
        return body

    return hw, hh, shade


def diskette35_shadow(u, v, x, y):
    if u + (-v) > 90 + 94 - 12:
        return None
    return shadow(0.75)(x, y)


# ---- a 5.25-inch diskette -------------------------------------------------------

def diskette525(u, v, x, y):
    hw = hh = 110.0
    edge = min(hw - abs(u), hh - abs(v))
    # The write-protect notch on the right edge.
    if u > hw - 10 and -hh + 40 <= v <= -hh + 56:
        return None
    if edge < 1.5:
        return DGREY
    r = math.hypot(u, v)
    # Hub ring and the hole through it.
    if r < 18:
        return DGREY if r < 16 else LGREY
    if r < 27:
        return ramp([BROWN, BROWN, YELLOW], (27 - r) / 9.0 * 0.6, x, y)
    if r < 29:
        return LGREY
    # Oval window onto the magnetic disk.
    if abs(u) <= 9 and 38 <= v <= 96:
        if abs(u) > 8 or v < 39 or v > 95:
            return DGREY
        return ramp([BROWN, BLACK], (abs(u) / 9.0) * 0.8, x, y)
    # Index hole.
    if math.hypot(u - 28, v - 8) < 4:
        return BROWN
    # The label along the top.
    if -86 <= u <= 86 and -hh + 8 <= v <= -hh + 40:
        if v < -hh + 15:
            return LRED
        s = 5 * math.sin(u * 0.18) + 3 * math.sin(u * 0.47)
        if -76 <= u <= 40 and abs(v - (-hh + 27) - s * 0.5) < 1.2:
            return RED
        return WHITE
    # The black sleeve with a dark fold line near its bottom.
    if abs(v - (hh - 14)) < 0.7:
        return DGREY
    return BLACK


def diskette525_shadow(u, v, x, y):
    if u > 100 and -70 <= v <= -54:
        return None
    return shadow(0.75)(x, y)


# ---- the diskette box ---------------------------------------------------------------

BOX_X0, BOX_X1 = 48, 298
BOX_TOP, BOX_BOTTOM = 236, 388
CARD_COLOURS = [BLUE, RED, BLACK, DGREY, YELLOW, GREEN, BLUE, MAGENTA, CYAN, BLACK]


def draw_box(cv):
    # Shadow of the box on the desk.
    for y in range(BOX_BOTTOM - 40, BOX_BOTTOM + 14):
        for x in range(BOX_X0 + 10, BOX_X1 + 26):
            if y > BOX_BOTTOM or x > BOX_X1:
                if y - BOX_BOTTOM <= (x - BOX_X0 - 10) * 0.6 and threshold(x, y) < 0.8:
                    cv.put(x, y, DARKER[cv.get(x, y)])

    # The lid, open and leaning back: smoked plastic seen against the wall.
    lid_top, lid_lean = 120, 26
    for y in range(lid_top, BOX_TOP + 2):
        f = (y - lid_top) / (BOX_TOP - lid_top)
        x0 = int(BOX_X0 + 6 - lid_lean * (1 - f))
        x1 = int(BOX_X1 - 6 - lid_lean * (1 - f))
        for x in range(x0, x1 + 1):
            if x in (x0, x0 + 1) or y in (lid_top, lid_top + 1):
                c = LGREY
            elif x in (x1, x1 - 1):
                c = DGREY
            else:
                below = cv.get(x, y)
                c = DARKER[below] if threshold(x, y) < 0.5 else below
                # Reflection streaks on the smoked lid.
                d = (x - x0) - (y - lid_top) * 0.9
                if 30 < d < 34 or 44 < d < 46:
                    c = LGREY if threshold(x, y) < 0.6 else c
            cv.put(x, y, c)

    # The diskettes filed in the box, back to front, each showing its top
    # edge with the metal shutter, and two index cards with tabs.
    n = len(CARD_COLOURS)
    for k in range(n):
        top = 158 + k * 10
        left = BOX_X0 + 18 + (k % 2)
        right = BOX_X1 - 18 - (k % 3)
        colour = CARD_COLOURS[k]
        shutter0 = left + 70 + (k * 13) % 24
        if k in (4, 7):
            # An index card: only its tab stands above the diskettes.
            tab0 = BOX_X0 + (36 if k == 4 else 146)
            for y in range(top - 12, top + 3):
                for x in range(left + 2, right - 1):
                    on_tab = tab0 <= x <= tab0 + 52
                    if y < top and not on_tab:
                        continue
                    edge = y == top - 12 or (y == top and not on_tab) or (y < top and x in (tab0, tab0 + 52))
                    cv.put(x, y, BROWN if edge else YELLOW)
            for x in range(tab0 + 8, tab0 + 44):
                cv.put(x, top - 7 + int(round(1.6 * math.sin(x * 0.8))), RED)
            continue
        for y in range(top, BOX_TOP + 30):
            for x in range(left, right + 1):
                if x == right or y == BOX_TOP + 29:
                    c = BLACK
                elif y == top or x == left:
                    c = WHITE if colour in (BLUE, RED, GREEN, MAGENTA, CYAN) else LGREY
                elif y <= top + 4:
                    c = DARKER[colour] if colour != BLACK else DGREY
                    if shutter0 <= x <= shutter0 + 60:
                        c = LGREY if y < top + 3 else DGREY
                else:
                    c = colour
                # The label wraps over the top edge beside the shutter.
                lab0 = shutter0 + 70
                if lab0 <= x <= lab0 + 50 and 0 < y - top <= 4:
                    c = WHITE if k % 3 else YELLOW
                cv.put(x, y, c)

    # The front of the box: dark grey plastic with a lit rim and a finger grip.
    for y in range(BOX_TOP, BOX_BOTTOM + 1):
        for x in range(BOX_X0, BOX_X1 + 1):
            if y <= BOX_TOP + 2:
                c = WHITE if y == BOX_TOP else LGREY
            elif x <= BOX_X0 + 1:
                c = LGREY
            elif x >= BOX_X1 - 2 or y >= BOX_BOTTOM - 2:
                c = BLACK
            else:
                t = (y - BOX_TOP) / (BOX_BOTTOM - BOX_TOP)
                c = ramp([LGREY, DGREY, DGREY, BLACK], 0.35 + t * 0.6, x, y)
                gx = (x - (BOX_X0 + BOX_X1) / 2) / 46.0
                gy = (y - (BOX_TOP + 30)) / 10.0
                if gx * gx + gy * gy < 1.0:
                    c = BLACK if gy < 0.2 else DGREY
                # A paper label slot on the front.
                if BOX_X0 + 70 <= x <= BOX_X1 - 70 and BOX_TOP + 62 <= y <= BOX_TOP + 100:
                    if x in (BOX_X0 + 70, BOX_X1 - 70) or y in (BOX_TOP + 62, BOX_TOP + 100):
                        c = BLACK
                    elif y < BOX_TOP + 72:
                        c = LCYAN
                    else:
                        s = 4 * math.sin(x * 0.23) + 2 * math.sin(x * 0.61)
                        c = BLUE if abs(y - (BOX_TOP + 86) - s * 0.5) < 1.2 and x < BOX_X1 - 84 else WHITE
            cv.put(x, y, c)


def draw(cv):
    cv.fill(room)
    draw_box(cv)

    # A lone diskette standing against the wall behind the fan.
    hw, hh, shade = diskette35(BLACK, LGREEN, 1.3)
    cv.shape(552, 226, 4, hw, hh, shade)

    # The 5.25-inch diskette lying at the front left, partly off the desk.
    cv.shape(144, 410, -12, 114, 114, lambda u, v, x, y: diskette525_shadow(u - 9, v - 9, x, y))
    cv.shape(136, 402, -12, 110, 110, diskette525)

    # A fan of 3.5-inch diskettes on the right.
    fan = [
        (430, 338, -22, diskette35(DGREY, LRED, 0.3)),
        (488, 330, -4, diskette35(BLUE, YELLOW, 2.1)),
        (548, 350, 14, diskette35(RED, LCYAN, 4.4)),
    ]
    for cx, cy, angle, (hw, hh, shade) in fan:
        cv.shape(cx + 10, cy + 11, angle, hw, hh, diskette35_shadow)
        cv.shape(cx, cy, angle, hw, hh, shade)


def write_png(path, cv):
    raw = bytearray()
    for y in range(H):
        raw.append(0)
        raw += cv.px[y * W:(y + 1) * W]
    plte = b"".join(bytes(c) for c in PALETTE)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 3, 0, 0, 0))
    data += chunk(b"PLTE", plte)
    data += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    data += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: make_title_art.py OUT.png\n")
        return 2
    cv = Canvas()
    draw(cv)
    write_png(argv[1], cv)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
