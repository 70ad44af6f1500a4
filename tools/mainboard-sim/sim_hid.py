"""The mainboard simulator's HID side.

Plays the USB side of the simulated HID transport (docs/hid-transport.md): it
listens on a unix-domain socket, presents HID collections, records and decodes
every report the service writes, sends input reports, and unplugs and re-plugs
devices with their device notifications. Written from the protocol and the
report layouts alone; it shares nothing with the service's code.

Use it as a library (tests, the demo):

    sim = HidSimulator("/tmp/hid.sock")
    board = sim.add_device(mainboard(0x28E1, 0xB010))
    sim.start()
    sim.send(board, "tv", [0xF0, 0x55, 0x00, 0x01, 0x13])
    sim.wait_for(lambda w: is_status(w, 0xC0))

or from the command line: varnel-mainboard-sim hid --help.
"""

import argparse
import errno
import os
import selectors
import socket
import stat
import string
import struct
import sys
import threading
import time

REPORT_SIZE = 64
MAX_BODY = 65536
MAX_PAYLOAD = 59  # a payload behind byte 4 ends at byte 63

DBT_DEVICEARRIVAL = 0x8000
DBT_DEVICEREMOVECOMPLETE = 0x8004
DBT_DEVTYP_DEVICEINTERFACE = 5

HID_INTERFACE_CLASS = "{4d1e55b2-f16f-11cf-88cb-001111000030}"


# ---------------------------------------------------------------- devices

class Collection:
    """One HID collection: what the service enumerates and opens."""

    def __init__(self, role, usage_page, usage, path, interface):
        self.role = role            # "tv", "touch" or anything else
        self.usage_page = usage_page
        self.usage = usage
        self.path = path
        self.interface = interface  # the interface name of the device notifications


class Device:
    def __init__(self, vendor_id, product_id, collections, release=0x0100,
                 product="Interactive Panel", serial="MB0001", name=None):
        self.vendor_id = vendor_id
        self.product_id = product_id
        self.collections = collections
        self.release = release
        self.product = product
        self.serial = serial
        self.name = name or f"{vendor_id:04X}:{product_id:04X}"
        self.plugged = True

    def collection(self, role):
        for c in self.collections:
            if c.role == role or c.path == role:
                return c
        raise KeyError(f"device {self.name} has no collection {role!r}")


def mainboard(vendor_id=0x28E1, product_id=0xB010, touch=True, tv_usage_page=None,
              tv_usage=None, prefix="mainboard", **kw):
    """A mainboard with a TV command collection and, when touch, a touch-frame
    collection. By default the TV collection is chosen the way each vendor's
    boards present it: usage page 0xFFF0 on 0x28E1, usage 0xF0 on 0x227D."""
    if tv_usage_page is None:
        tv_usage_page = 0xFFF0 if vendor_id == 0x28E1 else 0xFF00
    if tv_usage is None:
        tv_usage = 0x01 if vendor_id == 0x28E1 else 0xF0
    base = f"\\\\?\\HID#VID_{vendor_id:04X}&PID_{product_id:04X}&MI_00"
    cols = [Collection("tv", tv_usage_page, tv_usage, f"{prefix}/tv",
                       f"{base}&Col01#7&1a2b3c4d&0&0000#{HID_INTERFACE_CLASS}")]
    if touch:
        cols.append(Collection("touch", 0xFF00, 0xA1, f"{prefix}/touch",
                               f"{base}&Col02#7&1a2b3c4d&0&0001#{HID_INTERFACE_CLASS}"))
    return Device(vendor_id, product_id, cols, **kw)


# ---------------------------------------------------------------- decoding

STATUS_LABELS = {
    0xC0: "ZodezuzBoard_INSTALL",
    0xC1: "ZodezuzBoard_UNINSTALL",
    0xC2: "MORVASOFT_RUN",
    0xC3: "MORVASOFT_END",
    0xC6: "presence",
    0xCC: "FILESAVE_INFO",
}

OTHER_SCHEME = {
    0xC0: "a whiteboard application is installed",
    0xC1: "no whiteboard application is installed",
    0xC2: "SoftShortcuts.exe runs",
    0xC3: "SoftShortcuts.exe does not run",
    0xC6: "the service is present",
}

