#!/usr/bin/env python3
"""Draws the tree-list view's three 16 x 16 glyphs, our own pixel drawing, as
24-bit BMPs whose empty pixels are the key colour cyan (0, 255, 255): 1110 the
closed branch's box (a plus), 1111 the open branch's box (a minus), 1118 the
small blue square bullet of items without children. The boxes are 9 x 9,
centred on the slot's pixel (8, 8), where the tree lines meet them. Run it
after changing a picture and check the files in:

    common/ui/views/pictures/make_tree_glyphs.py common/ui/views/pictures
"""
import os
import struct
import sys

SIZE = 16
KEY = (0, 255, 255)
FRAME = (128, 128, 128)
FACE = (255, 255, 255)
INK = (0, 0, 0)
BLUE = (40, 90, 200)
BLUE_EDGE = (20, 50, 140)


def box(plus):
    px = [[KEY] * SIZE for _ in range(SIZE)]
    for y in range(4, 13):
        for x in range(4, 13):
            edge = x in (4, 12) or y in (4, 12)
            px[y][x] = FRAME if edge else FACE
    for x in range(6, 11):
        px[8][x] = INK
    if plus:
        for y in range(6, 11):
            px[y][8] = INK
    return px


def bullet():
    px = [[KEY] * SIZE for _ in range(SIZE)]
    for y in range(6, 11):
        for x in range(6, 11):
            edge = x in (6, 10) or y in (6, 10)
            px[y][x] = BLUE_EDGE if edge else BLUE
    return px


def bmp(px):
    row_bytes = SIZE * 3
    pad = (4 - row_bytes % 4) % 4
    data = b""
    for y in reversed(range(SIZE)):  # bottom-up rows
        for r, g, b in px[y]:
            data += bytes((b, g, r))
        data += b"\0" * pad
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    offset = 14 + len(header)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + header + data


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    for name, px in (("1110_plus_box.bmp", box(True)), ("1111_minus_box.bmp", box(False)),
                     ("1118_bullet.bmp", bullet())):
        with open(os.path.join(out, name), "wb") as f:
            f.write(bmp(px))


if __name__ == "__main__":
    main()
