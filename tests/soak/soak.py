"""The soak: the native service on a simulated PC for MINUTES minutes against
both sides of the mainboard simulator and two local clients, with a mix like
a classroom's day compressed: TV information every minute, toolbar keys,
whiteboard programs started and ended, serial orders, report intervals of
6 s, client coordinates and relayed data at 50 packets a second, a
screenshot a minute. Every minute it samples the service's memory,
descriptors and threads. It fails when one of them grows, a report is lost
(the hardware, usage, process and meeting reports, and each relayed 0x70
report by the relay's own account), a request goes unanswered, or the log
shows an error the mix did not cause; it prints a summary table either way.

Usage: soak.py SERVICE_BINARY MINUTES"""

import datetime
import fcntl
import os
import shutil
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
sys.path.insert(0, os.path.join(REPO, "tools", "varnel-client"))
from simpc import SimulatedPc, own_descriptors, stop_service  # noqa: E402
import sim_hid  # noqa: E402  (found through simpc)
from sim_serial import SerialSide  # noqa: E402

try:
    import varnel_client  # noqa: E402
except ImportError:  # a tree without the local client tool
    varnel_client = None

STARTER_KEY = ("SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
               "{6B9E0D37-A4C2-4F18-B05D-E71C2A9F3E86}_is1")
REPORT_SECONDS = 6
CLIENT_CLOSED = "[VarnelServer]: 接收客户端数据段错误，关闭socket！"
RELAY_READ = "[收到电视传输触摸屏数据（0x70）]: "
RELAY_SENT = "[0x70命令数据发送客户端]: "
RELAY_PASSED_OVER = "[VarnelServer_ToMorva]: 0x70命令转发客户端时，还没发送成功，需要等待3次发送后在发下一次命令！"
# The local server's line when it cannot take its port: another program holds it, and the
# clients of the mix would talk to that program instead.
SERVER_BIND_FAILED = "socket服务器绑定IP和端口是吧！"
# Log lines that mark an error; those the mix causes on purpose are listed below.
ERROR_MARKS = ("fail", "Fail", "FAIL", "error", "Error", "ERROR", "失败", "错误", "异常")
EXPECTED_ERRORS = (
    # ENABLE_WIFI/DISABLE_WIFI on an adapter whose change the simulated PC refuses.
    "ChangeAdapterState",
)


class Figures:
    def __init__(self, pid):
        self.pid = pid
        self.samples = []  # (minute, rss kB, fds, threads, cpu s)

    def sample(self, minute):
        with open(f"/proc/{self.pid}/status") as f:
            status = dict(line.split(":", 1) for line in f if ":" in line)
        with open(f"/proc/{self.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        self.samples.append((minute, int(status["VmRSS"].split()[0]), own_descriptors(self.pid),
                             int(status["Threads"]), cpu))


class Mix:
    """The load, each part on a thread of its own until stop is set."""

    def __init__(self, pc, sim, board, side, minutes):
        self.pc, self.sim, self.board, self.side = pc, sim, board, side
        self.stop = threading.Event()
        self.counts = {}
        self.lock = threading.Lock()
        self.problems = []
        self.minutes = minutes

    def count(self, what, n=1):
        with self.lock:
            self.counts[what] = self.counts.get(what, 0) + n

    def problem(self, text):
        with self.lock:
            self.problems.append(text)

    def every(self, seconds, action):
        def run():
            next_at = time.monotonic()
            while not self.stop.is_set():
                try:
                    action()
                except Exception as e:  # a broken part is a finding, not a crash of the soak
                    self.problem(f"{action.__name__}: {e!r}")
                next_at += seconds
                self.stop.wait(max(0.0, next_at - time.monotonic()))
        t = threading.Thread(target=run, name=action.__name__, daemon=True)
        t.start()
        return t

    # -- HID side
    def tv_information(self):
        n = self.counts.get("TV information items", 0)
        model = f"MV86-{n % 100:02d}".encode()
        self.sim.send(self.board, "tv", [0xF0, 0x6B, 0x00, len(model), 3] + list(model))
        self.count("TV information items")

    def toolbar_key(self):
        self.sim.send(self.board, "tv", [0xF0, 0x55, 0x00, 0x01, 0x13])
        self.count("toolbar keys")

    def screenshot(self):
        self.sim.send(self.board, "touch", sim_hid.screenshot_request())
        self.count("screenshot requests")

    def relay(self):
        n = self.counts.get("relay reports", 0)
        payload = [0x10, n & 0xFF, (n >> 8) & 0xFF, 0x33]
        self.sim.send(self.board, "tv", [0xF0, 0x55, 0x00, len(payload), 0x70] + payload)
        self.count("relay reports")

    # -- whiteboard programs
    def whiteboard_program(self):
        exe = os.path.join(self.pc.root, "SoftShortcuts.exe")
        if not os.path.exists(exe):
            shutil.copy("/bin/sleep", exe)
        import subprocess
        p = subprocess.Popen([exe, "10"])
        self.count("whiteboard program runs")
        self.stop.wait(10.5)
        p.kill()
        p.wait()

    # -- serial side
    def serial_order(self):
        n = self.counts.get("serial orders", 0)
        orders = [
            {"commandType": "pcControl", "commandItem": "UPDATE_HARDWARE_INTERVAL", "commandText": str(REPORT_SECONDS)},
            {"commandType": "pcControl", "commandItem": "UPDATE_MONITOR_INTERVAL", "commandText": str(REPORT_SECONDS)},
            {"commandType": "pcControl", "commandItem": "DISABLE_WIFI"},
            {"commandType": "pcControl", "commandItem": "ENABLE_WIFI"},
            {"commandItem": "CHECK_MEETING_APP", "commandType": "AndroidCMD", "dataType": "data", "list": None},
            {"commandType": "pcControl", "commandItem": "MONITOR_SOFTWARE", "commandText": "SoftShortcuts.exe"},
        ]
        self.side.send(0, orders[n % len(orders)])
        self.count("serial orders")


