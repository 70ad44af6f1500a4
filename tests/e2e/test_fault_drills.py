"""Fault drills: the native service on a simulated PC under the faults the
field brings (a mainboard unplugged and plugged in again and again, a serial
peer that stops listening or hangs up, megabytes of line noise, a log folder
that cannot be made, a disk that fills up while the TV information files are
replaced). Each drill is bounded in time; each checks that the service is
alive, that it still does its work, and that nothing it held grew."""

import fcntl
import os
import random
import subprocess
import tempfile
import time
import unittest

from simpc import SimulatedPc, assert_no_sanitizer_report, stop_service
import sim_hid  # found through simpc
from sim_serial import SerialSide, encode_frame, encode_message

# The drills' sizes; smaller values make a quicker run by hand.
HID_CYCLES = int(os.environ.get("VARNEL_DRILL_HID_CYCLES", "200"))
NOISE_BYTES = int(os.environ.get("VARNEL_DRILL_NOISE_BYTES", str(10 * 1024 * 1024)))
TICKS = os.sysconf("SC_CLK_TCK")


def process_figures(pid):
    """Descriptors, threads and resident memory (kB) of a process."""
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    threads = rss = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                threads = int(line.split()[1])
            elif line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    return fds, threads, rss


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


class DrillTest(unittest.TestCase):
    def setUp(self):
        self.pc = SimulatedPc()
        self.service = None
        self.cleanups = []

    def tearDown(self):
        try:
            errors = stop_service(self.service) if self.service else ""
        finally:
            for undo in reversed(self.cleanups):
                undo()
            self.pc.cleanup()
        assert_no_sanitizer_report(self, errors)

    def start_service(self):
        self.service = self.pc.start_service()
        return self.service

    def assert_alive(self):
        self.assertIsNone(self.service.poll(), "the service ended")

    def serial_side(self, count=1, answer=0):
        side = SerialSide(self.pc.root, count=count, answer=answer)
        side.register()
        side.start()
        self.cleanups.append(side.close)
        return side

    def hid_simulator(self):
        """self.sim, stopped at the end. The service watches whiteboard
        programs machine-wide; the other HID tests take the same lock."""
        lock = open("/tmp/varnel-whiteboard-programs.lock", "a")
        fcntl.flock(lock, fcntl.LOCK_EX)
        self.cleanups.append(lock.close)
        folder = tempfile.mkdtemp(prefix="varnel-drill-")
        self.sim = sim_hid.HidSimulator(os.path.join(folder, "hid.sock"))
        self.cleanups.append(lambda: os.rmdir(folder))
        self.cleanups.append(lambda: os.environ.pop("VARNEL_HID_SIM", None))
        self.cleanups.append(self.sim.stop)

    def confirmed(self, side):
        messages = self.pc.wait_for_log(lambda m: "HandShakeSuccess 握手成功！" in m, 15)
        self.assertIn("HandShakeSuccess 握手成功！", messages, "the port is confirmed")


