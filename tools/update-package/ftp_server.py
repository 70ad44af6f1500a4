#!/usr/bin/python3
"""A local FTP server for the automatic update's tests, the demo and the
bench: pyftpdlib (Debian's python3-pyftpdlib, so run with /usr/bin/python3)
serving one folder to one user on 127.0.0.1.

Prints "PORT <n>" on its standard output once it listens. Faults on demand:
  --truncate N        the data connection closes after N bytes of a file
                      (the server stops mid-transfer)
  --announce-size N   SIZE answers N whatever the file's size (-1: SIZE fails)
  --list-size N       every file is N bytes large to SIZE and in listings
                      (what WinINet reads under Wine)
  --throttle N        files are sent at N bytes a second
  --stall-after N     the data connection sends N bytes of a file, then
                      nothing, and stays open
  --echo-login        a refused login's reply repeats the user name and
                      password it was given
"""

import argparse
import os
import sys

from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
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


def make_filesystem(size):
    class Filesystem(AbstractedFS):
        """Files of a false size, to SIZE and to LIST alike."""

        def _sized(self, st):
            if (st.st_mode & 0o170000) == 0o100000:
                fields = list(st)
                fields[6] = size
                return os.stat_result(fields)
            return st

        def stat(self, path):
            return self._sized(super().stat(path))

        def lstat(self, path):
            return self._sized(super().lstat(path))

        def getsize(self, path):
            return size

    return Filesystem


def make_dtp_handler(args):
    class DataHandler(ThrottledDTPHandler):
        write_limit = args.throttle or 0
        _sent = 0

        def send(self, data):
            if args.stall_after is not None:
                data = data[:max(0, args.stall_after - self._sent)]
                if not data:
                    # Nothing more, and no end either: the socket stays open.
                    self.del_channel()
                    return 0
            sent = super().send(data)
            self._sent += sent
            return sent

    return DataHandler


class EchoingAuthorizer(DummyAuthorizer):
    def validate_authentication(self, username, password, handler):
        try:
            super().validate_authentication(username, password, handler)
        except AuthenticationFailed:
            raise AuthenticationFailed("Login refused for %s with %s" % (username, password))


def make_handler(args):
    class Handler(FTPHandler):
        # Tests refuse logins on purpose; pyftpdlib's 3 s delay only slows them.
        auth_failed_timeout = 0.1
        # sendfile() would read the file past the wrappers below.
        use_sendfile = args.truncate is None and args.throttle is None and args.stall_after is None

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
    p.add_argument("--list-size", type=int)
    p.add_argument("--throttle", type=int)
    p.add_argument("--stall-after", type=int)
    p.add_argument("--echo-login", action="store_true")
    args = p.parse_args()
    authorizer = EchoingAuthorizer() if args.echo_login else DummyAuthorizer()
    authorizer.add_user(args.user, args.password, os.path.abspath(args.root), perm="elr")
    handler = make_handler(args)
    handler.authorizer = authorizer
    handler.passive_ports = None
    if args.list_size is not None:
        handler.abstracted_fs = make_filesystem(args.list_size)
    if args.throttle is not None or args.stall_after is not None:
        handler.dtp_handler = make_dtp_handler(args)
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
