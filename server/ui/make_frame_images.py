#!/usr/bin/env python3
"""Draws the main window's pictures as 24-bit BMPs: the 16 x 16 command pictures on the bars' cyan key colour
(new, open, save, close, help, security, edit, filters, fault tolerance) the about box's 164 x 400 side picture and the logo strip, 540 x 120 pixels
holding 5 x 5 cells of 108 x 24 (frame 0 the resting logo, frames 1 to 12 a sweep of light across it).
Written at build time; no image library needed.

Usage: make_frame_images.py OUTPUT_FOLDER"""
import os
import sys

from make_splash import write_bmp  # the same folder

CYAN = (0, 255, 255)
INK = (40, 40, 48)
PAPER = (250, 250, 250)
BLUE = (40, 90, 200)
GOLD = (230, 170, 30)
RED = (200, 40, 40)
GREEN = (40, 150, 60)


class Canvas:
    def __init__(self):
        self.p = [[CYAN] * 16 for _ in range(16)]

    def rect(self, x0, y0, x1, y1, colour):  # right and bottom inclusive
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.p[y][x] = colour

    def frame(self, x0, y0, x1, y1, fill, edge=INK):
        self.rect(x0, y0, x1, y1, edge)
        if x1 - x0 >= 2 and y1 - y0 >= 2:
            self.rect(x0 + 1, y0 + 1, x1 - 1, y1 - 1, fill)

    def line(self, x0, y0, x1, y1, colour):
        steps = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(steps + 1):
            self.p[round(y0 + (y1 - y0) * i / steps)][round(x0 + (x1 - x0) * i / steps)] = colour


def page(c):  # a sheet with a folded corner
    c.frame(3, 1, 12, 14, PAPER)
    c.rect(10, 1, 12, 3, CYAN)
    c.line(10, 1, 12, 3, INK)
    c.rect(10, 1, 10, 3, INK)
    c.rect(10, 3, 12, 3, INK)


def draw_new(c):
    page(c)
    c.rect(5, 6, 10, 6, BLUE)
    c.rect(5, 8, 10, 8, BLUE)
    c.rect(5, 10, 8, 10, BLUE)


def draw_open(c):  # a folder with its flap open
    c.frame(1, 4, 7, 6, GOLD)
    c.frame(1, 5, 13, 13, GOLD)
    c.frame(3, 8, 15, 13, (250, 210, 90))


def draw_save(c):  # a diskette
    c.frame(2, 2, 13, 13, BLUE)
    c.frame(4, 2, 11, 6, PAPER)
    c.rect(9, 3, 10, 5, INK)
    c.frame(4, 9, 11, 13, (200, 200, 210))


def draw_close(c):  # a sheet struck through
    page(c)
    c.line(4, 5, 11, 12, RED)
    c.line(5, 5, 12, 12, RED)
    c.line(11, 5, 4, 12, RED)
    c.line(12, 5, 5, 12, RED)


def draw_help(c):  # a question mark in a circle
    for y in range(16):
        for x in range(16):
            d = (x - 7.5) ** 2 + (y - 7.5) ** 2
            if d <= 49:
                c.p[y][x] = INK if d > 36 else BLUE
    for x0, y0, x1, y1 in [(6, 4, 9, 4), (9, 5, 9, 7), (7, 7, 8, 7), (7, 8, 7, 9), (7, 11, 7, 12)]:
        c.rect(x0, y0, x1, y1, PAPER)


def draw_security(c):  # a padlock
    c.frame(4, 1, 11, 8, CYAN)
    c.rect(6, 3, 9, 8, CYAN)
    c.frame(2, 7, 13, 14, GOLD)
    c.rect(7, 9, 8, 12, INK)


def draw_edit(c):  # a pencil over a sheet
    page(c)
    for i in range(9):
        c.rect(4 + i, 13 - i, 5 + i, 13 - i, GOLD)
    c.rect(4, 13, 4, 13, INK)
    c.rect(13, 5, 13, 5, RED)


def draw_filters(c):  # a funnel
    for y in range(2, 8):
        c.rect(1 + (y - 2), y, 14 - (y - 2), y, BLUE)
    c.rect(1, 2, 14, 2, INK)
    c.frame(6, 8, 9, 14, BLUE)


