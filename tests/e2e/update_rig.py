"""The automatic update's test rig: the service installed in a program folder
of a simulated PC that trusts the test root, a local FTP server (pyftpdlib,
run with /usr/bin/python3) on a free port of 127.0.0.1, and the update
packages of tools/update-package."""

import base64
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from simpc import SERVICE, SimulatedPc, assert_no_sanitizer_report, stop_service
from sim_serial import SerialSide  # found through simpc

REPO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
TOOLS = os.path.join(REPO, "tools", "update-package")
sys.path.insert(0, TOOLS)

import update_package  # noqa: E402  (found through TOOLS)

FTP_USER = "updater"
FTP_PASSWORD = "s3cr3t-pw"
PROGRAM_FOLDER = "C:\\Program Files\\Morva\\VarnelService"
PUBLISHER_KEY = "SOFTWARE\\VarnelService"


def b64(text):
    return base64.b64encode(text.encode()).decode()


class FtpServer:
    """tools/update-package/ftp_server.py serving `root`, stopped by stop()."""

    def __init__(self, root, *extra):
        self.root = root
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(TOOLS, "ftp_server.py"), "--root", root,
             "--user", FTP_USER, "--password", FTP_PASSWORD, *extra],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("PORT "):
            self.stop()
            raise RuntimeError("the FTP server did not start: %r" % line)
        self.port = int(line.split()[1])

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)
        self.process.stdout.close()


def free_port():
    """A port nothing listens on (bound once, then released)."""
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def pki_folder():
    """The test certificates, made once per run of the tests."""
    folder = os.path.join(tempfile.gettempdir(), "varnel-update-pki-%d" % os.getuid())
    update_package.make_pki(folder)
    return folder


def install(pc, binary=SERVICE):
    """Copies the service into the program folder of `pc`, trusts the test
    root and names the test publisher; returns the copy's host path."""
    folder = pc.host(PROGRAM_FOLDER)
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, os.path.basename(binary))
    shutil.copy2(binary, target)
    roots = os.path.join(pc.root, "certs", "Root")
    os.makedirs(roots, exist_ok=True)
    shutil.copy(os.path.join(pki_folder(), "root.pem"), os.path.join(roots, "varnel-test-root.pem"))
    pc.add_registry("HKLM", PUBLISHER_KEY, {"UpdatePublisher": update_package.PUBLISHER})
    return target


def order(port, version, uuid, file_name="update.zip", user=None, password=None, ftp_path="/updates"):
    """An AUTO_UPDATE message for the package `uuid` on the local server."""
    return {"commandType": "pcControl", "commandItem": "AUTO_UPDATE", "fileName": file_name,
            "ftpServerIP": "127.0.0.1", "userName": b64(FTP_USER) if user is None else user,
            "password": b64(FTP_PASSWORD) if password is None else password, "version": version,
            "ftpServerPort": port, "ftpPath": ftp_path, "fileUuid": uuid}


# The lines the update writes; the service's other threads write others in between.
UPDATE_LINE = re.compile(r"^(ParseCommData start|FTP |newExeFilePath|ftpDownFileFullName|newUpdaterExeFullName|"
                         r"shellExecuteParam|ApplyVersion is|The update zip|Start Updater|Updater\.exe is not|"
                         r"ExtractArchive|Update Error|\w+ Error\[|\S+ is not signed|CleanUpLastUpdate)")


class UpdateCase(unittest.TestCase):
    """A test on a fresh simulated PC with the service installed, its FTP
    servers and its serial side; all stopped and removed at its end."""

    def setUp(self):
        self.pc = SimulatedPc()
        self.binary = install(self.pc)
        self.pki = pki_folder()
        self.ftp_root = os.path.join(self.pc.root, "ftp")
        os.makedirs(os.path.join(self.ftp_root, "updates"))
        self.servers = []
        self.side = None
        self.service = None
        self.sentinels = 0

    def tearDown(self):
        errors = ""
        try:
            if self.service is not None:
                errors = stop_service(self.service) if self.service.poll() is None else self.service.error_text()
        finally:
            for s in self.servers:
                s.stop()
            if self.side is not None:
                self.side.close()
            self.pc.cleanup()
        assert_no_sanitizer_report(self, errors)

    def server(self, *extra):
        s = FtpServer(self.ftp_root, *extra)
        self.servers.append(s)
        return s

    def package(self, uuid, **kw):
        update_package.make_package(os.path.join(self.ftp_root, "updates", uuid), self.pki, **kw)
        return uuid

    def start(self):
        self.side = SerialSide(self.pc.root, count=1, answer=0)
        self.side.register()
        self.side.start()
        self.service = self.pc.start_service(binary=self.binary)
        self.wait_log(lambda m: "HandShakeSuccess 握手成功！" in m, "the handshake")

    def wait_log(self, predicate, what, timeout=20.0):
        messages = self.pc.wait_for_log(predicate, timeout)
        self.assertTrue(predicate(messages), f"no {what} in the log:\n" + "\n".join(messages[-30:]))
        return messages

    def send_and_finish(self, message, timeout=60):
        """Sends the order, then a marker behind it: the reader thread handles
        one message at a time, so once the marker's line is logged the order
        has run to its end. Returns the log lines the order wrote."""
        self.sentinels += 1
        marker = f"MARKER_{self.sentinels}"
        before = len(self.pc.log_messages())
        self.side.send(0, message)
        self.side.send(0, {"commandType": "pcControl", "commandItem": marker})
        messages = self.wait_log(lambda m: any(marker in line for line in m), marker, timeout=timeout)
        self.assertIsNone(self.service.poll(), "the service ended")
        end = next(i for i, line in enumerate(messages) if marker in line)
        return [line for line in messages[before:end] if UPDATE_LINE.match(line)]
