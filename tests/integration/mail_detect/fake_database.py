#!/usr/bin/env python3
"""A local stand-in for the public mail-configuration database.

Serves GET /v1.1/<domain> from a routes file (JSON object, one entry per domain); any other
domain answers 404. An entry is one of:
  {"file": "doc.xml"}                       the document (relative to the routes file), 200
  {"file": "doc.xml", "pad_to": N,
   "declare_length": true}                  the document padded with blanks to N bytes
  {"status": 500}                           that status, empty body
  {"status": 404, "body_size": N,
   "declare_length": bool}                  that status with N bytes of page, with or without
                                            Content-Length
  {"redirect": "/v1.1/x" | "https://..."}   302 to that location
  {"oversize": N, "declare_length": bool}   N bytes of filler, with or without Content-Length
  {"drip": true}                            a body announced at 4096 bytes, one byte per 50 ms
GET /__requests answers the paths asked so far, as a JSON array.

Prints "LISTENING <url>" once it accepts connections; with --tls-cert/--tls-key it speaks
HTTPS. Exits when its stdin closes (unless --ignore-stdin) or when the process --exit-with-pid
names is gone, so it never outlives its starter.
"""

import argparse
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--routes", required=True)
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--ignore-stdin", action="store_true")
    parser.add_argument("--exit-with-pid", type=int)
    args = parser.parse_args()

    with open(args.routes, encoding="utf-8") as f:
        routes = json.load(f)
    folder = os.path.dirname(os.path.abspath(args.routes))
    requests = []
    lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *_):
            pass

        def send_body(self, status, body, declare_length=True, content_type="application/xml"):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            if declare_length:
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            if self.path == "/__requests":
                with lock:
                    body = json.dumps(requests).encode()
                self.send_body(200, body, content_type="application/json")
                return
            with lock:
                requests.append(self.path)
            prefix = "/v1.1/"
            route = routes.get(self.path[len(prefix):]) if self.path.startswith(prefix) else None
            if route is None:
                self.send_body(404, b"Not Found", content_type="text/plain")
            elif "file" in route:
                with open(os.path.join(folder, route["file"]), "rb") as f:
                    body = f.read()
                if "pad_to" in route:
                    body += b" " * (route["pad_to"] - len(body))
                self.send_body(200, body, route.get("declare_length", True))
            elif "status" in route:
                body = b"x" * route.get("body_size", 0)
                self.send_body(route["status"], body, route.get("declare_length", True),
                               content_type="text/html")
            elif "redirect" in route:
                self.send_response(302)
                self.send_header("Location", route["redirect"])
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif "oversize" in route:
                self.send_body(200, b"<" + b"x" * (route["oversize"] - 1),
                               route.get("declare_length", True))
            elif "drip" in route:
                self.send_response(200)
                self.send_header("Content-Length", "4096")
                self.end_headers()
                try:
                    for _ in range(4096):
                        self.wfile.write(b" ")
                        self.wfile.flush()
                        time.sleep(0.05)
                except (OSError, ssl.SSLError):
                    pass

    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    scheme = "http"
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        scheme = "https"

    if not args.ignore_stdin:
        def watch_stdin():
            while sys.stdin.buffer.read(4096):
                pass
            os._exit(0)
        threading.Thread(target=watch_stdin, daemon=True).start()

    if args.exit_with_pid:
        def watch_pid():
            while True:
                time.sleep(1)
                try:
                    os.kill(args.exit_with_pid, 0)
                except OSError:
                    os._exit(0)
        threading.Thread(target=watch_pid, daemon=True).start()

    print(f"LISTENING {scheme}://127.0.0.1:{server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