def draw_fault_tolerance(c):  # two servers joined
    c.frame(1, 2, 6, 13, (200, 200, 210))
    c.frame(9, 2, 14, 13, (200, 200, 210))
    c.rect(2, 4, 5, 4, GREEN)
    c.rect(10, 4, 13, 4, GREEN)
    c.rect(7, 7, 8, 8, RED)


def draw_copy(c):  # two sheets, one over the other
    c.frame(1, 1, 9, 11, PAPER)
    c.frame(6, 4, 14, 14, PAPER)
    c.rect(8, 7, 12, 7, BLUE)
    c.rect(8, 9, 12, 9, BLUE)
    c.rect(8, 11, 11, 11, BLUE)


PICTURES = {
    1021: draw_copy,
    1010: draw_new,
    1011: draw_open,
    1012: draw_save,
    1013: draw_close,
    1131: draw_help,
    1146: draw_security,
    5000: draw_edit,
    5002: draw_filters,
    5003: draw_fault_tolerance,
}

# The logo: "Q7" in block strokes on the left of each 108 x 24 cell and "SERVER" beside it; frames 1 to 12 add
# a band of light that sweeps from left to right.
LOGO_W, LOGO_H, CELL_W, CELL_H, COLUMNS = 540, 120, 108, 24, 5
GLYPHS = {  # 3 x 5 strokes of the letters, rows top to bottom
    'Q': ['111', '101', '101', '111', '011'],
    '7': ['111', '001', '010', '010', '010'],
    'S': ['111', '100', '111', '001', '111'],
    'E': ['111', '100', '110', '100', '111'],
    'R': ['110', '101', '110', '101', '101'],
    'V': ['101', '101', '101', '101', '010'],
}


def logo_pixel(x, y):
    frame = (y // CELL_H) * COLUMNS + x // CELL_W
    cx, cy = x % CELL_W, y % CELL_H
    if frame > 12:
        return (0, 0, 0)
    colour = (255, 255, 255)
    text = [('Q', 4, 3, 3, (40, 90, 200)), ('7', 18, 3, 3, (200, 40, 40))]
    text += [(ch, 36 + i * 11, 7, 2, (90, 90, 100)) for i, ch in enumerate('SERVER')]
    for ch, ox, oy, scale, ink in text:
        gx, gy = (cx - ox) // scale, (cy - oy) // scale
        if cx >= ox and cy >= oy and gx < 3 and gy < 5 and GLYPHS[ch][gy][gx] == '1':
            colour = ink
    if frame > 0:
        centre = (frame - 1) * CELL_W / 11.0
        light = max(0.0, 1.0 - abs(cx - centre) / 10.0)
        colour = tuple(min(255, int(v + (255 - v) * 0.6 * light)) if v < 255 else v for v in colour)
        if light > 0 and colour == (255, 255, 255):
            colour = (255, 250, 205)
    return colour


ABOUT_W, ABOUT_H = 164, 400


def about_pixel(x, y):
    """The about box's side picture: a night-blue band darkening downwards, a chequered strip near the top
    and two gold speed stripes running down at a slant."""
    t = y / (ABOUT_H - 1)
    colour = (int(30 - 18 * t), int(60 - 34 * t), int(140 - 70 * t))
    if 24 <= y < 56:  # the chequered strip, 8-pixel squares
        colour = PAPER if ((x // 8) + ((y - 24) // 8)) % 2 == 0 else INK
    slant = x + (y - 80) // 3
    if y >= 80 and (70 <= slant < 82 or 90 <= slant < 96):
        colour = GOLD
    return colour


def main(folder):
    os.makedirs(folder, exist_ok=True)
    write_bmp(os.path.join(folder, '5001.bmp'), ABOUT_W, ABOUT_H, about_pixel)
    for ident, draw in PICTURES.items():
        c = Canvas()
        draw(c)
        write_bmp(os.path.join(folder, f'{ident}.bmp'), 16, 16, lambda x, y: c.p[y][x])
    write_bmp(os.path.join(folder, '1004.bmp'), LOGO_W, LOGO_H, logo_pixel)


if __name__ == '__main__':
    main(sys.argv[1])
