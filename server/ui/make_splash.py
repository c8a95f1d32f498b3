#!/usr/bin/env python3
"""Draws the start-up picture: a 600 x 490 24-bit BMP, a dark blue band fading to black with the product's
letters in block strokes and a chequered strip beneath. Written at build time; no image library needed."""
import struct
import sys

W, H = 600, 490

# The strokes of "Q7" on a 10 x 14 cell grid, each (x0, y0, x1, y1) in cells, right and bottom exclusive.
CELL = 16
ORIGIN = (140, 110)
STROKES = [
    (0, 0, 6, 2), (0, 2, 2, 12), (4, 2, 6, 12), (0, 12, 6, 14), (3, 10, 5, 12), (5, 12, 7, 15),  # Q
    (9, 0, 16, 2), (13, 2, 16, 5), (12, 5, 15, 8), (11, 8, 14, 11), (10, 11, 13, 14),  # 7
]


def pixel(x, y):
    # Background: a vertical fade from a deep blue to near black.
    t = y / (H - 1)
    r, g, b = int(20 * (1 - t)), int(60 * (1 - t) + 10), int(140 * (1 - t) + 25)
    cx, cy = (x - ORIGIN[0]) // CELL, (y - ORIGIN[1]) // CELL
    if x >= ORIGIN[0] and y >= ORIGIN[1]:
        for x0, y0, x1, y1 in STROKES:
            if x0 <= cx < x1 and y0 <= cy < y1:
                return (245, 245, 245) if x0 < 8 else (230, 40, 40)
    if 400 <= y < 412:
        return (240, 240, 240) if ((x // 12) + (y // 6)) % 2 == 0 else (30, 30, 30)
    return (r, g, b)


def write_bmp(path, width, height, pixel):
    """A 24-bit bottom-up BMP of pixel(x, y) -> (r, g, b)."""
    row_bytes = (width * 3 + 3) & ~3
    image = bytearray()
    for y in range(height - 1, -1, -1):  # bottom-up rows
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        row += b'\0' * (row_bytes - len(row))
        image += row
    header = struct.pack('<2sIHHI', b'BM', 14 + 40 + len(image), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, len(image), 2835, 2835, 0, 0)
    with open(path, 'wb') as f:
        f.write(header + info + image)


def main(path):
    write_bmp(path, W, H, pixel)


if __name__ == '__main__':
    main(sys.argv[1])
