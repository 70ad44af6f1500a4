"""The native service started on a fresh simulated PC: start lines, the
single-instance rule, the collector removal and the data folder."""

import os
import shutil
import subprocess
import time
import unittest

from simpc import SLEEPER, SimulatedPc, assert_no_sanitizer_report, hidden_mark, pids_named, stop_service, wait_until


class StartupTest(unittest.TestCase):
    def setUp(self):
        self.pc = SimulatedPc()
        self.services = []  # still running at the end of the test
        self.others = []    # the collector, instances that end by themselves

    def tearDown(self):
        ended, errors = [], []
        for p in self.services:
            try:
                errors.append(stop_service(p))
            except AssertionError as e:
                ended.append(str(e))
        for p in self.others:
            if p.poll() is None:
                p.kill()
            p.wait()
        self.pc.cleanup()
        if ended:
            self.fail("\n".join(ended))
        for text in errors:
            assert_no_sanitizer_report(self, text)

    def start(self):
        p = self.pc.start_service()
        self.services.append(p)
        return p

    def test_start_lines_and_data_folder(self):
        self.start()
        messages = self.pc.wait_for_log(lambda m: len(m) >= 4)
        self.assertEqual(messages[:4], [
            "========= VarnelService Start =========",
            "System is X64",
            "Current VarnelService version is : 1.0.0,0",
            "[Is64BitOS]: OPS系统为64位！",
        ])
        hardware = self.pc.host("C:\\ProgramData\\hardware")
        self.assertTrue(wait_until(lambda: os.path.isdir(hardware), 5))
        # The folder is made first and hidden after: wait for the attribute.
        self.assertEqual(wait_until(lambda: hidden_mark(hardware), 5), b"1")
        # Every line has the time stamp form "[YYYY-MM-DD.hh:mm:ss] ", but for
        # the empty one after the Windows 10 line, whose message ends with a
        # line break of its own.
        lines = self.pc.log_lines()
        for i, line in enumerate(lines):
            if line == "" and i > 0 and lines[i - 1].endswith("] 此电脑的系统版本为: Microsoft Windows 10"):
                continue
            self.assertRegex(line, r"^\[\d{4}-\d\d-\d\d\.\d\d:\d\d:\d\d\] ")

    def test_second_instance_exits_silently(self):
        first = self.start()
        start_lines = self.pc.wait_for_log(lambda m: len(m) >= 4)[:4]
        before = self.pc.log_lines()
        second = self.pc.start_service()
        self.others.append(second)
        self.assertEqual(second.wait(timeout=5), 0)
        assert_no_sanitizer_report(self, second.error_text())
        # The first instance may still be logging its start-up: what it had
        # written stays, and none of the start lines is written twice.
        after = self.pc.log_lines()
        self.assertEqual(after[:len(before)], before)
        messages = self.pc.log_messages()
        for line in start_lines:
            self.assertEqual(messages.count(line), 1, line)
        self.assertIsNone(first.poll(), "the first instance keeps running")

    def test_instances_on_separate_pcs_run_side_by_side(self):
        other = SimulatedPc()
        try:
            self.start()
            p = other.start_service()
            self.services.append(p)
            self.assertGreaterEqual(len(other.wait_for_log(lambda m: len(m) >= 4)), 4)
            self.assertIsNone(p.poll())
        finally:
            other.cleanup()

    def test_running_collector_is_killed(self):
        exe = os.path.join(self.pc.root, "collectService.exe")
        shutil.copy(SLEEPER, exe)
        collector = subprocess.Popen([exe, "60"])
        self.others.append(collector)
        # This test's own collector, by its process id, has its name.
        self.assertTrue(wait_until(lambda: collector.pid in pids_named("collectService.exe"), 5, 0.02))
        self.start()
        messages = self.pc.wait_for_log(lambda m: "kill collectService success!" in m)
        self.assertIn(f"collectService is runing and pid is {collector.pid}, kill it !", messages)
        self.assertIn("kill collectService success!", messages)
        self.assertNotIn("kill failed, then taskkill it!", messages)
        self.assertEqual(collector.wait(timeout=5), -9)

    def test_starter_key_asks_the_word_size_twice(self):
        self.pc.add_registry("HKLM", "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                             "{6B9E0D37-A4C2-4F18-B05D-E71C2A9F3E86}_is1",
                             {"InstallLocation": "C:\\Program Files (x86)\\Morva\\"})
        self.start()
        messages = self.pc.wait_for_log(lambda m: m.count("[Is64BitOS]: OPS系统为64位！") >= 2)
        self.assertEqual(messages.count("[Is64BitOS]: OPS系统为64位！"), 2)

    def test_thirty_two_bit_pc(self):
        self.pc.set_setting("architecture", "x86")
        self.start()
        messages = self.pc.wait_for_log(lambda m: len(m) >= 4)
        self.assertEqual(messages[1], "System is X86")
        self.assertEqual(messages[3], "[Is64BitOS]: OPS系统为32位！")


if __name__ == "__main__":
    unittest.main()
