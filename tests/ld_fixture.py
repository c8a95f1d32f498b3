#!/usr/bin/env python3
"""Writes logged-data files ("*.ld") and their ".ldx" companions for tests, laid out with struct from JSON.

Usage: ld_fixture.py OUT.ld JSON [OUT.ld JSON ...]

The JSON object describes one file; every key is optional.
  Main header: "version" (layout version, 1), "clock" (1000000), "serial" (0), "device" (""), "firmware" (0),
    "header_rate" (0), "date", "time", "driver", "vehicle", "engine", "venue", "session", "short_comment",
    "beacon_id" (0).
  "event": {"event", "session", "long_comment", "venue": {...}, "weather": {...}, "run": {...}}
    venue: "venue", "type" (0), "length" (0), "best_lap" (0), "comment", "vehicle": {...}
    weather: "sky", "air"/"track"/"baro"/"humidity"/"wind" as [number text, unit text], "wind_direction", "comment"
    run: "name", "texts" (eight 16-byte texts), "speed_660"/"speed_1320" as [number text, unit text]
    vehicle: "id", "desc", "engine", "weight", "fuel", "type", "drive", "diff", "gears" (ten), "track",
      "wheelbase", "laps", "comment"
  "channels": a list, chained in the order given: "code", "type" (data type code, 3), "size" (bytes per sample,
    from the type), "rate", "offset", "mul" (1), "div" (1), "exp" (0), "name", "unit", "upper", "lower",
    "interp" (0), "samples" (numbers, packed by type and size; {"ramp": N} stands for 0, 1, ... N-1).
  "companion": the text of the ".ldx" file written beside OUT.ld.
Hostile variants: a channel's "next" (file offset of the next record, replacing the chain's), "data_at" (file offset
  of its samples), "count" (sample count, signed); top-level "header_at", "event_at", "first_channel_at" (words of the
  leading block), "patch" ([{"at": offset, "hex": bytes}] applied last) and "truncate" (file length).
A text is a string (UTF-8, cut at its width) or {"hex": ...} (the raw bytes, cut at the width, no NUL added).
"""
import json
import os
import struct
import sys

LEADING_SIZE = 64
HEADER_SIZE = 1698
EVENT_SIZE = 3156
VENUE_SIZE = 3102
WEATHER_SIZE = 1272
RUN_SIZE = 240
VEHICLE_SIZE = 3316
CHANNEL_SIZE = 124

TYPE_SIZES = {1: 1, 2: 1, 3: 2, 4: 2, 5: 4, 6: 4, 7: 4, 8: 8}


def text(value, width):
    if isinstance(value, dict):
        return bytes.fromhex(value["hex"])[:width]
    return (value or "").encode("utf-8")[:width]


def put_text(buf, at, value, width):
    raw = text(value, width)
    buf[at:at + len(raw)] = raw


def header_block(d):
    b = bytearray(HEADER_SIZE)
    struct.pack_into("<hii", b, 0, d.get("version", 1), d.get("clock", 1000000), d.get("serial", 0))
    put_text(b, 10, d.get("device"), 8)
    struct.pack_into("<h", b, 18, d.get("firmware", 0))
    struct.pack_into("<H", b, 26, d.get("header_rate", 0))
    for at, key, width in ((30, "date", 32), (62, "time", 32), (94, "driver", 64), (158, "vehicle", 64),
                           (222, "engine", 64), (286, "venue", 64), (1444, "session", 64),
                           (1508, "short_comment", 64)):
        put_text(b, at, d.get(key), width)
    struct.pack_into("<h", b, 1580, d.get("beacon_id", 0))
    return b


def measured(b, at, pair):
    if pair is not None:
        put_text(b, at, pair[0], 16)
        put_text(b, at + 16, pair[1], 8)


def weather_block(w):
    b = bytearray(WEATHER_SIZE)
    put_text(b, 0, w.get("sky"), 64)
    for i, key in enumerate(("air", "track", "baro", "humidity", "wind")):
        measured(b, 64 + 24 * i, w.get(key))
    put_text(b, 184, w.get("wind_direction"), 64)
    put_text(b, 248, w.get("comment"), 1024)
    return b


def run_block(r):
    b = bytearray(RUN_SIZE)
    put_text(b, 0, r.get("name"), 64)
    for i, t in enumerate(r.get("texts", [])[:8]):
        put_text(b, 64 + 16 * i, t, 16)
    measured(b, 192, r.get("speed_660"))
    measured(b, 216, r.get("speed_1320"))
    return b


def vehicle_block(v):
    b = bytearray(VEHICLE_SIZE)
    put_text(b, 0, v.get("id"), 64)
    put_text(b, 64, v.get("desc"), 64)
    put_text(b, 128, v.get("engine"), 64)
    struct.pack_into("<hh", b, 192, v.get("weight", 0), v.get("fuel", 0))
    put_text(b, 196, v.get("type"), 32)
    put_text(b, 228, v.get("drive"), 32)
    struct.pack_into("<h", b, 260, v.get("diff", 0))
    for i, g in enumerate(v.get("gears", [])[:10]):
        struct.pack_into("<h", b, 262 + 2 * i, g)
    struct.pack_into("<hhh", b, 282, v.get("track", 0), v.get("wheelbase", 0), v.get("laps", 0))
    put_text(b, 288, v.get("comment"), 1024)
    return b


