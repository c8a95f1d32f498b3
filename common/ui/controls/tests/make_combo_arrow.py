#!/usr/bin/env python3
"""Writes combo_arrow.ico: a 16 x 16 icon of a downward-pointing black triangle (7, 5, 3 and 1 pixels wide
on rows 6 to 9, centred on column 8) on transparency, the image combo's arrow in the tests and the gallery."""
import struct
import sys

SIZE = 16


def opaque(x, y):
    row = y - 6
    return 0 <= row < 4 and 5 + row <= x <= 11 - row


def main(path):
    pixels = bytearray()
    mask = bytearray()
    for y in reversed(range(SIZE)):  # bottom-up rows
        bits = 0
        for x in range(SIZE):
            if opaque(x, y):
                pixels += bytes((0, 0, 0, 255))
            else:
                pixels += bytes((0, 0, 0, 0))
                bits |= 1 << (31 - x)
        mask += struct.pack(">I", bits)  # 16 bits used, rows padded to 32
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    image = header + pixels + mask
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 22)
    with open(path, "wb") as out:
        out.write(directory + image)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "combo_arrow.ico")
