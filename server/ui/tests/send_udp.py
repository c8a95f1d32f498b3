"""Sends one datagram to PORT on every IPv4 address of this host (the UDP input binds its adapters' addresses,
loopback aside). Usage: send_udp.py PORT PAYLOAD, the payload in Python's bytes escapes ("hello\\x00")."""
import codecs
import socket
import subprocess
import sys

port = int(sys.argv[1])
payload = codecs.escape_decode(sys.argv[2].encode())[0]
addresses = set()
for line in subprocess.run(['ip', '-4', '-o', 'addr', 'show'], capture_output=True, text=True).stdout.splitlines():
    fields = line.split()
    if 'inet' in fields:
        addresses.add(fields[fields.index('inet') + 1].split('/')[0])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for address in sorted(addresses):
    s.sendto(payload, (address, port))
