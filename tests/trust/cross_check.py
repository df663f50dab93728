#!/usr/bin/env python3
"""Version 2's signed and sealed datagrams checked across two implementations:
the test vectors that scrivlet-test-trust (under Wine) makes are verified and
opened here with python3-nacl (libsodium as packaged for Python), and must be
the bytes docs/protocol.md gives; then texts made here are opened by the
program under Wine.

Usage: cross_check.py WINE TOOL PROTOCOL_MD
"""
import hashlib
import os
import re
import subprocess
import sys
import unittest

from nacl.public import Box
from nacl.signing import SigningKey, VerifyKey

WINE, TOOL, PROTOCOL_MD = sys.argv[1:4]

SENDER_SEED = bytes(range(0x00, 0x20))
RECIPIENT_SEED = bytes(range(0x20, 0x40))
SENT_AT = 1767225600
TEXT = "Lunch at 12? Grüße".encode()
HEADER = 16
KEY = 32
NONCE = 24
SIGNATURE = 64
MAC = 16
TOOL_BOUND_S = 120


def tool(*arguments):
    result = subprocess.run([WINE, TOOL, *arguments], capture_output=True, text=True, timeout=TOOL_BOUND_S)
    if result.returncode != 0:
        raise AssertionError(f"{TOOL} {arguments[0]} ended with {result.returncode}: {result.stderr}")
    return result.stdout.strip()


def documented_vectors():
    """The vectors of docs/protocol.md: a name on a line of its own, its hex on the indented lines after it."""
    with open(PROTOCOL_MD, encoding="utf-8") as page:
        block = re.search(r"```\n(sender-public-key\n.*?)```", page.read(), re.S).group(1)
    vectors, name = {}, None
    for line in block.splitlines():
        if line.startswith(" "):
            vectors[name] += line.strip()
        else:
            name = line.strip()
            vectors[name] = ""
    return vectors


def fingerprint(key):
    digest = hashlib.blake2b(key, digest_size=32).digest()
    return " ".join("%05d" % (int.from_bytes(digest[4 * i:4 * i + 4], "little") % 100000) for i in range(3))


def take_content(contents):
    """Time, computer, user and text of a text's contents (its signature cut off)."""
    sent_at = int.from_bytes(contents[0:8], "little")
    at = 8
    computer = contents[at + 1:at + 1 + contents[at]]
    at += 1 + contents[at]
    user = contents[at + 1:at + 1 + contents[at]]
    at += 1 + contents[at]
    return sent_at, computer, user, contents[at:]


def name_field(name):
    return bytes([len(name)]) + name


def header(kind, message_id):
    return b"SCRV" + bytes([2, kind, 0, 0]) + message_id


def sealed_text(sender, recipient_key, recipient_computer, message_id, nonce, sent_at, computer, user, text):
    prefix = header(5, message_id) + bytes(sender.verify_key) + nonce
    contents = sent_at.to_bytes(8, "little") + name_field(computer) + name_field(user) + text
    signature = sender.sign(prefix + name_field(recipient_computer) + contents).signature
    box = Box(sender.to_curve25519_private_key(), recipient_key.to_curve25519_public_key())
    return prefix + box.encrypt(contents + signature, nonce).ciphertext


