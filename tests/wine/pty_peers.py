#!/usr/bin/env python3
"""The far ends of COM ports for the Windows build's driver tests under Wine.

Wine maps a COM port to a Unix device through HKLM\\Software\\Wine\\Ports,
read when the wineserver starts, so the ports are mapped before the test
program runs: COMn names a symbolic link in the run folder, and each test's
peer points that link at a fresh pseudo-terminal whose master side this
server holds. The test program (tests/support/win32/serial_peer.cpp) talks to
the server over a loopback TCP connection, one connection per peer:

  on connect   the server answers "COMn\\n" (a free port, its link pointing at
               a new raw pty) or "ERR\\n" when every port is taken
  W n\\n<n bytes>   writes the bytes to the port's input; "OK\\n" or "ERR\\n"
  R want ms\\n      what the port sent, until want bytes arrived or ms passed:
                   "n\\n<n bytes>"
  H\\n              "1\\n" while somebody holds the port open, else "0\\n"
  T\\n              the port's line settings as termios holds them:
                   "baud databits parity stopbits ixon ixoff crtscts\\n"
  S <those fields>\\n  sets them: "OK\\n" or "ERR\\n"
Closing the connection frees the port.

Usage: pty_peers.py map PREFIX RUN_DIR [COUNT]   writes the ports into the
         prefix's system.reg (no wineserver may run for it) and makes the links
       pty_peers.py serve RUN_DIR PORT_FILE [COUNT] serves until killed; writes
         its TCP port into PORT_FILE once it listens
"""

import os
import select
import socket
import sys
import termios
import threading
import time
import tty

FIRST_PORT = 20
DEFAULT_COUNT = 16

BAUDS = {getattr(termios, "B%d" % b): b for b in
         (50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600,
          115200, 230400, 460800, 921600)}
SIZES = {termios.CS5: 5, termios.CS6: 6, termios.CS7: 7, termios.CS8: 8}


def link_path(run, index):
    return os.path.join(run, "ports", "com%d" % (FIRST_PORT + index))


def port_name(index):
    return "COM%d" % (FIRST_PORT + index)


def new_pty():
    """A raw pty: its master, and the path of its slave (closed again, so
    that nobody holds it until the program under test opens it)."""
    master, slave = os.openpty()
    tty.setraw(slave)
    path = os.ttyname(slave)
    os.close(slave)
    os.set_blocking(master, False)
    return master, path


def point_link(run, index, target):
    link = link_path(run, index)
    tmp = link + ".new"
    if os.path.lexists(tmp):
        os.unlink(tmp)
    os.symlink(target, tmp)
    os.replace(tmp, link)


def map_ports(prefix, run, count):
    os.makedirs(os.path.join(run, "ports"), exist_ok=True)
    with open(os.path.join(prefix, "system.reg"), "a", encoding="utf-8") as reg:
        reg.write("\n[Software\\\\Wine\\\\Ports] 1700000000\n")
        for i in range(count):
            # A placeholder until a peer takes the port: Wine maps it anyway.
            point_link(run, i, "/dev/null")
            reg.write('"%s"="%s"\n' % (port_name(i), link_path(run, i)))


def slave_open(master):
    p = select.poll()
    p.register(master, select.POLLIN)
    for _, ev in p.poll(0):
        if ev & select.POLLHUP:
            return False
    return True


def line_state(master):
    iflag, _, cflag, _, _, ospeed, _ = termios.tcgetattr(master)
    parity = "N"
    if cflag & termios.PARENB:
        parity = "O" if cflag & termios.PARODD else "E"
    return "%d %d %s %d %d %d %d" % (BAUDS.get(ospeed, 0), SIZES[cflag & termios.CSIZE], parity,
                                     2 if cflag & termios.CSTOPB else 1, 1 if iflag & termios.IXON else 0,
                                     1 if iflag & termios.IXOFF else 0, 1 if cflag & termios.CRTSCTS else 0)


