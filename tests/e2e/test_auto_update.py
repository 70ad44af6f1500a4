"""The automatic update of the native service, whole: an AUTO_UPDATE order on
the serial link, the package fetched from a real FTP server on 127.0.0.1,
unpacked beside the program, checked and handed to its signed updater, the
process ending with 0, and the package folder removed at the next start.
Every refusal and fault on the way is logged and survived."""

import json
import os
import re
import time
import unittest

from simpc import assert_no_sanitizer_report, stop_service
import update_rig
from update_rig import PROGRAM_FOLDER, UPDATE_LINE, UpdateCase, b64, order, update_package

START = "Start Updater.exe and do update ..."
REJECTED = "The update zip is not correct !!! "


class UpdateTest(UpdateCase):
    def folder(self, version):
        return self.pc.host(PROGRAM_FOLDER + "\\" + version)

    # -- the whole way -----------------------------------------------------------

    def test_update_reaches_the_updater_and_ends_the_process_then_the_next_start_cleans_up(self):
        ftp = self.server()
        uuid = self.package("5f0c2d4e-happy")
        self.start()
        self.side.send(0, order(ftp.port, "1.0.1", uuid))
        self.assertEqual(self.service.wait(timeout=60), 0)
        messages = self.pc.log_messages()

        folder = PROGRAM_FOLDER + "\\1.0.1"
        download = next(m for m in messages if m.startswith("ftpDownFileFullName : "))
        self.assertRegex(download, r"^ftpDownFileFullName : C:\\Users\\Admin\\AppData\\Local\\Temp\\"
                                   r"UpdateFiles[0-9A-F]{12}[0-9a-f]{4}[0-9A-F]{16}\\update\.zip$")
        # In this order; the service's other threads may log in between.
        expected = ["FTP Downloading ...", "FTP Download OK.", f"newExeFilePath : {folder}", download,
                    f"newUpdaterExeFullName : {folder}\\Updater.exe", "shellExecuteParam : 1.0.0 1.0.1",
                    "ApplyVersion is x64", START]
        at = [messages.index(line) for line in expected]
        self.assertEqual(at, sorted(at))
        update_lines = [m for m in messages[at[0]:] if UPDATE_LINE.match(m)]
        self.assertEqual(update_lines, expected)

        # Unpacked beside the program; the updater really ran with the versions.
        self.assertTrue(os.path.isfile(os.path.join(self.folder("1.0.1"), "ApplyVersion.txt")))
        self.assertIn(["open", f"{folder}\\Updater.exe", "1.0.0 1.0.1", "", "hidden"], self.pc.shell_log())
        args = os.path.join(self.pc.root, "updater-args.txt")
        deadline = time.monotonic() + 10
        while not os.path.exists(args) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(args) as f:
            self.assertEqual(f.read().split("\n"), ["argc=2", "arg=1.0.0", "arg=1.0.1", ""])
        record = self.pc.host("C:\\Users\\Admin\\AppData\\Roaming\\Morva\\VarnelService\\Data\\UpdatePath")
        with open(record, "rb") as f:
            self.assertEqual(f.read(), folder.encode())
        # The download stays in the temporary folder.
        temp = self.pc.host(download.split(" : ", 1)[1])
        self.assertEqual(os.path.getsize(temp), os.path.getsize(os.path.join(self.ftp_root, "updates", uuid)))

        # No credential and no URL in the log.
        text = "\n".join(messages)
        for secret in (update_rig.FTP_USER, update_rig.FTP_PASSWORD, b64(update_rig.FTP_USER),
                       b64(update_rig.FTP_PASSWORD), "ftp://"):
            self.assertNotIn(secret, text)
        start_line = next(m for m in messages if "AUTO_UPDATE" in m)
        self.assertEqual(json.loads(start_line.split(", ", 1)[1])["userName"], "******")

        # The next start removes the package folder; the record stays.
        errors = self.service.error_text()
        assert_no_sanitizer_report(self, errors)
        self.service = self.pc.start_service(binary=self.binary)
        self.wait_log(lambda m: m.count("========= VarnelService Start =========") == 2, "the second start")
        deadline = time.monotonic() + 10
        while os.path.exists(self.folder("1.0.1")) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(os.path.exists(self.folder("1.0.1")))
        self.assertTrue(os.path.exists(record))
        self.assertTrue(os.path.isdir(self.pc.host(PROGRAM_FOLDER)))

    # -- refusals and faults ----------------------------------------------------

    def test_bad_orders_are_refused_before_any_download(self):
        ftp = self.server()
        uuid = self.package("bad-orders")
        self.start()
        for version in ("1.x.2", "", "1..2", "1.2.3.4.5"):
            with self.subTest(version=version):
                lines = self.send_and_finish(order(ftp.port, version, uuid))
                self.assertIn(f'Update Error !!! the target version number [{version}] is not wrong, '
                              f'please name it like "1.28.19"', lines)
                self.assertNotIn("FTP Downloading ...", lines)
        for version in ("1.0.0", "0.9.9", "1.0.0.0", "0.99"):
            with self.subTest(version=version):
                lines = self.send_and_finish(order(ftp.port, version, uuid))
                self.assertEqual([l for l in lines if not l.startswith("ParseCommData start")], [])
        for name in ("a\\b.zip", "a/b.zip", "c:update.zip", ".", "..", ""):
            with self.subTest(file_name=name):
                lines = self.send_and_finish(order(ftp.port, "1.0.1", uuid, file_name=name))
                self.assertIn(f"Update Error !!! the file name [{name}] is not a plain file name", lines)
                self.assertNotIn("FTP Downloading ...", lines)
        self.assertFalse(os.path.exists(self.folder("1.0.1")))
        self.assertFalse(any("Downloading" in m for m in self.pc.log_messages()))

    def test_download_faults_end_in_a_rejected_package(self):
        good = self.server()
        truncated = self.server("--truncate", "1000")
        shrunk = self.server("--announce-size", "100")
        no_size = self.server("--announce-size", "-1")
        self.package("pkg", pad=20000)
        down = update_rig.free_port()
        cases = [
            # (what, message, the error line's beginning)
            ("port as a string", dict(order(good.port, "1.0.2", "pkg"), ftpServerPort=str(good.port)),
             "InternetConnect Error[12029]"),
            ("user name not in Base64", order(good.port, "1.0.3", "pkg", user=update_rig.FTP_USER),
             "InternetConnect Error[12015] Detail[530 Authentication failed.]"),
            ("wrong password", order(good.port, "1.0.4", "pkg", password=b64("wrong")),
             "InternetConnect Error[12015] Detail[530 Authentication failed.]"),
            ("server down", order(down, "1.0.5", "pkg"), "InternetConnect Error[12029]"),
            ("no such file", order(good.port, "1.0.6", "missing"), "FtpOpenFile Error[12003] Detail[550 "),
            ("stops mid-transfer", order(truncated.port, "1.0.7", "pkg"), "InternetReadFile Error[0]"),
            ("more bytes than announced", order(shrunk.port, "1.0.8", "pkg"), "InternetReadFile Error[0]"),
            ("size unknown", order(no_size.port, "1.0.9", "pkg"), "FtpGetFileSize Error[12003]"),
        ]
        self.start()
        for what, message, error in cases:
            with self.subTest(what):
                lines = self.send_and_finish(message)
                self.assertTrue(any(l.startswith(error) for l in lines), "\n".join(lines))
                after = lines[lines.index("FTP Downloading ..."):]
                self.assertIn("FTP Download Error!", after)
                self.assertIn("FTP Download OK.", after)
                self.assertEqual(after[-1], REJECTED)
                self.assertNotIn(START, lines)
                self.assertFalse(os.path.exists(self.folder(message["version"])))
                text = "\n".join(lines[1:])
                self.assertNotIn(update_rig.FTP_PASSWORD, text)
                self.assertNotIn("ftp://", text)

    def test_unusable_packages_are_rejected_and_removed(self):
        ftp = self.server()
        bad_zip = os.path.join(self.ftp_root, "updates")
        open(os.path.join(bad_zip, "empty"), "wb").close()
        with open(os.path.join(bad_zip, "corrupt"), "wb") as f:
            f.write(b"PK\x03\x04" + os.urandom(5000))
        cases = [
            # (package uuid, package options or None for a file made above, version)
            ("empty", None, "1.1.0", REJECTED),
            ("corrupt", None, "1.1.1", REJECTED),
            ("unsigned", dict(signer="none"), "1.1.2", REJECTED),
            ("other-publisher", dict(signer="other"), "1.1.3", REJECTED),
            ("untrusted-root", dict(signer="rogue"), "1.1.4", REJECTED),
            ("broken-after-signing", dict(broken=True), "1.1.5", REJECTED),
            ("x64-on-32-bit", dict(apply="x64"), "1.1.6", REJECTED),
        ]
        for uuid, options, _, _ in cases:
            if options is not None:
                self.package(uuid, **options)
        self.start()
        for uuid, _, version, last in cases:
            with self.subTest(uuid):
                if uuid == "x64-on-32-bit":
                    self.pc.set_setting("architecture", "x86")
                lines = self.send_and_finish(order(ftp.port, version, uuid))
                self.assertEqual(lines[-1], last, "\n".join(lines))
                self.assertNotIn(START, lines)
                self.assertFalse(os.path.exists(self.folder(version)))
                if uuid in ("unsigned", "other-publisher", "untrusted-root", "broken-after-signing"):
                    self.assertTrue(any(l.startswith("Updater.exe is not signed by the publisher : ")
                                        for l in lines))

    def test_entries_leading_outside_the_folder_are_skipped_and_a_missing_updater_is_left(self):
        ftp = self.server()
        evil = [("../escaped.txt", b"x", 0o644), ("/absolute.txt", b"x", 0o644),
                ("C:/Windows/drive.txt", b"x", 0o644), ("C:drive-relative.txt", b"x", 0o644),
                ("sub/../../escaped2.txt", b"x", 0o644), ("..\\escaped3.txt", b"x", 0o644),
                ("sub/inside.txt", b"kept", 0o644)]
        self.package("slip", updater=False, extra=evil)
        self.start()
        lines = self.send_and_finish(order(ftp.port, "1.2.0", "slip"))
        for name, _, _ in evil[:-1]:
            self.assertIn(f"ExtractArchive skips the entry [{name}]: its name leads outside the folder", lines)
        # The package itself suits; without an updater the handler ends silently.
        self.assertEqual(lines[-1], "ApplyVersion is x64")
        with open(os.path.join(self.folder("1.2.0"), "sub", "inside.txt"), "rb") as f:
            self.assertEqual(f.read(), b"kept")
        program = self.pc.host(PROGRAM_FOLDER)
        for outside in (os.path.join(program, "escaped.txt"), os.path.join(program, "escaped2.txt"),
                        os.path.join(program, "escaped3.txt"), self.pc.host("C:\\absolute.txt"),
                        self.pc.host("C:\\Windows\\drive.txt"), self.pc.host("C:\\drive-relative.txt")):
            self.assertFalse(os.path.exists(outside), outside)
        self.assertFalse(os.path.exists("/absolute.txt"))
        # Left for the next start, which removes it.
        self.assertTrue(os.path.isdir(self.folder("1.2.0")))
        stop_service(self.service)
        self.service = self.pc.start_service(binary=self.binary)
        self.wait_log(lambda m: m.count("========= VarnelService Start =========") == 2, "the second start")
        deadline = time.monotonic() + 10
        while os.path.exists(self.folder("1.2.0")) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(os.path.exists(self.folder("1.2.0")))


if __name__ == "__main__":
    unittest.main()