class HidDrillTest(DrillTest):
    def setUp(self):
        super().setUp()
        self.hid_simulator()

    def test_unplug_and_replug_many_times(self):
        board = self.sim.add_device(sim_hid.mainboard(0x28E1, 0xB010))
        self.sim.start()
        os.environ["VARNEL_HID_SIM"] = self.sim.socket_path
        # A small quarantine, so that AddressSanitizer's kept blocks do not
        # pass for growth.
        saved = os.environ.get("ASAN_OPTIONS")
        os.environ["ASAN_OPTIONS"] = ((saved + ":") if saved else "") + "quarantine_size_mb=1"
        try:
            service = self.start_service()
        finally:
            if saved is None:
                os.environ.pop("ASAN_OPTIONS")
            else:
                os.environ["ASAN_OPTIONS"] = saved
        self.assertTrue(self.sim.wait_until(lambda: self.sim.subscribed, 10), "the removal watch subscribes")
        dump = "[接收机芯发来的报文数据：]:"
        figures = {}
        for cycle in range(1, HID_CYCLES + 1):
            self.assertTrue(self.sim.wait_until(lambda: self.sim.open_count(board, "tv") == 1, 10),
                            f"cycle {cycle}: the TV command channel is open again")
            self.sim.send(board, "tv", [0xF0, 0x55, 0x00, 0x02, 0x30, 0x09])
            messages = self.pc.wait_for_log(lambda m: sum(1 for x in m if x.startswith(dump)) >= cycle, 10)
            self.assertEqual(sum(1 for x in messages if x.startswith(dump)), cycle,
                             f"cycle {cycle}: the report is read")
            self.sim.unplug(board)
            self.assertTrue(self.sim.wait_until(lambda: self.sim.open_count(board, "tv") == 0, 5))
            self.sim.plug(board)
            if cycle in (HID_CYCLES // 4, HID_CYCLES):
                figures[cycle] = process_figures(service.pid)
            self.assert_alive()
        self.assertTrue(self.sim.wait_until(lambda: self.sim.open_count(board, "tv") == 1, 10))
        (fd_a, threads_a, rss_a), (fd_b, threads_b, rss_b) = figures[HID_CYCLES // 4], figures[HID_CYCLES]
        print(f"\nunplug drill: after {HID_CYCLES // 4} cycles {fd_a} fds, {threads_a} threads, {rss_a} kB;"
              f" after {HID_CYCLES}: {fd_b} fds, {threads_b} threads, {rss_b} kB")
        self.assertLessEqual(fd_b, fd_a, "no descriptor left behind by a cycle")
        self.assertLessEqual(threads_b, threads_a, "no thread left behind by a cycle")
        # A sanitizer's allocator keeps freed blocks for a while; a real leak
        # per cycle shows as steady growth well beyond that.
        self.assertLess(rss_b - rss_a, 16 * 1024, "resident memory stays put")


class SerialDrillTest(DrillTest):
    def test_a_peer_that_stops_listening_then_listens_again(self):
        side = self.serial_side()
        self.start_service()
        self.confirmed(side)
        side.send(0, {"commandType": "pcControl", "commandItem": "UPDATE_HARDWARE_INTERVAL", "commandText": "6"})
        self.assertTrue(self.pc.wait_for_log(lambda m: "Execute  UpdateHardwareIntervalCommand start" in m))
        side.pause()
        # Orders still arrive while the mainboard reads nothing back.
        side.send(0, {"commandType": "pcControl", "commandItem": "UPDATE_MONITOR_INTERVAL", "commandText": "7"})
        self.assertTrue(self.pc.wait_for_log(lambda m: "Execute  UpdateMonitorIntervalCommand start , 7" in m))
        time.sleep(13)  # two hardware reports queue up unread
        self.assert_alive()
        before = len(side.frames(0))
        side.resume()
        reports = side.wait_count(lambda r: b"COLLECT_HARDWARE_INFO" in r.frame,
                                  len([r for r in side.frames(0) if b"COLLECT_HARDWARE_INFO" in r.frame]) + 2, 20)
        self.assertIsNotNone(reports, "the queued reports and the next ones arrive")
        self.assertGreater(len(side.frames(0)), before)
        side.send(0, {"commandType": "pcControl", "commandItem": "UPDATE_MONITOR_INTERVAL", "commandText": "8"})
        self.assertTrue(self.pc.wait_for_log(lambda m: "Execute  UpdateMonitorIntervalCommand start , 8" in m))

    def test_a_peer_that_hangs_up_for_good(self):
        side = self.serial_side()
        service = self.start_service()
        self.confirmed(side)
        for port in side.ports:
            port.close()
        time.sleep(1.0)
        self.assert_alive()
        start = cpu_seconds(service.pid)
        time.sleep(3.0)
        used = cpu_seconds(service.pid) - start
        print(f"\nhang-up drill: {used:.2f} s of processor time in 3 s after the hang-up")
        self.assertLess(used, 0.9, "no thread spins on the dead port")
        self.assert_alive()

    def test_ten_megabytes_of_noise_with_frames_among_them(self):
        side = self.serial_side()
        self.start_service()
        self.confirmed(side)
        rng = random.Random(7)
        frames = 100
        chunk = NOISE_BYTES // frames
        expected = []
        started = time.monotonic()
        for i in range(frames):
            noise = bytes(rng.getrandbits(8) for _ in range(256)) * (chunk // 256)
            noise = noise.replace(b"MORVA", b"M0RVA")
            if i % 10 == 9:
                # A stray header right before a real frame: it announces more
                # than the frame, which must not vanish into its payload.
                noise += b"MORVA0400"
            side.send_raw(0, noise)
            value = str(1000 + i)
            expected.append(f"Execute  UpdateMonitorIntervalCommand start , {value}")
            side.send_raw(0, encode_frame(encode_message(
                {"commandType": "pcControl", "commandItem": "UPDATE_MONITOR_INTERVAL", "commandText": value})))
        messages = self.pc.wait_for_log(lambda m: expected[-1] in m, 60)
        print(f"\nnoise drill: {NOISE_BYTES} bytes and {frames} frames written in {time.monotonic() - started:.1f} s")
        missing = [e for e in expected if e not in messages]
        self.assertEqual(missing, [], "every frame among the noise is carried out")
        self.assert_alive()


class LogDrillTest(DrillTest):
    def test_a_missing_roaming_folder_logs_in_the_current_directory(self):
        self.pc.set_setting("roaming_appdata", "none")
        side = self.serial_side()
        self.start_service()
        self.confirmed_elsewhere(side)
        import datetime
        fallback = os.path.join(self.pc.root, datetime.date.today().isoformat() + ".txt")
        with open(fallback, encoding="utf-8") as f:
            self.assertIn("========= VarnelService Start =========", f.read())

    def confirmed_elsewhere(self, side):
        first = side.wait_for(lambda r: b"COLLECT_HARDWARE_INFO" in r.frame, 20)
        self.assertIsNotNone(first, "the service works: its first hardware report arrives")
        self.assert_alive()

    def test_a_log_folder_that_cannot_be_made(self):
        # A file where the log folder belongs: the folder cannot be created.
        blocker = self.pc.host(f"C:\\Users\\{self.pc.user}\\AppData\\Roaming\\Morva\\VarnelService\\Log")
        os.makedirs(os.path.dirname(blocker), exist_ok=True)
        with open(blocker, "w") as f:
            f.write("not a folder")
        side = self.serial_side()
        self.start_service()
        self.confirmed_elsewhere(side)
        with open(blocker) as f:
            self.assertEqual(f.read(), "not a folder", "nothing written over the blocking file")


class DiskFullDrillTest(DrillTest):
    """The hardware folder on a small tmpfs filled to the last byte while TV
    information items keep the store replacing its files."""

    def setUp(self):
        super().setUp()
        self.mount = self.pc.host("C:\\ProgramData\\hardware")
        os.makedirs(self.mount, exist_ok=True)
        if os.geteuid() != 0:
            self.skipTest("mounting a small file system needs root")
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", self.mount],
                              capture_output=True, text=True)
        if done.returncode != 0:
            self.skipTest(f"cannot mount a tmpfs here: {done.stderr.strip()}")
        self.cleanups.append(lambda: subprocess.run(["umount", "-l", self.mount], check=False))
        self.hid_simulator()

    def test_the_disk_fills_while_the_files_are_replaced(self):
        board = self.sim.add_device(sim_hid.mainboard(0x28E1, 0xB010))
        self.sim.start()
        os.environ["VARNEL_HID_SIM"] = self.sim.socket_path
        self.start_service()
        self.assertTrue(self.sim.wait_until(lambda: self.sim.open_count(board, "tv") == 1, 10))

        def item(code, text):
            data = text.encode()
            return [0xF0, 0x6B, 0x00, len(data), code] + list(data)

        basic = os.path.join(self.mount, "TVBasicInfo.xml")

        def read_basic():
            try:
                with open(basic, "rb") as f:
                    return f.read()
            except FileNotFoundError:
                return b""

        self.sim.send(board, "tv", item(3, "MV86"))
        self.sim.send(board, "tv", item(0, "PANEL-0001"))
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and b"PANEL-0001" not in read_basic():
            time.sleep(0.05)
        good = read_basic()
        self.assertIn(b"PANEL-0001", good)
        # Fill every byte that is left.
        filler = os.path.join(self.mount, "filler")
        fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o644)
        try:
            while True:
                os.write(fd, b"\0" * 4096)
        except OSError:
            pass
        try:
            while True:
                os.write(fd, b"\0")
        except OSError:
            pass
        os.close(fd)
        for n in range(20):
            self.sim.send(board, "tv", item(3, f"MV86-{n:02d}-" + "x" * 40))
        time.sleep(2.0)
        self.assert_alive()
        now = read_basic()
        self.assertTrue(now == good or (b"PANEL-0001" in now and now.rstrip().endswith(b"</tv_basicinfo>")),
                        f"the file is whole after the disk filled up: {now[:200]!r}")
        # Room again: the next item is stored.
        os.remove(filler)
        self.sim.send(board, "tv", item(3, "MV86-AFTER"))
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and b"MV86-AFTER" not in read_basic():
            time.sleep(0.05)
        after = read_basic()
        self.assertIn(b"MV86-AFTER", after)
        self.assertIn(b"PANEL-0001", after, "nothing stored before was lost")


class XmlAtStartDrillTest(DrillTest):
    """TV information files found at start: broken ones are kept aside and
    replaced at the first item, a readable one keeps what it held."""

    BASIC = ('<?xml version="1.0" encoding="UTF-8" ?>\n<tv_basicinfo>\n    <model>OLD</model>\n'
             '    <id>PANEL-KEPT</id>\n</tv_basicinfo>\n').encode()

    def setUp(self):
        super().setUp()
        self.hid_simulator()

    def run_with(self, contents):
        folder = self.pc.host("C:\\ProgramData\\hardware")
        os.makedirs(folder, exist_ok=True)
        basic = os.path.join(folder, "TVBasicInfo.xml")
        with open(basic, "wb") as f:
            f.write(contents)
        board = self.sim.add_device(sim_hid.mainboard(0x28E1, 0xB010))
        self.sim.start()
        os.environ["VARNEL_HID_SIM"] = self.sim.socket_path
        self.start_service()
        self.assertTrue(self.sim.wait_until(lambda: self.sim.open_count(board, "tv") == 1, 10))
        model = b"MV86-NEW"
        self.sim.send(board, "tv", [0xF0, 0x6B, 0x00, len(model), 3] + list(model))
        deadline = time.monotonic() + 10
        text = b""
        while time.monotonic() < deadline and b"MV86-NEW" not in text:
            try:
                with open(basic, "rb") as f:
                    text = f.read()
            except FileNotFoundError:
                pass
            time.sleep(0.05)
        self.assert_alive()
        aside = basic + ".unreadable"
        kept = None
        if os.path.exists(aside):
            with open(aside, "rb") as f:
                kept = f.read()
        return text, kept

    def test_broken_files_are_kept_aside_and_replaced(self):
        cases = {
            "truncated": self.BASIC[:50],
            "binary": bytes(range(256)) * 16,
            "ten megabytes": b"<tv_basicinfo>" + b"<a>x</a>" * (10 * 1024 * 1024 // 8),
            "deeply nested": b"<tv_basicinfo>" + b"<a>" * 40000,
        }
        name = os.environ.get("VARNEL_DRILL_XML_CASE")
        for label, contents in cases.items():
            if name and name != label:
                continue
            with self.subTest(label):
                self.tearDown()
                self.setUp()
                text, kept = self.run_with(contents)
                self.assertIn(b"<model>MV86-NEW</model>", text, "a new document with the item")
                self.assertEqual(contents, kept, "the unreadable bytes are kept aside whole")
                self.assertTrue([m for m in self.pc.log_messages() if "电视信息文件无法读取" in m])

    def test_a_byte_order_mark_keeps_the_data(self):
        text, kept = self.run_with(b"\xef\xbb\xbf" + self.BASIC)
        self.assertIn(b"<model>MV86-NEW</model>", text)
        self.assertIn(b"<id>PANEL-KEPT</id>", text, "what the file held stays")
        self.assertIsNone(kept, "nothing was unreadable")


if __name__ == "__main__":
    unittest.main()
