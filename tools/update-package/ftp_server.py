#!/usr/bin/python3
"""A local FTP server for the automatic update's tests, the demo and the
bench: pyftpdlib (Debian's python3-pyftpdlib, so run with /usr/bin/python3)
serving one folder to one user on 127.0.0.1.

Prints "PORT <n>" on its standard output once it listens. Faults on demand:
  --truncate N        the data connection closes after N bytes of a file
                      (the server stops mid-transfer)
  --announce-size N   SIZE answers N whatever the file's size (-1: SIZE fails)
"""

import argparse
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


class _Truncated:
    """A file that ends after `limit` bytes."""

    def __init__(self, f, limit):
        self._f, self._left = f, limit
        self.name, self.closed = f.name, False

    def read(self, n=-1):
        if self._left <= 0:
            return b""
        data = self._f.read(self._left if n < 0 else min(n, self._left))
        self._left -= len(data)
        return data

    def close(self):
        self.closed = True
        self._f.close()

    def __getattr__(self, name):
        return getattr(self._f, name)


def make_handler(args):
    class Handler(FTPHandler):
        # Tests refuse logins on purpose; pyftpdlib's 3 s delay only slows them.
        auth_failed_timeout = 0.1
        # sendfile() would read the file past the wrappers below.
        use_sendfile = args.truncate is None

        def ftp_SIZE(self, path):
            if args.announce_size is None:
                return super().ftp_SIZE(path)
            if args.announce_size < 0:
                self.respond("550 Could not get file size.")
            else:
                self.respond("213 %d" % args.announce_size)
            return None

        def ftp_RETR(self, file):
            if args.truncate is None:
                return super().ftp_RETR(file)
            opened = self.run_as_current_user(self.fs.open, file, "rb")
            limited = _Truncated(opened, args.truncate)
            self.fs.open = lambda *a, **k: limited
            try:
                return super().ftp_RETR(file)
            finally:
                del self.fs.open

    return Handler


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--root", required=True)
    p.add_argument("--user", default="updater")
    p.add_argument("--password", default="secret")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--truncate", type=int)
    p.add_argument("--announce-size", type=int)
    args = p.parse_args()
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, os.path.abspath(args.root), perm="elr")
    handler = make_handler(args)
    handler.authorizer = authorizer
    handler.passive_ports = None
    import logging
    logging.basicConfig(level=logging.WARNING)
    server = FTPServer(("127.0.0.1", args.port), handler)
    print("PORT %d" % server.address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
