#!/usr/bin/env python3
"""Writes the small WAV and AIFF files that the audio file tests read, byte by byte with struct,
so every header field is chosen here and not by an audio library, and the impulse-response
envelopes around such a file with zlib, base64 and json. Run once; the files in audio/ are
committed, and the tests need no Python."""

import base64
import json
import math
import os
import struct
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "audio")
os.makedirs(HERE, exist_ok=True)


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def chunk_le(ident, payload, size=None):
    return ident + struct.pack("<I", len(payload) if size is None else size) + payload


def chunk_be(ident, payload, size=None):
    return ident + struct.pack(">I", len(payload) if size is None else size) + payload


def riff(*chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def fmt(audio_format, channels, rate, bits, extra=b""):
    block = channels * bits // 8
    payload = struct.pack("<HHIIHH", audio_format, channels, rate, rate * block, block, bits)
    return chunk_le(b"fmt ", payload + extra)


def pattern(count, seed=1):
    return bytes((i * 37 + seed * 11 + (i >> 3)) & 0xFF for i in range(count))


GUID_TAIL = bytes([0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71])


def extensible(channels, rate, bits, sub_format, extra_size=22, tail=GUID_TAIL):
    ext = struct.pack("<HHI", extra_size, bits, 0x4) + struct.pack("<I", sub_format) + tail
    return fmt(0xFFFE, channels, rate, bits, ext)


# --- WAV ---
write("wav-u8.wav", riff(fmt(1, 1, 8000, 8), chunk_le(b"data", bytes([0x80, 0x00, 0xFF, 0x7F]))))
write("wav-s16.wav", riff(fmt(1, 2, 44100, 16), chunk_le(b"data", pattern(40))))
write("wav-s24.wav", riff(fmt(1, 1, 48000, 24), chunk_le(b"data", pattern(30))))
write("wav-float.wav",
      riff(fmt(3, 1, 48000, 32), chunk_le(b"data", struct.pack("<4f", 0.0, 0.5, -0.5, 1.0))))
write("wav-float64.wav",
      riff(fmt(3, 1, 48000, 64), chunk_le(b"data", struct.pack("<4d", 0.25, 0.5, 0.75, 1.0))))
# Float of a width that IEEE float WAV files do not have.
write("wav-float24.wav",
      riff(fmt(3, 1, 48000, 24), chunk_le(b"data", pattern(12))))
write("wav-ext-float.wav", riff(extensible(1, 48000, 32, 3), chunk_le(b"data", pattern(16))))
write("wav-ext-float64.wav",
      riff(extensible(1, 48000, 64, 3), chunk_le(b"data", struct.pack("<4d", 0.25, 0.5, 0.75, 1.0))))
write("wav-ext-pcm.wav", riff(extensible(2, 44100, 24, 1), chunk_le(b"data", pattern(24))))
bad_tail = GUID_TAIL[:-1] + b"\x72"
write("wav-ext-bad-guid.wav",
      riff(extensible(1, 48000, 32, 3, tail=bad_tail), chunk_le(b"data", pattern(16))))
write("wav-ext-bad-extra.wav",
      riff(extensible(1, 48000, 32, 3, extra_size=20), chunk_le(b"data", pattern(16))))
# Chunks back to back without pad bytes, the format's own rule: an odd-sized chunk before
# "data" is followed directly by the next chunk.
write("wav-odd-chunk.wav",
      riff(fmt(1, 1, 44100, 16), chunk_le(b"junk", b"abc"), chunk_le(b"data", pattern(10))))
write("wav-zero-chunk.wav",
      riff(fmt(1, 1, 44100, 16), chunk_le(b"junk", b""), chunk_le(b"data", pattern(10))))
write("wav-huge-chunk.wav",
      riff(fmt(1, 1, 44100, 16), chunk_le(b"junk", b"xyzw", size=0x10000000),
           chunk_le(b"data", pattern(10))))
write("wav-huge-data.wav",
      riff(fmt(1, 1, 44100, 16), chunk_le(b"data", pattern(10), size=0x10000000)))
info = b"INFO" + chunk_le(b"ISFT", b"tool") + chunk_le(b"INAM", b"Foreign Cab\x00")
write("wav-list-name.wav",
      riff(fmt(1, 1, 44100, 16), chunk_le(b"data", pattern(8)), chunk_le(b"LIST", info)))


# --- AIFF ---
def extended(rate):
    """The 80-bit extended number of a whole rate: exponent, then the mantissa with its top
    bit set."""
    if rate == 0:
        return bytes(10)
    top = rate.bit_length() - 1
    return struct.pack(">HQ", 16383 + top, rate << (63 - top))


def form(*chunks):
    body = b"AIFF" + b"".join(chunks)
    return b"FORM" + struct.pack(">I", len(body)) + body


def comm(channels, frames, bits, rate_bytes):
    return chunk_be(b"COMM", struct.pack(">HIH", channels, frames, bits) + rate_bytes)


def ssnd(samples, offset=0, pad=b""):
    return chunk_be(b"SSND", struct.pack(">II", offset, 0) + pad + samples)


for bits in (8, 16, 24):
    for rate in (8000, 96000):
        width = bits // 8
        samples = bytes([0x12, 0x34, 0x56, 0x78][:width]) + pattern(6 * width)
        frames = len(samples) // width
        write("aiff-s%d-%dk.aiff" % (bits, rate // 1000),
              form(comm(1, frames, bits, extended(rate)), ssnd(samples)))

write("aiff-name.aiff",
      form(comm(1, 4, 16, extended(44100)), chunk_be(b"NAME", b"Foreign Room"),
           ssnd(pattern(8))))
# The offset skips 2 pad bytes before the samples here, and passes the data in the next one.
write("aiff-ssnd-offset.aiff",
      form(comm(1, 4, 16, extended(44100)), ssnd(pattern(8), offset=2, pad=b"\x00\x00")))
write("aiff-ssnd-offset-past.aiff",
      form(comm(1, 4, 16, extended(44100)),
           chunk_be(b"SSND", struct.pack(">II", 100, 0) + pattern(8))))
write("aiff-rate-exp31.aiff",
      form(comm(1, 4, 16, struct.pack(">HQ", 16383 + 32, 1 << 63)), ssnd(pattern(8))))
# Rate fields that are no audio rate: negative, and an exponent past the whole-hertz range whose
# low byte alone would read as 44100 Hz.
write("aiff-rate-negative.aiff",
      form(comm(1, 4, 16, struct.pack(">HQ", 0x8000 | (16383 + 15), 44100 << 48)), ssnd(pattern(8))))
write("aiff-rate-exponent-high-byte.aiff",
      form(comm(1, 4, 16, struct.pack(">HQ", 0x410E, 44100 << 48)), ssnd(pattern(8))))
# AIFF-C, the compressed form of AIFF, here holding 64-bit float samples ("fl64"): its "COMM"
# adds the compression type and its name as a Pascal string.
def aifc(*chunks):
    body = b"AIFC" + chunk_be(b"FVER", struct.pack(">I", 0xA2805140)) + b"".join(chunks)
    return b"FORM" + struct.pack(">I", len(body)) + body


write("aifc-float64.aifc",
      aifc(chunk_be(b"COMM", struct.pack(">HIH", 1, 4, 64) + extended(48000) + b"fl64"
                    + b"\x0cIEEE float64" + b"\x00"),
           ssnd(struct.pack(">4d", 0.25, 0.5, 0.75, 1.0))))
write("aiff-s64.aiff", form(comm(1, 4, 64, extended(48000)), ssnd(struct.pack(">4d", 0.25, 0.5, 0.75, 1.0))))
write("aiff-huge-name.aiff",
      form(comm(1, 4, 16, extended(44100)), chunk_be(b"NAME", b"abc", size=0x7FFFFFF0)))


# --- Impulse-response inputs ---
def s24(value):
    return struct.pack("<i", value)[:3]


frames = []
for i in range(3000):
    left = int(0.6 * math.sin(i * 0.05) * math.exp(-i / 800.0) * 8388607)
    frames.append(s24(left) + s24(-(left // 2)))
write("ir-stereo24-44k.wav", riff(fmt(1, 2, 44100, 24), chunk_le(b"data", b"".join(frames))))
write("ir-50hz.wav", riff(fmt(1, 1, 50, 16), chunk_le(b"data", struct.pack("<10h", *range(10)))))
# Samples narrower than their bytes: 12 bits left-justified in two bytes (block align 2), and 4
# bits in one byte, unsigned as every WAV sample of up to 8 bits.
write("ir-12bit.wav", riff(chunk_le(b"fmt ", struct.pack("<HHIIHH", 1, 1, 48000, 96000, 2, 12)),
                           chunk_le(b"data", struct.pack("<3h", 2047 << 4, -2048 << 4, 1 << 4))))
# 64-bit float impulse responses, plain and extensible: 1500 samples of a 1 kHz sine at 0.8 and
# at full scale (the sine's peaks reach 1.0).
def sine(level, count=1500):
    return [level * math.sin(2 * math.pi * 1000 * i / 48000) for i in range(count)]


for form_name, fmt_chunk in (("plain", fmt(3, 1, 48000, 64)), ("ext", extensible(1, 48000, 64, 3))):
    for level_name, level in (("0.8", 0.8), ("full", 1.0)):
        values = sine(level)
        write("ir-f64-%s-%s.wav" % (form_name, level_name),
              riff(fmt_chunk, chunk_le(b"data", struct.pack("<%dd" % len(values), *values))))
write("wav-u4.wav", riff(chunk_le(b"fmt ", struct.pack("<HHIIHH", 1, 1, 8000, 8000, 1, 4)),
                         chunk_le(b"data", bytes([0x00, 0x80, 0xF0]))))


# Impulse-response envelopes: a WAV image as the Base64 text of its zlib stream, without "md5".
def envelope(schema, version, meta, payload):
    value = {"schema": schema, "version": version}
    if meta is not None:
        value["meta"] = meta
    value["compression"] = {
        "type": "zlib",
        "crc32": zlib.crc32(payload) & 0xFFFFFFFF,
        "decompressed_size": len(payload),
    }
    value["encoding"] = "Base64"
    value["encoded_data"] = base64.b64encode(zlib.compress(payload, 9)).decode("ascii")
    return json.dumps(value, indent=1).encode("utf-8")


ir_wav = riff(fmt(3, 1, 48000, 32),
              chunk_le(b"data", struct.pack("<100f", *[0.5 ** (i / 10.0) for i in range(100)])),
              chunk_le(b"LIST", b"INFO" + chunk_le(b"INAM", b"Enveloped Room\x00")))
write("ir-envelope.json", envelope("ZqImpulseResponse", 1, {"name": "Enveloped Room"}, ir_wav))
write("ir-wrong-schema.json", envelope("ZqPreset", 1, None, ir_wav))
write("ir-wrong-version.json", envelope("ZqImpulseResponse", 2, None, ir_wav))
write("ir-string-meta.json", envelope("ZqImpulseResponse", 1, "just text", ir_wav))
