#!/usr/bin/env python3
"""A loopback server for the update's tests: serves a directory over HTTP, or HTTPS with a
certificate the test made, and misbehaves on request; or is an HTTP proxy that tunnels CONNECT.

    update_server.py --root DIR [--cert CERT --key KEY] [--fault PATH=FAULT]... [--proxy]

Listens on 127.0.0.1 at a port the system picks and prints "port N" on standard output once it
accepts connections; ends when standard input closes (the test's end) or after 300 seconds. Each
request is logged as "GET PATH" (or "CONNECT HOST:PORT") on standard error.

FAULT is one of
  status:N         answer N with an empty body
  redirect:TARGET  answer 302 with Location TARGET
  chunked          send the file with chunked transfer coding
  endless          send an endless body without a length (chunked: "endless-chunked")
  drop:N           announce the whole length, send N bytes, close
  stall:N          send N bytes of the head or body, then nothing until the client gives up
  trickle:MS       announce the whole length, then send one byte every MS milliseconds
  bytes:HEX        send these bytes as the whole response
"""
import argparse, os, select, socket, ssl, sys, threading, time

parser = argparse.ArgumentParser()
parser.add_argument("--root", default=".")
parser.add_argument("--cert")
parser.add_argument("--key")
parser.add_argument("--fault", action="append", default=[])
parser.add_argument("--proxy", action="store_true")
args = parser.parse_args()
faults = dict(f.split("=", 1) for f in args.fault)
deadline = time.monotonic() + 300
context = None
if args.cert:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)


def log(line):
    print(line, file=sys.stderr, flush=True)


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
        if len(data) > 65536:
            return None
    return data.split(b"\r\n\r\n", 1)[0].decode("latin-1")


def wait_for_close(conn):
    """Holds the connection open without sending until the client closes it or time runs out."""
    conn.settimeout(max(1, deadline - time.monotonic()))
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass


def serve_file(conn, path):
    fault = faults.get(path, "")
    name = os.path.join(args.root, path.lstrip("/").split("?", 1)[0])
    if fault.startswith("status:"):
        code = int(fault[7:])
        conn.sendall(b"HTTP/1.1 %d Fault\r\nContent-Length: 0\r\nConnection: close\r\n\r\n" % code)
        return
    if fault.startswith("redirect:"):
        conn.sendall(b"HTTP/1.1 302 Found\r\nLocation: " + fault[9:].encode() +
                     b"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        return
    if fault.startswith("bytes:"):
        conn.sendall(bytes.fromhex(fault[6:]))
        return
    if fault == "endless":
        conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
        block = b"x" * 65536
        try:
            while time.monotonic() < deadline:
                conn.sendall(block)
        except OSError:
            pass
        return
    if fault == "endless-chunked":
        conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n")
        try:
            while time.monotonic() < deadline:
                conn.sendall(b"10000\r\n" + b"y" * 65536 + b"\r\n")
        except OSError:
            pass
        return
    if not os.path.isfile(name):
        conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        return
    with open(name, "rb") as f:
        body = f.read()
    if fault == "chunked":
        out = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
        for at in range(0, len(body), 1000):
            piece = body[at:at + 1000]
            out += b"%x;ext=1\r\n" % len(piece) + piece + b"\r\n"
        conn.sendall(out + b"0\r\nX-Trailer: 1\r\n\r\n")
        return
    head = b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body)
    if fault.startswith("drop:"):
        conn.sendall(head + body[:int(fault[5:])])
        return
    if fault.startswith("trickle:"):
        conn.sendall(head)
        for at in range(len(body)):
            if time.monotonic() >= deadline:
                return
            time.sleep(int(fault[8:]) / 1000)
            conn.sendall(body[at:at + 1])
        return
    if fault.startswith("stall:"):
        conn.sendall((head + body)[:int(fault[6:])])
        wait_for_close(conn)
        return
    conn.sendall(head + body)


def tunnel(conn, target):
    host, port = target.rsplit(":", 1)
    upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=30)
    conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
    peers = {conn: upstream, upstream: conn}
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select(list(peers), [], [], 1)
            for s in ready:
                data = s.recv(65536)
                if not data:
                    return
                peers[s].sendall(data)
    finally:
        upstream.close()


def handle(raw):
    conn = raw
    try:
        if context and not args.proxy:
            conn = context.wrap_socket(raw, server_side=True)
        head = read_head(conn)
        if head is None:
            return
        method, target = head.split(" ")[:2]
        log(f"{method} {target}")
        if args.proxy and method == "CONNECT":
            fault = faults.get("CONNECT", "")
            if fault.startswith("status:"):
                conn.sendall(b"HTTP/1.1 %d Refused\r\nContent-Length: 0\r\n\r\n" % int(fault[7:]))
                return
            tunnel(conn, target)
            return
        if target.startswith("http://"):
            target = "/" + target.split("/", 3)[3] if target.count("/") >= 3 else "/"
        serve_file(conn, target)
    except (OSError, ssl.SSLError, ValueError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    print(f"port {listener.getsockname()[1]}", flush=True)
    # The test's end closes standard input: the server ends with it.
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    listener.settimeout(1)
    while time.monotonic() < deadline:
        try:
            raw, _ = listener.accept()
        except socket.timeout:
            continue
        threading.Thread(target=handle, args=(raw,), daemon=True).start()
    os._exit(0)


main()
