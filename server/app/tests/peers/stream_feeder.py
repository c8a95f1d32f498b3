#!/usr/bin/env python3
"""A logger's live stream for q7's inputs: a stream information packet naming a metadata file by its MD5
once a second (the first at once), and a data packet of DAQ packet 1 (four 16-bit values) every 10 ms.

  tcp HOST METAFILE                         listens on HOST with a port of the system's choosing, prints
                                            "PORT n", and feeds each connection it accepts, one at a time
  udp DEST PORT METAFILE [--ifindex I]      feeds datagrams, one packet each, to DEST (a group: sent on
                                            adapter I with a hop limit of 1)

It runs until it is killed or its parent ends, and never longer than 60 s.
"""
import hashlib
import os
import select
import socket
import struct
import sys
import time
import zlib

LIMIT = 60.0


def stream_info(sequence, stream_id):
    body = struct.pack(">H", 0) + stream_id + bytes(4)
    return b"q7" + bytes([0]) + struct.pack(">HHI", 26, sequence, zlib.crc32(body)) + body


def data(sequence, stamp, sample):
    values = b"".join(struct.pack(">h", (sample * (i + 1)) % 200 - 100) for i in range(4))
    tail = struct.pack(">I", stamp & 0xFFFFFFFF) + values
    head = struct.pack(">HBBI", 0, 1, 0, 0) + struct.pack(">I", zlib.crc32(tail))
    return b"q7" + bytes([1]) + struct.pack(">HH", len(head) + len(tail), sequence) + head + tail


def running(parent, deadline):
    return os.getppid() == parent and time.monotonic() < deadline


def feed(send, stream_id, parent, deadline):
    """Sends until the end; False when the peer went away."""
    sequence, sample, next_info = 0, 0, 0.0
    while running(parent, deadline):
        now = time.monotonic()
        try:
            if now >= next_info:
                send(stream_info(sequence, stream_id))
                sequence = (sequence + 1) & 0xFFFF
                next_info = now + 1.0
            send(data(sequence, int(now * 1000), sample))
        except OSError:
            return False
        sequence = (sequence + 1) & 0xFFFF
        sample += 1
        time.sleep(0.01)
    return True


def main(argv):
    command, args = argv[1], argv[2:]
    parent, deadline = os.getppid(), time.monotonic() + LIMIT
    if command == "tcp":
        host, metafile = args[0], args[1]
        stream_id = hashlib.md5(open(metafile, "rb").read()).digest()
        listener = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET, socket.SOCK_STREAM)
        listener.bind((host, 0))
        listener.listen(4)
        print("PORT %d" % listener.getsockname()[1], flush=True)
        while running(parent, deadline):
            if select.select([listener], [], [], 0.5)[0]:
                connection, _ = listener.accept()
                feed(connection.sendall, stream_id, parent, deadline)
                connection.close()
        return 0
    if command == "udp":
        dest, port, metafile = args[0], int(args[1]), args[2]
        stream_id = hashlib.md5(open(metafile, "rb").read()).digest()
        six = ":" in dest
        s = socket.socket(socket.AF_INET6 if six else socket.AF_INET, socket.SOCK_DGRAM)
        if "--ifindex" in args and six:
            s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, int(args[args.index("--ifindex") + 1]))
            s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_HOPS, 1)
        print("FEEDING", flush=True)
        feed(lambda packet: s.sendto(packet, (dest, port)), stream_id, parent, deadline)
        return 0
    sys.exit("unknown command " + command)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
