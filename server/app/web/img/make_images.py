#!/usr/bin/env python3
"""Draws the status page's pictures into this folder (PNG, standard library only).

Run it after changing a drawing; its output is committed beside it:
    python3 server/app/web/img/make_images.py
"""
import math
import os
import struct
import zlib

OUT = os.path.dirname(os.path.abspath(__file__))
SS = 4  # samples per pixel along each axis, for smooth edges

GREEN = (0x9C, 0xCB, 0x3B)
ORANGE = (0xF3, 0x6C, 0x21)
RED = (0xD2, 0x23, 0x2A)
YELLOW = (0xFF, 0xCB, 0x05)
BLUE = (0x39, 0x94, 0xF2)
WHITE = (0xFF, 0xFF, 0xFF)
GREY = (0x80, 0x80, 0x80)


class Canvas:
    def __init__(self, w, h, background=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.px = [list(background) for _ in range(w * h)]

    def blend(self, x, y, colour, cover):
        if cover <= 0 or not (0 <= x < self.w and 0 <= y < self.h):
            return
        a = (colour[3] / 255.0 if len(colour) > 3 else 1.0) * min(cover, 1.0)
        p = self.px[y * self.w + x]
        da = p[3] / 255.0
        oa = a + da * (1 - a)
        for i in range(3):
            p[i] = int(round((colour[i] * a + p[i] * da * (1 - a)) / oa)) if oa > 0 else 0
        p[3] = int(round(oa * 255))

    def shape(self, inside, colour, box=None):
        """Fills every pixel by the share of its samples for which inside(x, y) holds."""
        x0, y0, x1, y1 = box or (0, 0, self.w, self.h)
        for y in range(max(0, int(y0)), min(self.h, int(math.ceil(y1)))):
            for x in range(max(0, int(x0)), min(self.w, int(math.ceil(x1)))):
                hits = 0
                for sy in range(SS):
                    for sx in range(SS):
                        if inside(x + (sx + 0.5) / SS, y + (sy + 0.5) / SS):
                            hits += 1
                self.blend(x, y, colour, hits / (SS * SS))

    def rect(self, x0, y0, x1, y1, colour):
        self.shape(lambda x, y: x0 <= x < x1 and y0 <= y < y1, colour, (x0, y0, x1 + 1, y1 + 1))

    def circle(self, cx, cy, r, colour, inner=0.0):
        self.shape(lambda x, y: inner * inner <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r, colour,
                   (cx - r - 1, cy - r - 1, cx + r + 1, cy + r + 1))

    def polygon(self, points, colour):
        def inside(x, y):
            c = False
            j = len(points) - 1
            for i in range(len(points)):
                xi, yi = points[i]
                xj, yj = points[j]
                if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                    c = not c
                j = i
            return c
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        self.shape(inside, colour, (min(xs) - 1, min(ys) - 1, max(xs) + 1, max(ys) + 1))

    def line(self, ax, ay, bx, by, width, colour):
        dx, dy = bx - ax, by - ay
        n = math.hypot(dx, dy) or 1.0
        ox, oy = -dy / n * width / 2, dx / n * width / 2
        self.polygon([(ax + ox, ay + oy), (bx + ox, by + oy), (bx - ox, by - oy), (ax - ox, ay - oy)], colour)

    def arc(self, cx, cy, r, width, a0, a1, colour):
        def inside(x, y):
            d = math.hypot(x - cx, y - cy)
            if abs(d - r) > width / 2:
                return False
            a = math.degrees(math.atan2(y - cy, x - cx))
            return a0 <= a <= a1
        self.shape(inside, colour, (cx - r - width, cy - r - width, cx + r + width, cy + r + width))

    def text(self, x, y, s, scale, colour):
        """Block letters of a 3x5 grid, each cell scale pixels."""
        for ch in s:
            rows = FONT[ch]
            for ry, row in enumerate(rows):
                for rx, bit in enumerate(row):
                    if bit == "#":
                        self.rect(x + rx * scale, y + ry * scale, x + (rx + 1) * scale, y + (ry + 1) * scale, colour)
            x += 4 * scale

    def save(self, name):
        raw = b"".join(b"\0" + bytes(v for p in self.px[y * self.w:(y + 1) * self.w] for v in p)
                       for y in range(self.h))

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

        png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0)) +
               chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(png)


FONT = {
    "A": ["###", "#.#", "###", "#.#", "#.#"], "D": ["##.", "#.#", "#.#", "#.#", "##."],
    "E": ["###", "#..", "##.", "#..", "###"], "G": ["###", "#..", "#.#", "#.#", "###"],
    "I": ["###", ".#.", ".#.", ".#.", "###"], "L": ["#..", "#..", "#..", "#..", "###"],
    "M": ["#.#", "###", "###", "#.#", "#.#"], "N": ["##.", "#.#", "#.#", "#.#", "#.#"],
    "P": ["###", "#.#", "###", "#..", "#.."], "Q": ["###", "#.#", "#.#", "###", "..#"],
    "S": [".##", "#..", ".#.", "..#", "##."], "T": ["###", ".#.", ".#.", ".#.", ".#."],
    "W": ["#.#", "#.#", "###", "###", "#.#"], "R": ["##.", "#.#", "##.", "#.#", "#.#"],
    "7": ["###", "..#", ".#.", ".#.", ".#."],
}


