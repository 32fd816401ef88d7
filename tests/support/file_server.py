#!/usr/bin/env python3
"""Serves a directory on 127.0.0.1, over http or, with --tls CERT KEY, https, as a static host
would: the tests' own server for what publish writes. It listens on a port of the system's choice,
prints that port and a line feed on standard output once it accepts connections, logs each request
on standard error, and ends by itself after --lifetime seconds (default 600), so that a test that
is killed leaves no server behind for long.

  file_server.py DIR [--tls CERT KEY] [--lifetime SECONDS]
"""
import argparse
import functools
import http.server
import ssl
import sys
import threading


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("directory")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--lifetime", type=float, default=600)
    args = parser.parse_args()

    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=args.directory)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    timer = threading.Timer(args.lifetime, server.shutdown)
    timer.daemon = True
    timer.start()
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
