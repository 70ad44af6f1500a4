"""The native service carries out the touch frame's PC actions, ordered
through the mainboard simulator: a screenshot of the screen (a real X11
screen under Xvfb, or the simulated one) lands on the simulated USB stick and
is answered in the request's form; the volume is only ever raised; the
on-screen keyboard is started; and faults are logged while the loop goes on.
A message that ends in a line feed reads in the log file as its text and an
empty line, so the texts here are compared without it."""

import glob
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from simpc import SimulatedPc, assert_no_sanitizer_report, stop_service
import sim_hid  # found through simpc


def jpeg_size(path):
    """(width, height) from a JPEG file's start-of-frame header, or None."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"\xFF\xD8":
        return None
    i = 2
    while i + 4 <= len(data) and data[i] == 0xFF:
        marker = data[i + 1]
        length = int.from_bytes(data[i + 2:i + 4], "big")
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            height = int.from_bytes(data[i + 5:i + 7], "big")
            width = int.from_bytes(data[i + 7:i + 9], "big")
            return width, height
        i += 2 + length
    return None


class Xvfb:
    """An X server of a given size on a display number it picks itself."""

    def __init__(self, width, height):
        read, write = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            self.proc.kill()
            self.proc.wait()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


@unittest.skipUnless(shutil.which("Xvfb"), "needs Xvfb (scripts/bootstrap installs it)")
class PcActionsTest(unittest.TestCase):
    def setUp(self):
        self.pc = SimulatedPc()
        self.pc.set_setting("drive.E", "removable 8000000000 7999000000")
        self.pc.set_setting("audio.volume", "0.5")
        self.dir = tempfile.mkdtemp(prefix="varnel-actions-")
        self.sim = sim_hid.HidSimulator(os.path.join(self.dir, "hid.sock"))
        self.board = self.sim.add_device(sim_hid.mainboard(0x28E1, 0xB010))
        self.sim.start()
        self.service = None
        self.xvfb = None
        self.saved_display = os.environ.pop("DISPLAY", None)

    def tearDown(self):
        try:
            errors = stop_service(self.service) if self.service else ""
        finally:
            self.sim.stop()
            if self.xvfb:
                self.xvfb.stop()
            if self.saved_display is not None:
                os.environ["DISPLAY"] = self.saved_display
            os.environ.pop("VARNEL_HID_SIM", None)
            shutil.rmtree(self.dir, ignore_errors=True)
            self.pc.cleanup()
        assert_no_sanitizer_report(self, errors)

    def start(self, display=None):
        os.environ["VARNEL_HID_SIM"] = self.sim.socket_path
        if display:
            os.environ["DISPLAY"] = display
        self.service = self.pc.start_service()
        os.environ.pop("DISPLAY", None)
        self.assertTrue(self.sim.wait_until(lambda: self.sim.open_count(self.board, "touch") == 1, 15),
                        "the service opens the touch-frame channel")

    def ask(self, request, reply_head, timeout=10):
        """Sends a request on the touch-frame channel and returns the service's
        reply that begins with reply_head."""
        mark = len(self.sim.writes)
        self.sim.send(self.board, "touch", request)
        found = self.sim.wait_for(lambda w: w.channel == "touch" and w.data.startswith(bytes(reply_head)),
                                  timeout, start=mark)
        self.assertIsNotNone(found, f"a reply beginning {bytes(reply_head).hex()}")
        return found.data

    def pictures(self):
        return sorted(glob.glob(os.path.join(self.pc.root, "drives", "E", "ScreenShots", "*.jpg")))

    def loop_goes_on(self):
        reply = self.ask([0xA1, 0xAA, 0x30, 0x02, 0x01], [0xA1, 0xAA, 0x30, 0x02, 0x01])
        self.assertEqual(sim_hid.pad([0xA1, 0xAA, 0x30, 0x02, 0x01, 0x00]), reply, "the main loop still answers")

    def volume(self):
        settings = {}
        with open(os.path.join(self.pc.root, "pc.conf"), encoding="utf-8") as f:
            for line in f:
                if " = " in line:
                    key, value = line.rstrip("\n").split(" = ", 1)
                    settings[key] = value
        return settings.get("audio.volume")

    def test_a_screenshot_of_the_x11_screen_and_a_volume_that_only_rises(self):
        self.xvfb = Xvfb(1280, 720)
        self.start(self.xvfb.display)

        request = sim_hid.pad(sim_hid.screenshot_request() + [0x00, 0x5A])[:63] + b"\x42"
        reply = self.ask(request, [0xA1, 0xAA, 0x30, 0x02, 0x02])
        self.assertEqual(request[:5] + b"\x01" + request[6:], reply, "saved, the rest as in the request")
        pictures = self.pictures()
        self.assertEqual(1, len(pictures))
        self.assertEqual((1280, 720), jpeg_size(pictures[0]))
        name = os.path.basename(pictures[0])
        messages = self.pc.wait_for_log(lambda m: "[测试hid write ]: 返回：64" in m)
        at = messages.index("[收到截屏指令]: 3000")
        self.assertEqual(["[收到截屏指令]: 3000", f"[截屏保存到：]: E:\\ScreenShots\\{name}",
                          "[发送USB指令]: 3000", "[测试hid write ]: 返回：64"], messages[at:at + 4])

        # The extended form is answered in its own form, without a checksum.
        time.sleep(1.1)  # a new second, a new file name
        reply = self.ask(sim_hid.screenshot_request(extended=True), [0xF1, 0x55, 0xAA, 0xEC, 0x3B, 0x02])
        self.assertEqual(sim_hid.pad([0xF1, 0x55, 0xAA, 0xEC, 0x3B, 0x02, 0x01, 0x01]), reply)
        self.assertEqual(2, len(self.pictures()))

        self.sim.send(self.board, "touch", sim_hid.volume_request(30))
        self.pc.wait_for_log(lambda m: "当前系统音量比设置音量大,不做调整" in m)
        self.assertEqual("0.5", self.volume(), "never lowered")
        self.sim.send(self.board, "touch", sim_hid.volume_request(80))
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and self.volume() != "0.8":
            time.sleep(0.05)
        self.assertEqual("0.8", self.volume(), "raised")
        messages = self.pc.log_messages()
        self.assertIn("收到调整音量命令,当前音量:80", messages)
        self.assertIn("Current volume is: 0.500000", messages)
        self.loop_goes_on()

    def test_faults_are_logged_and_the_loop_goes_on(self):
        self.pc.set_setting("drive.E", "fixed")
        self.pc.set_setting("audio.endpoint", "absent")
        self.pc.set_setting("display.width", "800")
        self.pc.set_setting("display.height", "600")
        self.start()

        reply = self.ask(sim_hid.screenshot_request(), [0xA1, 0xAA, 0x30, 0x02, 0x02])
        self.assertEqual(sim_hid.pad([0xA1, 0xAA, 0x30, 0x02, 0x02, 0x00]), reply, "no removable drive")
        self.assertEqual([], self.pictures())

        for percent in (0, 255):
            self.sim.send(self.board, "touch", sim_hid.volume_request(percent))
        no_endpoint = "GetDefaultAudioEndpoint failed,hr:-2147023728"
        messages = self.pc.wait_for_log(lambda m: m.count(no_endpoint) >= 2)
        self.assertEqual(2, messages.count(no_endpoint), "unmute and read fail; nothing is set")
        self.assertIn("收到调整音量命令,当前音量:0", messages)
        self.assertIn("收到调整音量命令,当前音量:255", messages)

        # The stick goes in, write-protected: the reply says not saved.
        self.pc.set_setting("drive.E", "removable 8000000000 7999000000 read-only")
        reply = self.ask(sim_hid.screenshot_request(), [0xA1, 0xAA, 0x30, 0x02, 0x02])
        self.assertEqual(0, reply[5])
        self.assertTrue([m for m in self.pc.log_messages() if "(19) The media is write protected." in m])

        # A writable one: the simulated screen's size.
        self.pc.set_setting("drive.E", "removable")
        reply = self.ask(sim_hid.screenshot_request(), [0xA1, 0xAA, 0x30, 0x02, 0x02])
        self.assertEqual(1, reply[5])
        self.assertEqual([(800, 600)], [jpeg_size(p) for p in self.pictures()])

        self.sim.send(self.board, "touch", sim_hid.keyboard_request())
        tabtip = ["open", "C:\\Program Files\\Common Files\\microsoft shared\\ink\\TabTip.exe", "", "", "normal"]
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and tabtip not in self.pc.shell_log():
            time.sleep(0.05)
        self.assertIn(tabtip, self.pc.shell_log())
        self.loop_goes_on()

    def test_the_tv_command_channel_carries_out_the_same_actions(self):
        self.pc.set_setting("display.width", "1920")
        self.pc.set_setting("display.height", "1080")
        self.start()

        def on_tv(request, reply_head, timeout=15):
            mark = len(self.sim.writes)
            self.sim.send(self.board, "tv", request)
            found = self.sim.wait_for(lambda w: w.channel == "tv" and w.data.startswith(bytes(reply_head)),
                                      timeout, start=mark)
            self.assertIsNotNone(found, f"a reply beginning {bytes(reply_head).hex()}")
            return found.data

        # The local screenshot: a JPEG of the simulated screen, answered in the
        # request's buffer with its checksum (sum of bytes 0 to 62 modulo 255).
        reply = on_tv([0xF0, 0x55, 0x00, 0x02, 0x30, 0x02], [0xF1, 0x55, 0xAA, 0xEC, 0x3B, 0x02])
        self.assertEqual(sim_hid.pad([0xF1, 0x55, 0xAA, 0xEC, 0x3B, 0x02])[:63] + b"\x1C", reply)
        self.assertEqual([(1920, 1080)], [jpeg_size(p) for p in self.pictures()])

        # The relay family's screenshot, no client having connected: A1 AA 30 02 02 and saved.
        time.sleep(1.1)  # a new second, a new file name
        reply = on_tv([0xF0, 0x55, 0x00, 0x05, 0x70, 0x04], [0xA1, 0xAA, 0x30, 0x02, 0x02])
        self.assertEqual(0x01, reply[5], "saved")
        self.assertEqual(2, len(self.pictures()))

        # The resolution steps the simulated display from 1080P to 4K.
        self.sim.send(self.board, "tv", [0xF0, 0x55, 0x00, 0x02, 0x30, 0x03])
        messages = self.pc.wait_for_log(lambda m: "now, the system resolution is 3840:2160" in m, 15)
        self.assertIn("now, the system resolution is 3840:2160", messages)

        # The volume rises to 80 %; the keyboard is started.
        self.sim.send(self.board, "tv", [0xF0, 0x55, 0x00, 0x02, 0x30, 0x07, 80])
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and self.volume() != "0.8":
            time.sleep(0.05)
        self.assertEqual("0.8", self.volume())
        self.sim.send(self.board, "tv", [0xF0, 0x55, 0x00, 0x02, 0x30, 0x06])
        tabtip = ["open", "C:\\Program Files\\Common Files\\microsoft shared\\ink\\TabTip.exe", "", "", "normal"]
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and tabtip not in self.pc.shell_log():
            time.sleep(0.05)
        self.assertIn(tabtip, self.pc.shell_log())
        self.loop_goes_on()

if __name__ == "__main__":
    unittest.main()