class LocalClient:
    """A PC-side application: sends coordinates at `rate` packets a second and
    accepts every relay packet."""

    def __init__(self, mix, name, rate):
        self.mix, self.name, self.rate = mix, name, rate
        self.client = None
        self.thread = threading.Thread(target=self.run, name=name, daemon=True)

    def connect(self, timeout=20):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.client = varnel_client.Client()
                return
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)

    def run(self):
        period = 1.0 / self.rate
        next_at = time.monotonic()
        sent = 0
        while not self.mix.stop.is_set():
            try:
                x, y = (sent * 7) % 1920, (sent * 3) % 1080
                self.client.send_data([(x, y, x + 10, y + 10)])
                sent += 1
                self.mix.count("client data packets")
                # Read what has come: acknowledgements of data and relay packets.
                while True:
                    try:
                        p = self.client.read_packet(timeout=0.005)
                    except TimeoutError:
                        break
                    if p.type == varnel_client.RELAY:
                        self.mix.count("relay packets received")
                        self.client.ack(True)
                    elif p.type == varnel_client.ACK and p.payload[:1] == bytes([varnel_client.DATA]):
                        self.mix.count("data acknowledgements" if p.payload[1:2] == b"\x01" else "data rejections")
            except Exception as e:
                self.mix.problem(f"{self.name}: {e!r}")
                return
            next_at += period
            self.mix.stop.wait(max(0.0, next_at - time.monotonic()))
        self.drain()

    def drain(self):
        """Reads the acknowledgements of what was sent last (the service
        pauses 20 ms after each packet)."""
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            try:
                p = self.client.read_packet(timeout=0.5)
            except (TimeoutError, OSError):
                return
            if p.type == varnel_client.RELAY:
                self.mix.count("relay packets received")
            elif p.type == varnel_client.ACK and p.payload[:1] == bytes([varnel_client.DATA]):
                self.mix.count("data acknowledgements" if p.payload[1:2] == b"\x01" else "data rejections")


