"""A local client of the service's TCP server (127.0.0.1:9090), written from
the packet format alone: it sends screen-coordinate data and answers the
mainboard's relayed 0x70 data.

Packet, both directions: A5 A5, type (00 data from a client, 01 relay from
the service, FF acknowledgement), payload length n, n payload bytes, and the
sum of type, length and payload modulo 256. A data payload is a kind byte (0
normal, 1 special) and 8-byte groups x1, y1, x2, y2 (16-bit little-endian
pixels). An acknowledgement's payload is the acknowledged type and 1
(accepted) or 0 (rejected)."""

import socket
import time

HOST = "127.0.0.1"
PORT = 9090
MARK = b"\xA5\xA5"
DATA, RELAY, ACK = 0x00, 0x01, 0xFF
NORMAL, SPECIAL = 0, 1


def checksum(body):
    """Sum of type, length and payload, modulo 256."""
    return sum(body) & 0xFF


def packet(kind_type, payload):
    body = bytes([kind_type, len(payload)]) + bytes(payload)
    return MARK + body + bytes([checksum(body)])


def data_packet(groups, kind=NORMAL):
    """A data packet of (x1, y1, x2, y2) groups in pixels."""
    payload = bytes([kind])
    for group in groups:
        for v in group:
            payload += int(v).to_bytes(2, "little")
    return packet(DATA, payload)


def ack_packet(acked_type, accepted):
    return packet(ACK, [acked_type, 1 if accepted else 0])


class Packet:
    """A packet received from the service."""

    def __init__(self, raw):
        self.raw = bytes(raw)
        self.type = raw[2]
        self.payload = bytes(raw[4:-1])
        self.checksum_ok = checksum(raw[2:-1]) == raw[-1]

    def describe(self):
        if self.type == ACK and len(self.payload) == 2:
            what = {1: "accepted", 0: "rejected"}.get(self.payload[1], f"status {self.payload[1]}")
            return f"acknowledgement of type {self.payload[0]:02X}: {what}"
        if self.type == RELAY:
            return f"relay data, {len(self.payload)} bytes: {self.payload.hex(' ')}" + (
                "" if self.checksum_ok else " (checksum BAD)")
        return f"packet type {self.type:02X}: {self.raw.hex(' ')}"


class Client:
    def __init__(self, host=HOST, port=PORT, timeout=5.0):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self._buf = b""

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def send(self, raw):
        self.sock.sendall(raw)

    def send_data(self, groups, kind=NORMAL):
        self.send(data_packet(groups, kind))

    def ack(self, accepted, acked_type=RELAY):
        self.send(ack_packet(acked_type, accepted))

    def _fill(self, deadline):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise TimeoutError("no packet in time")
        self.sock.settimeout(remaining)
        try:
            chunk = self.sock.recv(4096)
        except socket.timeout:
            raise TimeoutError("no packet in time") from None
        if not chunk:
            raise ConnectionError("the service closed the connection")
        self._buf += chunk

    def read_packet(self, timeout=5.0):
        """The next packet; bytes before an A5 A5 are skipped. TimeoutError
        when none came, ConnectionError when the service closed."""
        deadline = time.monotonic() + timeout
        while True:
            start = self._buf.find(MARK)
            if start > 0:
                self._buf = self._buf[start:]
            if len(self._buf) >= 4 and self._buf[:2] == MARK:
                total = 5 + self._buf[3]
                if len(self._buf) >= total:
                    raw, self._buf = self._buf[:total], self._buf[total:]
                    return Packet(raw)
            self._fill(deadline)

    def closed_by_service(self, timeout=3.0):
        """True when the service closes the connection within timeout."""
        deadline = time.monotonic() + timeout
        try:
            while True:
                self._fill(deadline)
        except ConnectionError:
            return True
        except TimeoutError:
            return False


def answer_relays(client, reject=0, count=None, duration=None, show=print):
    """Shows relay packets and answers each: rejected `reject` times (the
    service sends it again), then accepted. Stops after `count` distinct
    packets or `duration` seconds; returns the relay payloads received."""
    received = []
    rejected = 0
    end = time.monotonic() + duration if duration else None
    while count is None or len(received) < count:
        timeout = max(0.0, end - time.monotonic()) if end else 3600.0
        try:
            p = client.read_packet(timeout)
        except TimeoutError:
            break
        show(p.describe())
        if p.type != RELAY:
            continue
        received.append(p.payload)
        if rejected < reject:
            rejected += 1
            client.ack(False)
            show(f"  rejected ({rejected} of {reject})")
        else:
            rejected = 0
            client.ack(True)
            show("  accepted")
    return received
