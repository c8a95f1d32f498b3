#!/usr/bin/env python3
"""Reads and writes image files (".q7img") on its own, for tests: a peer of the server's own code.

  q7img.py read FILE            prints the file, one line per fact (see summary_lines)
  q7img.py json FILE            prints the file as JSON (see read_image)
  q7img.py fixture NAME FILE [ARG]   writes one of the FIXTURES (ARG: its one parameter, where it has one)
  q7img.py write FILE           writes the segments that standard input lists as JSON (see write_segments)

A file is a tree of items, each a 12-byte big-endian header (magic 0x566F, version, kind, type code,
length) and a body or child items; every item starts on a 4-byte boundary. Times are 16 bytes, eight
little-endian 16-bit fields (year, month, day of week, day, hour, minute, second, millisecond), UTC.
"""

import datetime
import hashlib
import json
import struct
import sys

MAGIC = 0x566F
IMAGE = 0x03000000
DATA_SEGMENT = 0x03000001
PACKETS = 0x03010002
META_SEGMENT = 0x03010003
SEGMENT_TIME = 0x03010004
PROPERTIES = 0x01000009
PROPERTY = 0x0100000A
STRING = 0x00010000
NUMERIC = 0x01010008
BINARY = 0x00010007

ZERO_TIME = b"\0" * 16
# The least payload of each packet type.
MINIMUM_PAYLOAD = [26, 17, 0, 4, 1, 6, 143, 17]


# ---- times ----

