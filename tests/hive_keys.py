#!/usr/bin/env python3
"""Prints every key of a hive file with its values, one line per key: the path, then name=value pairs
in the order written ("@" the default value). Sections of one key merge.

usage: hive_keys.py HIVE_FILE
"""
import sys


def main():
    keys, order, current = {}, [], None
    for line in open(sys.argv[1], encoding="utf-8"):
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            current = line[1:-1]
            if current not in keys:
                keys[current] = []
                order.append(current)
        elif current is not None and "=" in line:
            keys[current].append(line)
    for key in order:
        print(" ".join([key] + keys[key]))


if __name__ == "__main__":
    main()
