"""The native service's display: the desktop size and Windows version logged
at start, and the resolution request over the touch-frame channel, in both
forms, stepping the simulated display, refused modes and all."""

import os
import tempfile
import unittest

from simpc import ServiceTestCase
import sim_hid  # found through simpc

SWITCH_START = "[收到切换分辨率指令]: 3000"


def switch_lines(messages, start):
    """The lines of the resolution switch whose request line is at or after
    index start: up to and including the outcome text."""
    begin = messages.index(SWITCH_START, start)
    for end in range(begin, len(messages)):
        if "尝试切换到" in messages[end]:
            return messages[begin:end + 1], end + 1
    return messages[begin:], len(messages)


def accepted(width, height):
    return [f"try ChangeDisplaySettings({width}:{height}) Result = 0",
            "ChangeDisplaySettings success , start make change global valid ...",
            f"now, the system resolution is {width}:{height}"]


def refused(width, height):
    return [f"try ChangeDisplaySettings({width}:{height}) Result = -2",
            "ChangeDisplaySettings FAILED !!! , reset resolution !"]


def opening(width, height):
    return [SWITCH_START, "开始切换分辨率...  ", f"当前分辨率 = w:{width},h:{height}", "当前DPI = 100"]


class DisplaySwitchTest(ServiceTestCase):
    def setUp(self):
        super().setUp()
        self.dir = tempfile.mkdtemp(prefix="varnel-display-")
        self.sim = sim_hid.HidSimulator(os.path.join(self.dir, "hid.sock"))

    def release(self):
        self.sim.stop()
        os.rmdir(self.dir)
        os.environ.pop("VARNEL_HID_SIM", None)

    def start_with_board(self):
        self.board = self.sim.add_device(sim_hid.mainboard(0x28E1, 0xB010))
        self.sim.start()
        os.environ["VARNEL_HID_SIM"] = self.sim.socket_path
        self.service = self.pc.start_service()
        self.assertTrue(self.sim.wait_until(lambda: self.sim.open_count(self.board, "touch") == 1, 10),
                        "the service opens the touch-frame channel")

    def request(self, form, count):
        """Sends the resolution request and waits until count switches are logged."""
        channel, report = sim_hid.resolution_request(form)
        self.assertEqual(self.sim.send(self.board, channel, report), 1)
        return self.pc.wait_for_log(lambda m: sum("尝试切换到" in x for x in m) >= count)

    def test_the_touch_frame_requests_step_the_display(self):
        # A display without 4K: from 1080P the switch falls back to 720P.
        self.pc.set_setting("display.modes", "1920x1080@60 1280x720@60")
        self.start_with_board()

        messages = self.request("touch", 1)
        lines, at = switch_lines(messages, 0)
        self.assertEqual(lines, opening(1920, 1080) + refused(3840, 2160) + accepted(1280, 720)
                         + ["1080P尝试切换到720P[次优先]，成功"])
        self.assertEqual((self.pc.setting("display.width"), self.pc.setting("display.height")), ("1280", "720"))

        messages = self.request("touch-extended", 2)
        lines, at = switch_lines(messages, at)
        self.assertEqual(lines, opening(1280, 720) + accepted(1920, 1080) + ["720P尝试切换到1080P[优先]，成功"])
        self.assertEqual((self.pc.setting("display.width"), self.pc.setting("display.height")), ("1920", "1080"))
        self.assertEqual(self.pc.setting("display.refresh"), "60")

        # The display now refuses every mode: logged, and the loop goes on.
        self.pc.set_setting("display.modes", "none")
        messages = self.request("touch", 3)
        lines, at = switch_lines(messages, at)
        self.assertEqual(lines, opening(1920, 1080) + refused(3840, 2160) + refused(1280, 720)
                         + ["1080P尝试切换到720P或4K都【失败】"])
        self.assertEqual((self.pc.setting("display.width"), self.pc.setting("display.height")), ("1920", "1080"))

        mark = len(self.sim.writes)
        self.sim.send(self.board, "touch", [0xA1, 0xAA, 0x30, 0x02, 0x01])
        reply = self.sim.wait_for(lambda w: w.channel == "touch" and w.data[:5] == b"\xA1\xAA\x30\x02\x01", 5,
                                  start=mark)
        self.assertIsNotNone(reply, "the touch-frame channel is still answered")
        self.assertEqual([w for w in self.sim.writes if w.channel == "touch" and w.data[:5] == b"\xA1\xAA\x30\x02\x03"],
                         [], "a resolution request is not answered")

    def test_4k_is_asked_for_at_30_hz(self):
        self.pc.set_setting("display.modes", "3840x2160@30")
        self.start_with_board()
        lines, _ = switch_lines(self.request("touch", 1), 0)
        self.assertEqual(lines[-1], "1080P尝试切换到4K[优先]，成功")
        self.assertEqual((self.pc.setting("display.width"), self.pc.setting("display.refresh")), ("3840", "30"))


class SystemInfoAtStartTest(ServiceTestCase):
    def start_and_wait(self, text):
        self.service = self.pc.start_service()
        messages = self.pc.wait_for_log(lambda m: text in m)
        self.assertIn(text, messages)
        return messages

    def test_windows_10_after_the_whiteboard_paths(self):
        messages = self.start_and_wait("此电脑的系统版本为: Microsoft Windows 10")
        at = messages.index("system screen width:1920 height:1080")
        self.assertEqual(messages[at:at + 4], ["system screen width:1920 height:1080",
                                               "[此电脑的系统版本为:]: Microsoft Windows 10",
                                               "此电脑的系统版本为: Microsoft Windows 10", ""])
        self.assertLess(messages.index("[Is64BitOS]: OPS系统为64位！"), at, "after the whiteboard suite's path")

    def test_windows_7_on_a_720p_desktop(self):
        self.pc.set_setting("windows.version", "6.1.7601")
        self.pc.set_setting("display.width", "1280")
        self.pc.set_setting("display.height", "720")
        messages = self.start_and_wait("此电脑的系统版本为: Microsoft Windows 7")
        at = messages.index("system screen width:1280 height:720")
        self.assertEqual(messages[at + 1], "此电脑的系统版本为: Microsoft Windows 7")
        self.assertFalse([m for m in messages if m.startswith("[此电脑的系统版本为:]")], "no tagged line")


if __name__ == "__main__":
    unittest.main()
