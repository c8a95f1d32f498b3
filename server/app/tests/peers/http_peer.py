#!/usr/bin/env python3
"""Raw HTTP peers of q7's control port.

  slow HOST PORT SOURCE COUNT   opens COUNT connections from the address SOURCE and sends one byte of a
                                request head on each every second; prints "OPEN <n>" once all are
                                connected, then, when every connection was closed by the server (or
                                after 20 s), "CLOSED <n> OF <COUNT>"
  ask HOST PORT REQUEST         sends the request (\\r\\n written as the two characters \\r\\n) and prints
                                what came back, with bytes outside printable ASCII as \\xNN
"""
import select
import socket
import sys
import time

HEAD = b"GET /ui/Items HTTP/1.0\r\nX-Slow: " + b"a" * 200


def slow(host, port, source, count):
    peers = []
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind((source, 0))
        s.connect((host, port))
        s.setblocking(False)
        peers.append(s)
    print("OPEN", len(peers), flush=True)
    open_ = set(peers)
    sent = 0
    deadline = time.monotonic() + 20
    next_byte = time.monotonic()
    while open_ and time.monotonic() < deadline:
        now = time.monotonic()
        if now >= next_byte:
            for s in list(open_):
                try:
                    s.send(HEAD[sent % len(HEAD):sent % len(HEAD) + 1])
                except OSError:
                    open_.discard(s)
            sent += 1
            next_byte = now + 1
        ready, _, _ = select.select(list(open_), [], [], max(0.0, min(next_byte, deadline) - time.monotonic()))
        for s in ready:
            try:
                if not s.recv(4096):
                    open_.discard(s)
            except OSError:
                open_.discard(s)
    print("CLOSED", count - len(open_), "OF", count, flush=True)


def ask(host, port, request):
    s = socket.create_connection((host, port), timeout=10)
    s.sendall(request.replace("\\r\\n", "\r\n").encode())
    reply = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        reply += chunk
    print("".join(chr(b) if 32 <= b < 127 or b in (10, 13) else "\\x%02x" % b for b in reply), end="")


def main():
    if sys.argv[1] == "slow":
        slow(sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5]))
    elif sys.argv[1] == "ask":
        ask(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    else:
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
