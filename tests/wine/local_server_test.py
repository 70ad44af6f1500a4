#!/usr/bin/env python3
"""VarnelService.exe under Wine with no HID device and no COM port: its local
client server listens on 127.0.0.1:9090 and nowhere else, acknowledges a
client's data packets (accepted, or rejected for a wrong checksum) although
the data cannot reach a mainboard, and logs its lines in code page 936. The
client is tools/varnel-client; the prefix helpers are serial_link_test's.

Usage: local_server_test.py WINDOWS_BUILD_DIR WINE_CACHE"""

import glob
import os
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "varnel-client"))
from serial_link_test import WINE, check, env_sh, failures, wine_env  # noqa: E402
import varnel_client as vc  # noqa: E402

PORT_HEX = "%04X" % vc.PORT


def listeners():
    """Local addresses (hex, as /proc/net/tcp shows them) of sockets listening on the port."""
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    address, port = fields[1].split(":")
                    if port == PORT_HEX and fields[3] == "0A":  # TCP_LISTEN
                        found.append(address)
        except FileNotFoundError:
            pass
    return found


def connect(timeout):
    deadline = time.monotonic() + timeout
    while True:
        try:
            return vc.Client(timeout=10)
        except OSError:
            if time.monotonic() > deadline:
                return None
            time.sleep(0.2)


def own_address():
    """An address of this machine other than loopback, or None."""
    try:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.connect(("192.0.2.1", 9))  # no packet is sent for a UDP connect
        address = s.getsockname()[0]
        s.close()
        return None if address.startswith("127.") else address
    except OSError:
        return None


def log_bytes(prefix):
    data = b""
    for path in glob.glob(os.path.join(prefix, "drive_c", "users", "*", "AppData", "Roaming", "Morva",
                                       "VarnelService", "Log", "*.txt")):
        with open(path, "rb") as f:
            data += f.read()
    return data


def main():
    build, cache = sys.argv[1], sys.argv[2]
    exe = os.path.join(build, "src", "VarnelService.exe")
    run = tempfile.mkdtemp(prefix="wine-server-", dir=cache)
    env_sh('wine_prefix_fresh "$1" "$2"', cache, run)
    prefix, scratch = os.path.join(run, "prefix"), os.path.join(run, "scratch")
    env = wine_env(prefix, scratch)
    check(listeners() == [], f"nothing listens on port {vc.PORT} before the service starts")
    out = open(os.path.join(run, "service.out"), "w")
    service = subprocess.Popen([WINE, exe], env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    try:
        client = connect(90)
        check(client is not None, f"a client connects to 127.0.0.1:{vc.PORT}")
        if client is None:
            return 1
        check(listeners() == ["0100007F"], f"the only listener is 127.0.0.1 (got {listeners()})")
        other = own_address()
        if other:
            try:
                socket.create_connection((other, vc.PORT), timeout=3).close()
                reached = True
            except OSError:
                reached = False
            check(not reached, f"{other}:{vc.PORT} is not served")
        client.send_data([(960, 540, 1919, 1079)])
        answer = client.read_packet(10)
        check(answer.raw == bytes([0xA5, 0xA5, 0xFF, 0x02, 0x00, 0x01, 0x02]),
              f"a data packet is accepted without a HID device (got {answer.raw.hex(' ')})")
        bad = bytearray(vc.data_packet([(1, 2, 3, 4)]))
        bad[-1] ^= 0xFF
        client.send(bytes(bad))
        answer = client.read_packet(10)
        check(answer.raw == bytes([0xA5, 0xA5, 0xFF, 0x02, 0x00, 0x00, 0x01]),
              f"a wrong checksum is rejected (got {answer.raw.hex(' ')})")
        client.send(bytes([0x13, 0x37]) + vc.data_packet([(5, 5, 5, 5)]))
        answer = client.read_packet(10)
        check(answer.payload == b"\x00\x01", "after junk bytes the next packet is found and accepted")
        client.close()

        wanted = ["[varnelServer_SocketStart]: 有新的客户端连接服务器!",
                  "[varnelServer_SocketStart]: 客户端IP: 127.0.0.1，端口：",
                  "[VarnelServer]: 进入服务器socket消息处理中心！",
                  "[VarnelServer]: 获取客户端的正常处理数据!",
                  "[VarnelServer_WriteMorvaData]: 触摸设备打开错误，请检查设备连接！",
                  "[VarnelServer]: 客户端在传输数据是丢失，请重新发送数据!",
                  "[VarnelServer]: 接收客户端数据段错误，关闭socket！"]
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not all(w.encode("gbk") in log_bytes(prefix) for w in wanted):
            time.sleep(0.2)
        text = log_bytes(prefix)
        for w in wanted:
            check(w.encode("gbk") in text, f"the log has {w!r} in code page 936")
        check(service.poll() is None, "the service keeps running")
    finally:
        service.kill()
        service.wait()
        env_sh('wine_stop "$1"', prefix)
        out.close()
    if failures:
        print(f"{len(failures)} check(s) failed")
    env_sh('wine_run_finish "$1" "$2"', run, str(len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
