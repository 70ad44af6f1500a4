"""DISABLE_WIFI and ENABLE_WIFI over the serial link: only the simulated PC's
adapters whose description holds the word wireless change, an adapter in the
asked state already is left alone, and faults of the device installer are
logged while the service goes on."""

import unittest

from simpc import ServiceTestCase, SimulatedPc
from sim_serial import SerialSide, pc_control  # found through simpc

ADAPTERS = [
    "Intel(R) Ethernet Connection (7) I219-LM",
    "Intel(R) Wireless-AC 9560 160MHz",
    "Realtek RTL8821CE 802.11ac PCIe Adapter",
    "TP-Link wireless USB Adapter",
]


class WifiCommandsTest(ServiceTestCase):
    def setUp(self):
        super().setUp()
        for n, description in enumerate(ADAPTERS):
            self.pc.set_setting(f"adapter.{n}", description)
        self.side = None

    def release(self):
        if self.side is not None:
            self.side.close()

    def start(self):
        self.side = SerialSide(self.pc.root, count=1, answer=0)
        self.side.register()
        self.side.start()
        self.service = self.pc.start_service()
        self.wait_count(f"有效串口为 {self.side.ports[0].path}", 1)

    def wait_count(self, message, count):
        messages = self.pc.wait_for_log(lambda m: m.count(message) >= count)
        self.assertGreaterEqual(messages.count(message), count, message)
        return messages

    def order(self, name, count):
        """Sends the order and waits for its count-th end line."""
        self.side.send(0, pc_control(name))
        kind = "Disable" if name == "DISABLE_WIFI" else "Enable"
        return self.wait_count(f"Execute  {kind}WifiCommand end", count)

    def disabled(self):
        return [self.pc.setting(f"adapter.{n}.disabled", "no") for n in range(len(ADAPTERS))]

    def test_only_wireless_adapters_switch(self):
        self.pc.set_setting("adapter.3.disabled", "yes")
        self.start()
        messages = self.order("DISABLE_WIFI", 1)
        self.assertEqual(self.disabled(), ["no", "yes", "no", "yes"])
        at = messages.index("Execute  DisableWifiCommand start")
        self.assertEqual(messages[at + 1], "Execute  DisableWifiCommand end", "nothing logged between")

        self.order("ENABLE_WIFI", 1)
        self.assertEqual(self.disabled(), ["no", "no", "no", "no"])
        self.order("DISABLE_WIFI", 2)
        self.assertEqual(self.disabled(), ["no", "yes", "no", "yes"])

    def test_installer_faults_are_logged_and_survived(self):
        self.pc.set_setting("adapter.1.fail", "change")
        self.pc.set_setting("adapter.0.fail", "description")
        self.pc.set_setting("adapter.2.fail", "status")
        self.start()
        messages = self.order("DISABLE_WIFI", 1)
        at = messages.index("Execute  DisableWifiCommand start")
        self.assertEqual(messages[at:at + 5], [
            "Execute  DisableWifiCommand start",
            "读取网卡错误",
            "SetupDiCallClassInstaller Error : Permission denied",
            "CM_Get_DevNode_Status Error : No such device ",
            "Execute  DisableWifiCommand end",
        ])
        # Adapter 1 refused; adapter 2 is not wireless, though its status was unread.
        self.assertEqual(self.disabled(), ["no", "no", "no", "yes"])

        # The link goes on with the next order.
        self.side.send(0, pc_control("UPDATE_MONITOR_INTERVAL", "4"))
        self.wait_count("Execute  UpdateMonitorIntervalCommand end", 1)
        self.assertIsNone(self.service.poll())

    def test_no_adapter_at_all(self):
        self.pc.cleanup()
        self.pc = SimulatedPc()
        self.start()
        messages = self.order("ENABLE_WIFI", 1)
        at = messages.index("Execute  EnableWifiCommand start")
        self.assertEqual(messages[at + 1], "Execute  EnableWifiCommand end")


if __name__ == "__main__":
    unittest.main()
