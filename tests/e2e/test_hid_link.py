"""The native service with the mainboard simulator's HID side: the presence
code until the mainboard's first report, the status codes, the opening
exchange of the touch-frame channel, and unplug and re-plug."""

import os
import tempfile
import time
import unittest

from simpc import (SimulatedPc, assert_no_sanitizer_report, file_holds, hidden_mark, hold_whiteboard_lock, read_bytes,
                   stop_service, wait_until)
import sim_hid  # found through simpc

STARTER_KEY = ("SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
               "{6B9E0D37-A4C2-4F18-B05D-E71C2A9F3E86}_is1")
STARTER = "C:\\Program Files (x86)\\Morva\\Starter.exe"


def status_codes(writes, presence=False):
    """The codes of the status reports among writes, in order. A write that
    begins like one but is not the whole 64-byte report shows as its hex
    text, so that no list of codes matches it."""
    codes = []
    for w in writes:
        if w.channel != "tv" or w.data[:4] != b"\xF1\x55\x00\x01":
            continue
        if len(w.data) < 5 or w.data != sim_hid.status_report(w.data[4]):
            codes.append(f"malformed status report {w.data.hex()}")
        elif presence or w.data[4] != 0xC6:
            codes.append(w.data[4])
    return codes



def setUpModule():
    # Before the port's lock, which the first start of a service takes.
    hold_whiteboard_lock()