def vertical_gradient(w, h, top, bottom):
    c = Canvas(w, h)
    for y in range(h):
        t = y / max(1, h - 1)
        colour = tuple(int(round(top[i] + (bottom[i] - top[i]) * t)) for i in range(3)) + (255,)
        for x in range(w):
            c.px[y * w + x] = list(colour)
    return c


def server_frames():
    # A beacon whose rings travel outwards, one more ring lit per frame.
    for frame in range(6):
        c = Canvas(64, 64)
        c.circle(32, 44, 6, GREEN)
        for ring in range(3):
            lit = (frame - ring) % 6 < 3
            colour = GREEN + ((255,) if lit else (70,))
            c.arc(32, 44, 14 + ring * 10, 4, -150, -30, colour)
        c.save("top-%d.png" % frame)
    c = Canvas(64, 64)
    c.circle(32, 44, 6, RED)
    for ring in range(3):
        c.arc(32, 44, 14 + ring * 10, 4, -150, -30, RED + (90,))
    c.line(12, 12, 52, 52, 6, RED)
    c.line(52, 12, 12, 52, 6, RED)
    c.save("top-fault.png")


def flow_frames():
    # Five dots with a bright one walking along them: data moving through a widget.
    for frame in range(5):
        c = Canvas(60, 16)
        for i in range(5):
            c.circle(6 + i * 12, 8, 4 if i == frame else 3, WHITE + ((255,) if i == frame else (110,)))
        c.save("mid-%d.png" % frame)


def chevrons():
    # Green on either theme's box when good; white on a red disc for a fault.
    for name, colour in (("chev.png", GREEN), ("chev-err.png", WHITE)):
        c = Canvas(48, 48)
        if name == "chev-err.png":
            c.circle(24, 24, 22, RED)
        c.polygon([(14, 6), (28, 6), (40, 24), (28, 42), (14, 42), (26, 24)], colour)
        c.save(name)


def badges():
    def badge(name, colour, letters, extra=None):
        c = Canvas(48, 48)
        c.shape(lambda x, y: (max(abs(x - 24) - 16, 0) ** 2 + max(abs(y - 24) - 16, 0) ** 2) <= 36, colour)
        if extra:
            extra(c)
        scale = 4 if len(letters) <= 2 else 3
        width = len(letters) * 4 * scale - scale
        c.text(24 - width / 2, 24 - 2.5 * scale, letters, scale, WHITE)
        c.save(name)

    badge("q7img.png", (0x5B, 0x3F, 0xA8), "Q7")
    badge("network.png", (0x2D, 0x7D, 0xD2), "NET")
    badge("api.png", (0x1E, 0x9E, 0x8A), "API")
    badge("ld.png", (0x8A, 0x5A, 0x2B), "LD")
    badge("serial.png", (0x60, 0x60, 0x60), "SER")
    badge("simulator.png", (0xE0, 0x8A, 0x00), "SIM")
    badge("network_legacy.png", (0x3A, 0x4F, 0x6A), "LEG")


def small_icons():
    c = Canvas(16, 16)
    c.circle(8, 8, 6, RED)
    c.save("rec.png")
    c = Canvas(24, 24)
    c.polygon([(12, 1), (23, 22), (1, 22)], YELLOW)
    c.rect(10.5, 7, 13.5, 15, (0, 0, 0))
    c.rect(10.5, 17, 13.5, 20, (0, 0, 0))
    c.save("err.png")
    c = Canvas(64, 64)
    c.circle(32, 32, 30, GREEN)
    c.rect(28, 14, 36, 50, WHITE)
    c.rect(14, 28, 50, 36, WHITE)
    c.save("add.png")


def bands():
    vertical_gradient(4, 80, (0xFF, 0xFF, 0xFF), (0xE4, 0xE6, 0xE9)).save("server-status-bkg.png")
    vertical_gradient(4, 80, (0x00, 0x00, 0x00), (0x28, 0x29, 0x2B)).save("server-status-bkg-neg.png")
    vertical_gradient(4, 95, (0x3A, 0x3B, 0x3E), (0x1C, 0x1D, 0x1F)).save("items-status-bkg.png")
    top = Canvas(4, 9)
    top.rect(0, 3, 4, 6, YELLOW)
    top.save("hr-top.png")
    bottom = Canvas(4, 9)
    bottom.rect(0, 3, 4, 6, GREY)
    bottom.save("hr-bottom.png")


if __name__ == "__main__":
    server_frames()
    flow_frames()
    chevrons()
    badges()
    small_icons()
    bands()
