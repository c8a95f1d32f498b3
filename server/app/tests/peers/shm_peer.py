#!/usr/bin/env python3
"""Another program of the same user at q7's exported images in /dev/shm.

It finds the objects that process PID has mapped from /dev/shm/q7.*: the mutexes (48 bytes), the
metadata images (type code 1 at byte 2) and the values images (type code 2).

  attack PID HOW    damages the objects of PID's one export, then waits (at most 20 s) until they are
                    whole again under the same names and the values image changes; prints "RECOVERED",
                    or "STUCK" and what it found. HOW is one of truncate-mutex, garbage-mutex,
                    truncate-values, truncate-metadata, garbage-metadata, protect-mutex, inherit-mutex
                    (the last two rewrite the mutex's kind word to a priority protocol, with a lock
                    word that names no thread, keeping its magic and ready mark).
  hold PID          locks the first of PID's mutexes (by name), prints "HELD <name>", and keeps it until
                    it is killed (a reader that dies in the middle of a copy), at most 60 s.
"""
import ctypes
import mmap
import os
import random
import struct
import sys
import time

MUTEX_SIZE = 48
MUTEX_LOCK_AT = 8  # the pthread mutex follows the magic and the ready mark
MUTEX_KIND_AT = MUTEX_LOCK_AT + 16
PRIORITY_PROTOCOLS = 0x60  # the C library's priority-inherit and priority-protect kind bits
KINDS = {"protect-mutex": 0x41, "inherit-mutex": 0x31}
NO_THREAD = 0x3FFFFFF0  # no such thread id; as a priority ceiling far past the highest
MUTEX_MAGIC = struct.pack("<I", 0x7137786D)
IMAGE_MAGIC = struct.pack("<I", 0x71376D69)


def mapped_objects(pid):
    names = set()
    with open("/proc/%d/maps" % pid) as maps:
        for line in maps:
            at = line.find("/dev/shm/q7.")
            if at >= 0:
                names.add(line[at:].split()[0])
    return sorted(names)


def head(path, n):
    try:
        with open(path, "rb") as f:
            return f.read(n)
    except OSError:
        return b""


def classify(pid):
    found = {"mutex": [], "metadata": [], "values": []}
    for path in mapped_objects(pid):
        try:
            size = os.stat(path).st_size
        except OSError:
            continue
        if size == MUTEX_SIZE:
            found["mutex"].append(path)
        else:
            kind = head(path, 3)[2:3]
            if kind == b"\x01":
                found["metadata"].append(path)
            elif kind == b"\x02":
                found["values"].append(path)
    return found


def whole(found):
    mutex, metadata, values = found["mutex"][0], found["metadata"][0], found["values"][0]
    try:
        if os.stat(mutex).st_size != MUTEX_SIZE or head(mutex, 4) != MUTEX_MAGIC:
            return False
        if struct.unpack_from("<i", head(mutex, MUTEX_SIZE), MUTEX_KIND_AT)[0] & PRIORITY_PROTOCOLS:
            return False
    except OSError:
        return False
    meta = head(metadata, 8)
    if len(meta) < 8 or meta[2] != 1 or meta[4:8] != IMAGE_MAGIC:
        return False
    first = head(values, 64)
    if len(first) < 8 or first[2] != 2 or first[4:8] != IMAGE_MAGIC:
        return False
    deadline = time.monotonic() + 2
    while time.monotonic() < deadline:
        if head(values, 64) != first:
            return True
        time.sleep(0.01)
    return False


def attack(pid, how):
    found = classify(pid)
    if any(len(v) != 1 for v in found.values()):
        print("FOUND", found)
        return 1
    target = found["mutex" if how.endswith("mutex") else how.split("-")[1]][0]
    fd = os.open(target, os.O_RDWR)
    try:
        if how in KINDS:
            os.pwrite(fd, struct.pack("<i", NO_THREAD), MUTEX_LOCK_AT)
            os.pwrite(fd, struct.pack("<i", KINDS[how]), MUTEX_KIND_AT)
        elif how.startswith("truncate"):
            os.ftruncate(fd, 0)
        else:
            size = os.fstat(fd).st_size
            os.pwrite(fd, bytes(random.getrandbits(8) for _ in range(min(size, 4096))), 0)
    finally:
        os.close(fd)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if whole(found):
            print("RECOVERED")
            return 0
        time.sleep(0.02)
    print("STUCK", {k: [(p, head(p, 8).hex()) for p in v] for k, v in found.items()})
    return 1


def hold(pid):
    mutexes = classify(pid)["mutex"]
    if not mutexes:
        print("NO MUTEX")
        return 1
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    fd = os.open(mutexes[0], os.O_RDWR)
    view = mmap.mmap(fd, MUTEX_SIZE)
    cells = (ctypes.c_char * MUTEX_SIZE).from_buffer(view)
    rc = libc.pthread_mutex_lock(ctypes.c_void_p(ctypes.addressof(cells) + 8))
    if rc not in (0, 130):  # 130: EOWNERDEAD, held all the same
        print("LOCK FAILED", rc)
        return 1
    print("HELD", mutexes[0], flush=True)
    time.sleep(60)
    return 0


def main():
    if sys.argv[1] == "attack":
        return attack(int(sys.argv[2]), sys.argv[3])
    if sys.argv[1] == "hold":
        return hold(int(sys.argv[2]))
    print("usage: shm_peer.py attack PID HOW | hold PID")
    return 2


if __name__ == "__main__":
    sys.exit(main())
