#!/usr/bin/env python3
"""Writes a master channel file ("*.chl") for tests, laid out with struct from a JSON list of sections.

Usage: chl_fixture.py OUT.chl JSON [OUT.chl JSON ...]

Each section is an object with "kind":
  "list"     the list header and body: "count" (sections, this one included), optional "title"
             ("Master Channel List"), "v68" (0), "v70" (26), "version" (1), "size" (256), "name".
  "channel"  a channel record: "id", "name", "quantity", "unit", "exp", "dps", "min", "max";
             optional "version" (2), "size" (144), "name_bytes" (hex, replaces the 38-byte name field).
  "category" a category: "name", optional "record" (hex, 16 bytes), "version" (1), "size" (32), "nul" (true).
  "raw"      the bytes of "hex" as they stand.
Missing fields take their defaults; "count" defaults to the number of sections given.
"""
import json
import struct
import sys


def header(name, version, size):
    return struct.pack("<8sII", name.encode("ascii"), version, size)


def list_section(s, total):
    body = struct.pack("<64sIhb", s.get("title", "Master Channel List").encode("latin-1"),
                       s.get("count", total), s.get("v68", 0), s.get("v70", 26))
    body = body.ljust(240, b"\0")
    return header(s.get("name", "CHANLST"), s.get("version", 1), s.get("size", 256)) + body


def channel_section(s):
    name = bytes.fromhex(s["name_bytes"]) if "name_bytes" in s else s.get("name", "").encode("latin-1")
    record = bytearray(128)
    struct.pack_into("<H38shhh", record, 0, s.get("id", 0), name[:38].ljust(38, b"\0"),
                     s.get("quantity", 0), s.get("unit", 0), s.get("exp", 0))
    struct.pack_into("<B", record, 80, s.get("dps", 0))
    struct.pack_into("<hh", record, 86, s.get("min", 0), s.get("max", 0))
    return header("CHANL_D", s.get("version", 2), s.get("size", 144)) + bytes(record)


def category_section(s):
    record = bytes.fromhex(s.get("record", "00" * 16))
    name = s.get("name", "").encode("latin-1") + (b"\0" if s.get("nul", True) else b"")
    return header("CATEG_D", s.get("version", 1), s.get("size", 32)) + record + name


def build(sections):
    total = len(sections)
    out = b""
    for s in sections:
        kind = s["kind"]
        if kind == "list":
            out += list_section(s, total)
        elif kind == "channel":
            out += channel_section(s)
        elif kind == "category":
            out += category_section(s)
        elif kind == "raw":
            out += bytes.fromhex(s["hex"])
        else:
            raise SystemExit("unknown section kind " + kind)
    return out


if __name__ == "__main__":
    args = sys.argv[1:]
    if not args or len(args) % 2:
        raise SystemExit(__doc__)
    for path, sections in zip(args[0::2], args[1::2]):
        with open(path, "wb") as f:
            f.write(build(json.loads(sections)))
