#!/usr/bin/env python3
"""VarnelService.exe under Wine with two COM ports mapped to ptys: the
handshake goes out on both, an answer on one confirms it and the other is
closed. Usage: serial_link_test.py WINDOWS_BUILD_DIR WINE_CACHE"""

import os
import select
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ENV_SH = os.path.join(HERE, "wine-env.sh")
WINE = next((p for p in ("/usr/lib/wine/wine64", "/usr/bin/wine64") if os.path.exists(p)), "wine")
WINESERVER = next((p for p in ("/usr/lib/wine/wineserver64", "/usr/bin/wineserver") if os.path.exists(p)),
                  "wineserver")

failures = []


def check(ok, what):
    print(("PASS: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)


def frame(payload):
    data = payload.encode("utf-8")
    return b"MORVA" + b"%04X" % len(data) + data


class PtyPort:
    """The mainboard's end of one COM port."""

    def __init__(self):
        self.master, slave = os.openpty()
        self.path = os.ttyname(slave)
        os.close(slave)  # Wine opens the slave by its path
        self.buffer = b""
        self.hung_up = False

    def pump(self, timeout):
        """Reads what is there; notes when nobody holds the slave any more."""
        r, _, _ = select.select([self.master], [], [], timeout)
        if not r:
            return
        try:
            data = os.read(self.master, 65536)
        except OSError:
            data = b""
        if data:
            self.buffer += data
            self.opened = True
        elif getattr(self, "opened", False):
            self.hung_up = True
        else:
            time.sleep(timeout)  # not opened yet: EIO until the service opens it

    def frames(self):
        out = []
        buf = self.buffer
        while True:
            i = buf.find(b"MORVA")
            if i < 0 or len(buf) < i + 9:
                break
            n = int(buf[i + 5:i + 9], 16)
            if len(buf) < i + 9 + n:
                break
            out.append(buf[i + 9:i + 9 + n].decode("utf-8", "replace"))
            buf = buf[i + 9 + n:]
        return out

    def send(self, payload):
        os.write(self.master, frame(payload))


def wine_env(prefix, scratch):
    text = subprocess.check_output(["bash", "-c", f'source "{ENV_SH}"; wine_env_vars "$0" "$1"', prefix, scratch])
    env = dict(os.environ)
    for line in text.decode().splitlines():
        k, _, v = line.partition("=")
        env[k] = v
    return env


def wine_tool(env, run, args):
    """Runs a Wine program and returns its output. Files, not pipes: the
    session's services inherit the first program's handles and keep them open."""
    out_path = os.path.join(run, "tool.out")
    with open(out_path, "w") as out:
        subprocess.run([WINE] + args, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                       timeout=120)
    with open(out_path, encoding="utf-8", errors="replace") as f:
        return f.read()


def main():
    build, cache = sys.argv[1], sys.argv[2]
    exe = os.path.join(build, "src", "VarnelService.exe")
    run = tempfile.mkdtemp(prefix="wine-serial-", dir=cache)
    subprocess.check_call(["bash", "-c", f'source "{ENV_SH}"; wine_prefix_fresh "$0" "$1"', cache, run])
    prefix, scratch = os.path.join(run, "prefix"), os.path.join(run, "scratch")
    env = wine_env(prefix, scratch)

    answered, silent = PtyPort(), PtyPort()
    # Written while no wineserver runs: Wine maps the ports when it starts.
    with open(os.path.join(prefix, "system.reg"), "a", encoding="utf-8") as f:
        f.write('\n[Software\\\\Wine\\\\Ports] 1700000000\n')
        f.write(f'"COM5"="{answered.path}"\n"COM6"="{silent.path}"\n')
    subprocess.run([WINESERVER, "-p"], env=env, check=True)
    # Wine also maps the machine's own serial devices; the port list is a
    # volatile key of the (persistent) server, so keep only the test's ports.
    listing = wine_tool(env, run, ["reg", "query", r"HKLM\Hardware\DeviceMap\SerialComm"])
    for line in listing.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] == "REG_SZ" and parts[2] not in ("COM5", "COM6"):
            wine_tool(env, run, ["reg", "delete", r"HKLM\Hardware\DeviceMap\SerialComm", "/v", parts[0], "/f"])

    out = open(os.path.join(run, "service.out"), "w")
    service = subprocess.Popen([WINE, exe], env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    try:
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not (answered.frames() and silent.frames()):
            answered.pump(0.05)
            silent.pump(0.05)
        hs5 = '{"com":"COM5","commandItem":"HANDSHAKE","commandType":"PcToAppRequest","dataType":"data"}\n'
        hs6 = hs5.replace("COM5", "COM6")
        check(answered.frames()[:1] == [hs5], f"handshake on COM5 is {hs5!r} (got {answered.frames()[:1]!r})")
        check(silent.frames()[:1] == [hs6], f"handshake on COM6 is {hs6!r} (got {silent.frames()[:1]!r})")
        check(answered.buffer.startswith(b"MORVA005A{"), "the frame carries the length 005A (90 bytes)")

        answered.send('{"commandItem":"HANDSHAKE","commandType":"AppReply","dataType":"data"}\n')
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not silent.hung_up:
            answered.pump(0.05)
            silent.pump(0.05)
        check(silent.hung_up, "COM6 is closed once COM5 answered")

        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and not any("COLLECT_HARDWARE_INFO" in f for f in answered.frames()):
            answered.pump(0.1)
        reports = [f for f in answered.frames() if "COLLECT_HARDWARE_INFO" in f]
        check(bool(reports) and reports[0].startswith('{"commandItem":"COLLECT_HARDWARE_INFO","commandType":'
                                                      '"TvToAppResult","dataType":"data","pcCpu":'),
              f"the hardware report arrives on COM5 (got {reports[:1]!r})")

        log_dir = os.path.join(prefix, "drive_c", "users", os.environ.get("USER", "root"), "AppData", "Roaming",
                               "Morva", "VarnelService", "Log")
        logs = [os.path.join(log_dir, n) for n in os.listdir(log_dir)] if os.path.isdir(log_dir) else []
        text = b"".join(open(p, "rb").read() for p in logs)
        check("关闭无效串口 COM6".encode("gbk") in text, "the log says COM6 was closed, in code page 936")
    finally:
        service.kill()
        subprocess.run([WINESERVER, "-k"], env=env)
        out.close()
    if failures:
        print(f"{len(failures)} check(s) failed; run folder kept: {run}")
        return 1
    subprocess.run(["rm", "-rf", run])
    return 0


if __name__ == "__main__":
    sys.exit(main())
