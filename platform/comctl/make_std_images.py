#!/usr/bin/env python3
"""Draws the standard 16 x 16 tool-bar pictures (cut, copy, paste, undo, redo,
delete, new, open, save, print preview, properties, help, find, replace,
print, in that order) as one RGBA strip, our own pixel drawing with no outside
artwork. Run it after changing a picture and check the PNG in:

    platform/comctl/make_std_images.py platform/comctl/std_small.png
"""
import struct
import sys
import zlib

SIZE = 16
COLOURS = {
    "k": (40, 40, 40),      # outline
    "w": (255, 255, 255),
    "l": (200, 200, 200),   # light grey
    "g": (128, 128, 128),   # grey
    "b": (30, 90, 200),     # blue
    "B": (150, 190, 240),   # light blue
    "y": (245, 200, 70),    # folder yellow
    "Y": (190, 140, 40),    # folder shade
    "r": (210, 40, 40),
    "G": (40, 150, 60),
    "n": (150, 100, 50),    # brown
}


class Picture:
    def __init__(self):
        self.px = [[None] * SIZE for _ in range(SIZE)]

    def dot(self, x, y, c):
        if 0 <= x < SIZE and 0 <= y < SIZE:
            self.px[y][x] = c

    def fill(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.dot(x, y, c)

    def frame(self, x0, y0, x1, y1, c):
        for x in range(x0, x1 + 1):
            self.dot(x, y0, c)
            self.dot(x, y1, c)
        for y in range(y0, y1 + 1):
            self.dot(x0, y, c)
            self.dot(x1, y, c)

    def box(self, x0, y0, x1, y1, edge, inside):
        self.fill(x0, y0, x1, y1, inside)
        self.frame(x0, y0, x1, y1, edge)

    def line(self, x0, y0, x1, y1, c):
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err = dx + dy
        while True:
            self.dot(x0, y0, c)
            if x0 == x1 and y0 == y1:
                return
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    def ring(self, cx, cy, r, c, inside=None):
        for y in range(SIZE):
            for x in range(SIZE):
                d = (x - cx) ** 2 + (y - cy) ** 2
                if inside is not None and d < (r - 0.5) ** 2:
                    self.dot(x, y, inside)
                elif (r - 0.5) ** 2 <= d <= (r + 0.5) ** 2:
                    self.dot(x, y, c)

    def rows(self, x, y, lines, c):
        """Draws a small grid: each text row, '#' marks a pixel."""
        for j, row in enumerate(lines):
            for i, ch in enumerate(row):
                if ch == "#":
                    self.dot(x + i, y + j, c)


def page(p, x0, y0, x1, y1, text=True):
    """A sheet with a folded top-right corner and lines of text."""
    p.box(x0, y0, x1, y1, "k", "w")
    for i in range(3):
        p.dot(x1 - i, y0, None)
        p.dot(x1, y0 + i, None)
    p.line(x1 - 3, y0, x1 - 3, y0 + 3, "k")
    p.line(x1 - 3, y0 + 3, x1, y0 + 3, "k")
    p.line(x1 - 2, y0 + 1, x1, y0 + 3, "k")
    if text:
        for y in range(y0 + 5, y1 - 1, 2):
            p.line(x0 + 2, y, x1 - 2, y, "g")


def glass(p, cx, cy, r, handle_to):
    p.ring(cx, cy, r, "k", "B")
    hx, hy = handle_to
    p.line(cx + r - 1, cy + r - 1, hx, hy, "n")
    p.line(cx + r, cy + r - 1, hx, hy - 1, "n")


def cut():
    p = Picture()
    p.line(5, 1, 9, 9, "g")
    p.line(6, 1, 10, 9, "k")
    p.line(10, 1, 6, 9, "g")
    p.line(9, 1, 5, 9, "k")
    p.ring(4, 12, 2.3, "r")
    p.ring(11, 12, 2.3, "r")
    return p


def copy():
    p = Picture()
    page(p, 1, 1, 9, 11)
    page(p, 6, 4, 14, 15)
    return p


def paste():
    p = Picture()
    p.box(1, 2, 11, 14, "k", "n")
    p.box(4, 1, 8, 3, "k", "l")
    page(p, 6, 6, 14, 15)
    return p


def arrow(mirror):
    p = Picture()
    # A stroke bending back down, its head at the far end.
    stroke = [(4, 5), (5, 5), (6, 5), (7, 5), (8, 5), (9, 5), (10, 6), (11, 7), (12, 8), (12, 9), (12, 10),
              (11, 11), (10, 12), (9, 13)]
    for x, y in stroke:
        for dx, dy in ((0, 0), (0, 1)):
            p.dot(x + dx, y + dy, "b")
    p.rows(0, 1, ["....#", "...##", "..###", ".####", "#####", ".####", "..###", "...##", "....#"], "b")
    if mirror:
        p.px = [list(reversed(row)) for row in p.px]
    return p


def delete():
    p = Picture()
    for d in (0, 1):
        p.line(3 + d, 3, 12, 12 - d, "r")
        p.line(3, 3 + d, 12 - d, 12, "r")
        p.line(12 - d, 3, 3, 12 - d, "r")
        p.line(12, 3 + d, 3 + d, 12, "r")
    return p


def file_new():
    p = Picture()
    page(p, 3, 1, 12, 14, text=False)
    p.rows(10, 9, ["..#..", ".###.", "#####", ".###.", "..#.."], "y")
    return p


def file_open():
    p = Picture()
    p.box(1, 3, 5, 5, "k", "Y")
    p.box(1, 4, 12, 13, "k", "Y")
    for y in range(7, 14):
        x0 = 3 - (y - 7) // 3
        p.line(x0, y, x0 + 12 - (y - 7) // 3, y, "y")
    p.line(3, 7, 15, 7, "k")
    p.line(15, 7, 13, 13, "k")
    p.line(1, 13, 13, 13, "k")
    return p


def file_save():
    p = Picture()
    p.box(1, 1, 14, 14, "k", "b")
    p.box(3, 1, 12, 7, "k", "w")
    p.line(5, 3, 10, 3, "g")
    p.line(5, 5, 10, 5, "g")
    p.box(4, 10, 11, 14, "k", "l")
    p.fill(6, 11, 7, 13, "k")
    return p


def print_preview():
    p = Picture()
    page(p, 1, 1, 10, 14)
    glass(p, 9, 9, 3, (14, 14))
    return p


def properties():
    p = Picture()
    p.box(1, 2, 14, 13, "k", "w")
    p.fill(2, 3, 13, 4, "b")
    for y in (6, 9):
        p.box(3, y, 5, y + 2, "k", "w")
        p.line(7, y + 1, 12, y + 1, "g")
    p.dot(4, 7, "G")
    return p


def help_():
    p = Picture()
    p.ring(7.5, 7.5, 6.8, "b", "b")
    p.rows(5, 3, [".####.", "##..##", "....##", "...##.", "..##..", "..##..", "......", "..##..", "..##.."], "w")
    return p


def find():
    p = Picture()
    glass(p, 6, 6, 4, (14, 14))
    return p


def replace():
    p = Picture()
    page(p, 7, 4, 15, 15)
    glass(p, 4, 4, 3, (8, 8))
    p.rows(1, 10, ["..#..", ".###.", "#####"], "G")
    p.fill(2, 13, 4, 15, "G")
    return p


def print_():
    p = Picture()
    p.box(4, 1, 11, 6, "k", "w")
    p.box(1, 6, 14, 12, "k", "l")
    p.fill(2, 7, 13, 7, "w")
    p.dot(12, 9, "G")
    p.box(4, 10, 11, 15, "k", "w")
    p.line(6, 12, 9, 12, "g")
    p.line(6, 14, 9, 14, "g")
    return p


PICTURES = [cut, copy, paste, lambda: arrow(False), lambda: arrow(True), delete, file_new, file_open, file_save,
            print_preview, properties, help_, find, replace, print_]


def png(width, height, rgba_rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(row) for row in rgba_rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main(out):
    pictures = [make() for make in PICTURES]
    rows = []
    for y in range(SIZE):
        row = []
        for p in pictures:
            for x in range(SIZE):
                c = p.px[y][x]
                row += [0, 0, 0, 0] if c is None else list(COLOURS[c]) + [255]
        rows.append(row)
    with open(out, "wb") as f:
        f.write(png(SIZE * len(pictures), SIZE, rows))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "std_small.png")
