#!/usr/bin/env python3
"""Reads an output's metadata and values images out of /dev/shm the way a local program would:
maps the objects, takes the robust mutex beside them through libc, copies each image and walks its
tagged fields. Prints one tab-separated line per detail, channel and value record.

usage: read_images.py MUTEX_NAME METADATA_NAME VALUES_NAME
"""
import ctypes
import mmap
import os
import struct
import sys

MUTEX_MAGIC = 0x7137786D
MUTEX_OFFSET = 8  # behind the magic and the ready mark
IMAGE_MAGIC = 0x71376D69
EOWNERDEAD = 130


def object_path(name):
    if name.startswith("Local\\"):
        name = name[len("Local\\"):]
    return "/dev/shm/q7." + name


def open_map(name):
    fd = os.open(object_path(name), os.O_RDWR)
    try:
        return mmap.mmap(fd, os.fstat(fd).st_size, mmap.MAP_SHARED, mmap.PROT_READ | mmap.PROT_WRITE)
    finally:
        os.close(fd)


class Mutex:
    def __init__(self, name):
        self.map = open_map(name)
        magic, ready = struct.unpack_from("<II", self.map, 0)
        if magic != MUTEX_MAGIC or ready != 1:
            raise SystemExit("not a mutex segment")
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.cell = ctypes.c_char.from_buffer(self.map, MUTEX_OFFSET)
        self.address = ctypes.addressof(self.cell)

    def __enter__(self):
        rc = self.libc.pthread_mutex_lock(ctypes.c_void_p(self.address))
        if rc == EOWNERDEAD:
            self.libc.pthread_mutex_consistent(ctypes.c_void_p(self.address))
        elif rc != 0:
            raise SystemExit("lock failed: %d" % rc)
        return self

    def __exit__(self, *exc):
        self.libc.pthread_mutex_unlock(ctypes.c_void_p(self.address))


def take_image(mutex, name):
    view = open_map(name)
    with mutex:
        (length,) = struct.unpack_from("<H", view, 0)
        data = bytes(view[:length]) if 0 < length <= len(view) else b""
    view.close()
    return data


def fields(data, start, end):
    """(type, tag, body start, body end) of each field between start and end, stopping at the first
    that cannot hold its header or does not fit."""
    pos = start
    while pos + 4 <= end:
        length, type_, tag = struct.unpack_from("<HBB", data, pos)
        if length < 4 or pos + length > end:
            return
        yield type_, tag, pos + 4, pos + length
        pos += length


def image_body(data, want_type):
    for type_, tag, start, end in fields(data, 0, len(data)):
        magic, version = struct.unpack_from("<IB", data, start)
        if magic != IMAGE_MAGIC or version != 1 or type_ != want_type:
            raise SystemExit("not an image of type %d" % want_type)
        return data[start + 5:start + 21].hex(), start + 21, end
    raise SystemExit("no image")


def narrow(data, start, end):
    return data[start:end - 1].decode("utf-8") if end > start else ""


def wide(data, start, end):
    return data[start:end - 2].decode("utf-16-le") if end - start >= 2 else ""


def g(x):
    return "%.17g" % x


def details(data, start, end):
    out = []
    for type_, _, s, e in fields(data, start, end):
        if type_ not in (4, 5):
            continue
        d = {2: "", 3: "", 4: ""}
        for t, tag, fs, fe in fields(data, s, e):
            if t == 7 and tag in d and fe > fs:
                d[tag] = narrow(data, fs, fe)
        out.append(("1" if type_ == 5 else "0", d[2], d[3], d[4]))
    return out


def read_metadata(data):
    stream, start, end = image_body(data, 1)
    print("meta-stream\t" + stream)
    index = 0
    for type_, tag, s, e in fields(data, start, end):
        if type_ == 3:
            for d in details(data, s, e):
                print("detail\t" + "\t".join(d))
        elif type_ == 12:
            for ctype, _, cs, ce in fields(data, s, e):
                if ctype != 13:
                    continue
                c = {"name": "", "kind": "", "unit": "", "enum": "", "rate": 0.0, "min": 0.0, "max": 0.0,
                     "dps": 0, "mul": 1.0, "div": 1.0, "off": 0.0, "master": 0}
                names = {2: "name", 4: "unit", 6: "kind", 14: "enum"}
                doubles = {5: "rate", 7: "min", 8: "max", 10: "mul", 11: "div", 12: "off"}
                cdetails = []
                for t, ftag, fs, fe in fields(data, cs, ce):
                    size = fe - fs
                    if ftag == 1 and t == 3:
                        cdetails = details(data, fs, fe)
                    elif ftag in names and size > 0:
                        c[names[ftag]] = narrow(data, fs, fe)
                    elif ftag in doubles and size == 8:
                        c[doubles[ftag]] = struct.unpack_from("<d", data, fs)[0]
                    elif ftag == 9 and size == 1:
                        c["dps"] = data[fs]
                    elif ftag == 13 and size == 2:
                        c["master"] = struct.unpack_from("<H", data, fs)[0]
                print("\t".join(["channel", str(index), c["name"], c["kind"], c["unit"], c["enum"], g(c["rate"]),
                                 g(c["min"]), g(c["max"]), str(c["dps"]), g(c["mul"]), g(c["div"]), g(c["off"]),
                                 str(c["master"])]))
                for d in cdetails:
                    print("channel-detail\t%d\t%s" % (index, "\t".join(d)))
                index += 1


def read_values(data):
    stream, start, end = image_body(data, 2)
    print("values-stream\t" + stream)
    for type_, tag, s, e in fields(data, start, end):
        if type_ == 14 and e - s == 4:
            print("time\t%d" % struct.unpack_from("<I", data, s)[0])
        elif type_ == 15:
            for index, (t, rtag, rs, re_) in enumerate(x for x in fields(data, s, e) if x[0] == 17 and x[1] == 15):
                n = (re_ - rs) // 8
                values = struct.unpack_from("<%dd" % n, data, rs)
                print("numbers\t%d\t%s" % (index, ",".join(g(v) for v in values)))
        elif type_ == 16:
            for index, (t, rtag, rs, re_) in enumerate(x for x in fields(data, s, e) if x[0] == 6 and x[1] == 1):
                texts = [wide(data, ws, we) for wt, wtag, ws, we in fields(data, rs, re_) if wt == 8 and wtag == 3]
                print("texts\t%d\t%s" % (index, "|".join(texts)))


def main():
    mutex_name, meta_name, values_name = sys.argv[1:4]
    mutex = Mutex(mutex_name)
    read_metadata(take_image(mutex, meta_name))
    values = take_image(mutex, values_name)
    if values:
        read_values(values)
    else:
        print("no-values")


if __name__ == "__main__":
    main()
