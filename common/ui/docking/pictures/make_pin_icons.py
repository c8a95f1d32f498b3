#!/usr/bin/env python3
"""Draws the caption's two 11 x 11 pin pictures, our own pixel drawing, as
32-bit icons: 1004 the pin lying on its side (the window is auto-hidden: a
press docks it), 1005 the pin standing upright (the window is docked: a press
hides it to its bar). Run it after changing a picture and check the ICOs in:

    common/ui/docking/pictures/make_pin_icons.py common/ui/docking/pictures
"""
import os
import struct
import sys

SIZE = 11
INK = (0, 0, 0, 255)
FACE = (255, 255, 255, 255)

# The upright pin: a hollow head with a shine, a collar, and the needle.
UPRIGHT = [
    "...#####...",
    "...#..##...",
    "...#..##...",
    "...#..##...",
    "...#..##...",
    "..#######..",
    ".....#.....",
    ".....#.....",
    ".....#.....",
    ".....#.....",
    "...........",
]


def lying(rows):
    """The upright pin turned a quarter anticlockwise: the needle points left."""
    return ["".join(rows[y][SIZE - 1 - x] for y in range(SIZE)) for x in range(SIZE)]


def pixels(rows):
    out = []
    for row in rows:
        line = []
        for i, c in enumerate(row):
            if c == "#":
                line.append(INK)
            elif c == "." and inside(row, i):
                line.append(FACE)
            else:
                line.append(None)
        out.append(line)
    return out


def inside(row, i):
    """A dot between two ink pixels of its row is the head's face."""
    return "#" in row[:i] and "#" in row[i + 1:] and row.count("#") >= 3


def ico(rows):
    width = height = SIZE
    xor = b""
    for line in reversed(rows):  # bottom-up rows of BGRA
        for p in line:
            r, g, b, a = p if p else (0, 0, 0, 0)
            xor += bytes((b, g, r, a))
    stride = ((width + 31) // 32) * 4
    mask = b""
    for line in reversed(rows):
        row = bytearray(stride)
        for x, p in enumerate(line):
            if p is None:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(row)
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = header + xor + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", width, height, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


def main(folder):
    for name, rows in (("pin_autohidden.ico", lying(UPRIGHT)), ("pin_docked.ico", UPRIGHT)):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(ico(pixels(rows)))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__)))
