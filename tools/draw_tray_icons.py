#!/usr/bin/env python3
"""Draws the six tray icon images into resources/tray/.

Each image is a round badge that reads on dark and on light panels alike: a
filled disc with a thin dark rim, the mode's glyph in white on it. A live
connection ("on") is a green disc, no connection ("off") a grey one. The
glyphs: split is a fork, smart a four-pointed spark, global a globe.

Only the standard library is used (the PNG is written by hand), so the
images can be drawn again anywhere:  python3 tools/draw_tray_icons.py
"""
import math
import os
import struct
import zlib

SIZE = 64
SAMPLES = 4  # per axis, for smooth edges
CENTER = SIZE / 2

ON_FILL = (31, 169, 113)
OFF_FILL = (107, 114, 128)
RIM = (20, 24, 28)
GLYPH = (255, 255, 255)


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def ellipse_ring_dist(px, py, rx, ry):
    # Distance to an ellipse outline centred on the image, close enough for strokes.
    x, y = px - CENTER, py - CENTER
    k = math.hypot(x / rx, y / ry)
    if k == 0:
        return min(rx, ry)
    g = math.hypot(x / (rx * rx), y / (ry * ry))
    return abs(k * (k - 1.0) / g) if g else abs(k - 1.0) * min(rx, ry)


def glyph_split(px, py):
    w = 2.4
    d = min(
        seg_dist(px, py, 32, 48, 32, 34),
        seg_dist(px, py, 32, 34, 21, 20),
        seg_dist(px, py, 32, 34, 43, 20),
        seg_dist(px, py, 21, 20, 21, 27),
        seg_dist(px, py, 21, 20, 28, 20),
        seg_dist(px, py, 43, 20, 43, 27),
        seg_dist(px, py, 43, 20, 36, 20),
    )
    return d <= w


def spark(px, py, cx, cy, r):
    x, y = abs(px - cx) / r, abs(py - cy) / r
    return math.sqrt(x) + math.sqrt(y) <= 1.0


def glyph_smart(px, py):
    return spark(px, py, 30, 34, 15) or spark(px, py, 43, 20, 6)


def glyph_global(px, py):
    w = 1.6
    return (
        abs(math.hypot(px - CENTER, py - CENTER) - 15) <= w
        or ellipse_ring_dist(px, py, 6.5, 15) <= w
        or (abs(py - CENTER) <= w and abs(px - CENTER) <= 15)
    )


GLYPHS = {"split": glyph_split, "smart": glyph_smart, "global": glyph_global}


def colour_at(px, py, fill, glyph):
    r = math.hypot(px - CENTER, py - CENTER)
    if r > 30:
        return None
    if r > 27.5:
        return RIM
    if glyph(px, py):
        return GLYPH
    return fill


def render(fill, glyph):
    rows = []
    for y in range(SIZE):
        row = bytearray([0])  # filter: none
        for x in range(SIZE):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at(x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES, fill, glyph)
                    if c is None:
                        continue
                    acc[0] += c[0]
                    acc[1] += c[1]
                    acc[2] += c[2]
                    acc[3] += 1
            n = acc[3]
            if n == 0:
                row += bytes(4)
            else:
                row += bytes([round(acc[0] / n), round(acc[1] / n), round(acc[2] / n), round(255 * n / SAMPLES**2)])
        rows.append(bytes(row))
    return b"".join(rows)


def png(pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b"")


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "tray")
    os.makedirs(out, exist_ok=True)
    for mode, glyph in GLYPHS.items():
        for state, fill in (("on", ON_FILL), ("off", OFF_FILL)):
            path = os.path.join(out, f"mode.{mode}.{state}.png")
            with open(path, "wb") as f:
                f.write(png(render(fill, glyph)))
            print(path)


if __name__ == "__main__":
    main()
