"""The automatic update's test rig: the service installed in a program folder
of a simulated PC that trusts the test root, a local FTP server (pyftpdlib,
run with /usr/bin/python3) on a free port of 127.0.0.1, and the update
packages of tools/update-package."""

import base64
import os
import shutil
import subprocess
import sys
import tempfile

from simpc import SERVICE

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
