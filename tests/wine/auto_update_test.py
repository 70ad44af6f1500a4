#!/usr/bin/env python3
"""VarnelService.exe under Wine receives AUTO_UPDATE on a COM port mapped to
a pty, downloads the package from a local FTP server (pyftpdlib) through
WinINet, unpacks it beside itself, checks the Authenticode signature of its
"Updater.exe" (the test root made trusted in the prefix) and starts it with
"1.0.0 1.0.1", then ends with exit code 0. An unsigned updater, one signed
under a root the prefix does not trust, one of another publisher, one whose
certificate names the publisher only as its organisation, one changed after
signing, an unsigned library planted beside a signed updater and a signer
whose key is not among the pinned "UpdateSignerKeys" (REG_MULTI_SZ) are
refused first, as is a device name as "fileName". At the start, the recorded
package folder is removed without following the link inside it (a unix
symbolic link, which Wine shows as a reparse point: Wine 8 can create
neither a junction nor a symbolic link itself).

Usage: auto_update_test.py WINDOWS_BUILD_DIR WINE_CACHE"""

import getpass
import glob
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import serial_link_test as wine  # noqa: E402  (the prefix and Wine helpers)
from sim_serial import SerialSide  # noqa: E402
from update_rig import FtpServer, order, update_package  # noqa: E402

failures = wine.failures
check = wine.check
PROGRAM = os.path.join("drive_c", "Program Files", "Morva", "VarnelService")


def trust_root(env, run, pem):
    """The test root in the machine's Root store, as its registry holds it."""
    der = subprocess.check_output(["openssl", "x509", "-in", pem, "-outform", "DER"])
    thumb = hashlib.sha1(der).hexdigest().upper()
    blob = (0x20).to_bytes(4, "little") + (1).to_bytes(4, "little") + len(der).to_bytes(4, "little") + der
    reg = os.path.join(run, "root.reg")
    with open(reg, "w") as f:
        f.write("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\"
                f"{thumb}]\n\"Blob\"=hex:" + ",".join("%02x" % b for b in blob) + "\n")
    wine.wine_tool(env, run, ["regedit", "/S", reg])


def read_log(prefix):
    text = b""
    for path in glob.glob(os.path.join(prefix, "drive_c", "users", "*", "AppData", "Roaming", "Morva",
                                       "VarnelService", "Log", "*.txt")):
        with open(path, "rb") as f:
            text += f.read()
    return text.decode("gbk", "replace").replace("\r\n", "\n")


