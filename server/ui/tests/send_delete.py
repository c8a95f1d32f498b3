#!/usr/bin/env python3
"""Sends a top-level X window what a window manager sends when the user closes it: a ClientMessage of type
WM_PROTOCOLS carrying WM_DELETE_WINDOW (libX11 through ctypes; DISPLAY names the server). With "maximize",
asks the window manager to maximise the window instead, as a pager does (_NET_WM_STATE to the root window).

  send_delete.py WINDOW_ID [maximize]
"""
import ctypes
import ctypes.util
import sys


class ClientMessage(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                ('format', ctypes.c_int), ('data', ctypes.c_long * 5)]


class Event(ctypes.Union):
    _fields_ = [('xclient', ClientMessage), ('pad', ctypes.c_long * 24)]


def main(window, maximize=False):
    x = ctypes.cdll.LoadLibrary(ctypes.util.find_library('X11'))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x.XOpenDisplay(None)
    if not dpy:
        sys.exit('no display')
    ev = Event()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = window
    ev.xclient.format = 32
    if maximize:
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        ev.xclient.message_type = x.XInternAtom(dpy, b'_NET_WM_STATE', 0)
        ev.xclient.data[0] = 1  # add
        ev.xclient.data[1] = x.XInternAtom(dpy, b'_NET_WM_STATE_MAXIMIZED_VERT', 0)
        ev.xclient.data[2] = x.XInternAtom(dpy, b'_NET_WM_STATE_MAXIMIZED_HORZ', 0)
        ev.xclient.data[3] = 1  # an application's request
        x.XSendEvent(dpy, x.XDefaultRootWindow(dpy), 0, 0x180000, ctypes.byref(ev))  # substructure redirect, notify
    else:
        ev.xclient.message_type = x.XInternAtom(dpy, b'WM_PROTOCOLS', 0)
        ev.xclient.data[0] = x.XInternAtom(dpy, b'WM_DELETE_WINDOW', 0)
        ev.xclient.data[1] = 0  # CurrentTime
        x.XSendEvent(dpy, window, 0, 0, ctypes.byref(ev))
    x.XFlush(dpy)
    x.XCloseDisplay(dpy)


if __name__ == '__main__':
    main(int(sys.argv[1], 0), len(sys.argv) > 2 and sys.argv[2] == 'maximize')
