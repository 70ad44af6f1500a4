"""A simulated PC for whole-process tests and the demo: a folder laid out as
docs/simulated-pc.md describes, and the service started on it."""

import datetime
import fcntl
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

# The programs under test; CTest names them (tests/e2e/CMakeLists.txt).
SERVICE = os.environ.get("VARNEL_SERVICE_BIN", "build/native/src/varnel-service")
SLEEPER = os.environ.get("VARNEL_SLEEPER_BIN", "build/native/tests/varnel_test_sleeper.exe")

# The mainboard simulator's modules (sim_hid, sim_serial) import from here on.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "mainboard-sim"))

# What a sanitizer build writes to standard error when it finds a fault
# (AddressSanitizer, ThreadSanitizer, LeakSanitizer; UBSan's checks).
SANITIZER_MARKS = ("Sanitizer", "runtime error:")


# The local client server's port is fixed (127.0.0.1:9090): a test process
# that starts a service takes this machine-wide lock at its first start and
# keeps it until it ends, as the C++ tests that bind the port do
# (tests/support/machine_lock.h), so runs of other builds do not collide.
# Under CTest the lock is taken around the whole test file
# (VARNEL_PORT_LOCK_HELD=1, tests/CMakeLists.txt), before its time budget starts.
# The service's process snapshot keeps descriptors of each process of the
# machine between snapshots (its stat and comm files, a pidfd): they come and
# go with the machine's processes, not with anything the service does.
_KEPT_STAT = re.compile(r"/proc/\d+/(stat|comm)|anon_inode:\[pidfd\]")


def own_descriptors(pid):
    """The descriptors process `pid` has open, leaving out those of the
    machine's processes its snapshot keeps."""
    count = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            if _KEPT_STAT.fullmatch(os.readlink(f"/proc/{pid}/fd/{fd}")):
                continue
        except OSError:
            continue  # closed meanwhile
        count += 1
    return count


PORT_LOCK = "/tmp/varnel-port-9090.lock"
_port_lock = None


def hold_port_lock():
    global _port_lock
    if _port_lock is None and os.environ.get("VARNEL_PORT_LOCK_HELD") != "1":
        _port_lock = open(PORT_LOCK, "a")
        fcntl.flock(_port_lock, fcntl.LOCK_EX)


# The whiteboard programs' names are watched machine-wide. A test file whose
# tests need that lock takes it once, before the port's, and keeps it until it
# ends like the port's: taken and given back test by test while the port's
# stays held, the order would turn (port, then whiteboard) for the second test,
# and two runs could each hold the lock the other waits for.
WHITEBOARD_LOCK = "/tmp/varnel-whiteboard-programs.lock"
_whiteboard_lock = None


def hold_whiteboard_lock():
    global _whiteboard_lock
    if _whiteboard_lock is None:
        _whiteboard_lock = open(WHITEBOARD_LOCK, "a")
        fcntl.flock(_whiteboard_lock, fcntl.LOCK_EX)


class ServiceProcess(subprocess.Popen):
    """The service's process. Its standard error is read all the time by a
    thread, so a service that writes much there never blocks on a full pipe."""

    def __init__(self, args, **kw):
        hold_port_lock()
        super().__init__(args, stderr=subprocess.PIPE, **kw)
        self._stderr_chunks = []
        self._drain = threading.Thread(target=self._read_stderr, name="service-stderr", daemon=True)
        self._drain.start()

    def _read_stderr(self):
        while True:
            chunk = self.stderr.read1(65536)
            if not chunk:
                break
            self._stderr_chunks.append(chunk)

    def error_text(self):
        """Everything the process wrote to standard error. Waits for its end;
        a child that inherited the pipe is waited for a few seconds at most."""
        self.wait()
        self._drain.join(timeout=10)
        return b"".join(self._stderr_chunks).decode("utf-8", "replace")


