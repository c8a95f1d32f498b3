#!/usr/bin/env python3
"""Reads q7_tlbdump's text on stdin and recomputes every member id from the rule:
0x60000000 + depth * 0x10000 + position (a put shares its get's id; 0 and -4 are fixed).
Prints the interfaces in order with their member counts, or the first id that differs."""
import re
import sys

depth = {"IDispatch": 1}
out = []
iface = None
for line in sys.stdin.read().splitlines():
    m = re.match(r"interface (\w+) : (\w+) \{[0-9A-F-]{36}\} dual$", line)
    if m:
        iface, base = m.groups()
        depth[iface] = depth[base] + 1
        position, count, last_get = 0, 0, None
        continue
    m = re.match(r"  (-?\w+) (get|put|method) (\w+)\(", line)
    if m and iface:
        text, kind, name = m.groups()
        got = int(text, 0)
        if kind == "put":
            want = last_get
        else:
            want = 0x60000000 + depth[iface] * 0x10000 + position
            if got in (0, -4):
                want = got
            last_get = got
        if got != want:
            sys.exit(f"{iface}.{name}: {got:#x}, the rule gives {want:#x}")
        position += 1
        count += 1
        continue
    if line == "end" and iface:
        out.append(f"{iface} {count}")
        iface = None
print("\n".join(out))
