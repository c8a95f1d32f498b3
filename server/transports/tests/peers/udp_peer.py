#!/usr/bin/env python3
"""UDP peer of the transport tests (run inside the test network of tests/net_namespace.sh).

  send DEST PORT HEX[,HEX...] [--ifindex I] [--hops H] [--bind ADDR]
                                                           one datagram per hex run, in order, from ADDR
  flood DEST PORT COUNT SIZE                               COUNT datagrams, each one packet of SIZE bytes
  recv BIND PORT COUNT [--group G --ifindex I,J]           prints READY, then "FROM host port hex" per datagram
  ask DEST PORT HEX                                        sends, prints READY, then the reply as "FROM ..."
  capture IFACE PORT MARKERPORT                           prints READY, then "FRAMES n": UDP frames to PORT
                                                           seen on IFACE before one to MARKERPORT
Each waiting command gives up after 20 s, printing "TIMEOUT".
"""
import socket
import struct
import sys

LIMIT = 20.0


def family(host):
    return socket.AF_INET6 if ":" in host else socket.AF_INET


def option(args, name, default=None):
    if name in args:
        return args[args.index(name) + 1]
    return default


def print_datagram(s):
    """Prints the next datagram as "FROM host port hex"; False after printing TIMEOUT."""
    try:
        data, sender = s.recvfrom(4096)
    except socket.timeout:
        print("TIMEOUT", flush=True)
        return False
    print("FROM %s %d %s" % (sender[0], sender[1], data.hex()), flush=True)
    return True


def main(argv):
    command, args = argv[1], argv[2:]
    if command == "send":
        dest, port, runs = args[0], int(args[1]), args[2]
        s = socket.socket(family(dest), socket.SOCK_DGRAM)
        ifindex = option(args, "--ifindex")
        hops = option(args, "--hops")
        bind = option(args, "--bind")
        if bind:
            s.bind((bind, 0))
        if family(dest) == socket.AF_INET6:
            if ifindex:
                s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, int(ifindex))
            if hops:
                s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_HOPS, int(hops))
        for run in runs.split(","):
            s.sendto(bytes.fromhex(run), (dest, port))
        print("SENT")
    elif command == "flood":
        dest, port, count, size = args[0], int(args[1]), int(args[2]), int(args[3])
        s = socket.socket(family(dest), socket.SOCK_DGRAM)
        for i in range(count):
            # a whole packet: magic, type 1, payload length, sequence number, payload
            payload = b"q7" + bytes([1]) + struct.pack(">HH", size - 7, i & 0xFFFF) + bytes(size - 7)
            s.sendto(payload, (dest, port))  # a blocking socket: each send waits for room
        print("SENT %d" % count)
    elif command == "recv":
        bind, port, count = args[0], int(args[1]), int(args[2])
        s = socket.socket(family(bind), socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((bind, port))
        group = option(args, "--group")
        if group:
            for ifindex in option(args, "--ifindex", "0").split(","):
                mreq = socket.inet_pton(socket.AF_INET6, group) + struct.pack("@I", int(ifindex))
                s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP, mreq)
        s.settimeout(LIMIT)
        print("READY", flush=True)
        for _ in range(count):
            if not print_datagram(s):
                return
    elif command == "ask":
        dest, port, run = args[0], int(args[1]), args[2]
        s = socket.socket(family(dest), socket.SOCK_DGRAM)
        s.bind(("", 0))
        s.settimeout(LIMIT)
        s.sendto(bytes.fromhex(run), (dest, port))
        print("READY %d" % s.getsockname()[1], flush=True)
        print_datagram(s)
    elif command == "capture":
        iface, port, marker = args[0], int(args[1]), int(args[2])
        s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
        s.bind((iface, 0))
        s.settimeout(LIMIT)
        print("READY", flush=True)
        frames = 0
        while True:
            try:
                frame = s.recv(65535)
            except socket.timeout:
                print("TIMEOUT", flush=True)
                return
            ethertype = struct.unpack(">H", frame[12:14])[0]
            if ethertype == 0x0800 and frame[23] == 17:
                ihl = (frame[14] & 0x0F) * 4
                dport = struct.unpack(">H", frame[14 + ihl + 2:14 + ihl + 4])[0]
            elif ethertype == 0x86DD and frame[20] == 17:
                dport = struct.unpack(">H", frame[54 + 2:54 + 4])[0]
            else:
                continue
            if dport == marker:
                print("FRAMES %d" % frames, flush=True)
                return
            if dport == port:
                frames += 1
    else:
        print("unknown command " + command)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
