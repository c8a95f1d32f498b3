#!/usr/bin/env python3
"""Holds an output's robust mutex the way another program of the user might: maps its segment,
locks it through libc, prints LOCKED and waits to be killed (it never unlocks).

usage: hold_mutex.py MUTEX_NAME
"""
import ctypes
import mmap
import os
import struct
import sys
import time

MUTEX_MAGIC = 0x7137786D
MUTEX_OFFSET = 8  # behind the magic and the ready mark


def main():
    name = sys.argv[1]
    if name.startswith("Local\\"):
        name = name[len("Local\\"):]
    fd = os.open("/dev/shm/q7." + name, os.O_RDWR)
    view = mmap.mmap(fd, os.fstat(fd).st_size, mmap.MAP_SHARED, mmap.PROT_READ | mmap.PROT_WRITE)
    os.close(fd)
    magic, ready = struct.unpack_from("<II", view, 0)
    if magic != MUTEX_MAGIC or ready != 1:
        raise SystemExit("not a mutex segment")
    libc = ctypes.CDLL(None, use_errno=True)
    cell = ctypes.c_char.from_buffer(view, MUTEX_OFFSET)
    rc = libc.pthread_mutex_lock(ctypes.c_void_p(ctypes.addressof(cell)))
    if rc not in (0, 130):  # 130: EOWNERDEAD, held all the same
        raise SystemExit("lock failed: %d" % rc)
    print("LOCKED", flush=True)
    while True:
        time.sleep(60)


if __name__ == "__main__":
    main()
