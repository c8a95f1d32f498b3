#!/usr/bin/env python3
"""Writes what the X server shows on its root window as a binary PPM (libX11 through ctypes; DISPLAY names
the server), for probes of a picture taken while a program runs.

  x_capture.py FILE.ppm
"""
import ctypes
import ctypes.util
import sys


class XImage(ctypes.Structure):
    _fields_ = [('width', ctypes.c_int), ('height', ctypes.c_int), ('xoffset', ctypes.c_int),
                ('format', ctypes.c_int), ('data', ctypes.POINTER(ctypes.c_ubyte)), ('byte_order', ctypes.c_int),
                ('bitmap_unit', ctypes.c_int), ('bitmap_bit_order', ctypes.c_int), ('bitmap_pad', ctypes.c_int),
                ('depth', ctypes.c_int), ('bytes_per_line', ctypes.c_int), ('bits_per_pixel', ctypes.c_int)]


def main(path):
    x = ctypes.cdll.LoadLibrary(ctypes.util.find_library('X11'))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XDisplayWidth.argtypes = x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XGetImage.restype = ctypes.POINTER(XImage)
    x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                            ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x.XDestroyImage = None  # a macro in Xlib; the image is freed with the process
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x.XOpenDisplay(None)
    if not dpy:
        sys.exit('no display')
    w, h = x.XDisplayWidth(dpy, 0), x.XDisplayHeight(dpy, 0)
    image = x.XGetImage(dpy, x.XDefaultRootWindow(dpy), 0, 0, w, h, 0xFFFFFFFF, 2).contents  # ZPixmap
    if image.bits_per_pixel != 32:
        sys.exit('a depth of %d bits per pixel is not read here' % image.bits_per_pixel)
    out = bytearray()
    for y in range(h):
        row = ctypes.string_at(ctypes.addressof(image.data.contents) + y * image.bytes_per_line, w * 4)
        for i in range(0, w * 4, 4):
            out += bytes((row[i + 2], row[i + 1], row[i]))  # little-endian BGRX
    x.XCloseDisplay(dpy)
    with open(path, 'wb') as f:
        f.write(b'P6\n%d %d\n255\n' % (w, h) + bytes(out))


if __name__ == '__main__':
    main(sys.argv[1])
