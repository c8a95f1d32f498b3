#!/usr/bin/env python3
"""Writes the pictures the decoder tests read and the resource tests embed,
with the standard library only: BMP (24-bit bottom-up, 32-bit top-down, 8-bit
with a colour table), an ICO with its mask, an ICO of a 16 and a 32 pixel
entry with masks, a PNG with alpha and a GIF. Usage: make_images.py FOLDER"""
import os
import struct
import sys
import zlib

# Pixels as (r, g, b, a), top row first.
PIXELS = [[(255, 0, 0, 255), (0, 255, 0, 128), (0, 0, 255, 0)],
          [(255, 255, 255, 255), (0, 0, 0, 255), (0, 255, 255, 64)]]


def bmp_file(dib, offset):
    return b'BM' + struct.pack('<IHHI', 14 + len(dib), 0, 0, offset) + dib


def info_header(w, h, bpp, colours=0, size_image=0):
    return struct.pack('<IiiHHIIiiII', 40, w, h, 1, bpp, 0, size_image, 2835, 2835, colours, 0)


def rows24(pixels):
    out = b''
    for row in reversed(pixels):  # bottom-up
        line = b''.join(struct.pack('BBB', b, g, r) for r, g, b, _ in row)
        out += line + b'\0' * ((4 - len(line) % 4) % 4)
    return out


def bmp24(pixels):
    h, w = len(pixels), len(pixels[0])
    return bmp_file(info_header(w, h, 24) + rows24(pixels), 54)


def bmp32_top_down(pixels):
    h, w = len(pixels), len(pixels[0])
    bits = b''.join(struct.pack('BBBB', b, g, r, a) for row in pixels for r, g, b, a in row)
    return bmp_file(info_header(w, -h, 32) + bits, 54)


def bmp8(pixels):
    h, w = len(pixels), len(pixels[0])
    palette = sorted({(r, g, b) for row in pixels for r, g, b, _ in row})
    table = b''.join(struct.pack('BBBB', b, g, r, 0) for r, g, b in palette)
    bits = b''
    for row in reversed(pixels):
        line = bytes(palette.index((r, g, b)) for r, g, b, _ in row)
        bits += line + b'\0' * ((4 - len(line) % 4) % 4)
    return bmp_file(info_header(w, h, 8, len(palette)) + table + bits, 54 + len(table))


def icon_image(pixels, transparent):
    """One 24-bit icon entry whose mask makes the given (x, y) pixels transparent (at most 32 wide)."""
    h, w = len(pixels), len(pixels[0])
    # Transparent pixels are black in the colour part, so that the screen shows through unchanged.
    xor = rows24([[(0, 0, 0, 0) if (x, y) in transparent else p for x, p in enumerate(row)] for y, row in enumerate(pixels)])
    mask = b''
    for y in reversed(range(h)):
        bits = 0
        for x in range(w):
            if (x, y) in transparent:
                bits |= 0x80000000 >> x
        mask += struct.pack('>I', bits)
    return w, h, info_header(w, 2 * h, 24) + xor + mask


def ico_file(entries):
    """An icon file of (pixels, transparent) entries."""
    images = [icon_image(p, t) for p, t in entries]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for w, h, image in images:
        out += struct.pack('<BBBBHHII', w, h, 0, 0, 1, 24, len(image), offset)
        offset += len(image)
    return out + b''.join(image for _, _, image in images)


def ico(pixels, transparent):
    return ico_file([(pixels, transparent)])


def square(side, colour):
    """A square of one colour whose top-left pixel is transparent."""
    return [[colour + (255,)] * side for _ in range(side)], {(0, 0)}


def png(pixels):
    h, w = len(pixels), len(pixels[0])
    raw = b''.join(b'\0' + b''.join(struct.pack('BBBB', *p) for p in row) for row in pixels)

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))


def gif(pixels):
    """Four colours, LZW codes of 3 bits with a clear code after every two pixels."""
    h, w = len(pixels), len(pixels[0])
    palette = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)]
    indices = [palette.index(p[:3]) if p[:3] in palette else 3 for row in pixels for p in row]
    codes = []
    for i in range(0, len(indices), 2):
        codes += [4] + indices[i:i + 2]
    codes.append(5)
    bits, nbits, data = 0, 0, bytearray()
    for c in codes:
        bits |= c << nbits
        nbits += 3
        while nbits >= 8:
            data.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    if nbits:
        data.append(bits & 0xFF)
    out = b'GIF89a' + struct.pack('<HHBBB', w, h, 0x81, 0, 0)
    out += b''.join(bytes(c) for c in palette)
    out += b',' + struct.pack('<HHHHB', 0, 0, w, h, 0) + b'\x02'
    for i in range(0, len(data), 255):
        block = bytes(data[i:i + 255])
        out += bytes([len(block)]) + block
    return out + b'\0;'


def main():
    folder = sys.argv[1]
    opaque = [[(r, g, b, 255) for r, g, b, _ in row] for row in PIXELS]
    files = {
        'bmp24.bmp': bmp24(opaque),
        'bmp32.bmp': bmp32_top_down(PIXELS),
        'bmp8.bmp': bmp8(opaque),
        'icon.ico': ico(opaque, {(2, 0), (0, 1)}),
        'alpha.png': png(PIXELS),
        'four.gif': gif(opaque),
        'sizes.ico': ico_file([square(16, (255, 0, 0)), square(32, (0, 0, 255))]),
    }
    for name, data in files.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
