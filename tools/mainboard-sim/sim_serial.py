"""The mainboard's serial side, simulated over pseudo-terminals.

Written from the wire protocol alone (docs/mainboard-sim.md): every message is
one frame, the five bytes "MORVA", four hexadecimal digits of the payload
length and the payload, a JSON object. The simulator makes N ptys, lists their
device sides in the simulated PC's registry as its COM ports, records every
frame the PC sends, answers the PC's handshake on a chosen port and sends
whatever a test or a user asks for.

    side = SerialSide(pc_root, count=3, answer=1)
    side.register()          # HKLM\\HARDWARE\\DEVICEMAP\\SerialComm
    side.start()
    ...                      # start the service on that PC
    side.wait_for(lambda r: r.item == "HANDSHAKE")
    side.send(1, {"commandType": "pcControl", "commandItem": "CLEAR_SYSTEM_FILE"})
    side.close()
"""

import argparse
import fcntl
import json
import os
import select
import sys
import threading
import time
import tty

TAG = b"MORVA"
HEADER_LENGTH = 9
HEX_DIGITS = b"0123456789ABCDEF"
SERIALCOMM_KEY = "HARDWARE\\DEVICEMAP\\SerialComm"


def encode_frame(payload):
    """The frame for a payload (bytes): tag, four upper-case hex digits, payload."""
    return TAG + b"%04X" % (len(payload) % 65536) + payload


def encode_message(message):
    """A message as the mainboard writes it: compact JSON text and a line feed."""
    return (json.dumps(message, separators=(",", ":"), ensure_ascii=False) + "\n").encode("utf-8")


def _length(digits):
    """The payload length of a header's four digits, or None unless they are
    four upper-case hexadecimal digits."""
    if len(digits) != 4 or any(b not in HEX_DIGITS for b in digits):
        return None
    return int(digits, 16)


class Frame:
    """One frame found in a stream: its bytes as they arrived, and its payload."""

    def __init__(self, frame, payload):
        self.frame = frame
        self.payload = payload


class FrameDecoder:
    """Finds frames in a byte stream fed in any pieces; returns complete ones."""

    def __init__(self):
        self.held = b""

    def feed(self, data):
        """The frames completed by data, in order (Frame: .frame, .payload)."""
        self.held += data
        frames = []
        while True:
            at = self.held.find(TAG)
            if at < 0:
                # Keep what may be the beginning of a tag.
                keep = 0
                for n in range(len(TAG) - 1, 0, -1):
                    if self.held.endswith(TAG[:n]):
                        keep = n
                        break
                self.held = self.held[len(self.held) - keep:]
                break
            self.held = self.held[at:]
            if len(self.held) < HEADER_LENGTH:
                break
            length = _length(self.held[len(TAG):HEADER_LENGTH])
            if length is None:
                # Not a header: skip the tag's first byte and look again.
                self.held = self.held[1:]
                continue
            if len(self.held) < HEADER_LENGTH + length:
                break
            end = HEADER_LENGTH + length
            frames.append(Frame(self.held[:end], self.held[HEADER_LENGTH:end]))
            self.held = self.held[end:]
        return frames


