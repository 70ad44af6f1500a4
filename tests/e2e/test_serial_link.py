"""The native service against the mainboard simulator's serial side over
ptys: the handshake on every listed port, confirmation on the port that
answers, the others closed, commands dispatched on the confirmed port, and
bad input survived."""

import os
import stat
import time
import unittest

from simpc import SimulatedPc, assert_no_sanitizer_report, stop_service, wait_until
from sim_serial import SerialSide, encode_frame  # found through simpc


def handshake_frame(name):
    """The PC's handshake request for port `name`, as a whole frame."""
    return encode_frame(('{"com":"%s","commandItem":"HANDSHAKE","commandType":"PcToAppRequest",'
                         '"dataType":"data"}\n' % name).encode())


class SerialLinkTest(unittest.TestCase):
    def setUp(self):
        self.pc = SimulatedPc()
        self.side = None
        self.service = None

    def tearDown(self):
        try:
            errors = stop_service(self.service) if self.service is not None else ""
        finally:
            if self.side is not None:
                self.side.close()
            self.pc.cleanup()
        assert_no_sanitizer_report(self, errors)

    def start(self, count, answer):
        self.side = SerialSide(self.pc.root, count=count, answer=answer)
        self.side.register()
        self.side.start()
        self.service = self.pc.start_service()

    def wait_log(self, message, timeout=10.0):
        messages = self.pc.wait_for_log(lambda m: message in m, timeout)
        self.assertIn(message, messages)
        return messages

    def test_confirmation_on_the_second_of_three_ports(self):
        # The answer waits until every port has its request: an answer that
        # comes while later ports are still being opened closes those (and on
        # a slow machine it would come that early).
        self.start(count=3, answer=None)
        paths = [p.path for p in self.side.ports]

        # Every port gets its own request, byte for byte.
        for i, path in enumerate(paths):
            first = self.side.wait_for(lambda r, i=i: r.port == i, timeout=10)
            self.assertIsNotNone(first, f"no handshake on port {i}")
            self.assertEqual(first.frame, handshake_frame(path))
            self.assertEqual(self.side.ports[i].raw[:len(first.frame)], handshake_frame(path))
        self.side.send(1, {"commandType": "AppReply", "commandItem": "HANDSHAKE", "commandText": paths[1]})

        messages = self.wait_log(f"有效串口为 {paths[1]}")
        self.assertIn("HandShakeSuccess 握手成功！", messages)
        for i in (0, 2):
            self.wait_log(f"关闭无效串口 {paths[i]}")
            self.assertTrue(self.side.hung_up(i, timeout=5), f"port {i} still held open")
        self.assertFalse(self.side.hung_up(1))
        for path in paths:
            self.assertIn(f"Try Open {path}", messages)
            self.assertIn(f"串口 {path} 打开成功", messages)

        # The handshake thread sees the answer after its first round.
        self.wait_log("CheckUartHandShake, count:99", timeout=10)
        self.wait_log(f"CheckUartHandShake, success find the right com port : {paths[1]}")
        closed_counts = {i: len(self.side.frames(i)) for i in (0, 2)}

        # A command on the confirmed port is carried out; a request is answered there.
        self.side.send(1, {"commandType": "pcControl", "commandItem": "UPDATE_MONITOR_INTERVAL",
                           "commandText": "4"})
        self.wait_log("Execute  UpdateMonitorIntervalCommand start , 4")
        self.wait_log("Execute  UpdateMonitorIntervalCommand end")
        self.side.send(1, {"commandType": "AndroidCMD", "commandItem": "START_MEETING_APP",
                           "commandText": "FEISHU"})
        reply = self.side.wait_for(lambda r: r.port == 1 and r.item == "START_MEETING_APP")
        self.assertIsNotNone(reply)
        self.assertEqual(reply.payload, b'{"commandItem":"START_MEETING_APP","commandResult":"failed",'
                                        b'"commandText":"FEISHU","commandType":"AndroidCMD"}\n')
        time.sleep(0.3)
        for i in (0, 2):
            self.assertEqual(len(self.side.frames(i)), closed_counts[i], f"port {i} got frames after its close")
        self.assertIsNone(self.service.poll())

    def test_bad_input_is_survived(self):
        self.start(count=1, answer=0)
        path = self.side.ports[0].path
        self.wait_log(f"有效串口为 {path}")

        noise = bytes((i * 37 + 11) % 256 for i in range(65536)).replace(b"M", b"m")
        self.side.send_raw(0, noise)
        for bad in ('{"commandType":"pcControl", oops', "[1,2,3]", '"AppReply"', "12345",
                    '{"commandType":7,"commandItem":"UPDATE_MONITOR_INTERVAL"}',
                    '{"commandType":"pcControl","commandItem":["UPDATE_MONITOR_INTERVAL"]}',
                    '{"commandType":"pcControl","commandItem":"UPDATE_MONITOR_INTERVAL","commandText":5}',
                    "[" * 5000):
            self.side.send(0, bad)
        self.side.send_raw(0, b"MORVA0000")
        # A length with blanks reads as its digits: 0x001A, the 26 bytes behind it.
        self.side.send_raw(0, b"MORVA0 1A" + b'{"commandType":"AppReply"}')
        self.side.send_raw(0, b"MORVAFFF8" + b"x" * 30)
        # A valid command split into one-byte writes, then noise, then another.
        frame = encode_frame(b'{"commandType":"pcControl","commandItem":"UPDATE_HARDWARE_INTERVAL",'
                             b'"commandText":"6"}')
        for b in frame:
            self.side.send_raw(0, bytes([b]))
            time.sleep(0.002)
        self.wait_log("Execute  UpdateHardwareIntervalCommand end")
        self.side.send_raw(0, b"garbage\x00\x00" + encode_frame(
            b'{"commandType":"pcControl","commandItem":"UPDATE_MONITOR_INTERVAL","commandText":"9"}')
            + encode_frame(b'{"commandType":"pcControl","commandItem":"UPDATE_MONITOR_INTERVAL",'
                           b'"commandText":"12"}'))
        self.wait_log("Execute  UpdateMonitorIntervalCommand start , 9")
        messages = self.wait_log("Execute  UpdateMonitorIntervalCommand start , 12")
        # The number text reached the command as empty, and was refused.
        self.assertIn("Execute  UpdateMonitorIntervalCommand start , ", messages)
        self.assertIn("MonitorInterval to small , 0", messages)
        self.assertIn("CalculateLength return datalen:0", messages)
        self.assertIn('ParseCommData start : 26, {"commandType":"AppReply"}', messages)
        self.assertIsNone(self.service.poll(), "the service ended")

    def test_clean_up_batch_file_runs_in_the_current_directory(self):
        marker = os.path.join(self.pc.root, "cleaned")
        batch = os.path.join(self.pc.root, "cleanGarbage.bat")
        with open(batch, "w") as f:
            f.write(f"#!/bin/sh\necho ok > '{marker}'\n")
        os.chmod(batch, os.stat(batch).st_mode | stat.S_IXUSR)
        self.start(count=1, answer=0)
        self.wait_log(f"有效串口为 {self.side.ports[0].path}")
        self.side.send(0, {"commandType": "pcControl", "commandItem": "CLEAR_SYSTEM_FILE"})
        self.wait_log("Execute  ClearSystemFileCommand end")
        # The batch file runs on its own after the command has started it.
        self.assertTrue(wait_until(lambda: os.path.exists(marker), 10), "the batch file ran")
        self.assertIn(["", "cleanGarbage.bat", "", "", "hidden"], self.pc.shell_log())

    def test_no_answer_keeps_sending_the_handshake(self):
        self.start(count=2, answer=None)
        paths = [p.path for p in self.side.ports]
        for i, path in enumerate(paths):
            # While no port is confirmed the reports go to every port too.
            frames = self.side.wait_count(lambda r, i=i: r.port == i and b"HANDSHAKE" in r.frame, 2, timeout=10)
            self.assertEqual([f.frame for f in frames[:2]], [handshake_frame(path)] * 2)
            self.assertGreaterEqual(frames[1].at - frames[0].at, 2.5)
        self.assertFalse(self.side.hung_up(0))
        self.assertFalse(self.side.hung_up(1))
        self.assertNotIn("有效串口为", " ".join(self.pc.log_messages()))

    def test_hardware_report_follows_confirmation_and_the_interval_command(self):
        self.start(count=1, answer=0)
        first = self.side.wait_for(lambda r: b"COLLECT_HARDWARE_INFO" in r.frame, timeout=15)
        self.assertIsNotNone(first, "no hardware report after the start")
        message = first.message
        self.assertEqual(message["commandType"], "TvToAppResult")
        self.assertEqual(message["dataType"], "data")
        for key in ("pcCpu", "pcDisk", "pcRam"):
            self.assertIsInstance(message[key], int)
        self.assertTrue(first.payload.endswith(b"}\n"))

        # A new period: one report at once, then one per period.
        count = len([r for r in self.side.frames(0) if b"COLLECT_HARDWARE_INFO" in r.frame])
        self.side.send(0, {"commandType": "pcControl", "commandItem": "UPDATE_HARDWARE_INTERVAL", "commandText": "6"})
        reports = self.side.wait_count(lambda r: b"COLLECT_HARDWARE_INFO" in r.frame, count + 2, timeout=20)
        self.assertGreaterEqual(len(reports), count + 2)
        gap = reports[count + 1].at - reports[count].at
        self.assertGreater(gap, 5.0)
        self.assertLess(gap, 9.0)
        self.wait_log("Update software report interval : 6")


if __name__ == "__main__":
    unittest.main()