M_SCHEME = {
    0xC0: "none installed, none running",
    0xC1: "installed, none running",
    0xC2: "none installed, one running",
    0xC3: "installed and running",
    0xC6: "the service is present",
    0xCC: "the channel has become usable",
}


def is_m_scheme(product_id):
    return product_id > 0xB00F or product_id == 0x1106


def checksum(report):
    """Byte 63 of a checksummed report: bytes 0 to 62 summed, modulo 255."""
    return sum(report[:63]) % 255


def pad(data):
    data = bytes(data)
    return data + bytes(max(0, REPORT_SIZE - len(data)))


def hexstr(data, limit=REPORT_SIZE):
    data = bytes(data)
    text = data[:limit].hex()
    # The tail of a report is mostly zeros: show where they begin.
    stripped = data[:limit].rstrip(b"\0")
    if len(stripped) < len(data[:limit]) - 4:
        text = stripped.hex() + f"…({len(data)} bytes)"
    return text


def _csum_note(r):
    return "checksum ok" if len(r) == REPORT_SIZE and r[63] == checksum(r) else f"checksum BAD ({r[63]:02x}, want {checksum(r):02x})"


def _saved(rr):
    return "saved" if rr == 1 else "not saved (no removable drive, or the picture could not be written)" if rr == 0 else f"result 0x{rr:02X}"
# Client data the service passes on from local PC applications (C5 normal,
# C4 special): F1 55 00, chunk length, kind, chunk count, chunk index, then
# groups of four 16-bit little-endian coordinates (x1, y1, x2, y2) scaled so
# that a screen side is 32,768.
CLIENT_KINDS = {0xC5: "normal", 0xC4: "special"}
COORDINATE_SCALE = 32768
# The PC's screen the coordinates are turned back into pixels for (--screen).
screen = (1920, 1080)


