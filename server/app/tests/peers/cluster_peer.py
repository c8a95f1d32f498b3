#!/usr/bin/env python3
"""A bystander on a cluster's multicast group, for the cluster tests (inside the test network).

  group KEY                                   prints the group of the cluster key ("Pit.1")
  listen GROUP PORT IFINDEX SECONDS FILE      joins the group on the adapter, prints "READY", and appends
                                              "<ms> <source port> <hex>" to FILE for every datagram, with
                                              <ms> a monotonic time; ends after SECONDS
  forge PORT IFINDEX SECONDS GROUP@HEX...     sends every datagram to its group (hop limit 1) and sends them
                                              all again every 0.5 s until SECONDS have passed; prints "SENT n"

It never runs longer than 120 s, and ends when its parent does.
"""
import hashlib
import ipaddress
import os
import select
import socket
import struct
import sys
import time

LIMIT = 120.0


def group_of(key):
    digest = hashlib.md5(key.encode("utf-8")).digest()
    return str(ipaddress.IPv6Address(bytes.fromhex("ff18566f72656e") + digest[:9]))


def listen(group, port, ifindex, seconds, path):
    s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((group, port))
    request = socket.inet_pton(socket.AF_INET6, group) + struct.pack("@I", ifindex)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP, request)
    parent = os.getppid()
    deadline = time.monotonic() + min(seconds, LIMIT)
    print("READY", flush=True)
    with open(path, "a") as out:
        while time.monotonic() < deadline and os.getppid() == parent:
            ready, _, _ = select.select([s], [], [], 0.2)
            if not ready:
                continue
            data, sender = s.recvfrom(65536)
            out.write("%d %d %s\n" % (int(time.monotonic() * 1000), sender[1], data.hex()))
            out.flush()


def forge(port, ifindex, seconds, items):
    s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, ifindex)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_HOPS, 1)
    datagrams = []
    for item in items:
        group, text = item.split("@")
        datagrams.append((group, bytes.fromhex(text)))
    parent = os.getppid()
    deadline = time.monotonic() + min(seconds, LIMIT)
    sent = 0
    while True:
        for group, data in datagrams:
            s.sendto(data, (group, port, 0, ifindex))
            sent += 1
        if time.monotonic() + 0.5 >= deadline or os.getppid() != parent:
            break
        time.sleep(0.5)
    print("SENT %d" % sent, flush=True)


def main(args):
    if args[0] == "group":
        print(group_of(args[1]))
    elif args[0] == "listen":
        listen(args[1], int(args[2]), int(args[3]), float(args[4]), args[5])
    elif args[0] == "forge":
        forge(int(args[1]), int(args[2]), float(args[3]), args[4:])
    else:
        sys.exit("unknown command " + args[0])


if __name__ == "__main__":
    main(sys.argv[1:])
