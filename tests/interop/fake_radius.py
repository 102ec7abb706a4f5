"""A small fake RADIUS server for the client's tests: it answers each Access-Request with the
datagrams a scenario makes, crafted or genuine, and records what it received.

The RADIUS arithmetic here is written from RFC 2865 and RFC 3579 with Python's hashlib and hmac,
independently of the client's own code, so a request the client got wrong does not pass.
"""

import hashlib
import hmac
import socket
import struct
import threading

ACCESS_REQUEST = 1
ACCESS_ACCEPT = 2
ACCESS_REJECT = 3
ACCESS_CHALLENGE = 11

USER_NAME = 1
REPLY_MESSAGE = 18
STATE = 24
EAP_MESSAGE = 79
MESSAGE_AUTHENTICATOR = 80

EAP_REQUEST = 1
EAP_RESPONSE = 2
EAP_SUCCESS = 3
EAP_FAILURE = 4


def attribute(kind, value):
    return bytes([kind, len(value) + 2]) + value


def eap_attributes(eap):
    """The EAP packet in EAP-Message attributes of at most 253 bytes."""
    return b"".join(attribute(EAP_MESSAGE, eap[i:i + 253]) for i in range(0, len(eap), 253))


def eap_packet(code, ident, body=b""):
    return struct.pack("!BBH", code, ident, 4 + len(body)) + body


class Request:
    """An Access-Request as received, taken apart without judging it."""

    def __init__(self, data):
        self.data = data
        self.code, self.id, self.length = struct.unpack("!BBH", data[:4])
        self.authenticator = data[4:20]
        self.attributes = []
        at = 20
        while at + 2 <= min(self.length, len(data)):
            kind, size = data[at], data[at + 1]
            if size < 2:
                break
            self.attributes.append((kind, data[at + 2:at + size], at))
            at += size

    def values(self, kind):
        return [v for k, v, _ in self.attributes if k == kind]

    @property
    def eap(self):
        return b"".join(self.values(EAP_MESSAGE))

    @property
    def eap_id(self):
        eap = self.eap
        return eap[1] if len(eap) >= 2 else 0

    def message_authenticator_ok(self, secret):
        """The request's Message-Authenticator: HMAC-MD5 over the packet with its value zero."""
        found = [(v, at) for k, v, at in self.attributes if k == MESSAGE_AUTHENTICATOR]
        if len(found) != 1 or len(found[0][0]) != 16:
            return False
        value, at = found[0]
        zeroed = self.data[:at + 2] + bytes(16) + self.data[at + 18:self.length]
        return hmac.compare_digest(hmac.new(secret, zeroed, hashlib.md5).digest(), value)


def reply(request, secret, code, attributes=b"", *, message_authenticator="good", response_authenticator="good",
          length=None, identifier=None, trailing=b""):
    """A reply to request: code, the encoded attributes, and a Message-Authenticator ("good",
    "wrong", "none", "twice") and Response Authenticator ("good" or "wrong") as asked.
    length and identifier replace the header's own; trailing bytes follow Length."""
    ident = request.id if identifier is None else identifier
    if message_authenticator in ("good", "wrong", "twice"):
        attributes = attributes + attribute(MESSAGE_AUTHENTICATOR, bytes(16))
    if message_authenticator == "twice":
        attributes = attributes + attribute(MESSAGE_AUTHENTICATOR, bytes(16))
    size = 20 + len(attributes) if length is None else length
    header = struct.pack("!BBH", code, ident, size)
    if message_authenticator in ("good", "wrong", "twice"):
        at = len(attributes) - (36 if message_authenticator == "twice" else 18)
        mac = hmac.new(secret, header + request.authenticator + attributes, hashlib.md5).digest()
        if message_authenticator == "wrong":
            mac = bytes([mac[0] ^ 1]) + mac[1:]
        attributes = attributes[:at + 2] + mac + attributes[at + 18:]
    authenticator = hashlib.md5(header + request.authenticator + attributes[:max(size - 20, 0)] + secret).digest()
    if response_authenticator == "wrong":
        authenticator = bytes([authenticator[0] ^ 0x80]) + authenticator[1:]
    return header + authenticator + attributes + trailing


def genuine_reject(request, secret, message=b"genuine"):
    """An Access-Reject with EAP-Failure, a Reply-Message and every check right."""
    return reply(request, secret, ACCESS_REJECT,
                 eap_attributes(eap_packet(EAP_FAILURE, request.eap_id)) + attribute(REPLY_MESSAGE, message))


class FakeServer:
    """Listens on host, 127.0.0.1 unless told (a port the kernel picks); for each Access-Request
    received calls scenario(request, number) and sends each datagram of the list it returns."""

    def __init__(self, secret, scenario, host="127.0.0.1"):
        self.secret = secret
        self.scenario = scenario
        self.host = host
        self.received = []
        self.peers = []  # the address each request came from
        self.errors = []
        self.socket = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind((host, 0))
        self.socket.settimeout(0.05)
        self.port = self.socket.getsockname()[1]
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)

    @property
    def address(self):
        return ("[%s]:%d" if ":" in self.host else "%s:%d") % (self.host, self.port)

    def _serve(self):
        while not self._stop.is_set():
            try:
                data, peer = self.socket.recvfrom(65535)
            except socket.timeout:
                continue
            except OSError:
                return
            request = Request(data)
            self.peers.append(peer)
            self.received.append(request)
            try:
                answers = self.scenario(request, len(self.received)) or []
            except Exception as error:  # reported by the test, not lost in the thread
                self.errors.append(repr(error))
                answers = []
            for datagram in answers:
                self.socket.sendto(datagram, peer)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        self.socket.close()
        return False
