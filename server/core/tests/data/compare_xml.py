#!/usr/bin/env python3
"""Exit 0 when two XML files hold the same element tree: names, attributes (in any order), stripped text
and children in order. Otherwise print the first difference and exit 1."""
import sys
import xml.etree.ElementTree as ET


def diff(a, b, path):
    where = f"{path}/{a.tag}"
    if a.tag != b.tag:
        return f"{path}: element {a.tag!r} != {b.tag!r}"
    if a.attrib != b.attrib:
        return f"{where}: attributes {a.attrib!r} != {b.attrib!r}"
    if (a.text or "").strip() != (b.text or "").strip():
        return f"{where}: text {(a.text or '').strip()!r} != {(b.text or '').strip()!r}"
    ca, cb = list(a), list(b)
    if len(ca) != len(cb):
        return f"{where}: {len(ca)} children != {len(cb)}: {[c.tag for c in ca]} / {[c.tag for c in cb]}"
    for x, y in zip(ca, cb):
        found = diff(x, y, where)
        if found:
            return found
    return None


def main():
    found = diff(ET.parse(sys.argv[1]).getroot(), ET.parse(sys.argv[2]).getroot(), "")
    if found:
        print(found)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
