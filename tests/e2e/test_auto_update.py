"""The automatic update of the native service, whole: an AUTO_UPDATE order on
the serial link, the package fetched from a real FTP server on 127.0.0.1,
unpacked beside the program, checked and handed to its signed updater, the
process ending with 0, and the package folder removed at the next start.
Every refusal and fault on the way is logged and survived."""

import json
import os
import re
import shutil
import time
import unittest
import zipfile

from simpc import assert_no_sanitizer_report, stop_service
import update_rig
from update_rig import PROGRAM_FOLDER, UPDATE_LINE, UpdateCase, b64, order, update_package

START = "Start Updater.exe and do update ..."
REJECTED = "The update zip is not correct !!! "


class UpdateTest(UpdateCase):
    def folder(self, version):
        return self.pc.host(PROGRAM_FOLDER + "\\" + version)

    def temp_downloads(self):
        """The temporary download folders left in %TEMP%."""
        temp = self.pc.host("C:\\Users\\Admin\\AppData\\Local\\Temp")
        return [n for n in os.listdir(temp) if n.startswith("UpdateFiles")] if os.path.isdir(temp) else []

    def record(self, text):
        """Writes the record of the last update, as a program of the user could."""
        path = self.pc.host("C:\\Users\\Admin\\AppData\\Roaming\\Morva\\VarnelService\\Data\\UpdatePath")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(text.encode())

    # -- the whole way -----------------------------------------------------------

    def test_update_reaches_the_updater_and_ends_the_process_then_the_next_start_cleans_up(self):
        ftp = self.server()
        # Every program and library is signed, also one in a sub folder.
        uuid = self.package("5f0c2d4e-happy", code=[("lib/helper.dll", "publisher"), ("Tool.EXE", "publisher")])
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
        # The download and its temporary folder are gone once unpacked.
        temp = self.pc.host(download.split(" : ", 1)[1])
        self.assertFalse(os.path.exists(temp))
        self.assertFalse(os.path.exists(os.path.dirname(temp)))
        self.assertEqual(self.temp_downloads(), [])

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
        for name in ("a\\b.zip", "a/b.zip", "c:update.zip", ".", "..", "", "NUL", "con.zip", "COM1", "CONOUT$"):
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
                self.assertEqual(self.temp_downloads(), [])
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
            ("no-common-name", dict(signer="nocn"), "1.1.9", REJECTED),
            ("broken-after-signing", dict(broken=True), "1.1.5", REJECTED),
            ("x64-on-32-bit", dict(apply="x64"), "1.1.6", REJECTED),
            ("x9", dict(apply="x9"), "1.1.7", REJECTED),
            ("zzz", dict(apply="zzz"), "1.1.8", REJECTED),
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
                self.assertEqual(self.temp_downloads(), [])
                if uuid in ("unsigned", "other-publisher", "untrusted-root", "broken-after-signing", "no-common-name"):
                    self.assertTrue(any(l.startswith("Updater.exe is not signed by the publisher : ")
                                        for l in lines))

    def test_a_package_with_entries_leading_outside_is_not_used_and_a_missing_updater_is_left(self):
        ftp = self.server()
        evil = [("../escaped.txt", b"x", 0o644), ("/absolute.txt", b"x", 0o644),
                ("C:/Windows/drive.txt", b"x", 0o644), ("C:drive-relative.txt", b"x", 0o644),
                ("sub/../../escaped2.txt", b"x", 0o644), ("..\\escaped3.txt", b"x", 0o644),
                ("sub/NUL.txt", b"x", 0o644), ("sub/inside.txt", b"kept", 0o644)]
        self.package("slip", extra=evil)
        self.package("no-updater", updater=False, extra=[("sub/inside.txt", b"kept", 0o644)])
        self.start()
        lines = self.send_and_finish(order(ftp.port, "1.2.0", "slip"))
        for name, _, _ in evil[:-1]:
            self.assertIn(f"ExtractArchive skips the entry [{name}]: its name leads outside the folder", lines)
        # A genuine package never holds such names: the whole package is refused.
        self.assertEqual(lines[-1], REJECTED)
        self.assertNotIn(START, lines)
        self.assertFalse(os.path.exists(self.folder("1.2.0")))
        program = self.pc.host(PROGRAM_FOLDER)
        for outside in (os.path.join(program, "escaped.txt"), os.path.join(program, "escaped2.txt"),
                        os.path.join(program, "escaped3.txt"), self.pc.host("C:\\absolute.txt"),
                        self.pc.host("C:\\Windows\\drive.txt"), self.pc.host("C:\\drive-relative.txt")):
            self.assertFalse(os.path.exists(outside), outside)
        self.assertFalse(os.path.exists("/absolute.txt"))

        # The package itself suits; without an updater the handler ends silently.
        lines = self.send_and_finish(order(ftp.port, "1.2.1", "no-updater"))
        self.assertEqual(lines[-1], "ApplyVersion is x64")
        with open(os.path.join(self.folder("1.2.1"), "sub", "inside.txt"), "rb") as f:
            self.assertEqual(f.read(), b"kept")
        self.assertEqual(self.temp_downloads(), [])
        # Left for the next start, which removes it.
        stop_service(self.service)
        self.service = self.pc.start_service(binary=self.binary)
        self.wait_log(lambda m: m.count("========= VarnelService Start =========") == 2, "the second start")
        deadline = time.monotonic() + 10
        while os.path.exists(self.folder("1.2.1")) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(os.path.exists(self.folder("1.2.1")))

    def test_packages_that_do_not_unpack_whole_are_refused_and_removed(self):
        ftp = self.server()
        updates = os.path.join(self.ftp_root, "updates")
        # A name longer than any path, an entry whose bytes do not match its
        # CRC, a bomb of zeros and a package of too many files; each with a
        # signed updater that would otherwise be started.
        self.package("long-name", extra=[("d" * 1500 + ".txt", b"x", 0o644)])
        self.package("bad-crc", extra=[("data.bin", b"A" * 4000, 0o644, zipfile.ZIP_STORED)])
        with open(os.path.join(updates, "bad-crc"), "r+b") as f:
            data = f.read()
            f.seek(data.index(b"A" * 4000) + 1000)
            f.write(b"B")
        self.package("bomb", extra=[("zeros.bin", bytes(40 << 20), 0o644)])
        self.package("many", extra=[(f"f/{i}.txt", b"", 0o644) for i in range(10001)])
        self.assertLess(os.path.getsize(os.path.join(updates, "bomb")), 100000)
        cases = [
            ("long-name", "1.3.0", "ExtractArchive skips the entry [ddd"),
            ("bad-crc", "1.3.1", "ExtractArchive cannot unpack the entry [data.bin]"),
            ("bomb", "1.3.2", "ExtractArchive stops: the package unpacks to more than "),
            ("many", "1.3.3", "ExtractArchive stops: the package holds more than 10000 entries"),
        ]
        self.start()
        for uuid, version, why in cases:
            with self.subTest(uuid):
                lines = self.send_and_finish(order(ftp.port, version, uuid))
                self.assertTrue(any(l.startswith(why) for l in lines), "\n".join(l[:200] for l in lines))
                self.assertEqual(lines[-1], REJECTED)
                self.assertNotIn(START, lines)
                self.assertFalse(os.path.exists(self.folder(version)))
                self.assertEqual(self.temp_downloads(), [])
        # One line for a whole bomb or a whole crowd of files, not one per entry.
        text = self.pc.log_messages()
        self.assertEqual(sum(1 for l in text if l.startswith("ExtractArchive")), 4)

    def test_every_program_and_library_must_be_signed(self):
        ftp = self.server()
        self.package("planted-dll", code=[("version.dll", "none")])
        self.package("deep-dll", code=[("lib/ok.dll", "publisher"), ("lib/x/evil.DLL", "other")])
        self.package("exe", code=[("helper.exe", "rogue")])
        self.package("pinned", code=[("helper.dll", "publisher")])
        cases = [("planted-dll", "1.4.0", "version.dll"), ("deep-dll", "1.4.1", "lib\\x\\evil.DLL"),
                 ("exe", "1.4.2", "helper.exe")]
        self.start()
        for uuid, version, name in cases:
            with self.subTest(uuid):
                lines = self.send_and_finish(order(ftp.port, version, uuid))
                self.assertTrue(any(l.startswith(f"{name} is not signed by the publisher : ") for l in lines),
                                "\n".join(lines))
                self.assertEqual(lines[-1], REJECTED)
                self.assertNotIn(START, lines)
                self.assertFalse(os.path.exists(self.folder(version)))

        # A pinned signer key that is not the publisher's refuses even a
        # package signed throughout by the publisher.
        self.pc.add_registry("HKLM", update_rig.PUBLISHER_KEY,
                             {"UpdateSignerKeys": "multi:" + "0" * 64 + "\\0" + "ab" * 32})
        lines = self.send_and_finish(order(ftp.port, "1.4.3", "pinned"))
        self.assertTrue(any(l.startswith("Updater.exe is not signed by the publisher : ") and "UpdateSignerKeys" in l
                            for l in lines), "\n".join(lines))
        self.assertEqual(lines[-1], REJECTED)
        # The publisher's own key among the pins: the package is used.
        key = update_package.public_key_sha256(os.path.join(self.pki, "publisher.pem"))
        self.pc.add_registry("HKLM", update_rig.PUBLISHER_KEY,
                             {"UpdateSignerKeys": "multi:" + "0" * 64 + "\\0" + key.upper()})
        self.side.send(0, order(ftp.port, "1.4.4", "pinned"))
        self.assertEqual(self.service.wait(timeout=60), 0)
        self.assertIn(START, self.pc.log_messages())

    def test_the_next_start_deletes_only_its_own_package_folder_and_never_follows_a_link(self):
        outside = self.pc.host("C:\\Users\\Admin\\Documents\\Letters")
        os.makedirs(os.path.join(outside, "sub"))
        with open(os.path.join(outside, "sub", "letter.txt"), "w") as f:
            f.write("keep")
        program = self.pc.host(PROGRAM_FOLDER)
        # A package folder holding a link to the user's documents, and one
        # that is itself a link to them.
        os.makedirs(os.path.join(program, "2.0.0", "bin"))
        os.symlink(outside, os.path.join(program, "2.0.0", "bin", "docs"))
        os.symlink(os.path.join(outside, "sub", "letter.txt"), os.path.join(program, "2.0.0", "letter.txt"))
        os.symlink(outside, os.path.join(program, "2.0.1"))
        cases = [
            # (recorded text, what is deleted, the log line)
            ("C:\\Users\\Admin\\Documents\\Letters", None,
             "CleanUpLastUpdate leaves [C:\\Users\\Admin\\Documents\\Letters]"),
            (PROGRAM_FOLDER + "\\..\\..\\..\\Users\\Admin\\Documents\\Letters", None, "CleanUpLastUpdate leaves ["),
            (PROGRAM_FOLDER, None, "CleanUpLastUpdate leaves ["),
            (PROGRAM_FOLDER + "\\2.0.0", os.path.join(program, "2.0.0"), None),
            (PROGRAM_FOLDER + "\\2.0.1", os.path.join(program, "2.0.1"), None),
        ]
        starts = 0
        for recorded, deleted, line in cases:
            with self.subTest(recorded):
                self.record(recorded)
                starts += 1
                self.service = self.pc.start_service(binary=self.binary)
                self.wait_log(lambda m: m.count("========= VarnelService Start =========") == starts, "the start")
                if deleted is not None:
                    deadline = time.monotonic() + 10
                    while os.path.lexists(deleted) and time.monotonic() < deadline:
                        time.sleep(0.05)
                    self.assertFalse(os.path.lexists(deleted))
                else:
                    self.wait_log(lambda m: any(l.startswith(line) for l in m), line)
                errors = stop_service(self.service)
                self.service = None
                assert_no_sanitizer_report(self, errors)
                with open(os.path.join(outside, "sub", "letter.txt")) as f:
                    self.assertEqual(f.read(), "keep")
                self.assertTrue(os.path.isdir(program))
        self.assertEqual(os.listdir(outside), ["sub"])
        self.assertTrue(os.path.exists(self.binary))


if __name__ == "__main__":
    unittest.main()
