#!/usr/bin/env python3
"""Draws quillox's raster images (the program icon at fixed sizes, the hand cursor) as PNG files.

Standard library only: shapes are signed distance functions, sampled 4 x 4 times per pixel
for smooth edges, and the result is written with zlib and struct. Run it from anywhere;
the PNGs land beside this script. They are committed, so the build does not need Python.
"""

import math
import os
import struct
import zlib

SUBSAMPLES = 4
HERE = os.path.dirname(os.path.abspath(__file__))


# ---- shapes: signed distance in pixels, negative inside ---------------------------------

def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def box(x0, y0, x1, y1, radius=0.0):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - radius, (y1 - y0) / 2 - radius

    def sdf(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - radius
    return sdf


def capsule(ax, ay, bx, by, r):
    def sdf(x, y):
        px, py, vx, vy = x - ax, y - ay, bx - ax, by - ay
        t = max(0.0, min(1.0, (px * vx + py * vy) / (vx * vx + vy * vy)))
        return math.hypot(px - vx * t, py - vy * t) - r
    return sdf


def arc(cx, cy, radius, width, start_deg, end_deg):
    """A ring segment with round ends, angles in degrees, counter-clockwise with y up."""
    a0, a1 = math.radians(start_deg), math.radians(end_deg)

    def sdf(x, y):
        angle = math.atan2(-(y - cy), x - cx)
        while angle < a0:
            angle += 2 * math.pi
        if angle <= a1:
            return abs(math.hypot(x - cx, y - cy) - radius) - width / 2
        ends = [(cx + radius * math.cos(a), cy - radius * math.sin(a)) for a in (a0, a1)]
        return min(math.hypot(x - ex, y - ey) for ex, ey in ends) - width / 2
    return sdf


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def grown(shape, amount):
    return lambda x, y: shape(x, y) - amount


# ---- canvas -----------------------------------------------------------------------------

def rgb(text, alpha=1.0):
    return (int(text[0:2], 16) / 255, int(text[2:4], 16) / 255, int(text[4:6], 16) / 255, alpha)


def vertical(top, bottom, y0, y1):
    """A colour that runs from `top` at y0 to `bottom` at y1."""
    def colour(x, y):
        t = max(0.0, min(1.0, (y - y0) / (y1 - y0)))
        return tuple(a + (b - a) * t for a, b in zip(top, bottom))
    return colour


class Canvas:
    def __init__(self, width, height, scale=1.0):
        self.width, self.height, self.scale = width, height, scale
        self.pixels = [[(0.0, 0.0, 0.0, 0.0)] * width for _ in range(height)]

    def fill(self, shape, colour):
        """Draws a shape given in 16-unit design coordinates, scaled to the canvas."""
        s = self.scale
        offsets = [(i + 0.5) / SUBSAMPLES for i in range(SUBSAMPLES)]
        for py in range(self.height):
            for px in range(self.width):
                inside = 0
                for oy in offsets:
                    for ox in offsets:
                        if shape((px + ox) / s, (py + oy) / s) <= 0:
                            inside += 1
                if not inside:
                    continue
                coverage = inside / (SUBSAMPLES * SUBSAMPLES)
                cx, cy = (px + 0.5) / s, (py + 0.5) / s
                r, g, b, a = colour(cx, cy) if callable(colour) else colour
                self._blend(px, py, (r, g, b, a * coverage))

    def outlined(self, shape, fill_colour, line_colour, width=1.0):
        self.fill(grown(shape, width), line_colour)
        self.fill(shape, fill_colour)

    def _blend(self, px, py, src):
        sr, sg, sb, sa = src
        dr, dg, db, da = self.pixels[py][px]
        out_a = sa + da * (1 - sa)
        if out_a <= 0:
            return
        mix = lambda s, d: (s * sa + d * da * (1 - sa)) / out_a
        self.pixels[py][px] = (mix(sr, dr), mix(sg, dg), mix(sb, db), out_a)

    def save(self, name):
        raw = bytearray()
        for row in self.pixels:
            raw.append(0)
            for r, g, b, a in row:
                raw += bytes(round(max(0.0, min(1.0, c)) * 255) for c in (r, g, b, a))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
        png += chunk(b"IEND", b"")
        with open(os.path.join(HERE, name), "wb") as out:
            out.write(png)


# ---- the drawings (16 x 16 design units) ------------------------------------------------

INK = rgb("2b2b2b")
WHITE = rgb("ffffff")


def draw_program_icon(c):
    tile = box(0.6, 0.6, 15.4, 15.4, 3.2)
    c.fill(tile, vertical(rgb("3d6fd1"), rgb("16326e"), 0, 16))
    c.fill(box(1.3, 1.3, 14.7, 7.0, 2.6), rgb("ffffff", 0.12))
    shackle = arc(8.0, 6.4, 2.9, 1.6, 0, 180)
    c.fill(union(shackle, capsule(5.1, 6.4, 5.1, 8.0, 0.8), capsule(10.9, 6.4, 10.9, 8.0, 0.8)), rgb("e4e9f2"))
    body = box(3.4, 7.6, 12.6, 13.8, 1.1)
    c.outlined(body, vertical(rgb("ffe27a"), rgb("d39a12"), 7.6, 13.8), rgb("6b4a06"), 0.5)
    quill = union(capsule(6.2, 12.6, 10.8, 8.6, 0.55), capsule(7.2, 11.3, 10.4, 8.5, 0.95))
    c.fill(quill, rgb("1f2a44"))


def draw_hand(c):
    # 32 x 32 pointing hand; the fingertip is the hot spot at (11, 2) of the cursor image.
    finger = capsule(11.0, 4.0, 11.0, 16.0, 2.1)
    knuckles = union(capsule(15.0, 13.0, 15.0, 17.0, 2.0), capsule(19.0, 14.0, 19.0, 18.0, 2.0),
                     capsule(23.0, 15.0, 23.0, 20.0, 1.9))
    palm = box(8.9, 15.0, 25.0, 27.5, 3.5)
    thumb = capsule(5.0, 16.5, 9.5, 22.5, 2.0)
    cuff = box(11.0, 26.0, 24.0, 30.5, 0.8)
    hand = union(finger, knuckles, palm, thumb)
    c.fill(grown(union(hand, cuff), 1.3), INK)
    c.fill(hand, WHITE)
    c.fill(cuff, rgb("cfd6e4"))
    for x0, y0, y1 in ((13.0, 16.0, 19.0), (17.0, 17.0, 20.0), (21.0, 18.0, 21.0)):
        c.fill(capsule(x0, y0, x0, y1, 0.35), rgb("8a8a8a"))


def single(drawer, size, design=16.0):
    canvas = Canvas(size, size, size / design)
    drawer(canvas)
    return canvas


def main():
    # Fixed-size program icons for icon themes; every other image is a vector drawing
    # (the .svg files beside this script), drawn to the same design.
    for size in (16, 32, 48, 128):
        single(draw_program_icon, size).save("quillox_%d.png" % size)
    single(draw_hand, 32, 32.0).save("hand_cursor.png")


if __name__ == "__main__":
    main()
