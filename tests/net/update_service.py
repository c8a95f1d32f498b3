#!/usr/bin/env python3
"""A stand-in update service for tests: HTTP, or HTTPS with --cert/--key (and --ask-client-cert CAFILE to
request a client certificate, which it does not require). Replies come from a JSON table of routes:

  {"/path": {"status": 200, "body": "text", "gzip": false, "sleep": 0, "location": "...", "size": 0}}

"size" sends that many bytes of "x" in place of "body", "file" the bytes of that file; "{base}" in a body
stands for the service's own address; "sleep" waits before answering; "location" sends a 307 to it. A path not in the table gets 404 with an HTML body. Every request is appended to --log as one JSON
line (method, path with query, headers, body in hex, whether a client certificate came). Prints "PORT <n>"
once it listens on 127.0.0.1.
"""
import argparse
import gzip
import http.server
import json
import socketserver
import ssl
import sys
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("routes")
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--ask-client-cert")
    args = parser.parse_args()
    with open(args.routes, encoding="utf-8") as f:
        routes = json.load(f)
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def handle_any(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            peer_cert = None
            if isinstance(self.connection, ssl.SSLSocket):
                peer_cert = self.connection.getpeercert(binary_form=True)
            with lock, open(args.log, "a", encoding="utf-8") as log:
                log.write(json.dumps({"method": self.command, "path": self.path,
                                      "headers": [[k, v] for k, v in self.headers.items()],
                                      "body": body.hex(), "client_cert": peer_cert is not None}) + "\n")
            route = routes.get(self.path.split("?")[0])
            if route is None:
                reply = b"<html><body>Not Found</body></html>"
                self.send_response(404)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)
                return
            time.sleep(route.get("sleep", 0))
            if "location" in route:
                self.send_response(307)
                self.send_header("Location", route["location"])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if "size" in route:
                reply = b"x" * route["size"]
            elif "file" in route:
                with open(route["file"], "rb") as f:
                    reply = f.read()
            else:
                reply = route.get("body", "").replace("{base}", base).encode("utf-8")
            self.send_response(route.get("status", 200))
            if route.get("gzip"):
                reply = gzip.compress(reply)
                self.send_header("Content-Encoding", "gzip")
            self.send_header("Content-Type", "text/xml")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        do_GET = handle_any
        do_POST = handle_any

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True
        allow_reuse_address = True

    server = Server(("127.0.0.1", 0), Handler)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        if args.ask_client_cert:
            context.verify_mode = ssl.CERT_OPTIONAL
            context.load_verify_locations(args.ask_client_cert)
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)

        # A handshake that the client ends is that connection's failure only.
        base_finish = server.finish_request

        def finish_request(request, client_address):
            try:
                request.do_handshake()
            except (ssl.SSLError, OSError):
                with lock, open(args.log, "a", encoding="utf-8") as log:
                    log.write(json.dumps({"method": "HANDSHAKE-FAILED"}) + "\n")
                return
            base_finish(request, client_address)

        server.finish_request = finish_request
    base = "%s://127.0.0.1:%d" % ("https" if args.cert else "http", server.server_address[1])
    print("PORT", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
