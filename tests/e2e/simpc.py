"""A simulated PC for whole-process tests and the demo: a folder laid out as
docs/simulated-pc.md describes, and the service started on it."""

import datetime
import os
import shutil
import subprocess
import tempfile
import time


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
            with open(self.log_path(), encoding="utf-8") as f:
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

    def start_service(self, binary, cwd=None):
        env = dict(os.environ, VARNEL_PC_ROOT=self.root)
        return subprocess.Popen([binary], env=env, cwd=cwd or self.root,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def wait_for_log(self, predicate, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            messages = self.log_messages()
            if predicate(messages):
                return messages
            time.sleep(0.05)
        return self.log_messages()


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
