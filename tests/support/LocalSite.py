#!/usr/bin/python3
"""A local update site for the tests: an HTTP server over a folder (with
Content-Length, or streaming without it; https with a certificate and key
given), or an FTP server with one login. A request for /moved/<path> is
answered with a 302 to /<path>. Listens on 127.0.0.1 only, on the port it
is given."""
import argparse
import http.server
import os
import shutil
import ssl
import sys


class SiteHandler(http.server.SimpleHTTPRequestHandler):
    """The folder's files; /moved/<path> redirects to /<path>."""

    def do_GET(self):
        if self.path.startswith("/moved/"):
            self.send_response(302)
            self.send_header("Location", self.path[len("/moved"):])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        super().do_GET()


class NoLengthHandler(http.server.SimpleHTTPRequestHandler):
    """Sends files as a stream that ends when the connection closes."""
    protocol_version = "HTTP/1.0"

    def do_GET(self):
        path = self.translate_path(self.path)
        if not os.path.isfile(path):
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()
        with open(path, "rb") as f:
            shutil.copyfileobj(f, self.wfile)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kind", choices=["http", "ftp"])
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--no-length", action="store_true")
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--tls-cert", default="")
    parser.add_argument("--tls-key", default="")
    args = parser.parse_args()
    if args.kind == "http":
        handler = NoLengthHandler if args.no_length else SiteHandler
        os.chdir(args.root)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler)
        if args.tls_cert:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(args.tls_cert, args.tls_key)
            server.socket = context.wrap_socket(server.socket, server_side=True)
        server.serve_forever()
    else:
        from pyftpdlib.authorizers import DummyAuthorizer
        from pyftpdlib.handlers import FTPHandler
        from pyftpdlib.servers import FTPServer
        import logging
        logging.basicConfig(level=logging.WARNING)
        authorizer = DummyAuthorizer()
        authorizer.add_user(args.user, args.password, args.root, perm="elr")
        FTPHandler.authorizer = authorizer
        server = FTPServer(("127.0.0.1", args.port), FTPHandler)
        server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
