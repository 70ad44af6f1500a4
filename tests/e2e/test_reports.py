"""The native service's periodic reports as the mainboard simulator receives
them: their order at start on unconfirmed and on confirmed ports, the process
list with a described program, a monitored application gaining seconds across
a restart, and the meeting state following a meeting application's window."""

import json
import os
import shutil
import subprocess
import time
import unittest

from simpc import SLEEPER, SimulatedPc, assert_no_sanitizer_report, read_bytes, stop_service, wait_until
from sim_serial import SerialSide  # found through simpc

DATA = "C:\\Users\\Admin\\AppData\\Roaming\\Morva\\VarnelService\\Data\\"


class ReportsTest(unittest.TestCase):
    def setUp(self):
        self.pc = SimulatedPc()
        self.side = None
        self.service = None
        self.programs = []

    def tearDown(self):
        try:
            errors = stop_service(self.service) if self.service is not None else ""
        finally:
            for p in self.programs:
                p.kill()
                p.wait()
            if self.side is not None:
                self.side.close()
            self.pc.cleanup()
        assert_no_sanitizer_report(self, errors)

    def start(self, count, answer):
        self.side = SerialSide(self.pc.root, count=count, answer=answer)
        self.side.register()
        self.side.start()
        self.service = self.pc.start_service()

    def restart_service(self):
        stop_service(self.service)
        self.service = None
        self.side.close()
        self.start(count=1, answer=0)

    def run_program(self, name, *args):
        exe = os.path.join(self.pc.root, name)
        if not os.path.exists(exe):  # a running copy cannot be written over
            shutil.copy(SLEEPER, exe)
        program = subprocess.Popen([exe, *(args or ("120",))])
        self.programs.append(program)
        return program

    def reports(self, port):
        """The messages the PC sent on a port, its handshake requests left out."""
        return [r for r in self.side.frames(port) if r.item != "HANDSHAKE"]

    def wait_reports(self, port, count, timeout=15):
        self.side.wait_count(lambda r: r.port == port and r.item != "HANDSHAKE", count, timeout=timeout)
        return self.reports(port)

    def saved_usage(self, at_least):
        """ProcessInfo.txt's contents once its first application has at least
        at_least seconds, else None (the file written whole under another
        name first, then renamed into place)."""
        data = read_bytes(self.pc.host(DATA + "ProcessInfo.txt"))
        try:
            saved = json.loads(data)
            return saved if saved["list"][0]["time"] >= at_least else None
        except (TypeError, ValueError, KeyError, IndexError):
            return None

    def test_start_order_on_unconfirmed_ports(self):
        self.start(count=2, answer=None)
        for port in (0, 1):
            items = [r.item for r in self.wait_reports(port, 3)]
            # Nothing is monitored: no software usage report.
            self.assertEqual(items[:3], ["COLLECT_PROCESS_INFO", "COLLECT_HARDWARE_INFO", "MEETING_STOPED"], port)
            self.assertEqual(self.reports(port)[2].type, "pcControl")

    def test_start_order_after_confirmation_with_a_restored_list(self):
        os.makedirs(self.pc.host(DATA), exist_ok=True)
        with open(self.pc.host(DATA + "ProcessInfo.txt"), "w") as f:
            f.write('{"commandItem":"MONITOR_SOFTWARE","commandType":"TvToAppResult","dataType":"data",'
                    '"list":[{"application":"Feishu.exe","time":3600}]}\n')
        self.start(count=1, answer=0)
        received = self.wait_reports(0, 4)
        self.assertEqual([r.item for r in received[:4]],
                         ["COLLECT_PROCESS_INFO", "COLLECT_HARDWARE_INFO", "MONITOR_SOFTWARE", "MEETING_STOPED"])
        self.assertEqual(received[2].message["list"], [{"application": "Feishu.exe", "time": 3600}])
        messages = self.pc.wait_for_log(lambda m: "parse json data : Feishu.exe\t3600" in m)
        self.assertIn("read json file : " + DATA + "ProcessInfo.txt", messages)
        self.assertIn("parse json data : Feishu.exe\t3600", messages)

    def test_process_report_lists_a_described_program(self):
        os.makedirs(os.path.join(self.pc.root, "versions"))
        with open(os.path.join(self.pc.root, "versions", "varnelE2eDescribed.exe"), "w") as f:
            f.write("FileDescription=测试程序\n")
        first = self.run_program("varnelE2eDescribed.exe")
        second = self.run_program("varnelE2eDescribed.exe")
        self.start(count=1, answer=0)
        report = self.side.wait_for(lambda r: r.item == "COLLECT_PROCESS_INFO", timeout=15)
        self.assertIsNotNone(report)
        self.assertIn(b'"processDescription":"\\u6d4b\\u8bd5\\u7a0b\\u5e8f"', report.payload)
        listed = {p["pid"]: p for p in report.message["processList"]}
        for program in (first, second):
            entry = listed[program.pid]
            self.assertEqual(entry["processName"], "varnelE2eDescribed.exe")
            self.assertEqual(entry["processDescription"], "测试程序")
            self.assertRegex(entry["memoryUsage"], r"^[1-9][0-9]*K$")
            self.assertEqual(entry["cpuUsage"], "0%")
        self.assertIn(self.service.pid, listed)
        self.assertIn("process report:", report.report)

    def test_a_monitored_application_gains_seconds_across_a_restart(self):
        self.run_program("varnelE2eWatched.exe")
        self.start(count=1, answer=0)
        self.side.wait_for(lambda r: r.item == "MEETING_STOPED", timeout=15)
        self.side.send(0, {"commandType": "pcControl", "commandItem": "MONITOR_SOFTWARE",
                           "commandText": "varnelE2eWatched.exe,varnelE2eAbsent.exe"})
        self.side.send(0, {"commandType": "pcControl", "commandItem": "UPDATE_MONITOR_INTERVAL",
                           "commandText": "4"})
        usage = self.side.wait_count(lambda r: r.item == "MONITOR_SOFTWARE", 3, timeout=20)
        self.assertGreaterEqual(len(usage), 3)
        times = [r.message["list"][0]["time"] for r in usage]
        self.assertEqual([r.message["list"][1] for r in usage], [{"application": "varnelE2eAbsent.exe", "time": 0}] * len(usage))
        self.assertTrue(times[1] - times[0] >= 2 and times[2] - times[1] >= 3, times)
        # The report goes out first and the file is saved after it: wait for
        # the save that holds the last report's seconds.
        saved = wait_until(lambda: self.saved_usage(times[-1]), timeout=15)
        self.assertIsNotNone(saved, f"ProcessInfo.txt holds at least {times[-1]} s: {self.saved_usage(0)}")

        self.restart_service()
        restored = self.side.wait_for(lambda r: r.item == "MONITOR_SOFTWARE", timeout=15)
        self.assertIsNotNone(restored)
        self.assertGreaterEqual(restored.message["list"][0]["time"], saved["list"][0]["time"])

    def test_meeting_state_follows_a_meeting_window(self):
        meeting = self.run_program("WeLink.exe")
        windows = os.path.join(self.pc.root, "windows.conf")
        with open(windows, "w") as f:
            f.write(f"65536 {meeting.pid} 1 0 0 0 1920 1080\n")
        self.start(count=1, answer=0)
        started = self.side.wait_for(lambda r: r.item == "MEETING_STARTED", timeout=15)
        self.assertIsNotNone(started)
        self.assertEqual(started.payload,
                         b'{"commandItem":"MEETING_STARTED","commandType":"pcControl","dataType":"data"}\n')
        open(windows, "w").close()  # the window closes; the program runs on
        stopped = self.side.wait_for(lambda r: r.item == "MEETING_STOPED", timeout=40)
        self.assertIsNotNone(stopped)
        self.assertGreater(stopped.at - started.at, 25, "checked every 30 s")
        messages = self.pc.log_messages()
        self.assertIn("process WeLink.exe rect left:0,right:1920,top:0,bottom:1080", messages)
        self.assertIn("process:WeLink.exe hwnd is null", messages)
        self.assertEqual(len([r for r in self.side.frames(0) if r.item and r.item.startswith("MEETING_")]), 2)


if __name__ == "__main__":
    unittest.main()