class Received:
    """One frame the PC sent: on which port, its bytes as they arrived, its
    payload, and the decoded message."""

    def __init__(self, port, path, payload, frame):
        self.port = port
        self.path = path
        self.payload = payload
        self.frame = frame
        self.at = time.monotonic()
        try:
            self.message = json.loads(payload.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            self.message = None

    def _member(self, key):
        return self.message.get(key) if isinstance(self.message, dict) else None

    @property
    def type(self):
        return self._member("commandType")

    @property
    def item(self):
        return self._member("commandItem")

    @property
    def report(self):
        """The report decoded in one line (describe_report), or None."""
        return describe_report(self.message)

    def __repr__(self):
        shown = self.payload.decode("utf-8", "replace").rstrip("\n")
        return f"[port {self.port} {self.path}] {shown}"


def _number(text, unit):
    """The number of a report text such as "12%" or "5120K", or None."""
    if not isinstance(text, str) or not text.endswith(unit) or not text[:-1].isdigit():
        return None
    return int(text[:-1])


def describe_report(message, top=5):
    """A one-line reading of one of the PC's reports, or None for other
    messages: the process list (count and the processes using the processor
    most), the monitored applications' totals, the meeting state."""
    if not isinstance(message, dict):
        return None
    item = message.get("commandItem")
    if item == "COLLECT_PROCESS_INFO":
        processes = message.get("processList")
        if not isinstance(processes, list):
            return "process report without a process list"
        entries = [p for p in processes if isinstance(p, dict)]
        entries.sort(key=lambda p: -(_number(p.get("cpuUsage"), "%") or 0))
        shown = []
        for p in entries[:top]:
            name = p.get("processName", "?")
            description = p.get("processDescription") or ""
            label = f"{name} \"{description}\"" if description else name
            shown.append(f"{label} pid {p.get('pid')} {p.get('cpuUsage')} {p.get('memoryUsage') or '-'}")
        return f"process report: {len(processes)} processes; most processor: " + (", ".join(shown) or "none")
    if item == "MONITOR_SOFTWARE":
        entries = message.get("list")
        if not isinstance(entries, list):
            return "software usage report without a list"
        totals = [f"{e.get('application')} {e.get('time')} s" for e in entries if isinstance(e, dict)]
        return "software usage: " + (", ".join(totals) or "nothing monitored")
    if item == "MEETING_STARTED":
        return "meeting state: started"
    if item == "MEETING_STOPED":
        return "meeting state: stopped"
    if item == "COLLECT_HARDWARE_INFO":
        return (f"hardware report: processor {message.get('pcCpu')} %, memory {message.get('pcRam')} %, "
                f"disks {message.get('pcDisk')} %")
    return None


class SimPort:
    """One pty: the simulator keeps the master; the PC opens `path`."""

    def __init__(self, index):
        self.index = index
        self.master, slave = os.openpty()
        # Raw from the start: nothing the PC writes is echoed or translated.
        tty.setraw(slave)
        self.path = os.ttyname(slave)
        # Only the PC holds the device side, so its close is seen here.
        os.close(slave)
        fl = fcntl.fcntl(self.master, fcntl.F_GETFL)
        fcntl.fcntl(self.master, fcntl.F_SETFL, fl | os.O_NONBLOCK)
        self.decoder = FrameDecoder()
        self.raw = b""
        self.write_lock = threading.Lock()

    def device_open(self):
        """True while somebody holds the device side open."""
        p = select.poll()
        p.register(self.master, select.POLLIN)
        for _, events in p.poll(0):
            if events & select.POLLHUP:
                return False
        return True

    def write(self, data, timeout=10.0):
        deadline = time.monotonic() + timeout
        with self.write_lock:
            while data:
                try:
                    n = os.write(self.master, data)
                    data = data[n:]
                except BlockingIOError:
                    if time.monotonic() > deadline:
                        raise TimeoutError("the PC does not read its port")
                    select.select([], [self.master], [], 0.05)

    def close(self):
        try:
            os.close(self.master)
        except OSError:
            pass


class SerialSide:
    """N simulated COM ports of the mainboard, with a recorder of all frames.

    answer: index of the port on which the PC's handshake requests are
    answered with an "AppReply" message, or None for no answer.
    on_frame: optional callable given every Received as it arrives.
    """

    def __init__(self, pc_root, count=1, answer=None, on_frame=None):
        self.pc_root = pc_root
        self.ports = [SimPort(i) for i in range(count)]
        self.answer = answer
        self.on_frame = on_frame
        self.received = []
        self._cond = threading.Condition()
        self._stop_r, self._stop_w = os.pipe()
        self._thread = None

    # -- the simulated PC's registry --------------------------------------

    def register(self):
        """Lists the ports' device paths under HKLM\\HARDWARE\\DEVICEMAP\\SerialComm,
        replacing whatever that key held (docs/simulated-pc.md)."""
        reg_dir = os.path.join(self.pc_root, "registry")
        os.makedirs(reg_dir, exist_ok=True)
        hive = os.path.join(reg_dir, "HKLM.reg")
        with open(os.path.join(reg_dir, ".lock"), "a+") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            try:
                with open(hive, encoding="utf-8") as f:
                    lines = f.read().splitlines()
            except FileNotFoundError:
                lines = []
            kept, skipping = [], False
            for line in lines:
                text = line.strip()
                if text.startswith("[") and text.endswith("]"):
                    key = text[1:-1].strip().strip("\\")
                    for prefix in ("HKEY_LOCAL_MACHINE\\", "HKLM\\"):
                        if key.upper().startswith(prefix):
                            key = key[len(prefix):]
                    skipping = key.lower() == SERIALCOMM_KEY.lower()
                if not skipping:
                    kept.append(line)
            kept.append("")
            kept.append(f"[{SERIALCOMM_KEY}]")
            for port in self.ports:
                kept.append(f"\\Device\\Serial{port.index}={port.path}")
            tmp = hive + ".sim-tmp"
            with open(tmp, "w", encoding="utf-8") as f:
                f.write("\n".join(kept) + "\n")
            os.replace(tmp, hive)

    # -- receiving ----------------------------------------------------------

    def start(self):
        self._thread = threading.Thread(target=self._run, name="sim-serial", daemon=True)
        self._thread.start()
        return self

    def pause(self):
        """Stops reading the ports, keeping them open: a mainboard that has
        stopped listening. resume() reads again, what waited included."""
        if self._thread:
            os.write(self._stop_w, b"x")
            self._thread.join()
            self._thread = None
            os.read(self._stop_r, 1)

    def resume(self):
        if not self._thread:
            self.start()

    def _run(self):
        poller = select.poll()
        poller.register(self._stop_r, select.POLLIN)
        by_fd = {}
        for port in self.ports:
            poller.register(port.master, select.POLLIN)
            by_fd[port.master] = port
        while True:
            events = poller.poll(50)
            if any(fd == self._stop_r for fd, _ in events):
                return
            idle = True
            for fd, ev in events:
                port = by_fd[fd]
                if ev & select.POLLIN:
                    try:
                        data = os.read(fd, 65536)
                    except (BlockingIOError, OSError):
                        data = b""
                    if data:
                        idle = False
                        self._take(port, data)
            if idle:
                # Ports nobody holds report a hang-up at every poll; pace the loop.
                time.sleep(0.01)

    def _take(self, port, data):
        port.raw += data
        for found in port.decoder.feed(data):
            record = Received(port.index, port.path, found.payload, found.frame)
            # The automatic answer goes out before anybody waiting for this
            # frame hears of it, so nothing they send can overtake it.
            if (port.index == self.answer and record.type == "PcToAppRequest"
                    and record.item == "HANDSHAKE"):
                self.send(port.index, {"commandType": "AppReply", "commandItem": "HANDSHAKE",
                                       "commandText": (record.message or {}).get("com", "")})
            with self._cond:
                self.received.append(record)
                self._cond.notify_all()
            if self.on_frame:
                self.on_frame(record)

    # -- sending ------------------------------------------------------------

    def send(self, index, message):
        """Sends a message (a dict, a JSON text or bytes) framed on port `index`."""
        if isinstance(message, dict):
            payload = encode_message(message)
        elif isinstance(message, str):
            payload = message.encode("utf-8")
        else:
            payload = bytes(message)
        self.ports[index].write(encode_frame(payload))

    def send_raw(self, index, data):
        """Writes bytes as they are (noise, partial frames, bad headers)."""
        self.ports[index].write(bytes(data))

    # -- looking at what arrived ------------------------------------------

    def frames(self, index=None):
        with self._cond:
            return [r for r in self.received if index is None or r.port == index]

    def wait_for(self, predicate, timeout=10.0):
        """The first received frame for which predicate holds, waiting up to
        timeout seconds (None: without end); None when none came in time."""
        deadline = None if timeout is None else time.monotonic() + timeout
        with self._cond:
            while True:
                for r in self.received:
                    if predicate(r):
                        return r
                left = None if deadline is None else deadline - time.monotonic()
                if left is not None and left <= 0:
                    return None
                self._cond.wait(left)

    def wait_count(self, predicate, count, timeout=10.0):
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                found = [r for r in self.received if predicate(r)]
                if len(found) >= count:
                    return found
                left = deadline - time.monotonic()
                if left <= 0:
                    return found
                self._cond.wait(left)

    def hung_up(self, index, timeout=0.0):
        """True when the PC has closed port `index` (nobody holds its device side)."""
        deadline = time.monotonic() + timeout
        while True:
            if not self.ports[index].device_open():
                return True
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.01)

    def close(self):
        if self._thread:
            os.write(self._stop_w, b"x")
            self._thread.join()
            self._thread = None
        for port in self.ports:
            port.close()
        for fd in (self._stop_r, self._stop_w):
            try:
                os.close(fd)
            except OSError:
                pass


