#!/usr/bin/env python3
"""Small network peers for the transfer tests, on 127.0.0.1 with a free port.

    net_servers.py ftp ROOT USER PASSWORD   FTP server with ROOT as the user's home
    net_servers.py http ROOT                HTTP server over ROOT; POST bodies are
                                            appended to ROOT/posts.log, one per line

The port is printed as the first line; the server runs until it is killed.
"""
import http.server
import os
import sys


def serve_ftp(root, user, password):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer
    import logging

    logging.disable(logging.CRITICAL)
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")
    handler = FTPHandler
    handler.authorizer = authorizer
    server = FTPServer(("127.0.0.1", 0), handler)
    print(server.socket.getsockname()[1], flush=True)
    server.serve_forever()


def serve_http(root):
    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=root, **kwargs)

        def log_message(self, *args):
            pass

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            with open(os.path.join(root, "posts.log"), "ab") as log:
                log.write(self.path.encode() + b" " + body + b"\n")
            self.send_response(200)
            self.send_header("Content-Length", "2")
            self.end_headers()
            self.wfile.write(b"OK")

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    if sys.argv[1] == "ftp":
        serve_ftp(*sys.argv[2:5])
    else:
        serve_http(sys.argv[2])
