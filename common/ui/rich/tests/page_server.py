#!/usr/bin/env python3
"""Two HTTP origins on ::1 (ports of the system's choosing) for the HTML view's tests.

Prints "PORTS <first> <second>", then "REQ <origin index> <request line>" for every request it reads.
/page.htm on the first origin links to the second origin with "res://" in the query."""
import select
import socket
import sys

socks = []
for _ in range(2):
    s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("::1", 0))
    s.listen(8)
    socks.append(s)
ports = [s.getsockname()[1] for s in socks]
print("PORTS %d %d" % (ports[0], ports[1]), flush=True)


def body(index, path):
    if path.startswith("/page.htm"):
        return ("<html><head><title>Served Page</title></head><body>"
                "<p><a href=\"http://[::1]:%d/other.htm?q=res://x\">Other origin</a></p>"
                "<p>Served line</p></body></html>" % ports[1])
    if path.startswith("/other.htm"):
        return "<html><head><title>Other Origin</title></head><body><p>Elsewhere</p></body></html>"
    return None


while True:
    ready, _, _ = select.select(socks, [], [])
    for s in ready:
        conn, _ = s.accept()
        conn.settimeout(10)
        data = b""
        try:
            while b"\r\n\r\n" not in data and len(data) < 65536:
                chunk = conn.recv(4096)
                if not chunk:
                    break
                data += chunk
        except OSError:
            conn.close()
            continue
        line = data.split(b"\r\n", 1)[0].decode("latin-1")
        print("REQ %d %s" % (socks.index(s), line), flush=True)
        parts = line.split(" ")
        text = body(socks.index(s), parts[1] if len(parts) > 1 else "/")
        if text is None:
            reply = b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"
        else:
            payload = text.encode("utf-8")
            reply = (b"HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: %d\r\n\r\n"
                     % len(payload)) + payload
        try:
            conn.sendall(reply)
        except OSError:
            pass
        conn.close()
