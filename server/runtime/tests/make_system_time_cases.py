#!/usr/bin/env python3
"""Writes system_time_cases.txt: UTC times with their tick counts, and day steps, from datetime.

Lines: "T year month dayofweek day hour minute second ms ticks" (day of week 0 = Sunday) and
"A year month day hour minute second ms addms year month day hour minute second ms".
"""
import random
from datetime import datetime, timedelta

EPOCH = datetime(1601, 1, 1)


def fields(t):
    return f"{t.year} {t.month} {(t.weekday() + 1) % 7} {t.day} {t.hour} {t.minute} {t.second} {t.microsecond // 1000}"


def ticks(t):
    return (t - EPOCH) // timedelta(microseconds=1) * 10


def main():
    rnd = random.Random(15)
    lo, hi = EPOCH, datetime(2400, 12, 31, 23, 59, 59, 999000)
    span_ms = (hi - lo) // timedelta(milliseconds=1)
    times = [EPOCH, datetime(1970, 1, 1), datetime(2000, 2, 29, 12), hi]
    times += [lo + timedelta(milliseconds=rnd.randrange(span_ms + 1)) for _ in range(300)]
    lines = [f"T {fields(t)} {ticks(t)}" for t in times]
    day = 86_400_000
    steps = [(datetime(y, m, d, 23, 30, 15, 250000), day) for y, m, d in
             [(2000, 2, 28), (2024, 2, 28), (2100, 2, 28), (2023, 2, 28), (2024, 1, 31), (2024, 4, 30),
              (2024, 12, 31), (1999, 12, 31), (1601, 1, 1)]]
    steps += [(datetime(2024, 3, 1, 0, 0, 0, 1000), -day), (datetime(2100, 3, 1), -1), (datetime(2024, 6, 1), 0)]
    steps += [(lo + timedelta(milliseconds=rnd.randrange(span_ms // 2)), rnd.randrange(-10**12, 10**13))
              for _ in range(40)]
    for t, ms in steps:
        u = t + timedelta(milliseconds=ms)
        f = lambda x: f"{x.year} {x.month} {x.day} {x.hour} {x.minute} {x.second} {x.microsecond // 1000}"
        lines.append(f"A {f(t)} {ms} {f(u)}")
    with open("system_time_cases.txt", "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
