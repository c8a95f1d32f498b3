#!/usr/bin/env python3
"""Draws the video control bar's 16 x 16 play/pause button pictures, our own
pixel drawing with no outside artwork, as 24-bit BMPs whose empty pixels are
the tool bars' key colour cyan (0, 255, 255): 1100 a black triangle on a
round green button (shown while the video is not running) and 1101 a black
square on the same button (while it runs). Edges are hard: a keyed picture
has no partial pixels. Run it after changing a picture and check the files in:

    common/app/make_video_buttons.py common/app/icons
"""
import os
import struct
import sys

SIZE = 16
KEY = (0, 255, 255)
RIM = (0, 96, 0)
GREEN = (40, 176, 40)
LIGHT = (150, 230, 150)
BLACK = (0, 0, 0)


def button():
    """The round green button: a dark rim, the face lit from the top left."""
    px = [[KEY] * SIZE for _ in range(SIZE)]
    c = (SIZE - 1) / 2.0
    for y in range(SIZE):
        for x in range(SIZE):
            d2 = (x - c) ** 2 + (y - c) ** 2
            if d2 <= 7.6 ** 2:
                px[y][x] = RIM
            if d2 <= 6.6 ** 2:
                px[y][x] = GREEN
            if (x - c + 3.2) ** 2 + (y - c + 3.2) ** 2 <= 1.8 ** 2:
                px[y][x] = LIGHT
    return px


def play():
    px = button()
    # A triangle pointing right, its middle slightly right of the button's.
    for y in range(4, 12):
        half = min(y - 4, 11 - y)  # 0..3 and back
        for x in range(6, 6 + 2 * half + 2):
            px[y][x] = BLACK
    return px


def pause():
    px = button()
    for y in range(5, 11):
        for x in range(5, 11):
            px[y][x] = BLACK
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
    for name, px in (("1100_video_play.bmp", play()), ("1101_video_pause.bmp", pause())):
        with open(os.path.join(out, name), "wb") as f:
            f.write(bmp(px))


if __name__ == "__main__":
    main()
