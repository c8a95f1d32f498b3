#!/usr/bin/env python3
"""Draws the log window's 16 x 16 icons, our own pixel drawing with no outside
artwork, each as a 32-bit ICO (alpha, with the AND mask the alpha implies):
1006 the "Messages" panel, 1007 warning, 1014 error, 1018 information and
1021 copy to clipboard. Run it after changing a picture and check the files in:

    common/app/make_log_icons.py common/app/icons
"""
import os
import struct
import sys

SIZE = 16
SUB = 4  # sub-samples per pixel side for smooth edges


def blank():
    return [[(0, 0, 0, 0)] * SIZE for _ in range(SIZE)]


def over(dst, colour, cover):
    """Paints colour with the coverage (0..1) over the pixel."""
    if cover <= 0:
        return dst
    r, g, b = colour
    a = cover
    dr, dg, db, da = dst
    da /= 255.0
    out_a = a + da * (1 - a)
    if out_a == 0:
        return (0, 0, 0, 0)
    mix = lambda s, d: (s * a + d * da * (1 - a)) / out_a
    return (round(mix(r, dr)), round(mix(g, dg)), round(mix(b, db)), round(out_a * 255))


def shape(px, inside, colour):
    """Fills where inside(x, y) holds for the sub-sample centres."""
    for y in range(SIZE):
        for x in range(SIZE):
            hits = 0
            for sy in range(SUB):
                for sx in range(SUB):
                    if inside(x + (sx + 0.5) / SUB, y + (sy + 0.5) / SUB):
                        hits += 1
            px[y][x] = over(px[y][x], colour, hits / (SUB * SUB))


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def box(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def triangle(points):
    (ax, ay), (bx, by), (cx, cy) = points

    def side(px, py, qx, qy, x, y):
        return (qx - px) * (y - py) - (qy - py) * (x - px)

    def inside(x, y):
        s1 = side(ax, ay, bx, by, x, y)
        s2 = side(bx, by, cx, cy, x, y)
        s3 = side(cx, cy, ax, ay, x, y)
        return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)

    return inside


def error_icon():
    px = blank()
    shape(px, disc(8, 8, 7.5), (150, 20, 20))
    shape(px, disc(8, 8, 6.5), (220, 45, 40))
    shape(px, box(7, 3, 9, 10), (255, 255, 255))
    shape(px, box(7, 11, 9, 13), (255, 255, 255))
    return px


def warning_icon():
    px = blank()
    shape(px, triangle([(8, 0.5), (15.5, 15), (0.5, 15)]), (150, 110, 0))
    shape(px, triangle([(8, 2.3), (14.2, 14.2), (1.8, 14.2)]), (250, 205, 40))
    shape(px, box(7, 5, 9, 11), (30, 30, 30))
    shape(px, box(7, 12, 9, 14), (30, 30, 30))
    return px


def information_icon():
    px = blank()
    shape(px, disc(8, 8, 7.5), (20, 60, 160))
    shape(px, disc(8, 8, 6.5), (45, 110, 220))
    shape(px, box(7, 3, 9, 5), (255, 255, 255))
    shape(px, box(7, 6, 9, 13), (255, 255, 255))
    shape(px, box(6, 6, 7, 7), (255, 255, 255))
    shape(px, box(6, 12, 10, 13), (255, 255, 255))
    return px


def messages_icon():
    px = blank()
    shape(px, box(1, 2, 15, 14), (70, 70, 70))
    shape(px, box(2, 3, 14, 13), (255, 255, 255))
    shape(px, box(2, 3, 14, 5), (60, 110, 200))
    for y, colour, width in ((6, (220, 45, 40), 9), (8, (230, 170, 20), 11), (10, (45, 110, 220), 8)):
        shape(px, box(3, y, 5, y + 1), colour)
        shape(px, box(6, y, 6 + width - 4, y + 1), (90, 90, 90))
    return px


def clipboard_icon():
    px = blank()
    shape(px, box(2, 2, 14, 16), (120, 80, 40))
    shape(px, box(3, 3, 13, 15), (175, 125, 70))
    shape(px, box(4, 4, 12, 14), (255, 255, 255))
    for y in (7, 9, 11):
        shape(px, box(5, y, 11, y + 1), (110, 110, 110))
    shape(px, box(5, 1, 11, 4), (90, 90, 90))
    shape(px, box(6, 0, 10, 2), (160, 160, 160))
    return px


def ico(px):
    """One 32-bit entry: BITMAPINFOHEADER of double height, bottom-up BGRA, then the AND mask."""
    xor = b"".join(bytes((b, g, r, a)) for row in reversed(px) for (r, g, b, a) in row)
    mask_rows = []
    for row in reversed(px):
        bits = 0
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits |= 1 << (31 - x)
        mask_rows.append(struct.pack(">I", bits))  # 16 bits of mask padded to 32
    mask = b"".join(mask_rows)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = header + xor + mask
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 22)
    return directory + image


PICTURES = {
    1006: ("messages", messages_icon),
    1007: ("warning", warning_icon),
    1014: ("error", error_icon),
    1018: ("information", information_icon),
    1021: ("copy_to_clipboard", clipboard_icon),
}


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_log_icons.py OUTPUT_FOLDER")
    os.makedirs(sys.argv[1], exist_ok=True)
    for number, (name, draw) in PICTURES.items():
        with open(os.path.join(sys.argv[1], f"{number}_{name}.ico"), "wb") as f:
            f.write(ico(draw()))


if __name__ == "__main__":
    main()
