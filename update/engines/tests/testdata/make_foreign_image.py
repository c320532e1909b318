#!/usr/bin/env python3
"""Writes foreign_image.zqff: a FORM/ZqFF firmware image with zlib data, built with the
standard library only, so the reader is checked against bytes it did not make itself."""
import struct
import zlib

payload = bytes((index * 7 + 3) & 0xFF for index in range(1000))
packed = zlib.compress(payload, 9)

head = struct.pack(">IIIII", 0x01020304, 0x05060708, 0x240000, 1, len(payload))
head += bytes(range(0x20, 0x30))
head += struct.pack(">I", 0x0A0B0C0D)
head += bytes(range(0x40, 0x4C))
assert len(head) == 52
dinf = struct.pack(">IIII", 2, 0x01230045, 0, len(payload))


def chunk(name, data):
    return name + struct.pack(">I", len(data)) + data


body = b"ZqFF" + chunk(b"HEAD", head) + chunk(b"dinf", dinf) + chunk(b"data", packed)
with open("foreign_image.zqff", "wb") as out:
    out.write(b"FORM" + struct.pack(">I", len(body)) + body)
