#!/usr/bin/env python3
"""Writes envelopes the way a program other than ours would, with Python's own zlib, base64,
hashlib and json modules. Run once; the files it writes are committed and read back by the
envelope tests, so the tests need no Python."""

import base64
import hashlib
import json
import os
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


# A byte payload: a deterministic, WAV-sized run of bytes that covers every byte value.
payload = bytes((i * 7 + (i >> 8)) & 0xFF for i in range(3000))
write("foreign-bytes.bin", payload)
compressed = zlib.compress(payload, 6)
envelope = {
    "schema": "ZqImpulseResponse",
    "version": 1,
    "meta": {"name": "Foreign IR", "writer": "python"},
    "compression": {
        "type": "zlib",
        "crc32": zlib.crc32(payload) & 0xFFFFFFFF,
        "decompressed_size": len(payload),
    },
    "md5": hashlib.md5(payload).hexdigest(),
    "size": len(payload),
    "encoding": "Base64",
    # encodebytes wraps the text in lines of 76 characters, which readers must ignore.
    "encoded_data": base64.encodebytes(compressed).decode("ascii"),
}
write("foreign-bytes.json", json.dumps(envelope, indent=1).encode("utf-8"))

# A variant payload: compact JSON text of a small setlist tree, compressed.
tree = {
    "name": "Gig \u00e9t\u00e9",
    "presets": [{"index": i, "tempo": 120.5 + i, "on": i % 2 == 0} for i in range(5)],
}
text = json.dumps(tree, separators=(",", ":"), ensure_ascii=False).encode("utf-8")
envelope = {
    "version": 2,
    "schema": "ZqSetlist",
    "compression": {
        "type": "zlib",
        "crc32": zlib.crc32(text) & 0xFFFFFFFF,
        "decompressed_size": len(text),
    },
    "encoding": "Base64",
    "encoded_data": base64.b64encode(zlib.compress(text, 9)).decode("ascii"),
}
write("foreign-setlist.json", json.dumps(envelope).encode("utf-8"))
