"""Fault drills: the native service on a simulated PC under the faults the
field brings (a mainboard unplugged and plugged in again and again, a serial
peer that stops listening or hangs up, megabytes of line noise, a log folder
that cannot be made, a disk that fills up while the TV information files are
replaced). Each drill is bounded in time; each checks that the service is
alive, that it still does its work, and that nothing it held grew."""

import os
import random
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from simpc import SimulatedPc, hold_whiteboard_lock, assert_no_sanitizer_report, own_descriptors, stop_service
import sim_hid  # found through simpc
from sim_serial import SerialSide, encode_frame, encode_message

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "varnel-client"))
import varnel_client as vc  # noqa: E402

# The drills' sizes; smaller values make a quicker run by hand.
HID_CYCLES = int(os.environ.get("VARNEL_DRILL_HID_CYCLES", "200"))
NOISE_BYTES = int(os.environ.get("VARNEL_DRILL_NOISE_BYTES", str(10 * 1024 * 1024)))
STUCK_SECONDS = float(os.environ.get("VARNEL_DRILL_STUCK_SECONDS", "60"))
TICKS = os.sysconf("SC_CLK_TCK")


def process_figures(pid):
    """Descriptors (its own: not the stat files of the machine's processes
    its snapshot keeps), threads and resident memory (kB) of a process."""
    fds = own_descriptors(pid)
    threads = rss = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                threads = int(line.split()[1])
            elif line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    return fds, threads, rss


def cpu_seconds(pid):
    # Read again when the text comes back without its comm: a clean run once
    # read the service's stat as nothing at all. Whether the service still
    # runs is checked on its own (assert_alive).
    text = ""
    for _ in range(5):
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
        if ")" in text:
            fields = text.rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / TICKS
        time.sleep(0.05)
    raise AssertionError(f"/proc/{pid}/stat read as {text!r}")



def setUpModule():
    # Before the port's lock, which the first start of a service takes.
    hold_whiteboard_lock()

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

    def start_service_for_figures(self):
        """The service with a small quarantine, so that AddressSanitizer's
        kept blocks do not pass for growth."""
        saved = os.environ.get("ASAN_OPTIONS")
        os.environ["ASAN_OPTIONS"] = ((saved + ":") if saved else "") + "quarantine_size_mb=1"
        try:
            return self.start_service()
        finally:
            if saved is None:
                os.environ.pop("ASAN_OPTIONS")
            else:
                os.environ["ASAN_OPTIONS"] = saved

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
        programs machine-wide; this file holds that lock (setUpModule)."""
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
        service = self.start_service_for_figures()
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
                # Counted with both channels open again, not while the service reopens them.
                self.assertTrue(self.sim.wait_until(lambda: self.sim.open_count(board, "tv") == 1
                                                    and self.sim.open_count(board, "touch") == 1, 10))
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


def service_connections():
    """The service's established connections on the local server's port."""
    with open("/proc/net/tcp") as f:
        return sum(1 for line in f.readlines()[1:]
                   if line.split()[1].endswith(":%04X" % vc.PORT) and line.split()[3] == "01")


def send_queue_towards(port):
    """Bytes the service has queued and the peer has not taken, on the
    service's end of the connection to local port `port` (/proc/net/tcp)."""
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            local, remote = fields[1], fields[2]
            if local.endswith(":%04X" % vc.PORT) and remote.endswith(":%04X" % port):
                return int(fields[4].split(":")[0], 16)
    return None


