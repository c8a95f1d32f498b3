#!/usr/bin/env python3
"""A logger's live stream for q7's inputs, and a receiver of the stream q7 transmits.

The stream: a stream information packet naming a metadata file by its MD5 once a second (the first at
once), and a data packet of DAQ packet 1 (four 16-bit values) every 10 ms.

  tcp HOST METAFILE                         listens on HOST with a port of the system's choosing, prints
                                            "PORT n", and feeds each connection it accepts, one at a time
  udp DEST PORT METAFILE [--ifindex I] [--control ADDRESS CPORT] [--rate N] [--seconds S]
                                            feeds datagrams, one packet each, to DEST (a group: sent on
                                            adapter I with a hop limit of 1); with --control, from
                                            ADDRESS, each stream information preceded by a control
                                            information packet naming ADDRESS and CPORT; with --rate, N
                                            data packets a second (kept to the clock, sent in bursts of
                                            what is due each millisecond); with --seconds, for S seconds
                                            (may exceed 60), then prints "SENT <data packets>"
  receive GROUP PORT IFINDEX SECONDS        joins the group on the adapter, prints "READY", and takes
                                            datagrams for SECONDS (or until it has seen stream information
                                            and data of packets 1, 2 and 3); then prints
                                            "INFO <stream ids> DATA <packet ids> BAD <count>", where BAD
                                            counts datagrams that are not one whole packet with a good CRC
  dump GROUP PORT IFINDEX FILE [--timed]    joins the group, prints "READY", and appends the hex of every
                                            datagram to FILE, one line each, flushed at once (with --timed,
                                            "<seconds> <hex>" as listen writes); it ends 2 s after the last
                                            datagram (once one came)
  listen HOST PORT FILE                     binds a unicast socket to HOST and PORT, prints "READY", and
                                            appends "<seconds> <hex>" of every datagram to FILE (the
                                            seconds of a monotonic clock), ending as dump does

It runs until it is killed or its parent ends, and never longer than 60 s (or the --seconds asked).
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


def control_info(sequence, address, port):
    body = socket.inet_aton(address) + struct.pack(">H", port)
    return b"q7" + bytes([5]) + struct.pack(">HH", len(body), sequence) + body


def running(parent, deadline):
    return os.getppid() == parent and time.monotonic() < deadline


def feed(send, stream_id, parent, deadline, control=None, rate=100):
    """Sends until the end; False when the peer went away. control: (address, port) to name. The data
    packets keep to the rate on the clock: each round sends what is due by then."""
    sequence, sample, next_info = 0, 0, 0.0
    start = time.monotonic()
    period = 0.01 if rate <= 100 else 0.001
    while running(parent, deadline):
        now = time.monotonic()
        try:
            if now >= next_info:
                if control:
                    send(control_info(sequence, *control))
                    sequence = (sequence + 1) & 0xFFFF
                send(stream_info(sequence, stream_id))
                sequence = (sequence + 1) & 0xFFFF
                next_info = now + 1.0
            due = int((now - start) * rate) + 1
            while sample < due:
                send(data(sequence, int(now * 1000), sample))
                sequence = (sequence + 1) & 0xFFFF
                sample += 1
        except OSError:
            return False
        time.sleep(period)
    feed.sent = sample
    return True


def check(packet):
    """(type, stream id or packet id) of a whole packet whose CRC holds, else None."""
    if len(packet) < 7 or packet[:2] != b"q7" or struct.unpack(">H", packet[3:5])[0] + 7 != len(packet):
        return None
    kind = packet[2] & 0x1F
    if kind == 0 and len(packet) == 33 and struct.unpack(">I", packet[7:11])[0] == zlib.crc32(packet[11:33]):
        return 0, packet[13:29].hex()
    if kind == 1 and len(packet) >= 23 and struct.unpack(">I", packet[15:19])[0] == zlib.crc32(packet[19:]):
        return 1, packet[9]
    return None


def receive(group, port, ifindex, seconds):
    s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("::", port))
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP,
                 socket.inet_pton(socket.AF_INET6, group) + struct.pack("@I", ifindex))
    print("READY", flush=True)
    end = time.monotonic() + seconds
    infos, packets, bad = set(), set(), 0
    while time.monotonic() < end and not (infos and {1, 2, 3} <= packets):
        s.settimeout(max(end - time.monotonic(), 0.001))
        try:
            datagram = s.recv(65535)
        except socket.timeout:
            break
        seen = check(datagram)
        if seen is None:
            bad += 1
        elif seen[0] == 0:
            infos.add(seen[1])
        else:
            packets.add(seen[1])
    print("INFO %s DATA %s BAD %d" % (",".join(sorted(infos)) or "-",
                                      ",".join(str(p) for p in sorted(packets)) or "-", bad), flush=True)
    return 0


def dump(group, port, ifindex, path, timed):
    s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    s.bind(("::", port))
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP,
                 socket.inet_pton(socket.AF_INET6, group) + struct.pack("@I", ifindex))
    return write_datagrams(s, path, timed)


def listen(host, port, path):
    s = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET, socket.SOCK_DGRAM)
    # q7's unicast transmit sends from the destination's port on every address, with address reuse:
    # so shares this one, whose more specific address takes what is sent to it.
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    s.bind((host, port))
    return write_datagrams(s, path, True)


def write_datagrams(s, path, timed):
    print("READY", flush=True)
    end = time.monotonic() + LIMIT
    last = None
    with open(path, "a") as out:
        while time.monotonic() < end and (last is None or time.monotonic() - last < 2.0):
            s.settimeout(0.2)
            try:
                datagram = s.recv(65535)
            except socket.timeout:
                continue
            last = time.monotonic()
            out.write(("%.6f " % last if timed else "") + datagram.hex() + "\n")
            out.flush()
    return 0


def main(argv):
    command, args = argv[1], argv[2:]
    parent = os.getppid()
    seconds = float(args[args.index("--seconds") + 1]) if "--seconds" in args else None
    deadline = time.monotonic() + (seconds if seconds is not None else LIMIT)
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
        control = None
        if "--control" in args:
            at = args.index("--control")
            control = (args[at + 1], int(args[at + 2]))
            s.bind((control[0], 0))
        rate = int(args[args.index("--rate") + 1]) if "--rate" in args else 100
        print("FEEDING", flush=True)
        feed(lambda packet: s.sendto(packet, (dest, port)), stream_id, parent, deadline, control, rate)
        if seconds is not None:
            print("SENT %d" % feed.sent, flush=True)
        return 0
    if command == "receive":
        return receive(args[0], int(args[1]), int(args[2]), float(args[3]))
    if command == "dump":
        return dump(args[0], int(args[1]), int(args[2]), args[3], "--timed" in args[4:])
    if command == "listen":
        return listen(args[0], int(args[1]), args[2])
    sys.exit("unknown command " + command)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