class SimulatedPc:
    def __init__(self, root=None, user="Admin"):
        self.root = root or tempfile.mkdtemp(prefix="varnel-pc-")
        self.user = user
        for d in ("drives/C/ProgramData", "drives/C/Windows/Temp", "drives/E", "registry"):
            os.makedirs(os.path.join(self.root, d), exist_ok=True)

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def host(self, windows_path):
        """The host path of a Windows path on this PC (no case folding)."""
        drive, rest = windows_path[0].upper(), windows_path[2:]
        return os.path.join(self.root, "drives", drive, *[p for p in rest.split("\\") if p])

    def set_setting(self, key, value):
        with open(os.path.join(self.root, "pc.conf"), "a", encoding="utf-8") as f:
            f.write(f"{key} = {value}\n")

    def setting(self, key, default=None):
        """A setting of pc.conf as the service reads it: the last value given, or default."""
        found = default
        try:
            with open(os.path.join(self.root, "pc.conf"), encoding="utf-8") as f:
                for line in f:
                    line = line.strip()
                    if not line or line.startswith("#") or "=" not in line:
                        continue
                    name, _, value = line.partition("=")
                    if name.strip() == key:
                        found = value.strip()
        except FileNotFoundError:
            pass
        return found

    def add_registry(self, hive, key, values):
        """Appends a key with its values to a hive file (HKLM or HKCU)."""
        with open(os.path.join(self.root, "registry", hive + ".reg"), "a", encoding="utf-8") as f:
            f.write(f"\n[{key}]\n")
            for name, value in values.items():
                text = f"dword:{value}" if isinstance(value, int) else value
                f.write(f"{name}={text}\n")

    def log_path(self, date=None):
        date = date or datetime.date.today().isoformat()
        return self.host(f"C:\\Users\\{self.user}\\AppData\\Roaming\\Morva\\VarnelService\\Log\\{date}.txt")

    def log_lines(self):
        try:
            with open(self.log_path(), encoding="utf-8", errors="replace") as f:
                return [line.rstrip("\n") for line in f]
        except FileNotFoundError:
            return []

    def log_messages(self):
        """The log's messages without their time stamps."""
        return [line[22:] for line in self.log_lines()]

    def shell_log(self):
        try:
            with open(os.path.join(self.root, "shell.log"), encoding="utf-8") as f:
                return [line.rstrip("\n").split("\t") for line in f]
        except FileNotFoundError:
            return []

    def start_service(self, binary=SERVICE, cwd=None):
        env = dict(os.environ, VARNEL_PC_ROOT=self.root)
        return ServiceProcess([binary], env=env, cwd=cwd or self.root,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)

    def wait_for_log(self, predicate, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            messages = self.log_messages()
            if predicate(messages):
                return messages
            time.sleep(0.05)
        return self.log_messages()


def wait_until(probe, timeout=10.0, interval=0.05):
    """Calls probe until it returns a true value or timeout seconds have
    passed; returns its last value. For what the service writes after the
    event a test sees (a report sent, then its file saved; a window restored,
    then logged): the test waits for what it checks, not for the event."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def read_bytes(path):
    """The bytes of a file, or None while it does not exist."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def hidden_mark(path):
    """The simulated PC's hidden attribute of a file or folder (b"1" when set),
    or None while it has none."""
    try:
        return os.getxattr(path, "user.varnel.hidden")
    except OSError:
        return None


def file_holds(path, data, timeout=10.0):
    """True once the file at path holds the bytes data; False when it has not
    within timeout seconds."""
    return bool(wait_until(lambda: data in (read_bytes(path) or b""), timeout))


def stop_service(p):
    """Ends a service started by start_service and returns its standard error.
    The service never ends by itself: when it already has, that is a failure
    (AssertionError, with what it wrote to standard error)."""
    ended = p.poll()
    if ended is None:
        p.kill()
    errors = p.error_text()
    if ended is not None:
        raise AssertionError(f"the service ended by itself with exit code {ended}; its standard error:\n{errors}")
    return errors


def assert_no_sanitizer_report(test, errors):
    """Fails test when a sanitizer build reported a fault in errors."""
    for mark in SANITIZER_MARKS:
        test.assertNotIn(mark, errors)


def pids_named(name):
    """Pids of running (not zombie) processes whose executable's base name is `name`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            exe = os.readlink(f"/proc/{entry}/exe")
        except OSError:
            continue
        if state not in ("Z", "X") and os.path.basename(exe.removesuffix(" (deleted)")) == name:
            found.append(int(entry))
    return found


class ServiceTestCase(unittest.TestCase):
    """A test on a fresh simulated PC (self.pc) that may start the service
    (self.service). tearDown ends the service, then releases what the test
    holds besides (release), removes the PC and fails on a sanitizer report."""

    def setUp(self):
        self.pc = SimulatedPc()
        self.service = None

    def tearDown(self):
        try:
            errors = stop_service(self.service) if self.service is not None else ""
        finally:
            try:
                self.release()
            finally:
                self.pc.cleanup()
        assert_no_sanitizer_report(self, errors)

    def release(self):
        """Override to stop the simulators a test started; runs after the service ended."""
