"""The native service's log with small bounds set in the registry
(HKLM\\SOFTWARE\\VarnelService, LogFileLimit and LogFolderLimit): a full file
goes on in the next numbered file of its date, and the oldest log files of the
folder go so that the folder keeps within its bound."""

import datetime
import os
import re
import time
import unittest

from simpc import ServiceTestCase
from sim_serial import SerialSide, pc_control  # found through simpc

FILE_BOUND = 2048
FOLDER_BOUND = 8192
NAME = re.compile(r"^(\d{4}-\d\d-\d\d)(?:\.([1-9]\d{0,8}))?\.txt$")


class LogBoundsTest(ServiceTestCase):
    side = None

    def release(self):
        if self.side is not None:
            self.side.close()

    def log_folder(self):
        return os.path.dirname(self.pc.log_path())

    def log_files(self):
        """{(date, number): name} of the folder's log files, by their name form."""
        found = {}
        for name in os.listdir(self.log_folder()):
            m = NAME.match(name)
            if m and os.path.isfile(os.path.join(self.log_folder(), name)):
                found[(m.group(1), int(m.group(2) or 0))] = name
        return found

    def run_text(self):
        """The text of the log's files, oldest first."""
        text = ""
        files = self.log_files()
        for key in sorted(files):
            try:
                with open(os.path.join(self.log_folder(), files[key]), encoding="utf-8", errors="replace") as f:
                    text += f.read()
            except FileNotFoundError:
                pass  # removed by the service meanwhile: it was the oldest
        return text

    def test_small_bounds_number_the_files_and_remove_the_oldest(self):
        self.pc.add_registry("HKLM", "SOFTWARE\\VarnelService",
                             {"LogFileLimit": FILE_BOUND, "LogFolderLimit": FOLDER_BOUND})
        folder = self.log_folder()
        os.makedirs(folder)
        # Earlier days' files, and a file of another name that is not the log's.
        for name in ("2020-01-01.txt", "2020-01-02.txt", "2020-01-02.1.txt"):
            with open(os.path.join(folder, name), "w") as f:
                f.write("x" * 2000)
        with open(os.path.join(folder, "notes.txt"), "w") as f:
            f.write("n" * 20000)

        self.side = SerialSide(self.pc.root, count=1, answer=0)
        self.side.register()
        self.side.start()
        self.service = self.pc.start_service()
        self.assertIsNotNone(self.side.wait_for(lambda r: r.item == "HANDSHAKE", timeout=20))
        # Each message the service receives is one log line of about 150 bytes.
        count = 200
        for i in range(count):
            self.side.send(0, pc_control("LOG_FILLER", f"MARK-{i:03d}-" + "f" * 80))
        last = f"MARK-{count - 1:03d}-"
        deadline = time.monotonic() + 30
        while last not in self.run_text() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertIn(last, self.run_text())

        files = self.log_files()
        today = datetime.date.today().isoformat()
        sizes = {name: os.path.getsize(os.path.join(folder, name)) for name in files.values()}
        for name, size in sizes.items():
            self.assertLessEqual(size, FILE_BOUND, name)
        self.assertLessEqual(sum(sizes.values()), FOLDER_BOUND)
        self.assertEqual(set(d for d, _ in files), {today}, "the earlier days' files went first")
        numbers = sorted(n for _, n in files)
        self.assertGreaterEqual(numbers[-1], 10, "30 kB of lines in files of 2 kB")
        self.assertEqual(numbers, list(range(numbers[0], numbers[-1] + 1)), "the newest files are kept")
        self.assertEqual(os.path.getsize(os.path.join(folder, "notes.txt")), 20000)

        # The lines kept are whole and in order, the last ones among them.
        marks = re.findall(r"MARK-(\d{3})-", self.run_text())
        self.assertEqual(marks, [f"{i:03d}" for i in range(int(marks[0]), count)])
        for line in self.run_text().splitlines():
            if line:
                self.assertRegex(line, r"^\[\d{4}-\d\d-\d\d\.\d\d:\d\d:\d\d\] ")


if __name__ == "__main__":
    unittest.main()