def pc_control(name, text=None):
    """The order `name` ("DISABLE_WIFI", "ENABLE_WIFI", ...) as the mainboard
    sends it: a pcControl message, with its commandText when one is given."""
    message = {"commandType": "pcControl", "commandItem": name}
    if text is not None:
        message["commandText"] = text
    return message


def message_text(text):
    """A message typed or given with --send: JSON as it is, or an order by
    name ("DISABLE_WIFI", "UPDATE_MONITOR_INTERVAL 4") made into pcControl JSON."""
    text = text.strip()
    if text.startswith("{"):
        return text + "\n"
    name, _, argument = text.partition(" ")
    return encode_message(pc_control(name, argument.strip() or None)).decode("utf-8")


def _fail(text):
    print(f"varnel-mainboard-sim: {text}", file=sys.stderr, flush=True)


def _pc_root(args):
    """The simulated PC's folder, which must exist: --pc-root, else
    $VARNEL_PC_ROOT, else ./varnel-pc, which is then named on the output."""
    root = args.pc_root or os.environ.get("VARNEL_PC_ROOT")
    if not root:
        root = "varnel-pc"
        print(f"simulated PC: {os.path.abspath(root)} (neither --pc-root nor VARNEL_PC_ROOT is given)", flush=True)
    if not os.path.isdir(root):
        args.parser.error(f"argument --pc-root: the simulated PC's folder {root} does not exist; "
                          "make it first")
    return root


