#!/usr/bin/env python3
"""Writes the firmware images that come with the application: xj_1.44.0a.svu (the standard
models), xja_1.03.0b.svu (the acoustic model), W40Tx_1_6.wuf (the W40T transmitter) and
K2V_TX_2.05.0.wuf (the W40T II). They are stand-ins of our own, not firmware: FORM/ZqFF images
(docs/FirmwareImages.md) whose one data record is a short text saying so, followed by a fixed
byte pattern, deflated. The device library takes them as it takes any image, and the simulated
vezurozer's updater receives their data. Standard modules only; run from the resources folder."""
import struct
import zlib

NOTICE = b"Qor Dozore stand-in firmware image. It carries no firmware and must never reach a real device.\n"
DATA_LENGTH = 2048


def chunk(kind, data):
    return kind + struct.pack(">I", len(data)) + data


def payload(seed):
    out = bytearray(NOTICE)
    value = seed
    while len(out) < DATA_LENGTH:
        value = (value * 1103515245 + 12345) & 0xFFFFFFFF
        out.append((value >> 16) & 0xFF)
    return bytes(out)


def image(target, version, seed):
    data = payload(seed)
    head = struct.pack(">IIIII", 0, 0, target, 1, len(data)) + bytes(52 - 20)
    dinf = struct.pack(">IIII", 1, version, 0, len(data))
    body = b"ZqFF" + chunk(b"HEAD", head) + chunk(b"dinf", dinf) + chunk(b"data", zlib.compress(data, 9))
    return b"FORM" + struct.pack(">I", len(body)) + body


# name, target device ID (the vezurozers' images answer every model: the device masks the low
# byte), packed version of the record.
IMAGES = [
    ("xj_1.44.0a.svu", 0x240000, 0x01440061),
    ("xja_1.03.0b.svu", 0x240000, 0x01030062),
    ("W40Tx_1_6.wuf", 0x190103, 0x01060000),
    ("K2V_TX_2.05.0.wuf", 0x19010A, 0x02050000),
]

if __name__ == "__main__":
    for index, (name, target, version) in enumerate(IMAGES):
        with open(name, "wb") as out:
            out.write(image(target, version, index + 1))
