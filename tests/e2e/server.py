#!/usr/bin/env python3
"""Loopback HTTP server for the end-to-end tests: static files from a folder, plus
/download?name=N, an attachment whose suggested file name is N (outside input, possibly hostile), and
/status/N, a page answered with status N.
Prints the port on its first line.

    server.py ROOT [--port N] [--tls CERT KEY]

--port serves on a given port (default: a free one); --tls serves HTTPS with that certificate."""
import http.server
import ssl
import sys
import urllib.parse


class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path.startswith("/status/"):
            # A page that answers with the status it names, e.g. /status/503.
            body = b"<!doctype html><title>Server error</title><p>the server's own error page"
            self.send_response(int(url.path[len("/status/"):]))
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if url.path == "/download":
            name = urllib.parse.parse_qs(url.query).get("name", ["file.bin"])[0]
            body = ("payload of " + name + "\n").encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Disposition", 'attachment; filename="%s"' % name)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        super().do_GET()

    def log_message(self, *args):
        pass


def main():
    root, rest = sys.argv[1], sys.argv[2:]
    port, tls = 0, None
    while rest:
        if rest[0] == "--port":
            port, rest = int(rest[1]), rest[2:]
        elif rest[0] == "--tls":
            tls, rest = (rest[1], rest[2]), rest[3:]
        else:
            sys.exit("unknown argument " + rest[0])
    handler = lambda *a, **kw: Handler(*a, directory=root, **kw)
    http.server.ThreadingHTTPServer.allow_reuse_address = True
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    if tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*tls)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
