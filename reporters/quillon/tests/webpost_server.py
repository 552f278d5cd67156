#!/usr/bin/env python3
"""Loopback far ends for the web-post tests, run natively beside Wine.

serve: an HTTP server on 127.0.0.1 (HTTPS with --self-signed) that records
everything it receives into the folder given by --record and answers in the
order of --replies (the last one repeats):

  conn-N.raw     every byte read on connection N (after TLS, when TLS is on)
  conn-N.tls     "handshake ok" or "handshake failed: <reason>"
  conn-N.done    written when connection N has been handled to its end
  conn-N.hang    written when connection N is held open without an answer
  req-N.head     request line and headers of request N, as received
  req-N.body     its body, byte for byte

A reply is an HTTP status (the answer body is the file --answer, or nothing)
or "hang": accept the request and never answer. The port goes into
--port-file once the server listens. The server ends by itself after
--lifetime seconds.

free-port: prints a loopback port on which nothing listens.

fetch: POSTs a text to an https address trusting only the certificate file
given, and exits 0 for a 2xx answer: the control that a TLS server refused by
the component is a working server.
"""
import argparse
import http
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.request


def write(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def self_signed(folder, openssl):
    """A certificate that is right in every way but one: nobody vouches for it."""
    key = os.path.join(folder, "key.pem")
    cert = os.path.join(folder, "cert.pem")
    subprocess.run([openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    return context


def receive(conn, raw):
    """The next bytes of the connection, recorded as they come; b"" at its end."""
    chunk = conn.recv(65536)
    raw.write(chunk)
    raw.flush()
    return chunk


class Server:
    def __init__(self, args):
        self.record = args.record
        self.replies = args.replies.split(",")
        self.answer = b""
        if args.answer:
            with open(args.answer, "rb") as f:
                self.answer = f.read()
        self.tls = self_signed(self.record, args.self_signed) if args.self_signed else None
        self.lock = threading.Lock()
        self.connections = 0
        self.requests = 0

    def next_request(self):
        with self.lock:
            self.requests += 1
            return self.requests

    def serve(self, listener):
        while True:
            conn, _ = listener.accept()
            with self.lock:
                self.connections += 1
                n = self.connections
            write(os.path.join(self.record, "conn-%d.raw" % n), b"")
            threading.Thread(target=self.handle, args=(conn, n), daemon=True).start()

    def handle(self, conn, n):
        base = os.path.join(self.record, "conn-%d" % n)
        raw = open(base + ".raw", "ab")
        try:
            conn.settimeout(60)
            if self.tls is not None:
                try:
                    conn = self.tls.wrap_socket(conn, server_side=True)
                    write(base + ".tls", b"handshake ok\n")
                except (ssl.SSLError, OSError) as e:
                    write(base + ".tls", ("handshake failed: %s\n" % e).encode())
                    return
            data = b""
            while True:
                while b"\r\n\r\n" not in data:
                    chunk = receive(conn, raw)
                    if not chunk:
                        return
                    data += chunk
                head, rest = data.split(b"\r\n\r\n", 1)
                length = 0
                for line in head.split(b"\r\n")[1:]:
                    name, _, value = line.partition(b":")
                    if name.strip().lower() == b"content-length":
                        length = int(value.strip())
                while len(rest) < length:
                    chunk = receive(conn, raw)
                    if not chunk:
                        return
                    rest += chunk
                body, data = rest[:length], rest[length:]
                r = self.next_request()
                write(os.path.join(self.record, "req-%d.head" % r), head + b"\r\n")
                write(os.path.join(self.record, "req-%d.body" % r), body)
                reply = self.replies[min(r, len(self.replies)) - 1]
                if reply == "hang":
                    write(base + ".hang", b"")
                    while True:
                        time.sleep(3600)
                status = int(reply)
                answer = ("HTTP/1.1 %d %s\r\nContent-Type: text/plain; charset=windows-1252\r\n"
                          "Content-Length: %d\r\nConnection: close\r\n\r\n"
                          % (status, http.HTTPStatus(status).phrase, len(self.answer))).encode()
                conn.sendall(answer + self.answer)
                return
        except OSError:
            return
        finally:
            raw.close()
            try:
                conn.close()
            except OSError:
                pass
            if not os.path.exists(base + ".hang"):
                write(base + ".done", b"")


def serve(args):
    os.makedirs(args.record, exist_ok=True)
    server = Server(args)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    threading.Thread(target=server.serve, args=(listener,), daemon=True).start()
    write(args.port_file, b"%d\n" % listener.getsockname()[1])
    time.sleep(args.lifetime)


def free_port(_args):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    print(s.getsockname()[1])
    s.close()


def fetch(args):
    context = ssl.create_default_context(cafile=args.cafile)
    request = urllib.request.Request(args.url, data=args.text.encode(), method="POST",
                                     headers={"Content-Type": "text/xml"})
    try:
        with urllib.request.urlopen(request, context=context, timeout=30) as answer:
            return 0 if 200 <= answer.status <= 299 else 1
    except Exception as e:  # the reason is the test's diagnosis
        print("fetch failed: %s" % e, file=sys.stderr)
        return 1


def main():
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="command", required=True)
    s = commands.add_parser("serve")
    s.add_argument("--record", required=True)
    s.add_argument("--port-file", required=True)
    s.add_argument("--replies", default="200")
    s.add_argument("--answer")
    s.add_argument("--self-signed", metavar="OPENSSL")
    s.add_argument("--lifetime", type=float, default=600)
    commands.add_parser("free-port")
    f = commands.add_parser("fetch")
    f.add_argument("--cafile", required=True)
    f.add_argument("url")
    f.add_argument("text")
    args = parser.parse_args()
    return {"serve": serve, "free-port": free_port, "fetch": fetch}[args.command](args) or 0


if __name__ == "__main__":
    sys.exit(main())
