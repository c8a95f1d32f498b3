#!/usr/bin/env python3
"""A telemetry server of the older generation, for tests: it listens on a loopback port, prints
"PORT <n>", accepts one client and sends it a scripted stream, prints "SENT <bytes>", closes the connection
and exits.

Usage: legacy_server.py SCRIPT.json GO_FIFO

Sending starts once a byte (or the end) can be read from GO_FIFO, so the client has set itself up
to receive before the first message goes out.

The script is an object: "delim" (hex, the delimiter bytes), optional "host" ("127.0.0.1"),
"writes" (the most bytes per write; 0 sends each step whole) and "seed" (for the write sizes),
and "steps", each one of:
  {"msg": [type, timestamp, [u16 words...]]}   a message: body, big-endian time stamp and type,
                                               zlib.crc32 trailer and the delimiter
  {"beacon": [timestamp, id]}                  a type-5 message whose body holds the id at offset 4
  {"body": hex, "type": t, "ts": x}            a message with a body given as bytes
  any of the above with "crc": "bad"           the same with a wrong CRC-32
  any of the above with "split": true          may hold the delimiter inside (otherwise refused)
  {"raw": hex}                                 bytes as they stand (garbage, short messages)
  {"flood": n}                                 n bytes that never hold a delimiter byte
"""
import json
import random
import socket
import struct
import sys
import zlib


def message(body, ts, mtype, delim, bad=False):
    head = body + struct.pack(">IH", ts & 0xFFFFFFFF, mtype)
    crc = zlib.crc32(head) ^ (1 if bad else 0)
    return head + struct.pack(">I", crc) + delim


def step_bytes(step, delim):
    bad = step.get("crc") == "bad"
    if "msg" in step:
        mtype, ts, words = step["msg"]
        return message(struct.pack(">%dH" % len(words), *words), ts, mtype, delim, bad)
    if "beacon" in step:
        ts, beacon = step["beacon"]
        return message(b"\0\0\0\0" + struct.pack(">H", beacon), ts, 5, delim, bad)
    if "body" in step:
        return message(bytes.fromhex(step["body"]), step["ts"], step["type"], delim, bad)
    if "raw" in step:
        return bytes.fromhex(step["raw"])
    if "flood" in step:
        filler = next(b for b in range(0x41, 0x100) if b not in delim)
        return bytes([filler]) * step["flood"]
    raise SystemExit("unknown step %r" % step)


def main():
    script = json.load(open(sys.argv[1]))
    delim = bytes.fromhex(script["delim"])
    host = script.get("host", "127.0.0.1")
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    srv = socket.socket(family, socket.SOCK_STREAM)
    srv.bind((host, 0))
    srv.listen(1)
    srv.settimeout(20)  # a test that never connects does not leave this process behind
    steps = [step_bytes(step, delim) for step in script["steps"]]
    for i, (step, data) in enumerate(zip(script["steps"], steps)):
        # A well-formed message must not hold the delimiter before its end, or it would be split.
        if any(k in step for k in ("msg", "beacon", "body")) and "split" not in step and delim in data[:-len(delim)]:
            print("step %d holds the delimiter inside" % i, flush=True)
            sys.exit(1)
    print("PORT %d" % srv.getsockname()[1], flush=True)
    with open(sys.argv[2], "rb") as go:
        go.read(1)
    conn, _ = srv.accept()
    conn.settimeout(20)
    rnd = random.Random(script.get("seed", 1))
    most = script.get("writes", 0)
    sent = 0
    for data in steps:
        pos = 0
        while pos < len(data):
            n = len(data) - pos if most == 0 else rnd.randint(1, most)
            conn.sendall(data[pos:pos + n])
            pos += n
        sent += len(data)
    print("SENT %d" % sent, flush=True)
    conn.close()  # the client reads what is on its way, then sees the end of the stream


if __name__ == "__main__":
    main()
