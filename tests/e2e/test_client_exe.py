"""varnel-client, the C++ client the installer ships, against the native
service with the mainboard simulator's HID side: its data reaches the TV
command channel scaled, it answers relays as told, it shows what comes back
as the Python tool does, and its exit codes say what happened."""

import os
import re
import subprocess
import sys
import time
import unittest

from test_local_server import LocalServerTest
import sim_hid  # noqa: E402  found through simpc, which test_local_server imports

HERE = os.path.dirname(os.path.abspath(__file__))
CLIENT = os.environ.get("VARNEL_CLIENT_BIN", os.path.join(HERE, "..", "..", "build", "native", "src", "varnel-client"))
PY_CLIENT = os.path.join(HERE, "..", "..", "tools", "varnel-client", "varnel-client")
STAMP = re.compile(r"^\[\d\d:\d\d:\d\d\] ", re.M)


def run(args, tool=CLIENT, timeout=30):
    cmd = [sys.executable, tool] if tool == PY_CLIENT else [tool]
    return subprocess.run(cmd + list(args), capture_output=True, text=True, timeout=timeout, stdin=subprocess.DEVNULL)


def shown(result):
    """The lines printed, without their time stamps."""
    return STAMP.sub("", result.stdout).splitlines()


class ClientExeTest(unittest.TestCase):
    # The local server's fixture: a simulated PC, the HID simulator with one
    # mainboard, the service started on demand.
    setUp = LocalServerTest.setUp
    tearDown = LocalServerTest.tearDown
    client_reports = LocalServerTest.client_reports

    def start(self):
        LocalServerTest.start(self)
        # The server listens once a connection goes through (raw exits 0 then).
        deadline = time.monotonic() + 10
        while run(["--timeout", "0.2", "raw", "a5a5ff02000102"]).returncode != 0:
            self.assertLess(time.monotonic(), deadline, "the service's local server does not listen")
            time.sleep(0.1)

    def test_sent_data_reaches_the_mainboard_and_is_shown_as_the_python_tool_shows_it(self):
        self.start()
        mark = len(self.sim.writes)
        result = run(["send", "960,540,1919,1079"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(shown(result), ["sent a5 a5 00 09 00 c0 03 1c 02 7f 07 37 04 ab",
                                         "acknowledgement of type 00: accepted"])
        self.assertTrue(self.sim.wait_until(lambda: self.client_reports(mark), 5))
        report = self.client_reports(mark)[0]
        self.assertEqual(report[:7], bytes([0xF1, 0x55, 0x00, 11, 0xC5, 1, 0]))
        self.assertEqual(sim_hid.client_groups(report), [(16384, 16384, 32750, 32737)])

        mark = len(self.sim.writes)
        groups = [f"{i},{i},{i},{i}" for i in range(14)]
        result = run(["send", "--special"] + groups)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(self.sim.wait_until(lambda: len(self.client_reports(mark)) == 2, 5))
        self.assertEqual([(r[3], r[4], r[5], r[6]) for r in self.client_reports(mark)],
                         [(56, 0xC4, 2, 0), (59, 0xC4, 2, 1)])

        # Both tools, the same lines.
        for args in (["send", "--special", "1,2,3,4", "5,6,7,8"],
                     ["--timeout", "1", "raw", "a5a5 0009 000a0014001e002800 00"]):
            with self.subTest(args=args):
                ours, theirs = run(args), run(args, tool=PY_CLIENT)
                self.assertEqual((ours.returncode, shown(ours)), (theirs.returncode, shown(theirs)))
        self.assertIn("acknowledgement of type 00: rejected",
                      shown(run(["--timeout", "1", "raw", "a5a5 0009 000a0014001e002800 00"])))

    def test_relays_are_rejected_as_told_then_accepted(self):
        self.start()
        accepted = "[varnelServer_SocketStart]: 有新的客户端连接服务器!"
        before = self.pc.log_messages().count(accepted)
        listener = subprocess.Popen([CLIENT, "listen", "--reject", "1", "--count", "2", "--duration", "20"],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                    stdin=subprocess.DEVNULL)
        try:
            self.pc.wait_for_log(lambda m: m.count(accepted) > before)
            time.sleep(0.2)
            self.sim.send(self.board, "tv", [0xF0, 0x55, 0x00, 0x03, 0x70, 0x11, 0x22, 0x33])
            out, err = listener.communicate(timeout=25)
        finally:
            if listener.poll() is None:
                listener.kill()
        self.assertEqual(listener.returncode, 0, err)
        lines = STAMP.sub("", out).splitlines()
        self.assertEqual(lines, ["connected to 127.0.0.1:9090",
                                 "relay data, 3 bytes: 11 22 33", "  rejected (1 of 1)",
                                 "relay data, 3 bytes: 11 22 33", "  accepted"])
        self.assertIn("[VarnelServer]: varnel向客户端发送请求成功!",
                      self.pc.wait_for_log(lambda m: "[VarnelServer]: varnel向客户端发送请求成功!" in m))

    def test_exit_codes(self):
        # Nothing listens yet: the connection fails.
        refused = run(["--port", "9", "send", "1,2,3,4"])
        self.assertEqual(refused.returncode, 1)
        self.assertIn("varnel-client: connecting to 127.0.0.1:9: ", refused.stderr)
        for args in (["send", "1,2,3"], ["listen", "now"], ["raw", "a5a"], []):
            with self.subTest(args=args):
                wrong = run(args)
                self.assertEqual(wrong.returncode, 2)
                self.assertIn("usage: varnel-client", wrong.stderr)


if __name__ == "__main__":
    unittest.main()