def wait_log(prefix, text, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if text in read_log(prefix):
            return True
        time.sleep(0.2)
    return False


def main():
    build, cache = sys.argv[1], sys.argv[2]
    run = tempfile.mkdtemp(prefix="wine-update-", dir=cache)
    wine.env_sh('wine_prefix_fresh "$1" "$2"', cache, run)
    prefix, scratch = os.path.join(run, "prefix"), os.path.join(run, "scratch")
    env = wine.wine_env(prefix, scratch)
    pki = os.path.join(tempfile.gettempdir(), "varnel-update-pki-%d" % os.getuid())

    ftp_root = os.path.join(run, "ftp")
    os.makedirs(os.path.join(ftp_root, "updates"))
    for uuid, signer, broken in (("signed", "publisher", False), ("unsigned", "none", False),
                                 ("rogue", "rogue", False), ("other", "other", False), ("nocn", "nocn", False),
                                 ("broken", "publisher", True)):
        update_package.make_package(os.path.join(ftp_root, "updates", uuid), pki, windows=True, signer=signer,
                                    broken=broken, code=[("lib/helper.dll", "publisher")])
    update_package.make_package(os.path.join(ftp_root, "updates", "planted"), pki, windows=True,
                                code=[("lib/helper.dll", "publisher"), ("version.dll", "none")])

    side = SerialSide(run, count=1, answer=None)
    with open(os.path.join(prefix, "system.reg"), "a", encoding="utf-8") as f:
        f.write('\n[Software\\\\Wine\\\\Ports] 1700000000\n"COM5"="%s"\n' % side.ports[0].path)
    subprocess.run([wine.WINESERVER, "-p"], env=env, check=True)
    listing = wine.wine_tool(env, run, ["reg", "query", r"HKLM\Hardware\DeviceMap\SerialComm"])
    for line in listing.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] == "REG_SZ" and parts[2] != "COM5":
            wine.wine_tool(env, run, ["reg", "delete", r"HKLM\Hardware\DeviceMap\SerialComm", "/v", parts[0], "/f"])
    trust_root(env, run, os.path.join(pki, "root.pem"))
    wine.wine_tool(env, run, ["reg", "add", r"HKLM\SOFTWARE\VarnelService", "/v", "UpdatePublisher", "/t", "REG_SZ",
                              "/d", update_package.PUBLISHER, "/f"])

    program = os.path.join(prefix, PROGRAM)
    os.makedirs(program)
    shutil.copy(os.path.join(build, "src", "VarnelService.exe"), program)
    # The last update's folder, holding a link to the user's documents.
    documents = os.path.join(run, "documents")
    os.makedirs(os.path.join(documents, "sub"))
    with open(os.path.join(documents, "sub", "letter.txt"), "w") as f:
        f.write("keep")
    os.makedirs(os.path.join(program, "2.0.0", "bin"))
    os.symlink(documents, os.path.join(program, "2.0.0", "bin", "docs"))
    data = os.path.join(prefix, "drive_c", "users", getpass.getuser(), "AppData", "Roaming", "Morva",
                        "VarnelService", "Data")
    os.makedirs(data, exist_ok=True)
    with open(os.path.join(data, "UpdatePath"), "wb") as f:
        f.write(b"C:\\Program Files\\Morva\\VarnelService\\2.0.0")
    ftp = FtpServer(ftp_root)
    side.start()
    out = open(os.path.join(run, "service.out"), "w")
    service = subprocess.Popen([wine.WINE, os.path.join(program, "VarnelService.exe")], env=env,
                               stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    try:
        side.wait_count(lambda r: r.port == 0, 1, timeout=60)
        # The clean-up ran before the serial link started. Wine 8 shows the
        # link as a reparse point but cannot remove it (RemoveDirectoryA and
        # DeleteFileA both fail on it), so the walk stops there and what it
        # had still to visit stays; only the target is checked.
        check(os.path.exists(os.path.join(documents, "sub", "letter.txt")),
              "the clean-up did not follow the link into the documents")
        side.send(0, '{"commandItem":"HANDSHAKE","commandType":"AppReply","dataType":"data"}\n')

        side.send(0, dict(order(ftp.port, "1.0.9", "signed"), fileName="NUL"))
        side.send(0, {"commandType": "pcControl", "commandItem": "MARKER_device"})
        check(wait_log(prefix, "MARKER_device"), "the device-name order ran to its end")
        check("Update Error !!! the file name [NUL] is not a plain file name" in read_log(prefix),
              "a device name is not a plain file name")

        # A pinned key that is not the publisher's.
        wine.wine_tool(env, run, ["reg", "add", r"HKLM\SOFTWARE\VarnelService", "/v", "UpdateSignerKeys", "/t",
                                  "REG_MULTI_SZ", "/d", "0" * 64 + "\\0" + "ab" * 32, "/f"])
        side.send(0, order(ftp.port, "1.0.8", "signed"))
        side.send(0, {"commandType": "pcControl", "commandItem": "MARKER_pinned"})
        check(wait_log(prefix, "MARKER_pinned"), "the pinned order ran to its end")
        log = read_log(prefix)
        part = log[log.rfind('"version":"1.0.8"'):]
        check("Updater.exe is not signed by the publisher : " in part and "UpdateSignerKeys" in part
              and "The update zip is not correct !!! " in part, "a signer whose key is not pinned is refused")
        key = update_package.public_key_sha256(os.path.join(pki, "publisher.pem"))
        wine.wine_tool(env, run, ["reg", "add", r"HKLM\SOFTWARE\VarnelService", "/v", "UpdateSignerKeys", "/t",
                                  "REG_MULTI_SZ", "/d", "0" * 64 + "\\0" + key.upper(), "/f"])

        for uuid, version in (("unsigned", "1.0.2"), ("rogue", "1.0.3"), ("other", "1.0.4"), ("broken", "1.0.5"),
                              ("nocn", "1.0.6"), ("planted", "1.0.7")):
            side.send(0, order(ftp.port, version, uuid))
            side.send(0, {"commandType": "pcControl", "commandItem": "MARKER_" + uuid})
            check(wait_log(prefix, "MARKER_" + uuid), f"the {uuid} order ran to its end")
            log = read_log(prefix)
            part = log[log.rfind('"version":"%s"' % version):]
            check("FTP Download OK." in part and "ApplyVersion is x64" in part,
                  f"the {uuid} package was downloaded through WinINet and unpacked")
            refused = "version.dll" if uuid == "planted" else "Updater.exe"
            check(f"{refused} is not signed by the publisher : " in part
                  and "The update zip is not correct !!! " in part, f"the {uuid} package is refused")
            print("".join(l + "\n" for l in part.splitlines() if "not signed" in l), end="")
            check(not os.path.exists(os.path.join(program, version)), f"the {uuid} package folder is removed")
            check(service.poll() is None, f"the service runs on after the {uuid} package")

        side.send(0, order(ftp.port, "1.0.1", "signed"))
        try:
            code = service.wait(timeout=90)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, f"the service ends with exit code 0 after starting the updater (got {code})")
        log = read_log(prefix)
        part = log[log.rfind('"version":"1.0.1"'):]
        for line in ("FTP Download OK.", "newExeFilePath : C:\\Program Files\\Morva\\VarnelService\\1.0.1",
                     "shellExecuteParam : 1.0.0 1.0.1", "ApplyVersion is x64", "Start Updater.exe and do update ..."):
            check(line in part, f"the log has {line!r}")
        check(os.path.isfile(os.path.join(program, "1.0.1", "Updater.exe")), "unpacked beside the program")
        check(not glob.glob(os.path.join(prefix, "drive_c", "users", "*", "AppData", "Local", "Temp", "UpdateFiles*")),
              "no download is left in the temporary folder")
        args = os.path.join(program, "updater-args.txt")
        # The updater makes the file, then writes it: wait for what it holds.
        deadline = time.monotonic() + 30
        recorded = None
        while recorded != "1.0.0 1.0.1" and time.monotonic() < deadline:
            time.sleep(0.2)
            recorded = open(args).read() if os.path.exists(args) else None
        check(recorded == "1.0.0 1.0.1", f"the updater was started with '1.0.0 1.0.1' (got {recorded!r})")
        check("s3cr3t-pw" not in log and "ftp://" not in log, "no password and no URL in the log")
        print(part)
    finally:
        if service.poll() is None:
            service.kill()
            service.wait()
        wine.env_sh('wine_stop "$1"', prefix)
        out.close()
        side.close()
        ftp.stop()
    if failures:
        print(f"{len(failures)} check(s) failed")
    wine.env_sh('wine_run_finish "$1" "$2"', run, str(len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
