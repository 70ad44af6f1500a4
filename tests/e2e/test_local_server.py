"""The native service's local client server and TV commands, with the mainboard
simulator's HID side and the client tool: coordinates scaled onto the TV
command channel, the 0x70 relay to several clients (one unconfirmed, one
gone), the resends and the drop, the status bar and the recorder."""

import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from simpc import SLEEPER, SimulatedPc, assert_no_sanitizer_report, pids_named, stop_service, wait_until
import sim_hid  # found through simpc

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "varnel-client"))
import varnel_client as vc  # noqa: E402

INNO_KEY = ("SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
            "{6B9E0D37-A4C2-4F18-B05D-E71C2A9F3E86}_is1")
RELAY_1 = [0xF0, 0x55, 0x00, 0x03, 0x70, 0x11, 0x22, 0x33]
RELAYED_1 = bytes([0x11, 0x22, 0x33])


def connect(timeout=10.0):
    """A client, once the service listens."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return vc.Client()
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


class ServiceWithMainboard:
    """A native service on a fresh simulated PC with the mainboard simulator's
    HID side; the clients made by client() are closed at the end. Mixed into
    unittest.TestCase classes."""

    def setUp(self):
        self.pc = SimulatedPc()
        self.dir = tempfile.mkdtemp(prefix="varnel-srv-")
        self.sim = sim_hid.HidSimulator(os.path.join(self.dir, "hid.sock"))
        self.board = self.sim.add_device(sim_hid.mainboard(0x28E1, 0xB010))
        self.sim.start()
        os.environ["VARNEL_HID_SIM"] = self.sim.socket_path
        self.clients = []
        self.service = None

    def tearDown(self):
        for c in self.clients:
            c.close()
        try:
            errors = stop_service(self.service) if self.service else ""
        finally:
            self.sim.stop()
            shutil.rmtree(self.dir, ignore_errors=True)
            self.pc.cleanup()
            os.environ.pop("VARNEL_HID_SIM", None)
        assert_no_sanitizer_report(self, errors)

    def start(self):
        self.service = self.pc.start_service()
        self.assertTrue(self.sim.wait_until(lambda: self.sim.open_count(self.board, "tv") == 1, 10))
        # The mainboard's first report ends the presence code of the main loop.
        self.sim.send(self.board, "tv", [0xF0, 0x55, 0x00, 0x02, 0x30, 0x09])

    def client(self):
        c = connect()
        self.clients.append(c)
        return c

    def wait_log(self, message, timeout=10):
        return message in self.pc.wait_for_log(lambda m: message in m, timeout)

    def count(self, message):
        return self.pc.log_messages().count(message)

    def client_reports(self, start=0):
        return [w.data for w in self.sim.writes[start:]
                if w.channel == "tv" and w.data[:3] == b"\xF1\x55\x00" and w.data[4] in sim_hid.CLIENT_KINDS]



class LocalServerTest(ServiceWithMainboard, unittest.TestCase):
    def test_coordinates_reach_the_mainboard_scaled_for_1920x1080(self):
        self.start()
        c = self.client()
        self.assertTrue(self.sim.wait_for(lambda w: sim_hid.is_status(w, 0xC6), 5, start=0) is not None)
        mark = len(self.sim.writes)
        c.send_data([(960, 540, 1919, 1079)])
        answer = c.read_packet()
        self.assertEqual(answer.raw, bytes([0xA5, 0xA5, 0xFF, 0x02, 0x00, 0x01, 0x02]))
        self.assertTrue(self.sim.wait_until(lambda: self.client_reports(mark), 5))
        report = self.client_reports(mark)[0]
        self.assertEqual(report[:7], bytes([0xF1, 0x55, 0x00, 11, 0xC5, 1, 0]))
        self.assertEqual(sim_hid.client_groups(report), [(16384, 16384, 32750, 32737)])
        self.assertEqual(sim_hid.to_pixels(sim_hid.client_groups(report)[0]), (960, 540, 1919, 1079))

        # Special data of 14 groups (112 bytes) is two reports of kind C4.
        mark = len(self.sim.writes)
        c.send_data([(i, i, i, i) for i in range(14)], kind=vc.SPECIAL)
        self.assertEqual(c.read_packet().payload, b"\x00\x01")
        self.assertTrue(self.sim.wait_until(lambda: len(self.client_reports(mark)) == 2, 5))
        first, second = self.client_reports(mark)
        self.assertEqual((first[3], first[4], first[5], first[6]), (56, 0xC4, 2, 0))
        self.assertEqual((second[3], second[4], second[5], second[6]), (59, 0xC4, 2, 1))

    def test_relay_to_several_clients_with_one_unconfirmed_and_one_gone(self):
        self.start()
        confirming, silent, leaving = self.client(), self.client(), self.client()
        self.assertTrue(self.wait_log("[varnelServer_SocketStart]: 有新的客户端连接服务器!"))
        time.sleep(0.2)
        self.sim.send(self.board, "tv", RELAY_1)
        for c in (confirming, silent, leaving):
            p = c.read_packet()
            self.assertEqual((p.type, p.payload, p.checksum_ok), (vc.RELAY, RELAYED_1, True))
        confirming.ack(True)
        leaving.close()
        self.clients.remove(leaving)
        self.assertTrue(self.wait_log("[VarnelServer]: varnel向客户端发送请求成功!"))
        time.sleep(0.3)

        self.sim.send(self.board, "tv", [0xF0, 0x55, 0x00, 0x02, 0x70, 0x44, 0x55])
        p = confirming.read_packet()
        self.assertEqual(p.raw, bytes([0xA5, 0xA5, 0x01, 0x02, 0x44, 0x55, 0x9C]))
        with self.assertRaises(TimeoutError):
            silent.read_packet(0.5)
        # The relay goes over the clients one after the other: the line for
        # the silent one may come after the confirming one has its packet.
        passed_over = "[VarnelServer_ToMorva]: 0x70命令转发客户端时，还没发送成功，需要等待3次发送后在发下一次命令！"

        def gone(m):
            return (("[VarnelServer]: 接收客户端数据段错误，关闭socket！" in m)
                    + ("[VarnelServer_ToMorva]: Morva软件客户端没有socket连接服务器！" in m))
        messages = self.pc.wait_for_log(lambda m: passed_over in m and gone(m) >= 1)
        self.assertIn(passed_over, messages)
        self.assertEqual(gone(messages), 1, "the client that left is retired once, by its thread or by the relay")

    def test_a_rejecting_client_gets_three_transmissions_and_is_dropped(self):
        self.start()
        c = self.client()
        self.assertTrue(self.wait_log("[varnelServer_SocketStart]: 有新的客户端连接服务器!"))
        self.sim.send(self.board, "tv", RELAY_1)
        payloads = vc.answer_relays(c, reject=5, count=3, show=lambda _: None)
        self.assertEqual(payloads, [RELAYED_1] * 3)
        self.assertTrue(c.closed_by_service())
        self.assertTrue(self.wait_log("[VarnelServer]: 连续3次向客户端发送请求失败，请关闭socket重新连接！"))
        # The service goes on: a new client is served.
        d = self.client()
        d.send_data([(1, 1, 1, 1)])
        self.assertEqual(d.read_packet().payload, b"\x00\x01")

    def test_bad_input_leaves_the_service_serving(self):
        self.start()
        good = vc.data_packet([(960, 540, 960, 540)])
        wrong_sum = bytearray(good)
        wrong_sum[-1] ^= 0x01
        accepted, rejected = bytes([0xA5, 0xA5, 0xFF, 2, 0, 1, 2]), bytes([0xA5, 0xA5, 0xFF, 2, 0, 0, 1])
        cases = [
            ("wrong checksum", bytes(wrong_sum), rejected),
            ("kind 02", vc.packet(vc.DATA, [2, 1, 0, 1, 0, 1, 0, 1, 0]), rejected),
            ("no kind byte", vc.packet(vc.DATA, []), rejected),
            ("junk header", bytes([0x00, 0x42, 0xA5]), None),
            ("acknowledgement of length 3", bytes([0xA5, 0xA5, 0xFF, 0x03, 0x01, 0x01, 0x05, 0x00]), None),
        ]
        for name, bad, answer in cases:
            with self.subTest(name):
                c = self.client()
                c.send(bad)
                if answer:
                    self.assertEqual(c.read_packet().raw, answer)
                c.send(good)
                self.assertEqual(c.read_packet().raw, accepted)
        # Split at every byte boundary.
        c = self.client()
        for cut in range(1, len(good)):
            c.send(good[:cut])
            time.sleep(0.03)
            c.send(good[cut:])
            self.assertEqual(c.read_packet().raw, accepted, f"cut at {cut}")
        # Half a packet, then gone; a client that never reads; many at once.
        half = connect()
        half.send(good[:5])
        half.close()
        mute = connect()
        self.clients.append(mute)
        mute.send(good * 20)
        # As many as the bound leaves room for beside the clients above.
        crowd = [self.client() for _ in range(24)]
        for i in range(200):
            connect().close()
        for c in crowd[::4]:
            c.send(good)
            self.assertEqual(c.read_packet().raw, accepted)
        self.assertIsNone(self.service.poll(), "the service keeps running")

    def test_status_bar_query(self):
        self.start()
        mark = len(self.sim.writes)
        self.sim.send(self.board, "tv", [0xF0, 0x55, 0xAA, 0x6C, 0x3B, 0x03, 0x0A, 0x02])
        found = self.sim.wait_for(lambda w: w.data[:7] == b"\xF1\x55\xAA\xEC\x3B\x0A\x02", 5, start=mark)
        self.assertIsNotNone(found)
        self.assertEqual(found.data, sim_hid.pad([0xF1, 0x55, 0xAA, 0xEC, 0x3B, 0x0A, 0x02, 0xFF, 0x00]))

    def test_recorder_is_started_then_restored(self):
        # "Morva.Recorder.exe" is a machine-wide name (the C++ tests take the same lock).
        lock = open("/tmp/varnel-recorder-program.lock", "a")
        fcntl.flock(lock, fcntl.LOCK_EX)
        recorder = None
        try:
            self.pc.add_registry("HKLM", INNO_KEY, {"Inno Setup: App Path": "C:\\Program Files (x86)\\Morva",
                                                    "DisplayVersion": "2.0.1"})
            self.start()
            self.sim.send(self.board, "tv", [0xF0, 0x55, 0x00, 0x02, 0x30, 0x05])
            path = "C:\\Program Files (x86)\\Morva\\2.0.1\\Recorder\\Morva.Recorder.exe"
            self.assertTrue(self.wait_log("[收到录屏指令]: 3000"))
            self.assertIn(["", path, "", "", "shown"], self.pc.shell_log())

            exe = os.path.join(self.dir, "Morva.Recorder.exe")
            shutil.copy(SLEEPER, exe)
            recorder = subprocess.Popen([exe, "60"])
            # This test's own recorder, by its process id, has its name.
            self.assertTrue(wait_until(lambda: recorder.pid in pids_named("Morva.Recorder.exe"), 5, 0.02))
            with open(os.path.join(self.pc.root, "windows.conf"), "w") as f:
                f.write(f"# id pid visible owner left top right bottom\n"
                        f"70000 {recorder.pid} 0 0 0 0 10 10\n"
                        f"70010 {recorder.pid} 1 0 0 0 1280 720\n")
            self.sim.send(self.board, "tv", [0xF0, 0x55, 0x00, 0x02, 0x30, 0x05])
            self.assertTrue(self.wait_log("录屏窗口恢复！"))
            with open(os.path.join(self.pc.root, "windows.log")) as f:
                self.assertEqual(f.read().splitlines(), ["restore\t70010", "topmost\t70010"])
            self.assertEqual(len(self.pc.shell_log()), 1, "a running recorder is not started again")
        finally:
            if recorder:
                recorder.kill()
                recorder.wait()
            lock.close()


if __name__ == "__main__":
    unittest.main()