def set_line_state(master, fields):
    baud, bits, parity, stop, ixon, ixoff, crtscts = fields
    speeds = {rate: speed for speed, rate in BAUDS.items()}
    sizes = {bits: size for size, bits in SIZES.items()}
    attrs = termios.tcgetattr(master)
    iflag, cflag = attrs[0], attrs[2]
    cflag &= ~(termios.CSIZE | termios.PARENB | termios.PARODD | termios.CSTOPB | termios.CRTSCTS)
    try:
        cflag |= sizes[int(bits)]
        attrs[4] = attrs[5] = speeds[int(baud)]
    except KeyError:
        return False
    if parity == "E":
        cflag |= termios.PARENB
    if parity == "O":
        cflag |= termios.PARENB | termios.PARODD
    if stop == "2":
        cflag |= termios.CSTOPB
    if crtscts == "1":
        cflag |= termios.CRTSCTS
    iflag &= ~(termios.IXON | termios.IXOFF)
    if ixon == "1":
        iflag |= termios.IXON
    if ixoff == "1":
        iflag |= termios.IXOFF
    attrs[0], attrs[2] = iflag, cflag
    try:
        termios.tcsetattr(master, termios.TCSANOW, attrs)
    except termios.error:
        return False
    return True


class Conn:
    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def line(self):
        while b"\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.buf += chunk
        line, _, self.buf = self.buf.partition(b"\n")
        return line.decode()

    def exactly(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.buf += chunk
        data, self.buf = self.buf[:n], self.buf[n:]
        return data


def write_all(master, data):
    deadline = time.monotonic() + 10
    while data:
        try:
            n = os.write(master, data)
            data = data[n:]
        except BlockingIOError:
            if time.monotonic() > deadline:
                return False
            select.select([], [master], [], 0.01)
        except OSError:
            return False
    return True


def read_some(master, want, ms):
    got = b""
    deadline = time.monotonic() + ms / 1000.0
    while len(got) < want:
        try:
            chunk = os.read(master, min(65536, want - len(got)))
            if chunk:
                got += chunk
                continue
        except (BlockingIOError, OSError):
            # EIO: nobody holds the slave now; nothing can come until somebody does.
            pass
        left = deadline - time.monotonic()
        if left <= 0:
            break
        if slave_open(master):
            select.select([master], [], [], min(left, 0.01))
        else:
            time.sleep(min(left, 0.005))
    return got


def serve_peer(sock, run, slots, lock):
    conn = Conn(sock)
    index = None
    master = None
    try:
        with lock:
            free = [i for i, used in enumerate(slots) if not used]
            if free:
                index = free[0]
                slots[index] = True
        if index is None:
            sock.sendall(b"ERR\n")
            return
        master, path = new_pty()
        point_link(run, index, path)
        sock.sendall(port_name(index).encode() + b"\n")
        while True:
            line = conn.line()
            if line is None:
                return
            parts = line.split()
            if not parts:
                continue
            if parts[0] == "W":
                data = conn.exactly(int(parts[1]))
                if data is None:
                    return
                sock.sendall(b"OK\n" if write_all(master, data) else b"ERR\n")
            elif parts[0] == "R":
                data = read_some(master, int(parts[1]), int(parts[2]))
                sock.sendall(b"%d\n" % len(data) + data)
            elif parts[0] == "H":
                sock.sendall(b"1\n" if slave_open(master) else b"0\n")
            elif parts[0] == "T":
                sock.sendall(line_state(master).encode() + b"\n")
            elif parts[0] == "S":
                sock.sendall(b"OK\n" if set_line_state(master, parts[1:]) else b"ERR\n")
            else:
                sock.sendall(b"ERR\n")
    except OSError:
        pass
    finally:
        if master is not None:
            os.close(master)
        sock.close()
        if index is not None:
            with lock:
                slots[index] = False


def serve(run, port_file, count):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    with open(port_file + ".new", "w") as f:
        f.write("%d\n" % listener.getsockname()[1])
    os.replace(port_file + ".new", port_file)
    slots = [False] * count
    lock = threading.Lock()
    while True:
        sock, _ = listener.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=serve_peer, args=(sock, run, slots, lock), daemon=True).start()


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "map":
        map_ports(sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else DEFAULT_COUNT)
        return 0
    if len(sys.argv) >= 4 and sys.argv[1] == "serve":
        serve(sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else DEFAULT_COUNT)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
