"""The automatic update's download by the native service: a false size is
refused before anything is written, a slow or silent server cannot hold the
serial link past the download's time limits, credentials with URL characters
log in, and the package is found from the server's root also on a server
that logs the user into a home folder (vsftpd beside pyftpdlib)."""

import os
import re
import socket
import subprocess
import time
import unittest

import update_rig
from update_rig import UpdateCase, b64, order

REJECTED = "The update zip is not correct !!! "
START = "Start Updater.exe and do update ..."
VSFTPD = "/usr/sbin/vsftpd"


class Vsftpd:
    """vsftpd on a free port of 127.0.0.1 with a configuration of its own: an
    anonymous login lands in `home`, and absolute paths reach the whole host
    file system, as a server that logs its users into their home folders
    does. It runs as the user who starts it, which needs no chroot."""

    def __init__(self, folder, home):
        self.port = update_rig.free_port()
        conf = os.path.join(folder, "vsftpd.conf")
        with open(conf, "w") as f:
            f.write("\n".join([
                "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", f"listen_port={self.port}",
                "background=NO", "run_as_launching_user=YES", "seccomp_sandbox=NO",
                "anonymous_enable=YES", "no_anon_password=YES", "local_enable=NO", "write_enable=NO",
                f"anon_root={home}", "pasv_enable=YES", "pasv_address=127.0.0.1",
                "xferlog_enable=NO", "syslog_enable=NO", f"vsftpd_log_file={os.path.join(folder, 'vsftpd.log')}",
            ]) + "\n")
        self.process = subprocess.Popen([VSFTPD, conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while True:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1) as s:
                    if s.recv(64).startswith(b"220"):
                        return
            except OSError:
                pass
            if time.monotonic() > deadline or self.process.poll() is not None:
                self.stop()
                raise RuntimeError("vsftpd did not start")
            time.sleep(0.1)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)


class DownloadTest(UpdateCase):
    def timed_order(self, message, timeout=60):
        """The order's log lines, and the seconds until the order was done."""
        sent = time.monotonic()
        lines = self.send_and_finish(message, timeout)
        return lines, time.monotonic() - sent

    def assert_download_gone(self, lines):
        """The refused download left neither its file nor its temporary
        folder: both go before the path is logged."""
        line = next(l for l in lines if l.startswith("ftpDownFileFullName : "))
        path = self.pc.host(line.split(" : ", 1)[1])
        self.assertFalse(os.path.exists(path), path)
        self.assertFalse(os.path.exists(os.path.dirname(path)), path)

    def test_a_false_size_is_refused_before_anything_is_written(self):
        size = os.path.getsize(os.path.join(self.ftp_root, "updates", self.package("pkg", pad=20000)))
        all_bits = self.server("--announce-size", str(2 ** 32 - 1))
        wrapped = self.server("--announce-size", str(2 ** 32 + size))
        self.start()
        cases = [("4,294,967,295", all_bits, "1.0.1", 2 ** 32 - 1, "the largest update package (1073741824)"),
                 ("2^32 + the size", wrapped, "1.0.2", 2 ** 32 + size, "the largest update package (1073741824)")]
        for what, ftp, version, announced, bound in cases:
            with self.subTest(what):
                lines = self.send_and_finish(order(ftp.port, version, "pkg"))
                at = lines.index("FTP Downloading ...")
                self.assertEqual(lines[at + 1:at + 4],
                                 [f"FTP Download refused: the file's size {announced} is above {bound}",
                                  "FTP Download Error!", "FTP Download OK."], "\n".join(lines))
                self.assertEqual(lines[-1], REJECTED)
                self.assert_download_gone(lines)
        # Above the free space of the temporary folder's drive.
        good = self.server()
        self.pc.set_setting("drive.C", f"fixed 107374182400 {size - 1}")
        lines = self.send_and_finish(order(good.port, "1.0.3", "pkg"))
        self.assertIn(f"FTP Download refused: the file's size {size} is above the free space of the temporary "
                      f"drive ({size - 1})", lines)
        self.assertEqual(lines[-1], REJECTED)
        self.assert_download_gone(lines)

    def test_a_silent_or_slow_server_fails_the_download_in_time(self):
        self.package("pkg", pad=20000)
        silent = self.server("--stall-after", "1000")
        slow = self.server("--throttle", "100")
        self.start()
        # (what, server, version, the least and the most seconds the order may take)
        cases = [("no data for 30 s", silent, "1.0.1", 30, 50),
                 ("above 60 s in all", slow, "1.0.2", 60, 80)]
        for what, ftp, version, least, most in cases:
            with self.subTest(what):
                lines, took = self.timed_order(order(ftp.port, version, "pkg"), timeout=most + 30)
                self.assertTrue(any(l.startswith("InternetReadFile Error[12002] Detail[") for l in lines),
                                "\n".join(lines))
                self.assertIn("FTP Download Error!", lines)
                self.assertEqual(lines[-1], REJECTED)
                self.assertGreaterEqual(took, least)
                self.assertLess(took, most)

    def test_credentials_with_url_characters_log_in(self):
        password = "p/w@x:y#z?q%41"
        self.package("pkg")
        ftp = self.server("--password", password)
        self.start()
        self.side.send(0, order(ftp.port, "1.0.1", "pkg", password=b64(password)))
        self.assertEqual(self.service.wait(timeout=60), 0)
        lines = self.pc.log_messages()
        self.assertIn("FTP Download OK.", lines)
        self.assertIn(START, lines)
        self.assertFalse([l for l in lines if "Error" in l], "\n".join(lines))
        for secret in (password, "p%2Fw", "ftp://"):
            self.assertNotIn(secret, "\n".join(lines))

    @unittest.skipUnless(os.access(VSFTPD, os.X_OK), "vsftpd is installed by scripts/bootstrap")
    def test_the_path_is_taken_from_the_server_root_where_the_login_lands_in_a_home_folder(self):
        home = os.path.join(self.pc.root, "home")
        os.makedirs(home)
        self.package("pkg")
        vsftpd = Vsftpd(self.pc.root, home)
        self.servers.append(vsftpd)
        updates = os.path.realpath(os.path.join(self.ftp_root, "updates"))
        self.start()
        self.side.send(0, order(vsftpd.port, "1.0.1", "pkg", user=b64("anonymous"), password=b64("x"),
                                ftp_path=updates))
        self.assertEqual(self.service.wait(timeout=60), 0)
        lines = self.pc.log_messages()
        self.assertIn(START, lines)
        self.assertFalse([l for l in lines if re.match(r"^\w+ Error\[", l)], "\n".join(lines))


if __name__ == "__main__":
    unittest.main()