def pack_samples(ch):
    dtype = ch.get("type", 3)
    size = ch.get("size", TYPE_SIZES.get(dtype, 2))
    out = bytearray()
    values = ch.get("samples", [])
    if isinstance(values, dict):
        values = range(values["ramp"])
    for v in values:
        if size == 8:
            out += struct.pack("<d", float(v))
        elif size == 4 and dtype == 7:
            out += struct.pack("<f", float(v))
        else:
            out += (int(v) & ((1 << (8 * size)) - 1)).to_bytes(size, "little")
    return size, bytes(out)


class Layout:
    """Appends blocks to the file and hands out their offsets."""

    def __init__(self):
        self.data = bytearray(LEADING_SIZE)

    def add(self, block):
        at = len(self.data)
        self.data += block
        return at


def build(d):
    f = Layout()
    header_at = f.add(header_block(d))
    event_at = 0
    ev = d.get("event")
    if ev is not None:
        event = bytearray(EVENT_SIZE)
        put_text(event, 0, ev.get("event"), 64)
        put_text(event, 64, ev.get("session"), 64)
        put_text(event, 128, ev.get("long_comment"), 1024)
        event_at = f.add(event)
        offsets = [0, 0, 0]
        venue = ev.get("venue")
        if venue is not None:
            vb = bytearray(VENUE_SIZE)
            put_text(vb, 0, venue.get("venue"), 64)
            struct.pack_into("<hii", vb, 64, venue.get("type", 0), venue.get("length", 0), venue.get("best_lap", 0))
            put_text(vb, 74, venue.get("comment"), 1024)
            venue_at = f.add(vb)
            if venue.get("vehicle") is not None:
                struct.pack_into("<I", f.data, venue_at + 1098, f.add(vehicle_block(venue["vehicle"])))
            offsets[0] = venue_at
        if ev.get("weather") is not None:
            offsets[1] = f.add(weather_block(ev["weather"]))
        if ev.get("run") is not None:
            offsets[2] = f.add(run_block(ev["run"]))
        struct.pack_into("<III", f.data, event_at + 1152, *offsets)

    channels = d.get("channels", [])
    record_at = [f.add(bytearray(CHANNEL_SIZE)) for _ in channels]
    version = d.get("version", 1)
    for i, ch in enumerate(channels):
        size, samples = pack_samples(ch)
        data_at = f.add(samples) if samples else len(f.data)
        r = bytearray(CHANNEL_SIZE)
        nxt = ch.get("next", record_at[i + 1] if i + 1 < len(channels) else 0)
        struct.pack_into("<IIIi", r, 0, record_at[i - 1] if i else 0, nxt, ch.get("data_at", data_at),
                         ch.get("count", len(samples) // size if size else 0))
        struct.pack_into("<HhHHhhhh", r, 16, ch.get("code", 0), ch.get("type", 3), size, ch.get("rate", 0),
                         ch.get("offset", 0), ch.get("mul", 1), ch.get("div", 1), ch.get("exp", 0))
        put_text(r, 32, ch.get("name"), 32)
        if version >= 2:
            put_text(r, 64, ch.get("unit"), 20)
        else:
            put_text(r, 72, ch.get("unit"), 8)
        struct.pack_into("<ii", r, 84, ch.get("upper", 0), ch.get("lower", 0))
        struct.pack_into("<b", r, 101, ch.get("interp", 0))
        f.data[record_at[i]:record_at[i] + CHANNEL_SIZE] = r

    struct.pack_into("<I", f.data, 0, d.get("header_at", header_at))
    struct.pack_into("<I", f.data, 8, d.get("first_channel_at", record_at[0] if record_at else 0))
    struct.pack_into("<I", f.data, 36, d.get("event_at", event_at))
    for p in d.get("patch", []):
        raw = bytes.fromhex(p["hex"])
        end = p["at"] + len(raw)
        if end > len(f.data):
            f.data += bytes(end - len(f.data))
        f.data[p["at"]:end] = raw
    if "truncate" in d:
        del f.data[d["truncate"]:]
    return bytes(f.data)


def main(argv):
    if len(argv) < 3 or len(argv) % 2 == 0:
        sys.exit(__doc__)
    for out, spec in zip(argv[1::2], argv[2::2]):
        d = json.loads(spec)
        with open(out, "wb") as fh:
            fh.write(build(d))
        if "companion" in d:
            with open(os.path.splitext(out)[0] + ".ldx", "w", encoding="utf-8", newline="") as fh:
                fh.write(d["companion"])


if __name__ == "__main__":
    main(sys.argv)
