"""The mainboard simulator's command line (tools/mainboard-sim), run as a
user runs it: errors are one line and an exit code, --duration is the whole
run, a missing simulated PC is refused, typed lines that name no port are
passed over. The test plays the PC on the simulator's ptys."""

import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import tty
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SIM = os.environ.get("VARNEL_MAINBOARD_SIM",
                     os.path.join(HERE, "..", "..", "tools", "mainboard-sim", "varnel-mainboard-sim"))
HANDSHAKE = b'{"com":"%s","commandItem":"HANDSHAKE","commandType":"PcToAppRequest","dataType":"data"}\n'


def frame(payload):
    return b"MORVA%04X" % len(payload) + payload


def env_without_pc():
    env = dict(os.environ)
    env.pop("VARNEL_PC_ROOT", None)
    env.pop("VARNEL_HID_SIM", None)
    return env


class Sim:
    """The simulator in a process of its own, its output read line by line."""

    def __init__(self, args, cwd=None, stdin=subprocess.DEVNULL):
        self.started = time.monotonic()
        self.p = subprocess.Popen([sys.executable, SIM, *args], cwd=cwd, env=env_without_pc(), stdin=stdin,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out = b""

    def line_starting(self, prefix, timeout=20):
        """The first output line that starts with prefix, waiting for it."""
        deadline = time.monotonic() + timeout
        while True:
            for line in self.out.decode().splitlines(keepends=True):
                if line.startswith(prefix) and line.endswith("\n"):
                    return line.rstrip("\n")
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.p.stdout], [], [], left)[0]:
                raise AssertionError(f"no line {prefix!r} in {self.out!r}")
            chunk = os.read(self.p.stdout.fileno(), 4096)
            if not chunk:
                raise AssertionError(f"the simulator ended without a line {prefix!r}: {self.out!r}")
            self.out += chunk

    def finish(self, timeout=30):
        """(exit code, output, errors) once it has ended by itself."""
        try:
            rest, errors = self.p.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.communicate()
            raise
        self.out += rest
        return self.p.returncode, self.out.decode(), errors.decode()


class PcPort:
    """The PC's side of a simulated COM port: the pty's device side, raw."""

    def __init__(self, path):
        self.path = path
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        self.got = b""

    def write(self, data):
        os.write(self.fd, data)

    def read_until(self, wanted, timeout=10):
        deadline = time.monotonic() + timeout
        while wanted not in self.got:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                break
            self.got += os.read(self.fd, 4096)
        return wanted in self.got

    def close(self):
        os.close(self.fd)


class SimulatorCliTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="varnel-sim-cli-")
        self.pc = os.path.join(self.dir, "pc")
        os.mkdir(self.pc)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def assertOneLineError(self, errors, *words):
        self.assertNotIn("Traceback", errors)
        lines = [line for line in errors.splitlines() if line.strip()]
        self.assertEqual(len(lines), 1, errors)
        for word in words:
            self.assertIn(word, lines[0])

    def test_a_wrong_command_line_is_one_line_and_exit_code_2(self):
        missing = os.path.join(self.dir, "missing")
        a_file = os.path.join(self.dir, "notes.txt")
        with open(a_file, "w") as f:
            f.write("keep me")
        cases = [
            (["serial", "serve", "--pc-root", self.pc, "--answer", "x"], "--answer"),
            (["serial", "serve", "--pc-root", self.pc, "--ports", "2", "--answer", "2"], "--answer"),
            (["serial", "serve", "--pc-root", self.pc, "--send", "3", "DISABLE_WIFI"], "--send"),
            (["serial", "serve", "--pc-root", self.pc, "--send", "x", "DISABLE_WIFI"], "--send"),
            (["serial", "serve", "--pc-root", self.pc, "--ports", "0"], "--ports"),
            (["serial", "serve", "--pc-root", self.pc, "--duration", "soon"], "--duration"),
            (["serial", "serve", "--pc-root", missing], missing),
            (["hid", "decode", "tv", "zz"], "zz"),
            (["hid", "decode", "tv", "F0", "1ff"], "1ff"),
            (["hid", "decode", "tv", "00" * 65], "65 bytes"),
            (["hid", "serve", "--socket", os.path.join(missing, "hid.sock")], missing),
            (["hid", "serve", "--socket", os.path.join(self.dir, "hid.sock"), "--script", a_file + ".none"],
             "--script"),
            (["hid", "serve", "--socket", os.path.join(self.dir, "hid.sock"), "--pc-root", missing], missing),
            (["hid", "serve", "--vendor", "zz"], "--vendor"),
            (["hid", "serve", "--screen", "big"], "--screen"),
            (["bogus"], "bogus"),
            ([], "GROUP"),
        ]
        for args, word in cases:
            with self.subTest(args=args):
                code, _, errors = Sim(args, cwd=self.dir).finish()
                self.assertEqual(code, 2, errors)
                self.assertOneLineError(errors, word)
        self.assertFalse(os.path.exists(missing), "a missing folder is not made")

    def test_a_failure_while_running_is_one_line_and_exit_code_1(self):
        a_file = os.path.join(self.dir, "notes.txt")
        with open(a_file, "w") as f:
            f.write("keep me")
        code, _, errors = Sim(["hid", "serve", "--socket", a_file, "--exit"]).finish()
        self.assertEqual(code, 1, errors)
        self.assertOneLineError(errors, a_file)
        with open(a_file) as f:
            self.assertEqual(f.read(), "keep me", "a file in the socket's place is left alone")

    def test_without_a_folder_it_names_the_one_it_uses(self):
        default = os.path.join(self.dir, "varnel-pc")
        code, out, errors = Sim(["serial", "serve", "--duration", "0.1"], cwd=self.dir).finish()
        self.assertEqual(code, 2)
        self.assertIn(default, out)
        self.assertOneLineError(errors, "varnel-pc", "does not exist")
        self.assertFalse(os.path.exists(default))

        os.mkdir(default)
        code, out, errors = Sim(["serial", "serve", "--duration", "0.1"], cwd=self.dir).finish()
        self.assertEqual(code, 0, errors)
        self.assertIn(default, out.splitlines()[0])
        self.assertTrue(os.path.isfile(os.path.join(default, "registry", "HKLM.reg")))

    def test_typed_lines_that_name_no_port_are_passed_over(self):
        sim = Sim(["serial", "serve", "--pc-root", self.pc, "--ports", "2", "--answer", "none"],
                  stdin=subprocess.PIPE)
        port1 = PcPort(sim.line_starting("port 1: ").split(": ", 1)[1])
        try:
            sim.p.stdin.write(b"2 DISABLE_WIFI\nx ENABLE_WIFI\n1 CLEAR_SYSTEM_FILE\n")
            sim.p.stdin.flush()
            self.assertTrue(port1.read_until(b'"commandItem":"CLEAR_SYSTEM_FILE"'), port1.got)
            code, out, errors = sim.finish()
        finally:
            port1.close()
        self.assertEqual(code, 1, "a line was not sent")
        self.assertNotIn("Traceback", errors)
        self.assertEqual(len(errors.splitlines()), 2, errors)
        self.assertIn("'2'", errors.splitlines()[0])
        self.assertIn("'x'", errors.splitlines()[1])
        self.assertIn("PC <- [port 1]", out)

    def test_duration_is_the_whole_run_the_wait_for_a_handshake_included(self):
        # Nobody asks for a handshake: the messages are not sent and the
        # run ends on time, saying so.
        sim = Sim(["serial", "serve", "--pc-root", self.pc, "--send", "0", "DISABLE_WIFI", "--duration", "2"])
        code, _, errors = sim.finish(timeout=60)
        elapsed = time.monotonic() - sim.started
        self.assertEqual(code, 1)
        self.assertOneLineError(errors, "not sent")
        self.assertLess(elapsed, 30)

        # The PC asks 2 s into a run of 4 s: the message goes out, and the run
        # still ends 4 s after it began, not 4 s after the message.
        sim = Sim(["serial", "serve", "--pc-root", self.pc, "--send", "0", "DISABLE_WIFI", "--duration", "4"])
        port = PcPort(sim.line_starting("port 0: ").split(": ", 1)[1])
        began = time.monotonic()
        try:
            time.sleep(2)
            port.write(frame(HANDSHAKE % port.path.encode()))
            self.assertTrue(port.read_until(b'"commandItem":"DISABLE_WIFI"'), port.got)
            self.assertIn(b'"commandType":"AppReply"', port.got)
            code, out, errors = sim.finish()
            ran = time.monotonic() - began
        finally:
            port.close()
        self.assertEqual(code, 0, errors)
        self.assertIn("PC <- [port 0]", out)
        self.assertGreaterEqual(ran, 3.5)
        self.assertLess(ran, 5.5, "the run goes on --duration after the message, not in all")


if __name__ == "__main__":
    unittest.main()