class LocalClientDrillTest(DrillTest):
    """A local client that sends more than the service takes and never reads,
    beside one that behaves: the answers meant for the first pile up on its
    connection. (The kernel's send buffer grows with them, so within a drill's
    time a send to it is not held; the unit tests hold one to its timeout.)"""

    def setUp(self):
        super().setUp()
        self.hid_simulator()

    def connect(self, make):
        """make() once the service listens; closed at the end."""
        deadline = time.monotonic() + 10
        while True:
            try:
                c = make()
                self.cleanups.append(c.close)
                return c
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    @staticmethod
    def small_window_socket():
        # A small receive buffer, so that what it never reads fills it soon.
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        try:
            s.connect((vc.HOST, vc.PORT))
        except OSError:
            s.close()
            raise
        return s

    def test_a_local_client_that_never_reads(self):
        board = self.sim.add_device(sim_hid.mainboard(0x28E1, 0xB010))
        self.sim.start()
        os.environ["VARNEL_HID_SIM"] = self.sim.socket_path
        service = self.start_service_for_figures()
        self.assertTrue(self.sim.wait_until(lambda: self.sim.open_count(board, "tv") == 1, 10))
        self.sim.send(board, "tv", [0xF0, 0x55, 0x00, 0x02, 0x30, 0x09])
        good = self.connect(vc.Client)
        accepted = "[varnelServer_SocketStart]: 有新的客户端连接服务器!"
        self.pc.wait_for_log(lambda m: m.count(accepted) >= 1, 10)
        time.sleep(0.5)
        before = process_figures(service.pid)
        connections_before = service_connections()

        stuck = self.connect(self.small_window_socket)
        stuck_port = stuck.getsockname()[1]
        self.pc.wait_for_log(lambda m: m.count(accepted) >= 2, 10)
        done = threading.Event()
        sent_by_stuck = [0]

        def flood():
            # 60 data packets a second, more than the service takes (50, one
            # each kPacketPauseMs); the answers are never read.
            stuck.settimeout(1.0)
            packet = vc.data_packet([(100, 100, 200, 200)])
            while not done.wait(1 / 60):
                try:
                    stuck.sendall(packet)
                    sent_by_stuck[0] += 1
                except socket.timeout:
                    continue
                except OSError:
                    return

        relays_sent = []

        def mainboard():
            # A relayed 0x70 report every 200 ms, each with its own number
            # (behind 0x11: 0x70 04 and 0x70 05 are commands, not relays).
            number = 0
            while not done.wait(0.2):
                number += 1
                self.sim.send(board, "tv", [0xF0, 0x55, 0x00, 0x03, 0x70, 0x11, number & 0xFF, number >> 8])
                relays_sent.append(number)

        threads = [threading.Thread(target=flood), threading.Thread(target=mainboard)]
        for t in threads:
            t.start()
        latencies, relays_seen, mark = [], set(), len(self.sim.writes)
        began_all = time.monotonic()
        queued = []  # the service's queue towards the stuck client, sampled

        def take(p):
            if p.type == vc.RELAY:
                relays_seen.add(p.payload[1] | p.payload[2] << 8)
                good.ack(True)
                return False
            return p.type == vc.ACK and p.payload[:1] == bytes([vc.DATA])

        try:
            while time.monotonic() - began_all < STUCK_SECONDS:
                began = time.monotonic()
                good.send_data([(960, 540, 960, 540)])
                while True:
                    p = good.read_packet(timeout=5)
                    if take(p):
                        latencies.append(time.monotonic() - began)
                        self.assertEqual(p.payload[1:2], b"\x01", "the good client's data is accepted")
                        break
                queued.append(send_queue_towards(stuck_port) or 0)
                time.sleep(0.05)
            done.set()
            # The last relays still reach the good client.
            late = time.monotonic() + 3
            while len(relays_seen) < len(relays_sent) and time.monotonic() < late:
                try:
                    take(good.read_packet(timeout=0.5))
                except TimeoutError:
                    continue
        finally:
            done.set()
            for t in threads:
                t.join()
        self.assert_alive()
        during = process_figures(service.pid)
        stuck.close()
        # What it sent and the service has not taken yet is still handled
        # (Linux keeps received bytes readable after the peer's reset).
        deadline = time.monotonic() + 10 + max(0, sent_by_stuck[0] / 50 - STUCK_SECONDS)
        while time.monotonic() < deadline:
            after = process_figures(service.pid)
            if service_connections() <= connections_before and after[1] <= before[1]:
                break
            time.sleep(0.2)
        reports = [w for w in self.sim.writes[mark:]
                   if w.channel == "tv" and w.data[:3] == b"\xF1\x55\x00" and w.data[4] in sim_hid.CLIENT_KINDS]
        latencies.sort()
        print(f"\nclient that never reads: {sent_by_stuck[0]} data packets sent by it;"
              f" {queued[-1]} bytes queued towards it at the end;"
              f" good client {len(latencies)} packets, answer median {latencies[len(latencies) // 2] * 1000:.0f} ms,"
              f" longest {latencies[-1] * 1000:.0f} ms; relays {len(relays_seen)} of {len(relays_sent)};"
              f" {len(reports)} client reports on the TV channel;"
              f" fds/threads/kB before {before}, during {during}, after {after}")
        self.assertGreater(sent_by_stuck[0], 50 * STUCK_SECONDS, "the client that never reads kept sending")
        self.assertGreater(queued[-1], 0, "answers piled up towards the client that never reads")
        self.assertGreater(len(latencies), 5 * STUCK_SECONDS, "the good client was served throughout")
        # The good client has a thread of its own; the stuck one could hold
        # the relay on the main thread for one send timeout (500 ms) at most.
        self.assertLess(latencies[-1], 1.5, "no answer to the good client waited on the stuck one")
        # A relay finds the stuck client unconfirmed every time after the
        # first, and the good one now and then before its answer came; each
        # such pass over a client is logged.
        # The last relay's line for the stuck client may follow the good
        # client's packet: wait for the count the relays account for.
        passed_over_line = "[VarnelServer_ToMorva]: 0x70命令转发客户端时，还没发送成功，需要等待3次发送后在发下一次命令！"
        missed = len(relays_sent) - len(relays_seen)
        passed_over = self.pc.wait_for_log(
            lambda m: m.count(passed_over_line) >= len(relays_sent) - 1 + missed).count(passed_over_line)
        self.assertEqual(passed_over - (len(relays_sent) - 1), missed,
                         "every relayed report the good client did not get was passed over for it in the log")
        self.assertLess(missed, len(relays_sent) * 0.05)
        self.assertGreaterEqual(len(reports), len(latencies), "every accepted packet reached the mainboard")
        self.assertIsNone(send_queue_towards(stuck_port), "the stuck client's connection is closed")
        self.assertEqual(connections_before, service_connections(), "the good client's connection stays")
        self.assertLessEqual(after[1], before[1], "the stuck client's thread is gone")
        self.assertLess(after[2] - before[2], 16 * 1024, "nothing piled up in the service for it")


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
        self.sim.send(board, "tv", item(4, "OS-WHILE-FULL"))
        time.sleep(2.0)
        self.assert_alive()
        now = read_basic()
        self.assertTrue(now == good or (b"PANEL-0001" in now and now.rstrip().endswith(b"</tv_basicinfo>")),
                        f"the file is whole after the disk filled up: {now[:200]!r}")
        failed = [m for m in self.pc.log_messages() if m.startswith("[电视信息文件写入失败]: ")]
        self.assertEqual(1, len(failed), "the failed writes are logged once")
        # Room again: what came while the disk was full is written without
        # another item, the last model sent in the place of the first.
        os.remove(filler)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and b"OS-WHILE-FULL" not in read_basic():
            time.sleep(0.05)
        waited = read_basic()
        self.assertIn(b"OS-WHILE-FULL", waited, "an item sent while the disk was full is not lost")
        self.assertIn(b"<model>MV86-19-", waited)
        self.assertIn(b"PANEL-0001", waited)
        self.assertTrue(any(m.startswith("[电视信息文件已补写]: ") for m in self.pc.log_messages()))
        # The next item is stored as well.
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
