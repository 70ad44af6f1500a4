#!/usr/bin/env python3
"""The automatic update's download by VarnelService.exe under Wine, through
WinINet from local FTP servers (pyftpdlib): a file listed with a size above
the bound (all 32 bits set, 2^32 plus its real size, 1.5 GiB) is refused
before anything is written, and an InternetConnect failure after a refused
login shows no response of the earlier connection.

Usage: update_download_test.py WINDOWS_BUILD_DIR WINE_CACHE"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import serial_link_test as wine  # noqa: E402  (the prefix and Wine helpers)
from auto_update_test import PROGRAM, read_log, wait_log  # noqa: E402
from sim_serial import SerialSide  # noqa: E402
from update_rig import UPDATE_LINE, FtpServer, b64, free_port, order, update_package  # noqa: E402

check = wine.check
DOWNLOAD = re.compile(r"^ftpDownFileFullName : C:\\(.*)$")
REFUSED = re.compile(r"^FTP Download refused: the file's size (\d+) is above the largest update package \(1073741824\)$")


def run_order(side, prefix, message, name):
    """Sends the order and a marker behind it; returns the update's messages
    (without their time stamps) the log holds from the order on: the
    service's other threads write others in between."""
    before = len(read_log(prefix))
    side.send(0, message)
    side.send(0, {"commandType": "pcControl", "commandItem": "MARKER_" + name})
    check(wait_log(prefix, "MARKER_" + name), f"the {name} order ran to its end")
    return [line[22:] for line in read_log(prefix)[before:].splitlines() if UPDATE_LINE.match(line[22:])]


def main():
    build, cache = sys.argv[1], sys.argv[2]
    run = wine.env_sh('wine_run_folder "$1" "$2"', cache, "update_download").strip()
    wine.env_sh('wine_prefix_fresh "$1" "$2"', cache, run)
    prefix, scratch = os.path.join(run, "prefix"), os.path.join(run, "scratch")
    env = wine.wine_env(prefix, scratch)
    pki = os.path.join(tempfile.gettempdir(), "varnel-update-pki-%d" % os.getuid())
    update_package.make_pki(pki)

    ftp_root = os.path.join(run, "ftp")
    os.makedirs(os.path.join(ftp_root, "updates"))
    package = os.path.join(ftp_root, "updates", "pkg")
    update_package.make_package(package, pki, windows=True)
    size = os.path.getsize(package)

    side = SerialSide(run, count=1, answer=None)
    with open(os.path.join(prefix, "system.reg"), "a", encoding="utf-8") as f:
        f.write('\n[Software\\\\Wine\\\\Ports] 1700000000\n"COM5"="%s"\n' % side.ports[0].path)
    subprocess.run([wine.WINESERVER, "-p"], env=env, check=True)
    program = os.path.join(prefix, PROGRAM)
    os.makedirs(program)
    shutil.copy(os.path.join(build, "src", "VarnelService.exe"), program)

    # Wine's WinINet reads a listed size into 31 bits (a larger one gives
    # 2^31 - 1), and its FtpGetFileSize gives none, so the sizes above 2 GiB
    # reach the service as 2^31 - 1; 1.5 GiB reaches it as it is.
    listed = [(2 ** 32 - 1, 2 ** 31 - 1), (2 ** 32 + size, 2 ** 31 - 1), (3 * 2 ** 29, 3 * 2 ** 29)]
    servers = [FtpServer(ftp_root, "--list-size", str(n)) for n, _ in listed] + [
        FtpServer(ftp_root, "--echo-login")]
    side.start()
    out = open(os.path.join(run, "service.out"), "w")
    service = subprocess.Popen([wine.WINE, os.path.join(program, "VarnelService.exe")], env=env,
                               stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    try:
        side.wait_count(lambda r: r.port == 0, 1, timeout=60)
        side.send(0, '{"commandItem":"HANDSHAKE","commandType":"AppReply","dataType":"data"}\n')

        for server, (listed_size, seen), version in zip(servers, listed, ("1.0.1", "1.0.2", "1.0.5")):
            part = run_order(side, prefix, order(server.port, version, "pkg"), version)
            at = part.index("FTP Downloading ...") if "FTP Downloading ..." in part else 0
            refused = REFUSED.match(part[at + 1]) if at + 1 < len(part) else None
            check(refused is not None and int(refused.group(1)) == seen
                  and part[at + 2:at + 4] == ["FTP Download Error!", "FTP Download OK."],
                  f"a listed size of {listed_size} is refused as {seen} ({part[at:at + 4]})")
            found = next((m for m in map(DOWNLOAD.match, part) if m), None)
            check(found is not None, "the download's path is logged")
            if found:
                path = os.path.join(prefix, "drive_c", *found.group(1).split("\\"))
                check(not os.path.exists(path) and not os.path.exists(os.path.dirname(path)),
                      f"the refused download of the {version} order and its folder are gone")
            check("Start Updater.exe and do update ..." not in part, f"the {version} package is not installed")

        refused = run_order(side, prefix, order(servers[3].port, "1.0.3", "pkg", password=b64("wrong-pw-1")),
                            "refused")
        check("InternetConnect Error[12015] Detail[530 Login refused for ****** with ******]" in refused,
              "a refused login's response, masked")
        down = run_order(side, prefix, order(free_port(), "1.0.4", "pkg"), "down")
        check("InternetConnect Error[12029] Detail[]" in down, "the next order's failure shows no earlier response")
        log = read_log(prefix)
        check("wrong-pw-1" not in log and "s3cr3t-pw" not in log and "ftp://" not in log,
              "no password and no URL in the log")
        print("\n".join(refused + down))
    finally:
        if service.poll() is None:
            service.kill()
            service.wait()
        wine.env_sh('wine_stop "$1"', prefix)
        out.close()
        side.close()
        for s in servers:
            s.stop()
    if wine.failures:
        print(f"{len(wine.failures)} check(s) failed")
    wine.env_sh('wine_run_finish "$1" "$2"', run, str(len(wine.failures)))
    return 1 if wine.failures else 0


if __name__ == "__main__":
    sys.exit(main())
