"""The native service's local client server at its bounds: the number of
clients served at once, a client thread the system cannot start (address
space limited), a client that leaves with packets unhandled and one that
never sends a packet. The address-space limit is set on the running service
with prlimit. (Accepts failing for want of descriptors are tested in
tests/server: in a whole process with no descriptor left the log file cannot
be opened, and the sanitizers' vptr check, which probes memory through a
pipe, reports false faults.)"""

import os
import re
import resource
import time
import unittest

from test_local_server import ServiceWithMainboard, connect, vc

ACCEPTED = bytes([0xA5, 0xA5, 0xFF, 0x02, 0x00, 0x01, 0x02])
MAX_CLIENTS = 32
REFUSED = "[varnelServer_SocketStart]: 客户端数量已达上限，关闭新的连接！客户端IP: 127.0.0.1，端口："
NO_THREAD = "[varnelServer_SocketStart]: 无法为客户端启动线程，关闭socket！"
IDLE = "[VarnelServer]: 客户端长时间没有发送完整的数据包，关闭socket！"


def wait_until(condition, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.02)
    return condition()


class LocalServerLimitsTest(ServiceWithMainboard, unittest.TestCase):
    def setUp(self):
        super().setUp()
        self.start()

    def assert_served(self, c):
        c.send_data([(1, 1, 1, 1)])
        self.assertEqual(c.read_packet().raw, ACCEPTED)

    def count_starting(self, prefix):
        return sum(1 for m in self.pc.log_messages() if m.startswith(prefix))

    def threads(self):
        return len(os.listdir(f"/proc/{self.service.pid}/task"))

    def test_connections_beyond_the_bound_are_closed_and_a_place_that_comes_free_is_taken(self):
        crowd = [self.client() for _ in range(MAX_CLIENTS)]
        for c in crowd[::8] + crowd[-1:]:
            self.assert_served(c)
        extras = [connect() for _ in range(5)]
        for e in extras:
            self.assertTrue(e.closed_by_service(5))
            e.close()
        self.assertTrue(wait_until(lambda: self.count_starting(REFUSED) == 5, 5), "one line each")
        self.assert_served(crowd[-1])
        crowd[0].close()
        self.clients.remove(crowd[0])
        # Its thread ends soon after; until then a new client may still be refused.
        deadline = time.monotonic() + 5
        while True:
            c = connect()
            try:
                self.assert_served(c)
                self.clients.append(c)
                break
            except ConnectionError:
                c.close()
                self.assertLess(time.monotonic(), deadline, "the place that came free is never given again")
                time.sleep(0.1)

    def test_a_client_thread_that_cannot_start_costs_only_that_connection(self):
        first = self.client()
        self.assert_served(first)
        with open(f"/proc/{self.service.pid}/status") as f:
            vm_kb = int(re.search(r"^VmSize:\s+(\d+) kB", f.read(), re.M).group(1))
        # Room for small mappings, none for another thread's stack (8 MiB).
        limit = (vm_kb + 4096) * 1024
        resource.prlimit(self.service.pid, resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))
        try:
            late = connect()
            self.assertTrue(late.closed_by_service(5), "the client without a thread is closed")
            late.close()
            self.assert_served(first)
            self.assertTrue(wait_until(lambda: self.count_starting(NO_THREAD) == 1, 5))
        finally:
            resource.prlimit(self.service.pid, resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        self.assert_served(self.client())
        self.assertIsNone(self.service.poll(), "the service keeps running")

    def test_a_client_that_leaves_with_packets_unhandled_is_gone_within_a_second(self):
        before = self.threads()
        c = connect()
        self.assertTrue(wait_until(lambda: self.threads() == before + 1, 5))
        # Two thousand answers to nothing take 40 s at the pace of one packet per 20 ms.
        c.send(vc.ack_packet(vc.RELAY, True) * 2000)
        answer = "[客户端接收0x70命令的响应]: a5a5ff02010103"
        self.assertTrue(wait_until(lambda: self.count(answer) > 0, 5), "the service works on them")
        c.close()
        left = time.monotonic()
        self.assertTrue(wait_until(lambda: self.threads() == before, 3))
        self.assertLess(time.monotonic() - left, 1.5, "its thread ended within a second or so")
        self.assert_served(self.client())

    def test_a_connection_that_sends_no_whole_packet_for_a_minute_is_closed(self):
        zeros, busy = self.client(), self.client()
        start = time.monotonic()
        closed_at = None
        while time.monotonic() - start < 75:
            try:
                zeros.send(bytes(8))
            except OSError:
                pass
            self.assert_served(busy)
            if self.count(IDLE) == 1:
                closed_at = time.monotonic() - start
                break
            time.sleep(0.5)
        self.assertIsNotNone(closed_at, "the zeros are never a packet")
        self.assertGreater(closed_at, 59)
        self.assertLess(closed_at, 66)
        self.assertTrue(zeros.closed_by_service(2))
        self.assert_served(busy)


if __name__ == "__main__":
    unittest.main()