def main():
    service_bin, minutes = sys.argv[1], float(sys.argv[2])
    pc = SimulatedPc()
    # The whiteboard programs are watched machine-wide; the tests that start
    # them take the same lock (the local server's port lock is taken by
    # start_service).
    lock = open("/tmp/varnel-whiteboard-programs.lock", "a")
    fcntl.flock(lock, fcntl.LOCK_EX)
    folder = tempfile.mkdtemp(prefix="varnel-soak-")
    sim = sim_hid.HidSimulator(os.path.join(folder, "hid.sock"))
    side = SerialSide(pc.root, count=1, answer=0)
    service = None
    failures = []
    try:
        pc.add_registry("HKLM", STARTER_KEY, {"InstallLocation": "C:\\Program Files (x86)\\Morva\\"})
        os.makedirs(pc.host("C:\\Program Files (x86)\\Morva"), exist_ok=True)
        with open(pc.host("C:\\Program Files (x86)\\Morva\\Starter.exe"), "w") as f:
            f.write("not a program: the start is recorded only")
        for key, value in (("drive.E", "removable 8000000000 7999000000"),
                           ("adapter.0", "Intel(R) Ethernet Connection I219-LM"),
                           ("adapter.1", "Intel(R) Wireless-AC 9560 160MHz")):
            pc.set_setting(key, value)
        board = sim.add_device(sim_hid.mainboard(0x28E1, 0xB010))
        sim.start()
        os.environ["VARNEL_HID_SIM"] = sim.socket_path
        os.environ.pop("DISPLAY", None)  # the simulated screen, not whoever runs the soak
        side.register()
        side.start()
        service = pc.start_service(binary=service_bin)
        if not sim.wait_until(lambda: sim.open_count(board, "tv") == 1 and sim.open_count(board, "touch") == 1, 20):
            raise AssertionError("the service did not open both HID channels")
        if "HandShakeSuccess 握手成功！" not in pc.wait_for_log(lambda m: "HandShakeSuccess 握手成功！" in m, 20):
            raise AssertionError("the serial port was not confirmed")
        figures = Figures(service.pid)
        mix = Mix(pc, sim, board, side, minutes)
        mix.serial_order()  # the hardware interval first
        mix.count("serial orders", 0)
        started = time.monotonic()
        parts = [mix.every(60, mix.tv_information), mix.every(7, mix.toolbar_key), mix.every(60, mix.screenshot),
                 mix.every(11, mix.whiteboard_program), mix.every(5, mix.serial_order)]
        clients = []
        if varnel_client is not None:
            parts.append(mix.every(0.02, mix.relay))
            for name in ("client-1", "client-2"):
                c = LocalClient(mix, name, 25)  # 50 packets a second together
                c.connect()
                c.thread.start()
                clients.append(c)
        # Samples in the middle of each minute, away from the minute's
        # screenshot and TV item, and one at the end.
        next_sample = 30.0
        while time.monotonic() - started < minutes * 60:
            now = time.monotonic() - started
            time.sleep(max(0.0, min(next_sample, minutes * 60) - now))
            if service.poll() is not None:
                raise AssertionError(f"the service ended with {service.returncode}")
            figures.sample(round((time.monotonic() - started) / 60, 1))
            next_sample += 60.0
        elapsed = time.monotonic() - started
        mix.stop.set()
        for t in parts:
            t.join(15)
        # What the mix sent last is still being handled: wait (bounded) until
        # every screenshot is on E: and every relay report is read, rather
        # than for a fixed pause that a loaded machine outlasts.
        shot_folder = pc.host("E:\\ScreenShots")

        def caught_up():
            shots_now = len(os.listdir(shot_folder)) if os.path.isdir(shot_folder) else 0
            relays_now = sum(1 for m in pc.log_messages() if m.startswith(RELAY_READ))
            return (shots_now >= mix.counts.get("screenshot requests", 0)
                    and relays_now >= mix.counts.get("relay reports", 0))
        settle_by = time.monotonic() + 30
        time.sleep(2)
        while not caught_up() and time.monotonic() < settle_by:
            time.sleep(0.5)
        for c in clients:
            c.thread.join(10)
            c.client.close()

        # ---- what arrived
        items = {}
        for r in side.frames(0):
            items[r.item or r.type or "?"] = items.get(r.item or r.type or "?", 0) + 1
        hardware_expected = int(elapsed / REPORT_SECONDS) - 2
        shots = os.listdir(pc.host("E:\\ScreenShots")) if os.path.isdir(pc.host("E:\\ScreenShots")) else []
        client_reports = sum(1 for w in sim.writes if w.channel == "tv" and w.data[:3] == b"\xF1\x55\x00"
                             and len(w.data) > 4 and w.data[4] in (0xC4, 0xC5))
        messages = pc.log_messages()
        errors = [m for m in messages if any(k in m for k in ERROR_MARKS)
                  and not any(e in m for e in EXPECTED_ERRORS)]
        # Each client's close at the end ends its receive with this line.
        for _ in clients:
            if CLIENT_CLOSED in errors:
                errors.remove(CLIENT_CLOSED)

        # The relay's own account: each relay report read, then per client
        # sent, or passed over while that client has not answered the last.
        relays_read = sum(1 for m in messages if m.startswith(RELAY_READ))
        relays_to_clients = sum(1 for m in messages if m.startswith(RELAY_SENT))
        relays_passed_over = messages.count(RELAY_PASSED_OVER)

        rows = [("run", f"{elapsed / 60:.1f} min")]
        for what in sorted(mix.counts):
            rows.append((what, mix.counts[what]))
        for item in sorted(items):
            rows.append((f"serial frames {item}", items[item]))
        rows.append(("screenshots on E:", len(shots)))
        rows.append(("client reports on the TV channel", client_reports))
        rows.append(("relay reports read by the service", relays_read))
        rows.append(("relay packets sent to clients", relays_to_clients))
        rows.append(("relay packets passed over (unanswered)", relays_passed_over))
        rows.append(("log lines", len(messages)))
        rows.append(("log lines with errors", len(errors)))
        print("\nsoak summary")
        for what, value in rows:
            print(f"  {what:<40} {value}")
        print("\n  minute   rss kB   fds  threads  cpu s")
        for m, rss, fds, threads, cpu in figures.samples:
            print(f"  {m:>6}  {rss:>7}  {fds:>4}  {threads:>7}  {cpu:>6.1f}")

        # ---- verdicts, against the sample after the first minute's work
        first = figures.samples[1] if len(figures.samples) > 2 else figures.samples[0]
        last = figures.samples[-1]
        if last[2] > first[2] + 2:
            failures.append(f"descriptors grew from {first[2]} to {last[2]}")
        if last[3] > first[3] + 2:
            failures.append(f"threads grew from {first[3]} to {last[3]}")
        if last[1] > first[1] + 8 * 1024:
            failures.append(f"memory grew from {first[1]} kB to {last[1]} kB")
        # The usage report follows the monitor interval once something is monitored.
        if items.get("MONITOR_SOFTWARE", 0) < hardware_expected - 2:
            failures.append(f"software usage reports lost: {items.get('MONITOR_SOFTWARE', 0)} "
                            f"of at least {hardware_expected - 2}")
        if items.get("COLLECT_HARDWARE_INFO", 0) < hardware_expected:
            failures.append(f"hardware reports lost: {items.get('COLLECT_HARDWARE_INFO', 0)} "
                            f"of at least {hardware_expected}")
        # The process report keeps its default period (300 s) and comes once
        # at the start; the meeting state goes every 30 s.
        if items.get("COLLECT_PROCESS_INFO", 0) < int(elapsed / 300):
            failures.append(f"process reports lost: {items.get('COLLECT_PROCESS_INFO', 0)} "
                            f"of at least {int(elapsed / 300)}")
        if items.get("CHECK_MEETING_APP", 0) < int(elapsed / 30) - 2:
            failures.append(f"meeting reports lost: {items.get('CHECK_MEETING_APP', 0)} "
                            f"of at least {int(elapsed / 30) - 2}")
        if len(shots) < mix.counts.get("screenshot requests", 0):
            failures.append(f"screenshots lost: {len(shots)} of {mix.counts.get('screenshot requests', 0)}")
        if clients:
            if mix.counts.get("data acknowledgements", 0) < mix.counts.get("client data packets", 0):
                failures.append("client data packets not acknowledged: "
                                f"{mix.counts.get('data acknowledgements', 0)} of {mix.counts.get('client data packets', 0)}")
            if client_reports < mix.counts.get("data acknowledgements", 0):
                failures.append(f"acknowledged client data missing on the TV channel: {client_reports} reports")
            if relays_read < mix.counts.get("relay reports", 0):
                failures.append(f"relay reports lost: {relays_read} read of {mix.counts.get('relay reports', 0)}")
            # The last packet to each client may still be on its way at the end.
            if mix.counts.get("relay packets received", 0) < relays_to_clients - len(clients):
                failures.append(f"relay packets lost: {mix.counts.get('relay packets received', 0)} received "
                                f"of {relays_to_clients} sent")
        if any(SERVER_BIND_FAILED in m for m in messages):
            failures.append("the local server could not take 127.0.0.1:9090: another program holds it")
        failures.extend(mix.problems)
        for e in errors[:20]:
            failures.append(f"log: {e}")
    finally:
        errors_text = stop_service(service) if service is not None and service.poll() is None else ""
        sim.stop()
        side.close()
        shutil.rmtree(folder, ignore_errors=True)
        if not failures:
            pc.cleanup()
        else:
            print(f"\nthe simulated PC is kept: {pc.root}")
        os.environ.pop("VARNEL_HID_SIM", None)
        lock.close()
    for mark in ("Sanitizer", "runtime error:"):
        if mark in errors_text:
            failures.append(f"sanitizer report on standard error: {errors_text[:2000]}")
    if failures:
        print("\nsoak FAILED:")
        for f in failures:
            print(f"  - {f}")
        return 1
    print("\nsoak passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
