#!/usr/bin/env python3
"""Real network peers for the HTTP client and updater tests. Each prints its port on its first line.

  peers.py certs DIR                       a CA and certificates made by openssl (see make_certs)
  peers.py serve ROUTES LOG [CERT KEY]     HTTP (or HTTPS with CERT/KEY) answering from ROUTES
  peers.py proxy LOG                       forward proxy (absolute-form GET and CONNECT)
  peers.py hold                            accepts connections and never reads or writes on them

ROUTES is a JSON file, read again for every request: {"/path": {"status": 200, "headers": {..},
"body": "text" | "fill": {"prefix": "..", "byte": "a", "count": N, "suffix": ".."},
"stall": seconds, "location": "url", "no_length": true (the body ends with the connection),
"hang": true (never answer), "hang_after": N (send the head and N body bytes, then go quiet),
"drip": seconds (send a "body" one byte at a time with this pause before each)}}. Unknown paths
answer 404. LOG gets one JSON line per request: method, path (with query) and headers, as the peer
received them."""
import http.server
import json
import os
import select
import socket
import ssl
import subprocess
import sys
import threading
import time

lock = threading.Lock()


def record(log, entry):
    with lock, open(log, "a") as f:
        f.write(json.dumps(entry) + "\n")


def make_certs(d):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def leaf(name, san, ca):
        run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-subj", "/CN=" + name, "-out", name + ".csr")
        with open(os.path.join(d, name + ".ext"), "w") as f:
            f.write("subjectAltName=" + san + "\nbasicConstraints=CA:FALSE\n")
        run("x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key", "-CAcreateserial",
            "-days", "2", "-extfile", name + ".ext", "-out", name + ".pem")

    for ca in ("ca", "rogue-ca"):
        run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca + ".key", "-subj", "/CN=Kestravo test " + ca,
            "-days", "2", "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign",
            "-out", ca + ".pem")
    # 127.0.0.1 also as a DNS name: Windows' TLS client (through curl) matches a host given as an
    # address against DNS names only.
    right_host = "IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost"
    leaf("good", right_host, "ca")                       # trusted, right host
    leaf("other-host", "DNS:other.example", "ca")        # trusted, another host
    leaf("untrusted", right_host, "rogue-ca")            # right host, unknown issuer


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        record(self.server.log, {"method": "GET", "path": self.path, "headers": [[k, v] for k, v in self.headers.items()]})
        with open(self.server.routes) as f:
            routes = json.load(f)
        route = routes.get(self.path.split("?")[0])
        if route is None:
            route = {"status": 404, "body": "not found"}
        if route.get("hang"):
            hang()
        if route.get("stall"):
            time.sleep(route["stall"])
        fill = route.get("fill")
        if fill:
            prefix, suffix = fill.get("prefix", "").encode(), fill.get("suffix", "").encode()
            length = len(prefix) + fill["count"] + len(suffix)
        else:
            body = route.get("body", "")
            body = body.encode("utf-8", "surrogateescape") if isinstance(body, str) else bytes(body)
            length = len(body)
        self.send_response(route.get("status", 200))
        for k, v in route.get("headers", {}).items():
            self.send_header(k, v)
        if "location" in route:
            self.send_header("Location", route["location"])
        if not route.get("no_length"):
            self.send_header("Content-Length", str(length))
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            if "hang_after" in route:
                data = body if not fill else (prefix + fill["byte"].encode() * fill["count"] + suffix)
                self.wfile.write(data[:route["hang_after"]])
                self.wfile.flush()
                hang()
            if route.get("drip"):
                for i in range(length):
                    time.sleep(route["drip"])
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
                return
            if fill:
                self.wfile.write(prefix)
                chunk = fill["byte"].encode() * (1 << 20)
                left = fill["count"]
                while left > 0:
                    self.wfile.write(chunk[:left])
                    left -= min(left, len(chunk))
                self.wfile.write(suffix)
            else:
                self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def log_message(self, *args):
        pass


class TlsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    context = None

    def get_request(self):
        sock, addr = super().get_request()
        if self.context:
            sock.settimeout(10)
            sock = self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, addr

    def handle_error(self, request, client_address):
        pass  # refused handshakes are what some tests are about

    def shutdown_request(self, request):
        # End TLS with its closing message, as servers do: a body without a usable length ends
        # there, and Windows' TLS client counts a connection closed without it as a failure.
        if isinstance(request, ssl.SSLSocket):
            try:
                request.settimeout(0)  # send the closing message without waiting for the client's
                request.unwrap()
            except (OSError, ValueError):
                pass
        super().shutdown_request(request)


def hang():
    while True:
        time.sleep(3600)


def hold():
    listener = socket.create_server(("127.0.0.1", 0))
    print(listener.getsockname()[1], flush=True)
    held = []
    while True:
        held.append(listener.accept()[0])


def serve(routes, log, cert=None, key=None):
    server = TlsServer(("127.0.0.1", 0), Handler)
    server.routes, server.log = routes, log
    if cert:
        server.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        server.context.load_cert_chain(cert, key)
    print(server.server_address[1], flush=True)
    server.serve_forever()


class ProxyHandler(http.server.BaseHTTPRequestHandler):
    def do_CONNECT(self):
        record(self.server.log, {"method": "CONNECT", "path": self.path, "headers": [[k, v] for k, v in self.headers.items()]})
        host, port = self.path.rsplit(":", 1)
        upstream = socket.create_connection((host, int(port)))
        self.send_response(200, "Connection established")
        self.end_headers()
        conns = [self.connection, upstream]
        while True:
            readable, _, _ = select.select(conns, [], [], 30)
            if not readable:
                break
            for c in readable:
                data = c.recv(65536)
                if not data:
                    upstream.close()
                    return
                (upstream if c is self.connection else self.connection).sendall(data)

    def do_GET(self):
        record(self.server.log, {"method": "GET", "path": self.path, "headers": [[k, v] for k, v in self.headers.items()]})
        import urllib.parse
        url = urllib.parse.urlsplit(self.path)
        upstream = socket.create_connection((url.hostname, url.port or 80))
        path = url.path + ("?" + url.query if url.query else "")
        lines = ["GET %s HTTP/1.0" % path] + ["%s: %s" % (k, v) for k, v in self.headers.items()
                                              if k.lower() not in ("proxy-connection", "connection")]
        upstream.sendall(("\r\n".join(lines) + "\r\nConnection: close\r\n\r\n").encode())
        while True:
            data = upstream.recv(65536)
            if not data:
                break
            self.wfile.write(data)
        upstream.close()
        self.close_connection = True

    def log_message(self, *args):
        pass


def proxy(log):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ProxyHandler)
    server.daemon_threads = True
    server.log = log
    print(server.server_address[1], flush=True)
    server.serve_forever()


def end_when_gone(path):
    # A parent that cannot signal us (a Windows test under wine) removes this path instead.
    def watch():
        while os.path.exists(path):
            time.sleep(0.2)
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()


if __name__ == "__main__":
    if os.environ.get("KV_PEER_WHILE_EXISTS"):
        end_when_gone(os.environ["KV_PEER_WHILE_EXISTS"])
    command, args = sys.argv[1], sys.argv[2:]
    if command == "certs":
        make_certs(args[0])
        print("0", flush=True)
    elif command == "serve":
        serve(*args)
    elif command == "proxy":
        proxy(*args)
    elif command == "hold":
        hold()