class HidLinkTest(unittest.TestCase):
    def setUp(self):
        # The service watches "SoftShortcuts.exe" machine-wide: no test that
        # starts one may run meanwhile; this file holds that lock (setUpModule).
        self.pc = SimulatedPc()
        self.pc.add_registry("HKLM", STARTER_KEY, {"InstallLocation": "C:\\Program Files (x86)\\Morva\\"})
        os.makedirs(self.pc.host("C:\\Program Files (x86)\\Morva"), exist_ok=True)
        self.dir = tempfile.mkdtemp(prefix="varnel-hid-")
        self.sim = sim_hid.HidSimulator(os.path.join(self.dir, "hid.sock"))
        self.service = None

    def tearDown(self):
        try:
            errors = stop_service(self.service) if self.service else ""
        finally:
            self.sim.stop()
            os.rmdir(self.dir)
            self.pc.cleanup()
            os.environ.pop("VARNEL_HID_SIM", None)
        assert_no_sanitizer_report(self, errors)

    def start(self, device):
        self.board = self.sim.add_device(device)
        self.sim.start()
        os.environ["VARNEL_HID_SIM"] = self.sim.socket_path
        self.service = self.pc.start_service()
        self.assertTrue(self.sim.wait_until(lambda: self.sim.open_count(self.board, "tv") == 1, 10),
                        "the service opens the TV command channel")

    def wait_codes(self, predicate, timeout=10, presence=False):
        ok = self.sim.wait_until(lambda: predicate(status_codes(self.sim.writes, presence)), timeout)
        return ok, status_codes(self.sim.writes, presence)

    def test_presence_until_the_first_report_then_status_codes(self):
        self.start(sim_hid.mainboard(0x28E1, 0xB010))
        ok, codes = self.wait_codes(lambda c: c.count(0xC6) >= 5, presence=True)
        self.assertTrue(ok, codes)
        self.assertEqual(codes[:3], [0xCC, 0xC0, 0xC6], "channel usable, nothing installed, then presence")
        self.assertEqual(set(codes[2:]), {0xC6}, "only the presence code until the first report")

        mark = len(self.sim.writes)
        self.sim.send(self.board, "tv", [0xF0, 0x55, 0x00, 0x02, 0x30, 0x09])
        self.assertTrue(self.pc.wait_for_log(
            lambda m: "[接收机芯发来的报文数据：]: 0xF0  0x55  0x00  0x02 0x30  0x09  0x00" in m))
        time.sleep(0.3)
        settled = len(self.sim.writes)
        time.sleep(0.5)
        self.assertEqual(status_codes(self.sim.writes[settled:], presence=True), [], "no presence code any more")
        self.assertLessEqual(status_codes(self.sim.writes[mark:settled], presence=True).count(0xC6), 2)

        # The whiteboard suite gets installed: its status goes out once.
        with open(self.pc.host(STARTER), "w") as f:
            f.write("x")
        found = self.sim.wait_for(lambda w: sim_hid.is_status(w, 0xC1), 5, start=settled)
        self.assertIsNotNone(found)
        time.sleep(0.5)
        self.assertEqual(status_codes(self.sim.writes[settled:], presence=True), [0xC1])

        # Each status line is logged once its write has returned, after the
        # simulator has the report: wait for the lines, not for the reports.
        sent = ["[采用pid区分方案]: M方案",
                "[varnel向Android发送消息]: FILESAVE_INFO(hid_write返回值为64)",
                "[varnel向Android发送消息]: ZodezuzBoard_INSTALL(hid_write返回值为64)",
                "[varnel向Android发送消息]: ZodezuzBoard_UNINSTALL(hid_write返回值为64)"]
        messages = self.pc.wait_for_log(lambda m: all(line in m for line in sent))
        for line in sent:
            self.assertIn(line, messages)
        self.assertFalse([m for m in messages if "C6" in m or "c6" in m], "the presence code is never logged")

    def test_tv_information_reports_land_in_the_hidden_xml_files(self):
        self.start(sim_hid.mainboard(0x28E1, 0xB010))

        def item(code, text):
            data = text.encode()
            return [0xF0, 0x6B, 0x00, len(data), code] + list(data)

        self.sim.send(self.board, "tv", item(3, "MV86"))
        self.sim.send(self.board, "tv", item(0, "PANEL-0001"))
        self.sim.send(self.board, "tv", item(5, "A73 & A53"))
        self.sim.send(self.board, "tv", item(3, "MV86-B"))
        basic = self.pc.host("C:\\ProgramData\\hardware\\TVBasicInfo.xml")
        expected = ('<?xml version="1.0" encoding="UTF-8" ?>\n'
                    "<tv_basicinfo>\n"
                    "    <model>MV86-B</model>\n"
                    "    <id>PANEL-0001</id>\n"
                    "    <hardware>\n"
                    "        <cpu>A73 &amp; A53</cpu>\n"
                    "    </hardware>\n"
                    "</tv_basicinfo>\n")
        deadline = time.monotonic() + 10
        text = ""
        while time.monotonic() < deadline and text != expected:
            try:
                with open(basic, encoding="utf-8") as f:
                    text = f.read()
            except FileNotFoundError:
                pass
            time.sleep(0.05)
        self.assertEqual(text, expected)
        # The file is written first and hidden after: wait for the attribute.
        self.assertEqual(wait_until(lambda: hidden_mark(basic), 5), b"1")
        # The use record is written after the basic information: wait for it.
        use = self.pc.host("C:\\ProgramData\\hardware\\TVUseInfo.xml")
        self.assertTrue(file_holds(use, b"    <id>PANEL-0001</id>\n"), read_bytes(use))

    def test_other_scheme_and_the_opening_exchange_of_vendor_227d(self):
        self.start(sim_hid.mainboard(0x227D, 0x1105))
        ok, codes = self.wait_codes(lambda c: len(c) >= 2)
        self.assertTrue(ok, codes)
        self.assertEqual(codes[:2], [0xC3, 0xC1])
        touch = self.sim.wait_until(lambda: len([w for w in self.sim.writes if w.channel == "touch"]) >= 2, 10)
        self.assertTrue(touch)
        self.assertTrue(self.sim.wait_for(lambda w: w.data[:6] == b"\xF1\x55\xAA\xEC\x3B\x01", 5))
        touch_writes = [w.data for w in self.sim.writes if w.channel == "touch"]
        self.assertEqual(touch_writes[:2], [sim_hid.pad([0xA1, 0xAA, 0x30, 0x02, 0x04]),
                                            sim_hid.pad([0xA1, 0xAA, 0x30, 0x02, 0x01, 0x00])])
        announce = [w.data for w in self.sim.writes if w.channel == "tv" and w.data[:5] == b"\xF1\x55\xAA\xEC\x3B"]
        self.assertEqual([a[5] for a in announce], [0x04, 0x01])
        self.assertEqual([a[63] for a in announce], [0x1E, 0x1B], "checksums; not installed")
        hklm = os.path.join(self.pc.root, "registry", "HKLM.reg")
        self.assertTrue(file_holds(hklm, b"MORVA=dword:1"), "the vendor is recorded in the registry")

    def test_unplug_and_replug_resend_the_status(self):
        self.start(sim_hid.mainboard(0x28E1, 0xB010))
        self.assertTrue(self.sim.wait_until(lambda: self.sim.subscribed, 5))
        ok, codes = self.wait_codes(lambda c: c[:2] == [0xCC, 0xC0])
        self.assertTrue(ok, codes)
        self.sim.send(self.board, "tv", [0xF0, 0x55, 0x00, 0x02, 0x30, 0x09])
        self.assertTrue(self.sim.wait_until(lambda: self.sim.open_count(self.board, "touch") == 1, 10))
        time.sleep(0.3)

        self.sim.unplug(self.board)
        messages = self.pc.wait_for_log(lambda m: m.count("触摸设备已拔出，关闭设备连接！") >= 2)
        self.assertEqual(messages.count("触摸设备已拔出，关闭设备连接！"), 2, "one close per interface")
        time.sleep(1.0)
        mark = len(self.sim.writes)
        self.sim.plug(self.board)
        ok, _ = self.wait_codes(lambda c: c.count(0xCC) >= 2, timeout=10)
        self.assertTrue(ok)
        self.assertTrue(self.sim.wait_for(lambda w: sim_hid.is_status(w, 0xC0), 5, start=mark))
        self.assertEqual(status_codes(self.sim.writes[mark:])[:2], [0xCC, 0xC0], "the whole status again")
        self.assertTrue(self.sim.wait_until(lambda: self.sim.open_count(self.board, "touch") == 1, 10),
                        "the touch-frame channel is reopened too")
        self.assertIsNotNone(self.sim.wait_for(lambda w: w.channel == "touch" and w.data[:4] == b"\xA1\x55\xC1\x01",
                                               5, start=mark), "and asks for the version again")
        messages = self.pc.wait_for_log(lambda m: m.count("[HID设备打开 ]: 成功") >= 2)
        self.assertEqual(messages.count("[HID设备打开 ]: 成功"), 2)
        self.assertLessEqual(messages.count("[HID设备打开 ]: 失败"), 1, "a failed open is logged once, not per poll")


if __name__ == "__main__":
    unittest.main()