def client_groups(report):
    """The groups of a client-data report in the mainboard's units, as
    (x1, y1, x2, y2) tuples: 7 in a chunk of length 56, else length // 8."""
    r = bytes(report)
    count = 7 if r[3] == 56 else min(r[3] // 8, 7)
    return [tuple(int.from_bytes(r[7 + 8 * g + 2 * k:9 + 8 * g + 2 * k], "little") for k in range(4))
            for g in range(count)]


def to_pixels(group, size=None):
    """A group in the mainboard's units back in pixels of the screen (rounded)."""
    w, h = size or screen
    return tuple(round(v * (w if k % 2 == 0 else h) / COORDINATE_SCALE) for k, v in enumerate(group))


def describe_client_data(r):
    groups = client_groups(r)
    shown = "; ".join(f"{g[0]},{g[1]} {g[2]},{g[3]} = ({p[0]},{p[1]})-({p[2]},{p[3]})"
                      for g, p in ((g, to_pixels(g)) for g in groups))
    return (f"client data 0x{r[4]:02X} {CLIENT_KINDS[r[4]]}, chunk {r[6] + 1}/{r[5]}, "
            f"{len(groups)} group{'s' if len(groups) != 1 else ''}"
            + (f": {shown} on {screen[0]}x{screen[1]}" if groups else ""))


def decode(report, channel, m_scheme=None):
    """A one-line description of a report the service wrote on "tv" or "touch"."""
    r = bytes(report)
    if len(r) < 5:
        return f"short report ({len(r)} bytes)"
    if channel == "tv":
        if r[:4] == b"\xF1\x55\x00\x01":
            code = r[4]
            label = STATUS_LABELS.get(code, "unknown status")
            meaning = ""
            if m_scheme is True:
                meaning = M_SCHEME.get(code, "")
            elif m_scheme is False:
                meaning = OTHER_SCHEME.get(code, "")
            return f"status 0x{code:02X} {label}" + (f" ({meaning})" if meaning else "")
        if r[:6] == b"\xF1\x55\xAA\xEC\x3B\x04":
            return f"service started, {_csum_note(r)}"
        if r[:6] == b"\xF1\x55\xAA\xEC\x3B\x01":
            state = "installed" if r[6] == 1 else "not installed" if r[6] == 0 else f"0x{r[6]:02X}"
            return f"whiteboard state: {state}, {_csum_note(r)}"
        if r[:6] == b"\xF1\x55\xAA\xEC\x3B\x02":
            return f"screenshot reply, {_csum_note(r)}"
        if r[:7] == b"\xF1\x55\xAA\xEC\x3B\x0A\x02":
            return f"status bar state 0x{r[7]:02X}"
        if r[:5] == b"\xA1\xAA\x30\x02\x02":
            return f"relay screenshot reply: {'saved' if r[5] == 1 else 'no removable drive'}"
        if r[:3] == b"\xF1\x55\x00" and r[4] in CLIENT_KINDS:
            return describe_client_data(r)
        if r[:3] == b"\xF1\x55\x00" and len(r) > 4:
            n = min(r[3], MAX_PAYLOAD)
            return f"client data, {n} payload bytes"
        return "unknown report"
    if channel == "touch":
        if r[:5] == b"\xA1\xAA\x30\x02\x01":
            return f"whiteboard state: {'installed' if r[5] == 1 else 'not installed'}"
        if r[:5] == b"\xA1\xAA\x30\x02\x04":
            return "service present (touch frame)"
        if r[:4] == b"\xA1\x55\xC1\x01":
            return "touch-frame version query"
        if r[:5] == b"\xA1\xAA\x30\x02\x02":
            return f"screenshot reply: {_saved(r[5])}"
        if r[:7] == b"\xF1\x55\xAA\xEC\x3B\x02\x01":
            return f"screenshot reply (extended): {_saved(r[7])}"
        if r[:6] == b"\xA1\xAA\x30\x03\x0A\x02":
            return f"status bar state 0x{r[6]:02X}"
        return "unknown report"
    return "report"


# ---------------------------------------------------------------- touch-frame requests
# The PC actions the touch frame orders on its own channel, by name. Each
# builder gives the request's leading bytes (send pads them to 64).

def screenshot_request(extended=False):
    """A1 AA 30 02 02, or the extended form F0 55 AA 6C 3B 02 02; the reply
    comes back on the touch-frame channel in the same form."""
    return [0xF0, 0x55, 0xAA, 0x6C, 0x3B, 0x02, 0x02] if extended else [0xA1, 0xAA, 0x30, 0x02, 0x02]


def volume_request(percent):
    """A1 AA 30 02 07 pp: raise the PC's volume to pp percent (0 to 255)."""
    if not 0 <= percent <= 255:
        raise ValueError(f"volume {percent} is not a byte")
    return [0xA1, 0xAA, 0x30, 0x02, 0x07, percent]


def keyboard_request():
    """A1 AA 30 02 06: show the on-screen keyboard."""
    return [0xA1, 0xAA, 0x30, 0x02, 0x06]


def status_report(code):
    """The status report with code as the service writes it: report id 0xF1,
    55 00 01, the code, zeros to 64 bytes."""
    return pad([0xF1, 0x55, 0x00, 0x01, code])


def is_status(written, code, channel="tv"):
    """True for a Written that is, all 64 bytes of it, the status report with code."""
    return written.channel == channel and written.data == status_report(code)


# ---------------------------------------------------------------- display resolution requests

# The mainboard's resolution command in each of its forms, as (channel, leading
# bytes). It carries no target: each one steps the PC's display to the next of
# 720P, 1080P and 4K, and the PC answers nothing on either channel.
RESOLUTION_FORMS = {
    "touch": ("touch", [0xA1, 0xAA, 0x30, 0x02, 0x03]),
    "touch-extended": ("touch", [0xF0, 0x55, 0xAA, 0x6C, 0x3B, 0x02, 0x03]),
    "tv": ("tv", [0xF0, 0x55, 0x00, 0x02, 0x30, 0x03]),
    "tv-relay": ("tv", [0xF0, 0x55, 0x00, 0x02, 0x70, 0x05]),
}


def resolution_request(form="touch"):
    """(channel, 64-byte report) of the resolution request in that form."""
    channel, head = RESOLUTION_FORMS[form]
    return channel, pad(head)


def read_pc_display(pc_root):
    """The simulated PC's current display mode from its pc.conf, as the text
    "W x H" (the defaults when unset), or None when pc_root is not given."""
    if not pc_root:
        return None
    values = {"display.width": "1920", "display.height": "1080"}
    try:
        with open(os.path.join(pc_root, "pc.conf"), encoding="utf-8") as f:
            for line in f:
                line = line.split("#", 1)[0]
                key, sep, value = line.partition("=")
                if sep and key.strip() in values:
                    values[key.strip()] = value.strip()
    except FileNotFoundError:
        pass
    return f"{values['display.width']} x {values['display.height']}"


def _console_resolution(console, args):
    form = args[0] if args else "touch"
    if form not in RESOLUTION_FORMS:
        raise ValueError(f"form must be one of {', '.join(RESOLUTION_FORMS)}")
    before = read_pc_display(console.pc_root)
    channel, report = resolution_request(form)
    console.sim.send(console.device, channel, report)
    if before is None:
        console.say(f"resolution request ({form}) sent; the PC answers nothing, its log tells the outcome")
        return True
    # The switch takes 300 ms and more on the PC; the display is read after it.
    deadline = time.monotonic() + 3.0
    after = before
    while time.monotonic() < deadline and after == before:
        time.sleep(0.1)
        after = read_pc_display(console.pc_root)
    console.say(f"resolution request ({form}): simulated display {before} -> {after}"
                + ("" if after != before else " (unchanged: the PC's log tells why)"))
    return True


# ---------------------------------------------------------------- the transport

def frame(kind, payload=b""):
    body = kind.encode() + bytes(payload)
    return struct.pack(">I", len(body)) + body


def _text(s):
    b = s.encode("utf-8")
    return struct.pack(">H", len(b)) + b


class Written:
    """One report the service wrote."""

    def __init__(self, device, collection, data, at):
        self.device = device
        self.collection = collection
        self.channel = collection.role
        self.data = bytes(data)
        self.at = at

    def __repr__(self):
        return f"Written({self.channel}, {self.data[:8].hex()})"


class _Conn:
    def __init__(self, sock):
        self.sock = sock
        self.buf = b""
        self.role = None       # "device" or "watcher"
        self.path = None


class HidSimulator:
    """The device side of the simulated HID transport, served on a thread."""

    def __init__(self, socket_path, on_event=None):
        self.socket_path = socket_path
        self.on_event = on_event  # called with (kind, text) for what a user should see
        self.devices = []
        self.writes = []
        self._conns = {}
        self._lock = threading.RLock()
        self._cond = threading.Condition(self._lock)
        self._sel = None
        self._server = None
        self._thread = None
        self._stop = False
        self._wake_r, self._wake_w = os.pipe()

    # -- life
    def start(self):
        """Listens on the socket path. A socket left there by a simulator that
        has ended is replaced; anything else there (a file, a simulator that
        still listens) fails with OSError, and so does a missing folder."""
        self._clear_socket_path()
        self._server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            self._server.bind(self.socket_path)
        except OSError:
            self._server.close()
            self._server = None
            raise
        self._server.listen(16)
        self._server.setblocking(False)
        self._sel = selectors.DefaultSelector()
        self._sel.register(self._server, selectors.EVENT_READ, None)
        self._sel.register(self._wake_r, selectors.EVENT_READ, "wake")
        self._thread = threading.Thread(target=self._serve, name="hid-sim", daemon=True)
        self._thread.start()
        return self

    def _clear_socket_path(self):
        try:
            mode = os.lstat(self.socket_path).st_mode
        except FileNotFoundError:
            return
        if not stat.S_ISSOCK(mode):
            raise FileExistsError(errno.EEXIST, "not a socket, left as it is", self.socket_path)
        probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            probe.connect(self.socket_path)
        except OSError:
            os.unlink(self.socket_path)  # nobody listens: left by a simulator that ended
            return
        finally:
            probe.close()
        raise OSError(errno.EADDRINUSE, "another simulator listens there", self.socket_path)

    def stop(self):
        self._stop = True
        os.write(self._wake_w, b"x")
        if self._thread:
            self._thread.join(timeout=5)
        with self._lock:
            for c in list(self._conns.values()):
                c.sock.close()
            self._conns.clear()
        if self._server:
            self._server.close()
            # Only the socket this simulator made: a failed start left another's.
            if os.path.exists(self.socket_path):
                os.unlink(self.socket_path)
        os.close(self._wake_r)
        os.close(self._wake_w)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _event(self, kind, text):
        if self.on_event:
            self.on_event(kind, text)

    # -- devices
    def add_device(self, device):
        with self._lock:
            self.devices.append(device)
        return device

    def _find(self, path):
        for d in self.devices:
            for c in d.collections:
                if c.path == path:
                    return d, c
        return None, None

    def _notice(self, event, devtype, name):
        payload = struct.pack(">HH", event, devtype) + name.encode("utf-8")
        for c in list(self._conns.values()):
            if c.role == "watcher":
                self._send(c, frame("D", payload))

    def unplug(self, device):
        """Closes the device's connections and sends one removal per interface."""
        with self._lock:
            device.plugged = False
            paths = {c.path for c in device.collections}
            for c in list(self._conns.values()):
                if c.role == "device" and c.path in paths:
                    self._drop(c)
            for col in device.collections:
                self._notice(DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE, col.interface)
            self._cond.notify_all()
        self._event("unplug", f"{device.name} unplugged")

    def plug(self, device):
        with self._lock:
            device.plugged = True
            for col in device.collections:
                self._notice(DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, col.interface)
        self._event("plug", f"{device.name} plugged in")

    def notice(self, event, devtype, name):
        with self._lock:
            self._notice(event, devtype, name)

    def send(self, device, role, data, full=True):
        """Sends an input report on the device's collection ("tv", "touch" or a
        path) to every connection that has it open; pads to 64 bytes unless
        full is false. Returns how many connections got it."""
        col = device.collection(role)
        data = pad(data) if full else bytes(data)
        n = 0
        with self._lock:
            for c in list(self._conns.values()):
                if c.role == "device" and c.path == col.path:
                    self._send(c, frame("R", data))
                    n += 1
        self._event("send", f"{col.role:5} ← {hexstr(data)}" + ("" if n else "  (nobody has it open)"))
        return n

    def open_count(self, device, role):
        path = device.collection(role).path
        with self._lock:
            return sum(1 for c in self._conns.values() if c.role == "device" and c.path == path)

    @property
    def subscribed(self):
        with self._lock:
            return any(c.role == "watcher" for c in self._conns.values())

    def wait_until(self, predicate, timeout=10.0):
        """Waits until predicate() is true (checked whenever something happens)."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while not predicate():
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._cond.wait(min(left, 0.1))
            return True

    def wait_for(self, match, timeout=10.0, start=0):
        """Waits for a write (from index start on) for which match(written) is
        true; returns it, or None."""
        found = []

        def check():
            for w in self.writes[start:]:
                if match(w):
                    found.append(w)
                    return True
            return False
        return found[0] if self.wait_until(check, timeout) else None

    # -- serving
    def _send(self, conn, data):
        try:
            # A service that stops reading must not stall the simulator for long.
            conn.sock.settimeout(2.0)
            conn.sock.sendall(data)
        except OSError:
            self._drop(conn)
        finally:
            try:
                conn.sock.setblocking(False)
            except OSError:
                pass

    def _drop(self, conn):
        if self._conns.pop(conn.sock.fileno(), None) is not None:
            try:
                self._sel.unregister(conn.sock)
            except (KeyError, ValueError):
                pass
            # The service must see the end at once; a close alone waits until
            # the serving thread's select() lets go of the socket.
            try:
                conn.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            conn.sock.close()
            self._cond.notify_all()

    def _serve(self):
        while not self._stop:
            for key, _ in self._sel.select(timeout=0.2):
                if key.data == "wake":
                    os.read(self._wake_r, 64)
                    continue
                with self._lock:
                    if key.fileobj is self._server:
                        try:
                            s, _ = self._server.accept()
                        except OSError:
                            continue
                        s.setblocking(False)
                        conn = _Conn(s)
                        self._conns[s.fileno()] = conn
                        self._sel.register(s, selectors.EVENT_READ, conn)
                        continue
                    conn = key.data
                    if conn.sock.fileno() not in self._conns:
                        continue
                    try:
                        chunk = conn.sock.recv(65536)
                    except BlockingIOError:
                        continue
                    except OSError:
                        chunk = b""
                    if not chunk:
                        if conn.role == "device":
                            self._event("close", f"service closed {conn.path}")
                        self._drop(conn)
                        continue
                    conn.buf += chunk
                    self._messages(conn)

    def _messages(self, conn):
        while len(conn.buf) >= 4:
            (n,) = struct.unpack(">I", conn.buf[:4])
            if n == 0 or n > MAX_BODY:
                self._event("error", f"bad message length {n}; connection dropped")
                self._drop(conn)
                return
            if len(conn.buf) < 4 + n:
                return
            body, conn.buf = conn.buf[4:4 + n], conn.buf[4 + n:]
            self._handle(conn, chr(body[0]), body[1:])
            if conn.sock.fileno() not in self._conns:
                return

    def _handle(self, conn, kind, payload):
        if kind == "E":
            cols = [(d, c) for d in self.devices if d.plugged for c in d.collections]
            out = struct.pack(">H", len(cols))
            for d, c in cols:
                out += struct.pack(">HHHHH", d.vendor_id, d.product_id, c.usage_page, c.usage, d.release)
                out += _text(c.path) + _text(d.product) + _text(d.serial)
            self._send(conn, frame("L", out))
        elif kind == "O":
            path = payload.decode("utf-8", "replace")
            d, c = self._find(path)
            ok = conn.role is None and d is not None and d.plugged
            self._send(conn, frame("o", b"\0" if ok else b"\1"))
            if ok:
                conn.role, conn.path = "device", path
                self._event("open", f"service opened {path}")
            self._cond.notify_all()
        elif kind == "W":
            if conn.role != "device":
                return
            d, c = self._find(conn.path)
            if c is None:
                return
            w = Written(d, c, payload, time.monotonic())
            self.writes.append(w)
            self._cond.notify_all()
            self._event("write", f"{c.role:5} → {hexstr(payload)}  {decode(payload, c.role, is_m_scheme(d.product_id))}")
        elif kind == "N":
            conn.role = "watcher"
            self._event("watch", "service listens for device notifications")
            self._cond.notify_all()


# ---------------------------------------------------------------- command line

def parse_bytes(words):
    """The bytes of hex words: "F0", "f0550001", "0x30", also comma-separated.
    ValueError names the first word that is not one or more whole bytes."""
    out = []
    for w in words:
        for part in w.replace(",", " ").split():
            digits = part[2:] if part[:2].lower() == "0x" else part
            if not digits or (len(digits) > 2 and len(digits) % 2) or any(c not in string.hexdigits for c in digits):
                raise ValueError(f"{part!r} is not hex bytes (such as F0, f0550001 or 0x30)")
            out.extend(bytes.fromhex(digits.zfill(2)))
    return out


class Console:
    """Runs script lines against a simulator: the commands of the `hid` group."""

    HELP = """commands (one per line; '#' starts a comment):
  send tv|touch BYTES...     input report, hex bytes, padded to 64 (e.g. send tv F0 55 00 01 13)
  short tv|touch BYTES...    input report as given, no padding (a short read)
  unplug / plug              unplug or re-plug the device, with its notifications
  notice EVENT TYPE NAME     a raw device notification (e.g. notice 8004 5 \\\\?\\USB#VID_046D)
  wait-open tv|touch [S]     wait until the service has the collection open
  expect STATUS [S]          wait for the status code (hex, e.g. expect C0 5) written after
                             the one the previous expect found
  resolution [FORM]          the resolution request; FORM touch (default), touch-extended,
                             tv or tv-relay; with --pc-root shows the simulated display after it
  sleep SECONDS              pause
  quit                       stop the simulator
touch-frame requests (sent on the touch-frame channel; replies are shown decoded):
  screenshot [extended]      take a screenshot onto the PC's USB stick
  volume PERCENT             raise the PC's volume to PERCENT (0 to 255)
  keyboard                   show the on-screen keyboard"""

    # Named touch-frame requests: the command's arguments -> the request bytes.
    TOUCH_REQUESTS = {
        "screenshot": lambda args: screenshot_request(extended=args[:1] == ["extended"]),
        "volume": lambda args: volume_request(int(args[0])),
        "keyboard": lambda args: keyboard_request(),
    }

    def __init__(self, sim, device, out=sys.stdout, pc_root=None):
        self.sim = sim
        self.device = device
        self.out = out
        self.pc_root = pc_root  # the simulated PC, when its display is to be shown
        self.quit = False
        self.cursor = 0  # expect looks at writes from here on

    def say(self, text):
        print(text, file=self.out, flush=True)

    def run(self, line):
        line = line.split("#", 1)[0].strip()
        if not line:
            return True
        cmd, *args = line.split()
        try:
            if cmd in ("send", "short"):
                self.sim.send(self.device, args[0], parse_bytes(args[1:]), full=(cmd == "send"))
            elif cmd == "unplug":
                self.sim.unplug(self.device)
            elif cmd == "plug":
                self.sim.plug(self.device)
            elif cmd == "notice":
                self.sim.notice(int(args[0], 16), int(args[1]), " ".join(args[2:]))
            elif cmd == "wait-open":
                timeout = float(args[1]) if len(args) > 1 else 10
                if not self.sim.wait_until(lambda: self.sim.open_count(self.device, args[0]) > 0, timeout):
                    self.say(f"timeout: {args[0]} not opened")
                    return False
            elif cmd == "expect":
                code = int(args[0], 16)
                timeout = float(args[1]) if len(args) > 1 else 10
                found = self.sim.wait_for(lambda w: is_status(w, code), timeout, start=self.cursor)
                if found is None:
                    self.say(f"timeout: no status 0x{code:02X}")
                    return False
                self.cursor = self.sim.writes.index(found) + 1
            elif cmd == "resolution":
                return _console_resolution(self, args)
            elif cmd in self.TOUCH_REQUESTS:
                self.sim.send(self.device, "touch", self.TOUCH_REQUESTS[cmd](args))
            elif cmd == "sleep":
                time.sleep(float(args[0]))
            elif cmd == "quit":
                self.quit = True
            elif cmd == "help":
                self.say(self.HELP)
            else:
                self.say(f"unknown command {cmd!r}; try help")
                return False
        except (IndexError, ValueError, KeyError) as e:
            self.say(f"bad command {line!r}: {e}")
            return False
        return True


def _screen(text):
    w, _, h = text.partition("x")
    if not (w.isdigit() and h.isdigit() and int(w) > 0 and int(h) > 0):
        raise argparse.ArgumentTypeError(f"{text!r} is not a screen size WxH, such as 1920x1080")
    return int(w), int(h)


def _cmd_serve(args):
    global screen
    screen = args.screen
    start = time.monotonic()

    def show(kind, text):
        print(f"[{time.monotonic() - start:8.3f}] {text}", flush=True)

    folder = os.path.dirname(os.path.abspath(args.socket))
    if not os.path.isdir(folder):
        args.parser.error(f"argument --socket: the folder {folder} does not exist")
    if args.pc_root and not os.path.isdir(args.pc_root):
        args.parser.error(f"argument --pc-root: the simulated PC's folder {args.pc_root} does not exist")
    script = []
    if args.script:
        try:
            with open(args.script, encoding="utf-8") as f:
                script = f.readlines()
        except (OSError, UnicodeDecodeError) as e:
            args.parser.error(f"argument --script: cannot read {args.script}: {getattr(e, 'strerror', None) or e}")
    device = mainboard(args.vendor, args.product, touch=not args.no_touch,
                       tv_usage=args.tv_usage, tv_usage_page=args.tv_usage_page)
    sim = HidSimulator(args.socket, on_event=show)
    sim.add_device(device)
    try:
        sim.start()
    except OSError as e:
        print(f"varnel-mainboard-sim: cannot listen on {args.socket}: {e.strerror}", file=sys.stderr)
        return 1
    scheme = "M scheme" if is_m_scheme(args.product) else "other scheme"
    show("start", f"mainboard {args.vendor:04X}:{args.product:04X} ({scheme}) on {args.socket}; "
                  f"collections: " + ", ".join(f"{c.role} {c.path} page {c.usage_page:04X} usage {c.usage:02X}"
                                               for c in device.collections))
    console = Console(sim, device, pc_root=args.pc_root)
    ok = True
    try:
        for command in args.command or []:
            ok = console.run(command) and ok
        for line in script:
            if console.quit:
                break
            ok = console.run(line) and ok
        if args.stdin and not console.quit:
            for line in sys.stdin:
                ok = console.run(line) and ok
                if console.quit:
                    break
        while not console.quit and not args.stdin and not args.exit:
            time.sleep(0.5)
    except KeyboardInterrupt:
        pass
    finally:
        sim.stop()
    return 0 if ok else 1


def _cmd_decode(args):
    try:
        data = parse_bytes(args.bytes)
    except ValueError as e:
        args.parser.error(f"argument bytes: {e}")
    if len(data) > REPORT_SIZE:
        args.parser.error(f"argument bytes: {len(data)} bytes; a report has {REPORT_SIZE}")
    m = None if args.scheme == "any" else args.scheme == "m"
    print(decode(pad(data), args.channel, m))
    return 0


def _hex16(text):
    digits = text[2:] if text[:2].lower() == "0x" else text
    if not digits or len(digits) > 4 or any(c not in string.hexdigits for c in digits):
        raise argparse.ArgumentTypeError(f"{text!r} is not a 16-bit hex number, such as 28E1")
    return int(digits, 16)


def add_cli(groups):
    """Adds the `hid` command group to the simulator's command line."""
    hid = groups.add_parser("hid", help="the HID side: a mainboard on the simulated HID transport")
    sub = hid.add_subparsers(dest="hid_command", required=True)

    serve = sub.add_parser("serve", help="present a mainboard and show what the service writes",
                           description=Console.HELP, formatter_class=argparse.RawDescriptionHelpFormatter)
    serve.add_argument("--socket", default=os.environ.get("VARNEL_HID_SIM", "varnel-hid.sock"),
                       help="socket path; the service's VARNEL_HID_SIM (default: $VARNEL_HID_SIM)")
    serve.add_argument("--vendor", type=_hex16, default=0x28E1, help="vendor id, hex (28E1 or 227D)")
    serve.add_argument("--product", type=_hex16, default=0xB010, help="product id, hex (selects the scheme)")
    serve.add_argument("--tv-usage-page", type=_hex16, default=None, help="usage page of the TV collection, hex")
    serve.add_argument("--tv-usage", type=_hex16, default=None, help="usage of the TV collection, hex")
    serve.add_argument("--no-touch", action="store_true", help="no touch-frame collection")
    serve.add_argument("--pc-root", default=os.environ.get("VARNEL_PC_ROOT"),
                       help="the simulated PC, whose display `resolution` shows (default: $VARNEL_PC_ROOT)")
    serve.add_argument("--screen", type=_screen, default=(1920, 1080),
                       help="the PC's screen, WxH, for showing client data in pixels (default 1920x1080)")
    serve.add_argument("--script", help="file of commands to run")
    serve.add_argument("-c", "--command", action="append", help="a command to run (repeatable)")
    serve.add_argument("--stdin", action="store_true", help="read commands from standard input")
    serve.add_argument("--exit", action="store_true", help="stop after the commands instead of serving on")
    serve.set_defaults(run=_cmd_serve, parser=serve)

    dec = sub.add_parser("decode", help="decode a report the service writes")
    dec.add_argument("channel", choices=["tv", "touch"])
    dec.add_argument("bytes", nargs="+", help="hex bytes")
    dec.add_argument("--scheme", choices=["m", "other", "any"], default="any")
    dec.set_defaults(run=_cmd_decode, parser=dec)