def _send_line(side, line):
    """Sends a typed line "<port> <message>"; False, with one line on standard
    error, when it names no port of the simulator or cannot be sent."""
    index, _, text = line.partition(" ")
    count = len(side.ports)
    if not index.isdigit() or int(index) >= count:
        _fail(f"no port {index!r}: the ports are 0 to {count - 1}; line not sent: {line}")
        return False
    return _send(side, int(index), text)


def _send(side, index, text):
    text = message_text(text)
    try:
        side.send(index, text)
    except (OSError, TimeoutError) as e:
        _fail(f"port {index}: not sent ({e}): {text.rstrip()}")
        return False
    print(f"PC <- [port {index}] {text.rstrip()}", flush=True)
    return True


def _cmd_serve(args):
    count = args.ports
    if args.answer is not None and args.answer >= count:
        args.parser.error(f"argument --answer: no port {args.answer}: the ports are 0 to {count - 1}")
    for index, _ in args.send:
        if not index.isdigit() or int(index) >= count:
            args.parser.error(f"argument --send: no port {index!r}: the ports are 0 to {count - 1}")
    pc_root = _pc_root(args)
    # --duration counts from here, the waits for the handshake included.
    deadline = time.monotonic() + args.duration if args.duration > 0 else None

    def show(received):
        # A process report is long: its reading stands in for the text.
        if received.item != "COLLECT_PROCESS_INFO" or args.full:
            print(f"PC -> {received!r}", flush=True)
        if received.report:
            print(f"      [port {received.port}] {received.report}", flush=True)

    side = SerialSide(pc_root, count=count, answer=args.answer, on_frame=show)
    ok = True
    try:
        side.register()
        for port in side.ports:
            print(f"port {port.index}: {port.path}", flush=True)
        side.start()
        for n, (index, text) in enumerate(args.send):
            index = int(index)
            left = None if deadline is None else max(0.0, deadline - time.monotonic())
            if side.wait_for(lambda r, i=index: r.port == i and r.item == "HANDSHAKE", timeout=left) is None:
                _fail(f"port {index}: no handshake request within --duration {args.duration:g} s; "
                      f"{len(args.send) - n} --send message(s) not sent")
                ok = False
                break
            ok = _send(side, index, text) and ok
        if deadline is not None:
            time.sleep(max(0.0, deadline - time.monotonic()))
        else:
            for line in sys.stdin:
                line = line.strip()
                if line:
                    ok = _send_line(side, line) and ok
    except KeyboardInterrupt:
        pass
    finally:
        side.close()
    return 0 if ok else 1


def _answer(text):
    if text.lower() == "none":
        return None
    if not text.isdigit():
        raise argparse.ArgumentTypeError(f"{text!r} is neither a port index (0, 1, ...) nor 'none'")
    return int(text)


def _count(text):
    if not text.isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number of ports (1 or more)")
    return int(text)


def _seconds(text):
    try:
        value = float(text)
    except ValueError:
        value = -1.0
    if not value >= 0:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number of seconds (0 or more)")
    return value


def add_cli(groups):
    """Adds the `serial` command group to the simulator's command line."""
    serial = groups.add_parser("serial", help="the serial side: pty-backed COM ports on a simulated PC")
    sub = serial.add_subparsers(dest="serial_command", required=True)
    serve = sub.add_parser("serve", help="make the ports, answer the handshake, print every frame the PC sends",
                           description="Makes pty-backed COM ports on a simulated PC, answers the handshake on "
                                       "one of them, prints every frame the PC sends and sends what is typed "
                                       "(\"<port> <json>\" per line, or \"<port> <ORDER> [text]\" for a "
                                       "pcControl order such as \"0 DISABLE_WIFI\").",
                           formatter_class=argparse.RawDescriptionHelpFormatter)
    serve.add_argument("--pc-root",
                       help="the simulated PC's folder, which must exist "
                            "(default: $VARNEL_PC_ROOT, else ./varnel-pc)")
    serve.add_argument("--ports", type=_count, default=1, help="how many COM ports to make (default 1)")
    serve.add_argument("--answer", type=_answer, default=0,
                       help="index of the port that answers the handshake, or 'none' (default 0)")
    serve.add_argument("--send", nargs=2, action="append", default=[], metavar=("PORT", "JSON"),
                       help="send this message (JSON, or an order name such as DISABLE_WIFI) once the "
                            "port's handshake request has come (repeatable, sent in order)")
    serve.add_argument("--full", action="store_true",
                       help="print the process reports' whole text too, not only their reading")
    serve.add_argument("--duration", type=_seconds, default=0,
                       help="seconds to run in all, the --send messages' waits included; then it ends "
                            "(default: until end of input or Ctrl-C)")
    serve.set_defaults(run=_cmd_serve, parser=serve)