class Vectors(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.made = dict(line.split(" ", 1) for line in tool("vectors").splitlines())
        cls.sender = SigningKey(SENDER_SEED)
        cls.recipient = SigningKey(RECIPIENT_SEED)

    def datagram(self, name):
        return bytes.fromhex(self.made[name])

    def test_the_program_makes_the_documented_bytes(self):
        documented = documented_vectors()
        self.assertEqual(sorted(documented), sorted(self.made))
        for name, value in self.made.items():
            self.assertEqual(documented[name], value, name)

    def test_keys_and_fingerprints(self):
        self.assertEqual(bytes(self.sender.verify_key).hex(), self.made["sender-public-key"])
        self.assertEqual(bytes(self.recipient.verify_key).hex(), self.made["recipient-public-key"])
        self.assertEqual(fingerprint(bytes(self.sender.verify_key)), self.made["sender-fingerprint"])
        self.assertEqual(fingerprint(bytes(self.recipient.verify_key)), self.made["recipient-fingerprint"])

    def test_the_text_to_all_is_signed_by_the_sender(self):
        text = self.datagram("text-to-all")
        self.assertEqual(header(1, bytes(range(0x11, 0x19))), text[:HEADER])
        self.assertEqual(bytes(self.sender.verify_key), text[HEADER:HEADER + KEY])
        VerifyKey(text[HEADER:HEADER + KEY]).verify(text[:-SIGNATURE], text[-SIGNATURE:])
        self.assertEqual((SENT_AT, b"ALPHA", b"ann", TEXT), take_content(text[HEADER + KEY:-SIGNATURE]))

    def test_the_sealed_text_opens_for_the_recipient_and_is_signed_for_it(self):
        text = self.datagram("sealed-text")
        prefix = text[:HEADER + KEY + NONCE]
        self.assertEqual(header(5, bytes(range(1, 9))), text[:HEADER])
        box = Box(self.recipient.to_curve25519_private_key(), self.sender.verify_key.to_curve25519_public_key())
        contents = box.decrypt(text[len(prefix):], prefix[HEADER + KEY:])
        self.assertEqual((SENT_AT, b"ALPHA", b"ann", TEXT), take_content(contents[:-SIGNATURE]))
        self.sender.verify_key.verify(prefix + name_field(b"BRAVO") + contents[:-SIGNATURE], contents[-SIGNATURE:])
        self.assertEqual(text, sealed_text(self.sender, self.recipient.verify_key, b"BRAVO", bytes(range(1, 9)),
                                           bytes(range(0x40, 0x58)), SENT_AT, b"ALPHA", b"ann", TEXT))

    def test_the_receipt_is_signed_by_the_recipient_and_names_what_it_got(self):
        receipt = self.datagram("receipt")
        self.assertEqual(header(2, bytes(range(1, 9))), receipt[:HEADER])
        self.recipient.verify_key.verify(receipt[:-SIGNATURE], receipt[-SIGNATURE:])
        self.assertEqual(bytes(self.recipient.verify_key), receipt[HEADER:HEADER + KEY])
        self.assertEqual(0, receipt[HEADER + KEY])
        digest = hashlib.blake2b(self.datagram("sealed-text"), digest_size=32).digest()
        self.assertEqual(digest, receipt[HEADER + KEY + 1:HEADER + KEY + 33])
        self.assertEqual(name_field(b"BRAVO"), receipt[HEADER + KEY + 33:-SIGNATURE])

    def test_the_probe_and_its_signed_answer(self):
        probe = self.datagram("probe")
        self.assertEqual(header(3, bytes(range(0x21, 0x29))) + name_field(b"ALPHA"), probe[:HEADER + 6])
        self.assertEqual(bytes(256 - HEADER - 6), probe[HEADER + 6:])
        answer = self.datagram("answer")
        self.assertLessEqual(len(answer), len(probe))
        self.assertEqual(header(4, bytes(range(0x21, 0x29))), answer[:HEADER])
        self.recipient.verify_key.verify(answer[:-SIGNATURE], answer[-SIGNATURE:])
        self.assertEqual(bytes(self.recipient.verify_key) + name_field(b"BRAVO") + name_field(b"bob"),
                         answer[HEADER:-SIGNATURE])


class MadeHere(unittest.TestCase):
    """Texts made with python3-nacl, opened by the program under Wine."""

    def setUp(self):
        self.sender = SigningKey(SENDER_SEED)
        self.recipient = SigningKey(RECIPIENT_SEED)
        self.text = "From Python: ключ ✓".encode()
        self.sent_at = 1800000000

    def sealed(self, recipient_computer=b"BRAVO"):
        return sealed_text(self.sender, self.recipient.verify_key, recipient_computer, os.urandom(8),
                           os.urandom(NONCE), self.sent_at, b"PYHOST", b"python", self.text)

    def opened(self, datagram, now):
        return tool("open", datagram.hex(), str(now)).split(" ")

    def test_a_sealed_text_made_here_opens_under_wine(self):
        self.assertEqual(["0", "5", b"PYHOST".hex(), b"python".hex(), str(self.sent_at), self.text.hex()],
                         self.opened(self.sealed(), self.sent_at + 30))

    def test_a_text_to_all_made_here_is_verified_under_wine(self):
        unsigned = header(1, os.urandom(8)) + bytes(self.sender.verify_key) + self.sent_at.to_bytes(8, "little") \
            + name_field(b"PYHOST") + name_field(b"python") + self.text
        datagram = unsigned + self.sender.sign(unsigned).signature
        self.assertEqual(["0", "1", b"PYHOST".hex(), b"python".hex(), str(self.sent_at), self.text.hex()],
                         self.opened(datagram, self.sent_at))

    def test_what_wine_must_refuse(self):
        altered = bytearray(self.sealed())
        altered[-1] ^= 1
        # Faults: 6 bad signature, 7 not opened, 8 stale.
        self.assertEqual("7", self.opened(bytes(altered), self.sent_at)[0])
        self.assertEqual("6", self.opened(self.sealed(b"CHARLIE"), self.sent_at)[0])
        self.assertEqual("8", self.opened(self.sealed(), self.sent_at + 11 * 60)[0])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
