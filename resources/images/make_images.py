#!/usr/bin/env python3
"""Draws quillox's images (toolbar strip, tab icons, program icon, hand cursor) as PNG files.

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


def polygon(points):
    """Convex polygon, points in clockwise screen order."""
    edges = []
    for i, (ax, ay) in enumerate(points):
        bx, by = points[(i + 1) % len(points)]
        length = math.hypot(bx - ax, by - ay)
        edges.append((ax, ay, (by - ay) / length, -(bx - ax) / length))

    def sdf(x, y):
        return max((x - ax) * nx + (y - ay) * ny for ax, ay, nx, ny in edges)
    return sdf


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def subtract(shape, hole):
    return lambda x, y: max(shape(x, y), -hole(x, y))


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

    def paste(self, other, x0):
        for y in range(other.height):
            for x in range(other.width):
                self.pixels[y][x0 + x] = other.pixels[y][x]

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


def draw_folder(c):
    back = box(1.5, 3.5, 14.5, 13.5, 1.0)
    tab = box(1.5, 2.5, 7.0, 5.0, 1.0)
    c.outlined(union(back, tab), vertical(rgb("f6d365"), rgb("e0a526"), 2, 14), rgb("8a6212"), 0.8)
    front = polygon([(3.5, 7.0), (15.0, 7.0), (13.0, 13.5), (1.5, 13.5)])
    c.outlined(front, vertical(rgb("ffe89a"), rgb("f2bb3c"), 7, 14), rgb("8a6212"), 0.8)


def draw_pin(c):
    needle = capsule(8.0, 9.5, 8.0, 15.0, 0.55)
    c.fill(needle, rgb("6d6d6d"))
    body = union(box(5.0, 2.0, 11.0, 4.0, 0.8), box(6.0, 3.5, 10.0, 7.5, 0.5), box(3.5, 7.0, 12.5, 9.8, 1.2))
    c.outlined(body, vertical(rgb("ff7a6b"), rgb("c0261a"), 2, 10), rgb("6e130c"), 0.8)
    c.fill(box(6.6, 2.6, 7.6, 7.0, 0.4), rgb("ffffff", 0.45))


def draw_exit(c):
    frame = box(1.5, 1.5, 9.5, 14.5, 0.5)
    c.outlined(frame, vertical(rgb("b88a5a"), rgb("7a5130"), 1, 15), rgb("3e2612"), 0.8)
    door = polygon([(2.5, 2.5), (7.0, 3.5), (7.0, 14.5), (2.5, 13.5)])
    c.fill(door, rgb("5a3a1e"))
    c.fill(circle(6.0, 8.8, 0.6), rgb("f2c744"))
    arrow = union(box(8.0, 7.0, 12.5, 10.0, 0.3), polygon([(11.5, 4.5), (15.5, 8.5), (11.5, 12.5)]))
    c.outlined(arrow, vertical(rgb("7fe07a"), rgb("2e9a2a"), 4, 13), rgb("165a14"), 0.8)


def disc_with(c, top, bottom, line, glyph):
    disc = circle(8.0, 8.0, 6.8)
    c.outlined(disc, vertical(top, bottom, 1, 15), line, 0.8)
    c.fill(box(4.0, 2.4, 12.0, 6.0, 2.0), rgb("ffffff", 0.25))
    c.fill(glyph, WHITE)


def draw_help(c):
    hook = arc(8.0, 6.3, 2.4, 1.9, -90, 180)
    stem = capsule(8.0, 8.7, 8.0, 9.8, 0.95)
    disc_with(c, rgb("6fa8ff"), rgb("1c54c4"), rgb("0d2f73"),
              union(hook, stem, circle(8.0, 12.3, 1.1)))


def draw_about(c):
    glyph = union(circle(8.0, 4.6, 1.15), capsule(8.0, 7.4, 8.0, 11.8, 0.95))
    disc_with(c, rgb("8bd3ff"), rgb("1f7fc4"), rgb("0c3f66"), glyph)


def padlock(c, open_shackle, body_top, body_bottom, body_line):
    if open_shackle:
        shackle = union(arc(10.4, 4.0, 2.9, 1.8, 0, 180), capsule(13.3, 4.0, 13.3, 8.0, 0.9),
                        capsule(7.5, 4.0, 7.5, 5.0, 0.9))
        c.outlined(shackle, rgb("b5bcc6"), rgb("4a5260"), 0.7)
    else:
        shackle = union(arc(8.0, 6.0, 3.2, 1.8, 0, 180), capsule(4.8, 6.0, 4.8, 8.0, 0.9),
                        capsule(11.2, 6.0, 11.2, 8.0, 0.9))
        c.outlined(shackle, rgb("b5bcc6"), rgb("4a5260"), 0.7)
    body = box(2.5, 7.5, 13.5, 15.0, 1.2)
    c.outlined(body, vertical(body_top, body_bottom, 7, 15), body_line, 0.8)
    c.fill(union(circle(8.0, 10.5, 1.2), capsule(8.0, 10.5, 8.0, 12.8, 0.55)), rgb("3a2a05"))


def draw_lock_closed(c):
    padlock(c, False, rgb("ffe27a"), rgb("d39a12"), rgb("6b4a06"))


def draw_lock_open(c):
    padlock(c, True, rgb("b9f0a8"), rgb("3fa33a"), rgb("1c5518"))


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


def strip(drawers):
    out = Canvas(16 * len(drawers), 16)
    for index, drawer in enumerate(drawers):
        part = Canvas(16, 16)
        drawer(part)
        out.paste(part, 16 * index)
    return out


def single(drawer, size, design=16.0):
    canvas = Canvas(size, size, size / design)
    drawer(canvas)
    return canvas


def main():
    # Toolbar strip: Browse, Always on top, Exit, Help, About, and a spare padlock.
    strip([draw_folder, draw_pin, draw_exit, draw_help, draw_about, draw_lock_closed]).save("toolbar.png")
    single(draw_lock_closed, 16).save("tab_encryption.png")
    single(draw_lock_open, 16).save("tab_decryption.png")
    for size in (16, 32, 48, 128):
        single(draw_program_icon, size).save("quillox_%d.png" % size)
    single(draw_hand, 32, 32.0).save("hand_cursor.png")


if __name__ == "__main__":
    main()