def time_bytes(when):
    """A datetime (naive, UTC) as the 16-byte form."""
    weekday = (when.weekday() + 1) % 7  # 0 = Sunday
    return struct.pack("<8H", when.year, when.month, weekday, when.day, when.hour, when.minute, when.second,
                       when.microsecond // 1000)


def time_text(raw):
    """The 16-byte form as "YYYY-MM-DDTHH:MM:SS.mmm", "" when unset or not 16 bytes."""
    if len(raw) != 16 or raw == ZERO_TIME:
        return ""
    y, mo, _, d, h, mi, s, ms = struct.unpack("<8H", raw)
    return "%04d-%02d-%02dT%02d:%02d:%02d.%03d" % (y, mo, d, h, mi, s, ms)


def parse_time(raw):
    y, mo, _, d, h, mi, s, ms = struct.unpack("<8H", raw)
    return datetime.datetime(y, mo, d, h, mi, s, ms * 1000)


def format_time(when):
    return when.strftime("%Y-%m-%dT%H:%M:%S.") + "%03d" % (when.microsecond // 1000)


# ---- writing ----

def pad4(data):
    return data + b"\0" * (-len(data) % 4)


def item(type_code, body=b"", children=(), version=0, kind=0, length=None):
    """One item's bytes, unpadded. A container's body is its children, each padded to 4."""
    if children:
        body = b"".join(pad4(c) for c in children)
    n = len(body) if length is None else length
    return struct.pack(">HBBII", MAGIC, version, kind, type_code, n) + body


def string_item(text):
    return item(STRING, text.encode())


def numeric_item(value):
    return item(NUMERIC, struct.pack("<Bi", 2, value))


def property_item(name, value_item):
    return item(PROPERTY, children=[string_item(name), value_item])


def properties_item(version=2, begin=ZERO_TIME, end=ZERO_TIME):
    return item(PROPERTIES, children=[property_item("version", numeric_item(version)),
                                      property_item("begin_time", item(BINARY, begin)),
                                      property_item("end_time", item(BINARY, end))])


def packet(ptype, payload, sequence=0):
    return b"q7" + struct.pack(">BHH", ptype, len(payload), sequence) + payload


def records_v2(records):
    """(offset ms, packet bytes) pairs in the written form."""
    return b"".join(struct.pack(">HH", t, len(p)) + p for t, p in records)


def records_v1(records):
    return b"".join(struct.pack(">H", t) + p for t, p in records)


def data_segment(begin, end, records_body, time_first=True):
    time = item(SEGMENT_TIME, time_bytes(begin) + time_bytes(end))
    packets = item(PACKETS, records_body)
    return item(DATA_SEGMENT, children=[time, packets] if time_first else [packets, time])


def meta_segment(body):
    return item(META_SEGMENT, body)


def image(segments, version=2, begin=ZERO_TIME, end=ZERO_TIME):
    return item(IMAGE, children=[properties_item(version, begin, end)] + list(segments))


# ---- reading ----

def read_header(data, at):
    if at + 12 > len(data):
        return None
    magic, version, kind, type_code, length = struct.unpack_from(">HBBII", data, at)
    return magic, version, kind, type_code, length


def children_of(data, start, end):
    """(type, version, body start, body end) of the whole child items in [start, end)."""
    out = []
    at = start
    while True:
        at += -at % 4
        h = read_header(data, at)
        if h is None or at + 12 > end:
            break
        magic, version, kind, type_code, length = h
        body = at + 12
        # A writer may leave the padding after the last item unwritten: the file then ends up to
        # 3 bytes short of what the containers announce.
        if magic != MAGIC or body + length > min(end, len(data) + (-len(data) % 4)):
            break
        out.append((type_code, version, body, body + length))
        at = body + length
    return out


def read_image(data):
    """The file as a dictionary: the root's announced length, its properties, and its segments in order,
    each data segment with its times and packets (time, offset, type, payload hex, whole packet hex)."""
    h = read_header(data, 0)
    if h is None or h[0] != MAGIC or h[3] != IMAGE:
        return {"image": False}
    root_length = h[4]
    out = {"image": True, "root_length": root_length, "file_size": len(data), "properties": {}, "segments": []}
    version = 0
    for type_code, item_version, body, end in children_of(data, 12, 12 + root_length):
        if type_code == PROPERTIES:
            for _, _, pbody, pend in children_of(data, body, end):
                parts = children_of(data, pbody, pend)
                if len(parts) < 2:
                    continue
                name = data[parts[0][2]:parts[0][3]].decode(errors="replace")
                vtype, _, vbody, vend = parts[1]
                raw = data[vbody:vend]
                if vtype == NUMERIC and len(raw) >= 5 and raw[0] == 2:
                    out["properties"][name] = struct.unpack_from("<i", raw, 1)[0]
                elif vtype == NUMERIC and len(raw) >= 2:
                    out["properties"][name] = raw[1] if raw[0] == 0 else struct.unpack_from("<H", raw, 1)[0]
                else:
                    out["properties"][name] = time_text(raw)
            version = out["properties"].get("version", 0)
        elif type_code == META_SEGMENT:
            body_bytes = data[body:end]
            kind = "stream_id" if len(body_bytes) == 16 else "metadata"
            out["segments"].append({"kind": kind, "length": len(body_bytes), "hex": body_bytes.hex(),
                                    "md5": hashlib.md5(body_bytes).hexdigest()})
        elif type_code == DATA_SEGMENT:
            seg = {"kind": "data", "begin": "", "end": "", "packets": []}
            begin = None
            for ctype, cversion, cbody, cend in children_of(data, body, end):
                if ctype == SEGMENT_TIME and cversion == 0 and cend - cbody >= 32:
                    seg["begin"] = time_text(data[cbody:cbody + 16])
                    seg["end"] = time_text(data[cbody + 16:cbody + 32])
                    begin = parse_time(data[cbody:cbody + 16]) if seg["begin"] else None
                elif ctype == PACKETS and cversion == 0 and begin is not None:
                    seg["packets"] = parse_records(data[cbody:cend], version, begin)
            out["segments"].append(seg)
    return out


def parse_records(block, version, begin):
    packets = []
    at = 0
    while True:
        if version == 2:
            if len(block) - at <= 4:
                break
            t, n = struct.unpack_from(">HH", block, at)
            if len(block) - at < n + 4:
                break
            p = block[at + 4:at + 4 + n]
            at += n + 4
        elif version == 1:
            if len(block) - at <= 9:
                break
            t = struct.unpack_from(">H", block, at)[0]
            n = struct.unpack_from(">H", block, at + 5)[0] + 7
            if len(block) - at < n + 2:
                break
            p = block[at + 2:at + 2 + n]
            at += n + 2
            if p[:2] != b"q7" or (p[2] & 0x1F) >= 8 or n > 1024 or n - 7 < MINIMUM_PAYLOAD[p[2] & 0x1F]:
                continue  # fails the packet check: skipped
        else:
            break
        when = begin + datetime.timedelta(milliseconds=t)
        packets.append({"time": format_time(when), "offset": t, "type": p[2] & 0x1F if len(p) > 2 else -1,
                        "payload": p[7:].hex(), "hex": p.hex()})
    return packets


# ---- fixtures ----

BASE = datetime.datetime(2026, 3, 14, 12, 0, 0)
NEW_YEAR = datetime.datetime(2025, 12, 31, 23, 59, 59, 500000)


def fixture_mixed():
    """Version 2: a document, two data segments, a reference, 15/16/17-byte metadata."""
    doc = b"<channels>mixed</channels>"
    seg1 = data_segment(BASE, BASE + datetime.timedelta(seconds=2),
                        records_v2([(0, packet(1, b"\x01\x02\x03")), (1000, packet(3, b"\x00"))]))
    seg2 = data_segment(BASE + datetime.timedelta(seconds=10), BASE + datetime.timedelta(seconds=11),
                        records_v2([(5, packet(6, b"rc"))]))
    return image([meta_segment(doc), seg1, meta_segment(hashlib.md5(doc).digest()), seg2,
                  meta_segment(b"a" * 15), meta_segment(b"b" * 16), meta_segment(b"c" * 17)],
                 begin=time_bytes(BASE), end=time_bytes(BASE + datetime.timedelta(seconds=11)))


def fixture_version1():
    """Version 1 records: two good packets, two that fail the packet check (a wrong magic, a payload below
    its type's minimum) and are skipped, and at the end a record of exactly 9 bytes, not delivered."""
    good = [(0, packet(2, b"\xAA")), (40, packet(3, b"\0\0\0\x01"))]
    bad = [(20, b"x7" + struct.pack(">BHH", 2, 0, 0)), (30, packet(1, b"\xAA"))]
    block = records_v1([good[0]] + bad + [good[1]]) + b"\0\x05" + packet(2, b"")
    return image([data_segment(BASE, BASE + datetime.timedelta(seconds=1), block)], version=1)


def fixture_new_year():
    """A packet at 999 ms in a segment that began at 23:59:59.500 on 31 December."""
    return image([data_segment(NEW_YEAR, NEW_YEAR + datetime.timedelta(seconds=1),
                               records_v2([(999, packet(1, b"\x07"))]))])


def fixture_packets_first():
    """A data segment whose packets item comes before its segment time: no packets, no segment."""
    return image([data_segment(BASE, BASE, records_v2([(0, packet(1, b"\x01"))]), time_first=False)])


def fixture_cut():
    """Two whole segments, then a third cut short, as a writer killed mid-append leaves it when the root
    already covered it (a damaged file)."""
    seg = lambda i: data_segment(BASE + datetime.timedelta(seconds=i), BASE + datetime.timedelta(seconds=i),
                                 records_v2([(0, packet(1, bytes([i])))]))
    whole = image([seg(1), seg(2), seg(3)])
    return whole[:-10]


def fixture_odd_times():
    """"begin_time" 17 bytes long and "end_time" 8 bytes long: neither is a time."""
    return image([], begin=b"\x01" * 17, end=b"\x02" * 8)


def numbered(i, size=8):
    """A data packet (type 2) whose payload begins with its number, big-endian, padded to size bytes."""
    return packet(2, struct.pack(">I", i) + bytes(max(0, size - 4)))


def paced_image(times_ms, per_segment_ms=10000):
    """Numbered packets at the given milliseconds after BASE, cut into segments that each begin at their
    first record's time and span less than per_segment_ms; the root's times are the first and last."""
    segments, current = [], []
    for i, t in enumerate(times_ms):
        if current and t - current[0][0] >= per_segment_ms:
            segments.append(current)
            current = []
        current.append((t, numbered(i)))
    if current:
        segments.append(current)
    at = lambda ms: BASE + datetime.timedelta(milliseconds=ms)
    body = [data_segment(at(seg[0][0]), at(seg[-1][0]), records_v2([(t - seg[0][0], p) for t, p in seg]))
            for seg in segments]
    return image(body, begin=time_bytes(at(times_ms[0])), end=time_bytes(at(times_ms[-1])))


def fixture_paced():
    """Five numbered packets a second apart, 0 to 4000 ms."""
    return paced_image([0, 1000, 2000, 3000, 4000])


def fixture_gap():
    """Numbered packets at 0 and 1000 ms, then after 20 s of silence at 21000 and 22000 ms."""
    return paced_image([0, 1000, 21000, 22000])


def fixture_big():
    """About 50 MB: 100 segments of a second, each of 500 packets of 1011 bytes 2 ms apart, numbered
    0 on in file order."""
    segments = []
    n = 0
    filler = bytes(1000)
    for s in range(100):
        begin = BASE + datetime.timedelta(seconds=s)
        records = []
        for k in range(500):
            records.append((2 * k, packet(2, struct.pack(">I", n) + filler)))
            n += 1
        segments.append(data_segment(begin, begin + datetime.timedelta(milliseconds=998), records_v2(records)))
    return image(segments, begin=time_bytes(BASE), end=time_bytes(BASE + datetime.timedelta(seconds=99.998)))


def fixture_irregular(span_ms="60000"):
    """1001 numbered packets over span_ms (60 s unless given) with 1000 gaps of irregular length (a fixed
    random sequence), the longest well below the skip-blanks limit."""
    import random
    rng = random.Random(47)
    weights = [rng.expovariate(1.0) + 0.05 for _ in range(1000)]
    scale = int(span_ms) / sum(weights)
    times, t = [0], 0.0
    for w in weights:
        t += w * scale
        times.append(int(round(t)))
    return paced_image(times)


FIXTURES = {
    "irregular": fixture_irregular,
    "paced": fixture_paced,
    "gap": fixture_gap,
    "big": fixture_big,
    "odd_times": fixture_odd_times,
    "mixed": fixture_mixed,
    "version1": fixture_version1,
    "new_year": fixture_new_year,
    "packets_first": fixture_packets_first,
    "cut": fixture_cut,
}


def write_segments(spec):
    """A file of the listed segments, in order: {"metadata": text} (a document), {"stream_id": 32 hex digits}
    (a reference, or any other bytes as hex), {"data": [begin, end]} (times "YYYY-MM-DDTHH:MM:SS", UTC, one
    packet each). The root's times span the data segments."""
    segments, times = [], []
    for entry in spec:
        if "metadata" in entry:
            segments.append(meta_segment(entry["metadata"].encode()))
        elif "stream_id" in entry:
            segments.append(meta_segment(bytes.fromhex(entry["stream_id"])))
        else:
            begin, end = (datetime.datetime.fromisoformat(t) for t in entry["data"])
            times += [begin, end]
            segments.append(data_segment(begin, end, records_v2([(0, packet(1, b"\x01"))])))
    span = (time_bytes(min(times)), time_bytes(max(times))) if times else (ZERO_TIME, ZERO_TIME)
    return image(segments, begin=span[0], end=span[1])


def summary_lines(info):
    """"image 0" for what is no image file; else "root <announced length> <file size>", "prop <name>
    <value>" in file order, and per segment "data <begin> <end> <packet count>" followed by its packets
    "packet <time> <offset> <type> <whole packet hex>", "metadata <length> <md5>" or "stream_id <hex>"."""
    if not info["image"]:
        return ["image 0"]
    lines = ["root %d %d" % (info["root_length"], info["file_size"])]
    lines += ["prop %s %s" % (k, v) for k, v in info["properties"].items()]
    for seg in info["segments"]:
        if seg["kind"] == "data":
            lines.append("data %s %s %d" % (seg["begin"] or "-", seg["end"] or "-", len(seg["packets"])))
            lines += ["packet %s %d %d %s" % (p["time"], p["offset"], p["type"], p["hex"]) for p in seg["packets"]]
        elif seg["kind"] == "metadata":
            lines.append("metadata %d %s" % (seg["length"], seg["md5"]))
        else:
            lines.append("stream_id %s" % seg["hex"])
    return lines


def main(argv):
    if len(argv) in (3, 4) and argv[1] in ("read", "json"):
        with open(argv[2], "rb") as f:
            info = read_image(f.read())
        print(json.dumps(info, indent=1) if argv[1] == "json" else "\n".join(summary_lines(info)))
        return 0
    if len(argv) in (4, 5) and argv[1] == "fixture" and argv[2] in FIXTURES:
        with open(argv[3], "wb") as f:
            f.write(FIXTURES[argv[2]](*argv[4:]))
        return 0
    if len(argv) == 3 and argv[1] == "write":
        data = write_segments(json.load(sys.stdin))
        with open(argv[2], "wb") as f:
            f.write(data)
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
