#!/usr/bin/env python3
"""Compares what three readers of one values image saw: the reader library in array mode and in point
mode (q7_memmap_read's JSON) and read_images.py's lines. Prints "SAME <channels> <stream> <time>", or
what differs.

usage: compare_reads.py ARRAY_JSON POINT_JSON READ_IMAGES_OUTPUT [CTYPES_ARRAY_JSON]

The ctypes client's reading must equal the array reading, and its late-bound call must have agreed.
"""
import json
import sys


def g(x):
    return "%.17g" % x


def main():
    array = json.loads(open(sys.argv[1]).read())
    point = json.loads(open(sys.argv[2]).read())
    lines = open(sys.argv[3]).read().splitlines()
    problems = []
    for name, read in (("array", array), ("point", point)):
        if read.get("result") != "ok":
            print("NOT-READ %s %s" % (name, read))
            return
    stream = [l.split("\t")[1] for l in lines if l.startswith("values-stream\t")]
    time = [int(l.split("\t")[1]) for l in lines if l.startswith("time\t")]
    numbers = [l.split("\t", 2)[2] for l in lines if l.startswith("numbers\t")]
    texts = [l.split("\t", 2)[2] for l in lines if l.startswith("texts\t")]
    if stream != [array["id"]] or point["id"] != array["id"]:
        problems.append("stream %s %s %s" % (stream, array["id"], point["id"]))
    if time != [array["time"]] or point["time"] != array["time"]:
        problems.append("time %s %s %s" % (time, array["time"], point["time"]))
    if [",".join(g(v) for v in c) for c in array["numeric"]] != numbers:
        problems.append("numbers %s / %s" % (array["numeric"], numbers))
    if ["|".join(c) for c in array["text"]] != texts:
        problems.append("texts %s / %s" % (array["text"], texts))
    if point["numeric"] != [c[-1] if c else None for c in array["numeric"]]:
        problems.append("point numbers %s" % point["numeric"])
    if point["text"] != [c[-1] if c else None for c in array["text"]]:
        problems.append("point texts %s" % point["text"])
    if not array["numeric"] or not any(array["numeric"]):
        problems.append("no samples")
    if len(sys.argv) > 4:
        other = json.loads(open(sys.argv[4]).read())
        invoke = other.pop("invoke", None)
        if other != array:
            problems.append("ctypes %s" % other)
        if invoke is not True:
            problems.append("ctypes invoke %s" % invoke)
    if problems:
        print("DIFFER " + "; ".join(problems))
    else:
        print("SAME %d %s %d" % (len(array["numeric"]), array["id"], array["time"]))


if __name__ == "__main__":
    main()
