#!/usr/bin/env python3
"""VarnelService.exe under Wine with two COM ports mapped to ptys: the
handshake goes out on both, an answer on one confirms it and the other is
closed. The ports, their framing and the recording of what arrives are the
mainboard simulator's serial side (tools/mainboard-sim/sim_serial.py); the
prefix and the Wine programs come from wine-env.sh.

Usage: serial_link_test.py WINDOWS_BUILD_DIR WINE_CACHE"""

import glob
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ENV_SH = os.path.join(HERE, "wine-env.sh")
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "mainboard-sim"))
from sim_serial import SerialSide, encode_frame  # noqa: E402

failures = []


def check(ok, what):
    print(("PASS: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)


def env_sh(command, *args):
    """Runs a shell command with wine-env.sh sourced (args as $1, $2, ...);
    returns its standard output."""
    return subprocess.check_output(["bash", "-c", f'source "{ENV_SH}"; {command}', "wine-env.sh", *args],
                                   stdin=subprocess.DEVNULL).decode()


WINE, WINESERVER = env_sh('printf "%s\\n%s\\n" "$VARNEL_WINE64" "$VARNEL_WINESERVER"').splitlines()


def wine_env(prefix, scratch):
    env = dict(os.environ)
    for line in env_sh('wine_env_vars "$1" "$2"', prefix, scratch).splitlines():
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


def prefix_files(prefix, *tail):
    """The files at drive_c/users/<whoever the prefix runs as>/... ."""
    return glob.glob(os.path.join(prefix, "drive_c", "users", "*", *tail))


def wait_for(probe, timeout):
    """probe's first true value within timeout seconds, else its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(0.2)


def saved_seconds(prefix):
    """The first monitored application's seconds in ProcessInfo.txt, or -1."""
    for path in prefix_files(prefix, "AppData", "Roaming", "Morva", "VarnelService", "Data", "ProcessInfo.txt"):
        try:
            with open(path, "rb") as f:
                return json.loads(f.read())["list"][0]["time"]
        except (OSError, ValueError, KeyError, IndexError, TypeError):
            pass
    return -1


def handshake(name):
    return '{"com":"%s","commandItem":"HANDSHAKE","commandType":"PcToAppRequest","dataType":"data"}\n' % name


def main():
    build, cache = sys.argv[1], sys.argv[2]
    exe = os.path.join(build, "src", "VarnelService.exe")
    run = tempfile.mkdtemp(prefix="wine-serial-", dir=cache)
    env_sh('wine_prefix_fresh "$1" "$2"', cache, run)
    prefix, scratch = os.path.join(run, "prefix"), os.path.join(run, "scratch")
    env = wine_env(prefix, scratch)

    # Port 0 is COM5, which answers; port 1 is COM6, which stays silent.
    side = SerialSide(run, count=2, answer=None)
    names = ["COM5", "COM6"]
    # Written while no wineserver runs: Wine maps the ports when it starts.
    with open(os.path.join(prefix, "system.reg"), "a", encoding="utf-8") as f:
        f.write('\n[Software\\\\Wine\\\\Ports] 1700000000\n')
        for name, port in zip(names, side.ports):
            f.write(f'"{name}"="{port.path}"\n')
    subprocess.run([WINESERVER, "-p"], env=env, check=True)
    # Wine also maps the machine's own serial devices; the port list is a
    # volatile key of the (persistent) server, so keep only the test's ports.
    listing = wine_tool(env, run, ["reg", "query", r"HKLM\Hardware\DeviceMap\SerialComm"])
    for line in listing.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] == "REG_SZ" and parts[2] not in names:
            wine_tool(env, run, ["reg", "delete", r"HKLM\Hardware\DeviceMap\SerialComm", "/v", parts[0], "/f"])

    side.start()
    out = open(os.path.join(run, "service.out"), "w")
    service = subprocess.Popen([WINE, exe], env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    try:
        # The first frame on each port is its handshake request, byte for byte.
        for i, name in enumerate(names):
            side.wait_count(lambda r, i=i: r.port == i, 1, timeout=60)
            first = [r.payload.decode("utf-8", "replace") for r in side.frames(i)[:1]]
            check(first == [handshake(name)], f"handshake on {name} is {handshake(name)!r} (got {first!r})")
            check(side.ports[i].raw.startswith(b"MORVA005A{"),
                  f"the frame on {name} carries the length 005A (90 bytes): {side.ports[i].raw[:10]!r}")
            check(side.ports[i].raw.startswith(encode_frame(handshake(name).encode())),
                  f"the bytes on {name} begin with that whole frame")

        # Before any port answers, the first reports go to every port, in
        # their start order; nothing is monitored yet, so no usage report.
        order = ["COLLECT_PROCESS_INFO", "COLLECT_HARDWARE_INFO", "MEETING_STOPED"]
        for i, name in enumerate(names):
            side.wait_count(lambda r, i=i: r.port == i and r.item == "MEETING_STOPED", 1, timeout=60)
            items = [r.item for r in side.frames(i) if r.item != "HANDSHAKE"]
            check(items[:3] == order, f"the first reports on {name} come in the order {order} (got {items})")
        process = side.wait_for(lambda r: r.port == 0 and r.item == "COLLECT_PROCESS_INFO", timeout=1)
        listed = [p for p in (process.message or {}).get("processList", []) if isinstance(p, dict)] if process else []
        own = [p for p in listed if p.get("processName") == "VarnelService.exe"]
        check(len(own) == 1 and own[0].get("processDescription") == "VarnelService"
              and str(own[0].get("memoryUsage", "")).endswith("K"),
              f"the process report lists VarnelService.exe with the description of its version resource (got {own})")

        side.send(0, '{"commandItem":"HANDSHAKE","commandType":"AppReply","dataType":"data"}\n')
        check(side.hung_up(1, timeout=30), "COM6 is closed once COM5 answered")

        # The service's own process is a Windows process that runs all along.
        side.send(0, '{"commandType":"pcControl","commandItem":"MONITOR_SOFTWARE",'
                     '"commandText":"VarnelService.exe,varnelservice.exe"}\n')
        side.send(0, '{"commandType":"pcControl","commandItem":"UPDATE_MONITOR_INTERVAL","commandText":"4"}\n')
        usage = side.wait_count(lambda r: r.port == 0 and r.item == "MONITOR_SOFTWARE", 2, timeout=30)
        totals = [[e.get("time") for e in r.message.get("list", [])] for r in usage]
        check(len(totals) >= 2 and totals[1][0] - totals[0][0] >= 2 and totals[1][1] == 0,
              f"VarnelService.exe gains its seconds, the name in other case none (got {totals})")

        report = side.wait_for(lambda r: r.port == 0 and b"COLLECT_HARDWARE_INFO" in r.payload, timeout=20)
        text = report.payload.decode("utf-8", "replace") if report else None
        check(text is not None and text.startswith('{"commandItem":"COLLECT_HARDWARE_INFO","commandType":'
                                                   '"TvToAppResult","dataType":"data","pcCpu":'),
              f"the hardware report arrives on COM5 (got {text!r})")
        check(not side.hung_up(0), "COM5 stays open")

        # The log of whichever user the prefix runs as, as service_start_test.sh finds it.
        def log_text():
            text = b""
            for path in prefix_files(prefix, "AppData", "Roaming", "Morva", "VarnelService", "Log", "*.txt"):
                with open(path, "rb") as f:
                    text += f.read()
            return text
        closed = "关闭无效串口 COM6".encode("gbk")
        check(wait_for(lambda: closed in log_text(), 20),
              "the log says COM6 was closed, in code page 936 (logs: "
              f"{prefix_files(prefix, 'AppData', 'Roaming', 'Morva', 'VarnelService', 'Log', '*.txt')})")

        # The usage report is sent first and ProcessInfo.txt saved after it:
        # the file must hold the last report's seconds before the service ends.
        check(wait_for(lambda: saved_seconds(prefix) >= totals[-1][0], 20),
              f"ProcessInfo.txt holds the {totals[-1][0]} s of the last usage report (got {saved_seconds(prefix)})")

        # A second start, answered at once: the first reports come on the
        # confirmed port in their start order, the monitored list restored
        # from ProcessInfo.txt with the seconds counted before.
        service.kill()
        service.wait()
        mark = time.monotonic()
        side.answer = 0
        service = subprocess.Popen([WINE, exe], env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        side.wait_count(lambda r: r.port == 0 and r.at > mark and r.item == "MEETING_STOPED", 1, timeout=60)
        again = [r for r in side.frames(0) if r.at > mark and r.item != "HANDSHAKE"]
        order = ["COLLECT_PROCESS_INFO", "COLLECT_HARDWARE_INFO", "MONITOR_SOFTWARE", "MEETING_STOPED"]
        check([r.item for r in again][:4] == order,
              f"after a confirmation the first reports come in the order {order} (got {[r.item for r in again]})")
        restored = [r.message.get("list") for r in again if r.item == "MONITOR_SOFTWARE"][:1]
        check(bool(restored) and restored[0][0].get("application") == "VarnelService.exe"
              and restored[0][0].get("time", -1) >= totals[-1][0],
              f"the usage report after the restart goes on from {totals[-1][0]} s (got {restored})")
    finally:
        service.kill()
        service.wait()
        env_sh('wine_stop "$1"', prefix)
        out.close()
        side.close()
    if failures:
        print(f"{len(failures)} check(s) failed")
    env_sh('wine_run_finish "$1" "$2"', run, str(len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
