#!/usr/bin/env python3
"""Writes the seed files of the binary fuzz corpora (MIDI streams, SysEx replies, ring operations,
preset paths, firmware texts, preferences and preset files), built from the tests' own fixtures
and the reproducers of faults found so far. Run once from anywhere; the files are committed."""

import base64
import json
import math
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def write(target, name, data):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(data))


def pack7(data):
    out = []
    for start in range(0, len(data), 7):
        group = list(data[start:start + 7]) + [0] * (7 - len(data[start:start + 7]))
        high = 0
        for k, byte in enumerate(group):
            high |= (byte >> 7) << (6 - k)
        out += [high] + [b & 0x7F for b in group]
    return out


# Firmware version texts.
for name, text in [("release-with-letter", "1.31.0j"), ("release-build", "1.31.6"),
                   ("major-minor", "1.31"), ("device-five-parts", "1.2.3.4.5"),
                   ("device-no-letter", "1.2.3.0.0"), ("negative-minor", "1.-5.2"),
                   ("saturating", "99999999999.1.1")]:
    write("firmware_version", name + ".txt", text)
write("firmware_version", "packed.bin", struct.pack("<I", 0x01310A6A))

# Preference files.
write("preferences", "settings.prefs", json.dumps(
    {"lastDevice": "Qor30Zr", "window": {"x": 10, "y": 20}, "scale": 1.5, "recent": ["a", "b"]}))
write("preferences", "cut-short.prefs", '{"lastDevice": "Qor')
write("preferences", "array.prefs", "[1, 2]")
write("preferences", "number-out-of-range.prefs", '{"volume": 1e39}')
# Several files in one folder (first byte 0xFF, then per file its length and bytes): four refused
# (more than the three kept aside) around one read.
def prefs_files(*files):
    out = b"\xff"
    for text in files:
        text = text.encode()
        out += bytes([len(text)]) + text
    return out


write("preferences", "limit-four-refused.prefs", prefs_files(
    "[1]", "x", "", '{"volume": 3', '{"volume": 3}', "{", "true"))

# Preset files: the text form of the tests' presets, single and dual DSP.
single = {"schema": "ZqPreset", "version": 5, "meta": {}, "data": {
    "device": 2359297, "device_version": 9, "meta": {"name": "Mine"},
    "tone": {"amp": {"gain": 4, "model": "Tweed \u00e9", "on": True},
             "global": {"tempo": 120.0}}}}
write("preset_file", "single-dsp.json", json.dumps(single))
dual = {"schema": "ZqPreset", "version": 6, "meta": {}, "data": {
    "device": 2359298, "device_version": 0,
    "tone": {"dsp0": {"amp": {"eq": [1, 2, {"band": 3}]}}, "dsp1": {}, "shared": {"s": 1}}}}
write("preset_file", "dual-dsp-tree.json", json.dumps(dual))
write("preset_file", "wrong-schema.json", json.dumps({"schema": "ZqSetlist", "version": 5,
                                                      "data": {}}))
write("preset_file", "limit-device-past-16-bits.json", json.dumps(
    {"schema": "ZqPreset", "version": 5, "data": {"device": 0x240002, "device_version": 0x01310000,
                                                  "meta": {"name": "Wide"}, "tone": {"amp": {"gain": 1}}}}))
write("preset_file", "device-zero.json", json.dumps(
    {"schema": "ZqPreset", "version": 5, "data": {"device": 0, "tone": {"amp": {"gain": 1}}}}))

# Preset paths: a letter (s set, u set without creating, g get, r remove; S G R A on a group)
# and a path per line.
write("preset_path", "set-get-remove.txt", "samp.0.gain\ngamp.0.gain\nsamp.eq.1\nramp.0.gain\n"
      "uamp.eq.0\nSfx.2.mix\nGfx.2.mix\nAfx.2.mix\nRfx.2.mix\n")
write("preset_path", "odd-components.txt", "sa..b\nsa.\ns.a\ns-1\nsa.-1\nsa.+3\nsa. 4\n")
write("preset_path", "index-past-32-bits.txt", "sx.4294967296\n")
write("preset_path", "pad-65535.txt", "sa.65535\n")
write("preset_path", "long-path-copies.txt", "s" + "a." * 500 + "z\n")
# A get of a node hands out a copy of its subtree, however short its path.
write("preset_path", "get-deep-subtree.txt", "s" + "a." * 200 + "z\nga\n")
# The places at an array's end (a get, a remove and a set without creating at its count, one set
# again in place) on a tree and inside a group's entry; a member set again; the group's entries
# shadowed by an add, removed by key and emptied by a removal inside them.
write("preset_path", "limit-array-ends.txt",
      "sa.0\nsa.1\nga.2\nga.1\nra.2\nua.2\nua.1\nsb.c\nub.c\nsb.c.d\nrb.c\ngb\nsc.2.x\nrc.2.y\n"
      "gc.1\nrc.1\nrc.2.x\ngc\n"
      "Sp.0\nSp.1\nGp.2\nGp.1\nRp.2\nSp.1\nRp.1\nGp\nRp.0\nGp\nSq.x.y\nSq.x.y\nRq.x.y\nGq\n")
write("preset_path", "group-entries.txt",
      "Sr\nSr\nAr\nGr\nRr\nGr\nSr\nAs.0\nAs.x\nGs.x\nGs.0\nRs.x\nGs\nS.t\nG.t\nR.t\n"
      "St.\nAt.\nSu\nSu.v\nGu.v\nRu.v\nGu\nSw.0..\nGw\nSw.1.2\nRw.1.2\nGw\n")

# Vezurozer replies: a first byte (model in the low two bits, component above), then the message.
def identity(model, firmware, version, family=0x24, distance=16):
    m = [0xF0, 0x00, 0x01, 0x0C, family, model, 0x00, 0x00, 0x06, 0x02] + list(b"Taloran Qor")
    m += [0x00] + list(firmware.encode())
    m += [0x00] * (21 + distance - len(m)) + list(version.encode()) + [0x00, 0xF7]
    return m


def record(major, minor, build, letter, user, lot, wafer, die_x, die_y):
    return [major, minor, build, letter, user, lot >> 24 & 0xFF, lot >> 16 & 0xFF, lot >> 8 & 0xFF,
            lot & 0xFF, wafer, die_x, die_y, 0x00]


def version_reply(model, flag, payload):
    return [0xF0, 0x00, 0x01, 0x0C, 0x24, model, 0x7C, flag] + pack7(payload) + [0xF7]


def component_reply(model, index, *words):
    m = [0xF0, 0x00, 0x01, 0x0C, 0x24, model, 0x6E, index]
    for word in words:
        m += [(word >> (4 * k)) & 0x0F for k in range(8)]
    return m + [0xF7]


write("qor_reply", "identity-main.bin", [0x02] + identity(2, "main", "1.3.1.0.j"))
# The cabinet's identity: family 0x23, its version text 11 bytes after the text's end.
write("qor_reply", "identity-cabinet-main.bin", [0x01] + identity(1, "main", "1.2.0.0.c", 0x23, 11))
write("qor_reply", "identity-cabinet-updater.bin", [0x02] + identity(2, "updater", "", 0x23, 11))
write("qor_reply", "identity-updater.bin", [0x01] + identity(1, "updater", ""))
write("qor_reply", "identity-no-end.bin",
      [0x02] + [0xF0, 0x00, 0x01, 0x0C, 0x24, 0x02, 0x00, 0x00, 0x06, 0x02])
write("qor_reply", "universal-identity.bin", [0x00] + [0xF0, 0x7E, 0x05, 0x06, 0x02, 0x00, 0x01,
                                                        0x0C, 0x24, 0x00, 0x02, 0x00, 0x01, 0x03,
                                                        0x01, 0x00, 0xF7])
version_payload = (record(1, 31, 0, ord("j"), 0x19, 0x01020304, 5, 6, 7)
           + record(2, 4, 1, 0, 0x1A, 0x0A0B0C0D, 1, 2, 3) + [0] * 2)
write("qor_reply", "version-with-transmitter.bin", [0x03] + version_reply(3, 0x01, version_payload))
write("qor_reply", "component-11.bin", [0x02 | (11 << 2)] + component_reply(2, 11, 0x01310A00,
                                                                           0x1234, 0xABCDEF))
write("qor_reply", "vendor.bin", [0x00, 0xF0, 0x43, 0x7D, 0x10, 0x50, 0x05, 0xF7])

# SysEx ring: two bytes of ring size, then operations (below 0x80: append the next n + 1 bytes;
# else take into a buffer of (n - 0x80) * 4 bytes).
def piece(data):
    return [len(data) - 1] + list(data)


stream = [0xF0, 1, 2, 3, 0xF7, 0xF0, 4, 5]
write("sysex_ring", "two-messages.bin", [0, 64] + piece(stream) + piece([6, 0xF7]) + [0x90, 0x81])
write("sysex_ring", "drop-oldest.bin", [0, 10] + piece([0xF0, 1, 2, 0xF7] * 3) + [0x88] * 3)
write("sysex_ring", "outgrow.bin", [0, 6] + piece([0xF0, 1, 2, 3, 4, 5, 6, 0xF7, 0xF0, 9, 0xF7])
      + [0x84, 0x84])
write("sysex_ring", "status-aborts.bin", [0, 32] + piece([0xF0, 1, 0x90, 2, 0xF7, 0xF0, 3, 0xF8,
                                                          0xF7]) + [0xFF, 0xFF])

# MIDI input: a flag byte (bit 0: all packets in one list), two bytes of packet size, the stream.
mixed = ([0x90, 0x40, 0x7F, 0x41, 0x7F, 0xF0, 0x00, 0x01, 0x0C, 0xF8, 0x24, 0x02, 0xF7, 0xB0, 7,
          100, 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7, 0xC0, 5, 0xF0, 1, 2, 0x80, 3, 0xF7, 0xF0, 9])
write("midi_input", "mixed-one-byte-packets.bin", [0x00, 0x00, 0x01] + mixed)
write("midi_input", "mixed-one-list.bin", [0x01, 0x00, 0x05] + mixed)
write("midi_input", "packet-over-256-bytes.bin",
      [0x01, 0x00, 0x00] + [0xF0] + [0x11] * 317 + [0xF7])

# Fragments: same framing as the MIDI input, for a device of model byte 00.
def fragment(channel, sequence, index, data, length=None):
    length = len(data) if length is None else length
    return ([0xF0, 0x00, 0x01, 0x0C, 0x24, 0x00, 0x4D, channel, sequence, index,
             (length - 1) >> 4 & 0x0F, (length - 1) & 0x0F] + pack7(data) + [0xF7])


frags = fragment(0, 0, 0, list(b"hello")) + fragment(1, 0, 0, list(range(200)))
write("multiplexor", "two-channels.bin", [0x00, 0x00, 0x00] + frags)
write("multiplexor", "split-packets.bin", [0x01, 0x00, 0x07] + frags + [0xF8])
write("multiplexor", "length-past-data.bin", [0x00, 0x00, 0x00] + fragment(2, 5, 1, [1, 2], 200)
      + fragment(3, 0, 0, [0x80] * 7)[:-1] + [0x90])
other = fragment(0, 0, 0, [1, 2, 3])
other[5] = 0x02  # another model
write("multiplexor", "other-model-and-short.bin", [0x00, 0x00, 0x00] + other
      + [0xF0, 0x00, 0x01, 0x0C, 0x24, 0x00, 0x4D, 0x00, 0xF7])

# Extra descriptor blocks of USB configurations and interfaces.
dfu = [0x09, 0x21, 0x0B, 0xFF, 0x00, 0x00, 0x08, 0x10, 0x01]
other = [0x05, 0x24, 0x00, 0x10, 0x01]
write("usb_descriptor", "after-another.bin", other + dfu)
write("usb_descriptor", "longer-than-nine.bin", [0x0C, 0x21] + list(range(1, 11)))
write("usb_descriptor", "length-zero.bin", [0x00, 0x24] + dfu)
write("usb_descriptor", "length-past-end.bin", other + [0x09, 0x21, 0x0B])
write("usb_descriptor", "short-descriptor.bin", [0x03, 0x21, 0x0B])

# FORM/ZqFF firmware images: stored and zlib data, a cut one and one whose FORM size is short.
import zlib


def chunk(name, data):
    return name + struct.pack(">I", len(data)) + bytes(data)


def image(payload, compression=0, records=1, form_adjust=0):
    stored = zlib.compress(payload) if compression else payload
    head = struct.pack(">IIIII", 1, 2, 0x240000, compression, len(payload)) + bytes(32)
    body = b"ZqFF" + chunk(b"HEAD", head)
    for index in range(records):
        body += chunk(b"dinf", struct.pack(">IIII", index, 1, 0, len(payload)))
    body += chunk(b"data", stored)
    return b"FORM" + struct.pack(">I", len(body) + form_adjust) + body


firmware = bytes((index * 7 + 3) & 0xFF for index in range(300))
write("firmware_image", "stored.zqff", image(firmware))
write("firmware_image", "zlib.zqff", image(firmware, 1))
write("firmware_image", "two-records.zqff", image(firmware, 2, 2))
write("firmware_image", "cut.zqff", image(firmware)[:100])
write("firmware_image", "form-short.zqff", image(firmware, 0, 1, -40))
# Behaviour that is specified, kept as seeds so the targets are seen to allow it: a record-less
# image whose "dinf" stands after another chunk (only the search of readImageDeviceInfo finds it)
# and a chunk between the records.
def image_with(chunks):
    body = b"ZqFF" + chunk(b"HEAD", struct.pack(">IIIII", 1, 2, 0x240000, 0, 4) + bytes(32))
    for name, data in chunks:
        body += chunk(name, data)
    return b"FORM" + struct.pack(">I", len(body)) + body


record0 = struct.pack(">IIII", 0, 1, 0, 4)
write("firmware_image", "record-after-other-chunk.zqff",
      image_with([(b"note", b"abc"), (b"dinf", record0), (b"data", b"\x01\x02\x03\x04")]))
write("firmware_image", "chunk-between-records.zqff",
      image_with([(b"dinf", record0), (b"note", b""), (b"dinf", record0), (b"data", b"1234")]))


# The image readers' limits, each at the limit and a step past it: the form's size and the image's
# end around the last chunk, "HEAD" and "dinf" a byte short or long, no record, the end of the
# records (a chunk of another name, the form's end, a container's header cut), the inflated size
# exact or a byte off and above the cap, and compression 2 (inflated by OpenImageFile only).
def firmware_limit_seeds():
    def form(body, adjust=0):
        return b"FORM" + struct.pack(">I", len(body) + 4 + adjust) + b"ZqFF" + body

    def head(compression=0, inflated=4, size=52):
        return chunk(b"HEAD", (struct.pack(">IIIII", 1, 2, 0x240000, compression, inflated)
                               + bytes(range(32)))[:size].ljust(size, b"\x00"))

    record = chunk(b"dinf", struct.pack(">IIII", 7, 1, 0, 4))
    data = chunk(b"data", b"\x01\x02\x03\x04")
    seeds = {
        "limit-no-records.zqff": form(head() + data),
        "limit-head-then-form-end.zqff": form(head()),
        "limit-records-then-form-end.zqff": form(head() + record),
        "limit-head-51-bytes.zqff": form(head(size=51) + record + data),
        "limit-head-53-bytes.zqff": form(head(size=53) + record + data),
        "limit-record-15-bytes.zqff": form(head() + chunk(b"dinf", bytes(15)) + data),
        "limit-record-17-bytes.zqff": form(head() + chunk(b"dinf", bytes(17)) + data),
        "limit-record-first.zqff": form(record + head() + record + data),
        "limit-data-to-the-form-end.zqff": form(head() + record + data) + b"tail",
        "limit-data-past-the-form-end.zqff": form(head() + record + data, -1) + b"tail",
        "limit-data-past-the-image.zqff": form(head() + record + data)[:-1],
        "limit-data-empty.zqff": form(head(inflated=0) + record + chunk(b"data", b"")),
        "limit-form-ends-in-head.zqff": form(head() + record + data, -(len(record) + len(data) + 1)),
        "limit-container-after-records.zqff": form(head() + record + b"LIST" + bytes(4)),
        "limit-container-whole-after-records.zqff": form(head() + record + b"LIST" + bytes(8)),
        "limit-other-chunk-then-data.zqff": form(head() + record + chunk(b"note", b"x") + data),
        "limit-search-steps-past-the-image.zqff":
            form(head() + chunk(b"note", b"x") + record + data)[:72 + 9],
    }
    payload = bytes((index * 11 + 5) & 0xFF for index in range(200))
    packed = zlib.compress(payload)
    for name, compression, inflated, stored in [
            ("limit-inflated-exact", 1, len(payload), packed),
            ("limit-inflated-one-more", 1, len(payload) + 1, packed),
            ("limit-inflated-one-less", 1, len(payload) - 1, packed),
            ("limit-inflated-then-tail", 1, len(payload), packed + b"tail"),
            ("limit-inflated-stream-cut", 1, len(payload), packed[:-5]),
            ("limit-inflated-at-the-cap", 1, 256 << 20, packed),
            ("limit-inflated-past-the-cap", 1, (256 << 20) + 1, packed),
            ("limit-compression-2", 2, len(payload), packed),
            ("limit-compression-2-stored", 2, len(payload), payload)]:
        seeds[name + ".zqff"] = form(head(compression, inflated) + record + chunk(b"data", stored))
    for name, data_bytes in seeds.items():
        write("firmware_image", name, data_bytes)


firmware_limit_seeds()

# File envelopes whose payload is too small for zlib to compress within twice its length: the
# writers refuse it with -8305, as they promise.
write("envelope", "tiny-tree.json", '{"schema": "ZqSetlist", "version": 2, "data": {}}')
write("envelope", "one-byte.json", '{"schema": "ZqImpulseResponse", "version": 1, '
      '"encoding": "Base64", "encoded_data": "AA=="}')

# Symbol-table images: a flag byte (bit 0: the table copies the image; bit 1: a table is attached
# before), then the image.
def symbol_image(names, count=None, offsets=None, crcs=None):
    pool = b""
    entries = b""
    for index, name in enumerate(names):
        offset = len(pool) if offsets is None else offsets[index]
        crc = zlib.crc32(name) if crcs is None else crcs[index]
        entries += struct.pack("<III", offset, crc, 0)
        pool += name + b"\0"
    return struct.pack("<II", len(names) if count is None else count, 0) + entries + pool


write("symbol_table", "two-names.bin", b"\x01" + symbol_image([b"FX1", b"Amp"]))
write("symbol_table", "borrowed-after-table.bin", b"\x02" + symbol_image([b"Amp", b"Amp", b""]))
write("symbol_table", "count-past-entries.bin", b"\x03" + symbol_image([b"FX1"], count=9))
write("symbol_table", "offset-past-pool.bin", b"\x01" + symbol_image([b"FX1", b"Amp"],
                                                                     offsets=[0, 400]))
write("symbol_table", "name-without-nul.bin", b"\x00" + symbol_image([b"Gain"])[:-1])
write("symbol_table", "wrong-crc.bin",
      b"\x02" + symbol_image([b"Mix", b"Mix"], crcs=[1, zlib.crc32(b"Mix")]))

# Image archives: a flag byte (bit 0: big-endian), then the archive.
def archive(nodes, version=2, order="<", magic=b"AIqZ"):
    out = (magic if order == "<" else magic[::-1]) + struct.pack(order + "II", version, len(nodes))
    for node_id, address, images in nodes:
        out += struct.pack(order + "III", node_id, address, len(images))
        for info, words, word_size, pairs in images:
            out += struct.pack(order + "7I", info, 1, 0, word_size, len(words), 0, 0)
            if version >= 2:
                out += struct.pack(order + "II", 0, len(pairs))
                for key, value in pairs:
                    out += struct.pack(order + "II", key, value)
            code = {1: "B", 2: "H", 4: "I"}[word_size]
            out += struct.pack(order + code * len(words), *words)
    return out


one_node = [(1, 0x10, [(7, [1, 2, 3, 4], 4, [(1, 2), (3, 4)]), (8, [9, 8, 7], 1, [])])]
write("image_archive", "little-endian.bin", b"\x00" + archive(one_node))
write("image_archive", "big-endian.bin", b"\x01" + archive(one_node, order=">"))
write("image_archive", "version-1.bin", b"\x00" + archive(
    [(2, 0, [(1, [0x1234, 0x5678], 2, [])])], version=1))
write("image_archive", "version-3.bin", b"\x00" + archive(one_node, version=3))
write("image_archive", "word-size-3.bin", b"\x00" + archive([(1, 0, [(1, [], 4, [])])])
      .replace(struct.pack("<7I", 1, 1, 0, 4, 0, 0, 0), struct.pack("<7I", 1, 1, 0, 3, 0, 0, 0)))
write("image_archive", "count-past-end.bin", b"\x00" + archive(one_node)[:40])
# The model's edges: a map key given twice (the later value), two-byte words in big-endian order,
# the last data byte missing, bytes after the archive, version 0 (no flags or map), no nodes.
write("image_archive", "map-key-twice.bin", b"\x00" + archive([(3, 4, [(1, [5], 4, [(9, 1), (9, 2)])])]))
write("image_archive", "big-endian-two-byte-words.bin", b"\x01" + archive(
    [(2, 0, [(1, [0x1234, 0xABCD, 0x0001], 2, [(1, 0x01020304)])])], order=">"))
write("image_archive", "data-one-byte-short.bin", b"\x00" + archive(one_node)[:-1])
write("image_archive", "bytes-after-the-archive.bin", b"\x00" + archive(one_node) + b"\xff" * 5)
write("image_archive", "version-0.bin", b"\x01" + archive([(2, 0, [(1, [0x12345678], 4, [])])], version=0,
                                                          order=">"))
write("image_archive", "no-nodes.bin", b"\x00" + archive([]))
# The counts at the bytes left: a last node without images, a last image without words or map
# entries, a map whose entries end the archive (each exactly filling what is left); a word count
# whose bytes pass 32 bits (4 x 0x40000001) with a few bytes after it.
write("image_archive", "limit-last-node-fills-the-rest.bin", b"\x00" + archive([(1, 0, [])]))
write("image_archive", "limit-last-image-fills-the-rest.bin",
      b"\x00" + archive([(1, 0, [(1, [], 4, [])])]))
write("image_archive", "limit-map-fills-the-rest.bin",
      b"\x00" + archive([(1, 0, [(1, [], 4, [(5, 6)])])]))
write("image_archive", "limit-version-1-image-fills-the-rest.bin",
      b"\x01" + archive([(1, 0, [(1, [], 2, [])])], version=1, order=">"))
write("image_archive", "limit-word-bytes-past-32-bits.bin", b"\x00" + archive(
    [(1, 0, [(1, [1, 2, 3], 4, [])])]).replace(struct.pack("<7I", 1, 1, 0, 4, 3, 0, 0),
                                                struct.pack("<7I", 1, 1, 0, 4, 0x40000001, 0, 0)))

# Command channel frames: a set-up byte (editor: the number of commands queued in bits 0-2 and
# the event types 2 to 6 with a handler in bits 3-7; librarian: the number of commands), a byte
# per command (editor: bit 7 no reply buffer, else a buffer of the low six bits' bytes, bit 6 a
# byte follows with the bytes the reply must carry at least; librarian: bit 7 a status word, bit 6 no reply buffer, the low six bits the buffer's bytes),
# the stalls (a count, modulo 4, and each one's offset in the stream, big-endian: where the device
# falls silent longer than the port waits), then what the device sends: frames {u32 type, u32
# length, payload}, little-endian.
def frame(kind, payload=b"", length=None):
    return struct.pack("<II", kind, len(payload) if length is None else length) + bytes(payload)


def chan(head, stalls=()):
    return bytes(head) + bytes([len(stalls)]) + b"".join(struct.pack(">H", s) for s in stalls)


value = struct.pack("<II", 4, 0x3F000000)
write("editor_channel", "replies-and-events.bin", chan([0x03 | 0xF8, 8, 0x80, 16])
      + frame(1, struct.pack("<I", 0x01310000))
      + frame(4, struct.pack("<II", 3, 7) + value)
      + frame(1, b"\x01" * 300)
      + frame(0)
      + frame(2, value + struct.pack("<II", 3, 1))
      + frame(1, struct.pack("<i", 0) + value))
write("editor_channel", "reply-too-long.bin", chan([0x01, 4]) + frame(1, b"\x00" * 8))
write("editor_channel", "event-too-long.bin", chan([0x20]) + frame(5, b"\x00" * 17))
write("editor_channel", "short-event-and-type-7.bin", chan([0x50]) + frame(3, b"\x00" * 4)
      + frame(5, b"\x00" * 12) + frame(7))
write("editor_channel", "reply-to-nothing.bin", chan([0x00]) + frame(1, b"\x00" * 4))
write("editor_channel", "cut-header.bin", chan([0x01, 4]) + frame(1, b"\x00" * 4)[:5])
# A frame of every type with a payload, as the simulated vezurozer sends them: a type-0 payload is
# drained (longer than one drain piece, too), events of their exact sizes reach their handlers.
write("editor_channel", "every-type-with-payload.bin", chan([0x02 | 0xF8, 4 | 0x40, 4, 0x80 | 0x40, 4])
      + frame(0, b"\x66")
      + frame(1, struct.pack("<I", 0x01310000))
      + frame(0, bytes(range(40)))
      + frame(2, value + struct.pack("<II", 3, 1))
      + frame(3, struct.pack("<II", 2, 17))
      + frame(4, struct.pack("<II", 3, 7) + value)
      + frame(5, struct.pack("<I", 9) + value)
      + frame(6, struct.pack("<I", 1) + value)
      + frame(1, b"\x00\x00\x00\x00\x05\x00\x00\x00")
      + frame(0, b"\x01" * 5) + frame(7, b"\x00" * 4))
# Replies shorter than what their commands require fail those commands and keep the channel in
# step; a status word of a value command's 12 bytes is not enough.
write("editor_channel", "replies-shorter-than-required.bin", chan([0x03, 12 | 0x40, 12, 4 | 0x40, 4, 0x80 | 0x40, 4])
      + frame(1, struct.pack("<i", 0)) + frame(1, b"\x01\x02") + frame(1, b"\x00" * 4)
      + frame(0, b"\x00" * 3))

name = b"Clean Tweed"
write("librarian_channel", "replies.bin", chan([0x04, 0xC0, 0x80 | 40, 0x40, 12])
      + frame(1, struct.pack("<i", 0))
      + frame(1, struct.pack("<iI", 0, len(name)) + name)
      + frame(0, b"\x00" * 20)
      + frame(1, b"\x07" * 600)
      + frame(1, struct.pack("<Q", 0x0123456789ABCDEF) + b"\xAA" * 4))
write("librarian_channel", "refusing-status.bin", chan([0x01, 0xC0]) + frame(1, struct.pack("<i", -5)))
write("librarian_channel", "reply-past-room.bin", chan([0x01, 0x80 | 4]) + frame(1, b"\x00" * 9))
write("librarian_channel", "short-status.bin", chan([0x02, 0xC0, 0x80 | 2])
      + frame(1, b"\x01\x02") + frame(1, b"\x00" * 5)[:10])
write("librarian_channel", "type-2.bin", chan([0x01, 0x80]) + frame(2, b"\x00" * 4))

# SPSI answers: per command a command byte (its number minus one, modulo 12) and an argument
# byte, then the answer: a control byte (bit 0 none, bit 1 raw header and address, bit 2 raw
# length word), a length byte and the answer's bytes after the two address bytes (for the
# transaction header's last two bytes, then the fields).
def spsi(command, fields, control=0, argument=0):
    body = b"\0\0" + bytes(fields)
    return bytes([command, argument, control, len(body)]) + body


widths_1_2_1 = spsi(0, [3, 1, 2, 1, 0, 0, 0, 0])
write("spsi_reply", "query-then-info.bin", widths_1_2_1
      + spsi(1, struct.pack("<i", 0))
      + spsi(2, [2, 0, 2, 0, 5, 0, 0, 0, 9, 0, 1, 0, 0, 0, 0, 0, 7, 0, 0, 0, 8, 0, 3, 0, 0, 0])
      + spsi(3, [0, 0, 0, 0, 4, 3, 2, 1, 1, 4, 0, 1, 0, 0, 0, 0], argument=1)
      + spsi(4, [0, 1, 1, 0, 1, 1, 0x10, 0x27]))
write("spsi_reply", "chunks-and-close.bin", widths_1_2_1
      + spsi(5, struct.pack("<i", 0))
      + spsi(6, struct.pack("<i", 0) + b"\x00\x01")
      + spsi(11, [1, 0, 2, 0, 3, 0, 0xFF, 0xFF])
      + spsi(9, struct.pack("<i", -3) + b"\x07\x00\x05\x00"))
write("spsi_reply", "bad-widths.bin", spsi(0, [3, 0, 5, 1]) + spsi(2, [1, 0xFF, 0xFF]))
write("spsi_reply", "no-answer-and-foreign.bin", bytes([7, 0, 1, 0])
      + spsi(8, struct.pack("<i", 0), control=2)
      + spsi(10, struct.pack("<i", 0), control=4))
write("spsi_reply", "counts-at-the-limit.bin", spsi(0, [3, 1, 4, 1])
      + spsi(2, [1, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF]))
# Replies of the transaction header alone (a status read as 0) and of one word more, each
# taken by its transaction.
write("spsi_reply", "limit-reply-of-the-header-alone.bin", widths_1_2_1 + spsi(7, [0, 0])
      + spsi(8, [0, 0, 1, 0, 0, 0]))
# A one-byte member read from a two-byte field (the value's high byte not taken), and a query
# of widths 4, 4, 4 and one of 0 and 5.
write("spsi_reply", "limit-byte-member-of-a-wider-field.bin", spsi(0, [3, 1, 2, 2])
      + spsi(2, [1, 0, 1, 0, 5, 0, 0x34, 0x12, 0, 0]))
write("spsi_reply", "limit-widths-of-4.bin", spsi(0, [3, 4, 4, 4]) + spsi(0, [3, 4, 4, 0])
      + spsi(0, [3, 5, 4, 4]))
# A reply past 64 KiB (the fields repeated to 70,000 bytes): device information whose entries
# run to its end.
write("spsi_reply", "limit-reply-past-64-kib.bin", widths_1_2_1
      + spsi(2, [1, 0, 0xFF, 0xFF] + [0x11, 0x22, 0x33, 0x44] * 8, control=8))

# Impulse responses: a mode byte (0 a "ZqIR" record, 1 two records compared, 2 a WAV file, 3 an
# AIFF file, 4 an asset described by a variant, 5 an asset envelope), a byte for the stereo mode
# (and the split of mode 1), then the bytes.
def zqir(samples, channels=1, name=b"Cab 4x12", count=None, magic=b"ZqIR"):
    frames = len(samples) // channels if count is None else count
    header = (magic + struct.pack("<II", 2, 96 + 4 * len(samples)) + name.ljust(64, b"\0")
              + bytes(12) + struct.pack("<II", frames, channels))
    return header + struct.pack("<%df" % len(samples), *samples)


def short_record(samples, name=b"Cab 4x12"):
    return name.ljust(32, b"\0") + struct.pack("<II", len(samples), 1) + struct.pack(
        "<%df" % len(samples), *samples)


impulse = [1.0, 0.5, -0.25, 0.125] + [0.0] * 12
write("impulse_response", "record-mono.bin", b"\x00\x00" + zqir(impulse))
write("impulse_response", "record-stereo-mean.bin", b"\x00\x02" + zqir(impulse, channels=2))
write("impulse_response", "record-count-past-end.bin", b"\x00\x00" + zqir(impulse, count=17))
write("impulse_response", "record-nan-and-loud.bin", b"\x00\x00" + zqir(
    [float("nan"), 40.0] + [0.0] * 6))
write("impulse_response", "compare-same.bin", b"\x01" + bytes([(96 + 64 - 40) // 8])
      + zqir(impulse) + short_record(impulse))


def wav(samples, rate=48000, channels=1):
    data = struct.pack("<%dh" % len(samples), *samples)
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * 2 * channels, 2 * channels, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack(
        "<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def aiff(samples, channels=1):
    data = struct.pack(">%dh" % len(samples), *samples)
    comm = struct.pack(">hIh", channels, len(samples) // channels, 16) + bytes.fromhex(
        "400EBB80000000000000")
    ssnd = struct.pack(">II", 0, 0) + data
    body = (b"AIFF" + b"COMM" + struct.pack(">I", len(comm)) + comm + b"SSND"
            + struct.pack(">I", len(ssnd)) + ssnd)
    return b"FORM" + struct.pack(">I", len(body)) + body


pcm = [32767, 16000, -8000, 4000, -2000, 1000, 0, 0]
write("impulse_response", "import-wav-44100.bin", b"\x02\x00" + wav(pcm, rate=44100))
write("impulse_response", "import-wav-stereo.bin", b"\x02\x01" + wav(pcm, channels=2))
write("impulse_response", "import-aiff.bin", b"\x03\x00" + aiff(pcm))
write("impulse_response", "import-wav-cut.bin", b"\x02\x00" + wav(pcm)[:50])

# Setlist and bundle files: a flag byte (bit 0: a bundle, bit 1: saved compressed), then the file.
preset_tree = {"device": 2359297, "device_version": 9, "meta": {"name": "Mine"},
               "tone": {"amp": {"gain": 4}}}
setlist_meta = {"name": "Gig", "application": "Editor", "appversion": 7, "device": 2359297,
                "device_version": 9}
setlist_file = {"schema": "ZqSetlist", "version": 2, "meta": setlist_meta,
                "data": {"presets": [preset_tree, {}, preset_tree]}}
write("setlist_file", "setlist.json", b"\x00" + json.dumps(setlist_file).encode())
write("setlist_file", "setlist-compress.json", b"\x02" + json.dumps(
    {"schema": "ZqSetlist", "version": 1, "data": {"presets": {"0": preset_tree}}}).encode())
write("setlist_file", "setlist-version-3.json", b"\x00" + json.dumps(
    dict(setlist_file, version=3)).encode())
write("setlist_file", "setlist-refused-device.json", b"\x00" + json.dumps(
    dict(setlist_file, meta=dict(setlist_meta, device=0x310000))).encode())
write("setlist_file", "bundle.json", b"\x01" + json.dumps(
    {"schema": "ZqPresetBundle", "version": 1,
     "meta": {"name": "Tour", "device": 2359297, "device_version": 9},
     "data": {"setlists": [setlist_file["data"], {"presets": [preset_tree]}]}}).encode())
# A name read from a lone surrogate escape is not UTF-8; the writer saves it with U+FFFD.
write("setlist_file", "setlist-lone-surrogate-name.json", b"\x00" + json.dumps(
    dict(setlist_file, data=dict(setlist_file["data"], meta={"name": "B\udc00"}))).encode())
write("setlist_file", "bundle-lone-surrogate-name.json", b"\x01" + json.dumps(
    {"schema": "ZqPresetBundle", "version": 1,
     "meta": {"name": "B\udc00", "device": 2359297, "device_version": 9},
     "data": {"setlists": [setlist_file["data"]]}}).encode())
# An AIFF file whose sound data holds no samples: refused at import.
write("impulse_response", "import-aiff-no-samples.bin", b"\x03\x00" + aiff([]))
no_samples = aiff(pcm)
no_samples = no_samples[:len(no_samples) - 2 * len(pcm)]
no_samples = no_samples[:4] + struct.pack(">I", len(no_samples) - 8) + no_samples[8:]
no_samples = no_samples[:-12] + struct.pack(">I", 8) + no_samples[-8:]
write("impulse_response", "import-aiff-frames-without-samples.bin", b"\x03\x00" + no_samples)
# A name longer than the short record's 31 bytes: the two records differ in it by design.
write("impulse_response", "record-long-name.bin", b"\x00\x00" + zqir(impulse, name=b"N" * 50))


# Files at the edges of the import model: chunks in other orders and with pad bytes, the
# extensible format, widths, rates at the converter's limits and in the AIFF extended number,
# chunks cut short or outside their container.
def chunk_le(ident, payload, size=None):
    return ident + struct.pack("<I", len(payload) if size is None else size) + payload


def chunk_be(ident, payload, size=None):
    return ident + struct.pack(">I", len(payload) if size is None else size) + payload


def riff(*chunks, size=None):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body) if size is None else size) + body


def fmt(audio_format, channels, rate, bits, extra=b""):
    block = channels * ((bits + 7) // 8)
    return chunk_le(b"fmt ", struct.pack("<HHIIHH", audio_format, channels, rate, rate * block,
                                         block, bits) + extra)


def extensible_fmt(channels, rate, bits, sub_format):
    tail = bytes([0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71])
    return fmt(0xFFFE, channels, rate, bits,
               struct.pack("<HHII", 22, bits, 0x3, sub_format) + tail)


def ramp(count, width, seed=3):
    return bytes((i * 37 + seed * 11 + (i >> 3)) & 0xFF for i in range(count * width))


def form(*chunks, size=None):
    body = b"AIFF" + b"".join(chunks)
    return b"FORM" + struct.pack(">I", len(body) if size is None else size) + body


def extended(rate):
    top = rate.bit_length() - 1
    return struct.pack(">HQ", 16383 + top, rate << (63 - top))


def comm(channels, bits, rate_bytes, frames=0):
    return chunk_be(b"COMM", struct.pack(">HIH", channels, frames, bits) + rate_bytes)


def ssnd(samples, offset=0):
    return chunk_be(b"SSND", struct.pack(">II", offset, 0) + bytes(offset) + samples)


def seed_wav(name, mode, data):
    write("impulse_response", name, bytes([2, mode]) + data)


def seed_aiff(name, mode, data):
    write("impulse_response", name, bytes([3, mode]) + data)


# An odd-sized chunk followed by its zero pad byte before "data", and one without.
seed_wav("import-wav-odd-chunk-padded.bin", 0, riff(fmt(1, 1, 48000, 16),
         chunk_le(b"junk", b"abc") + b"\x00", chunk_le(b"data", ramp(40, 2))))
seed_wav("import-wav-odd-chunk-unpadded.bin", 0, riff(fmt(1, 1, 48000, 16),
         chunk_le(b"junk", b"abc"), chunk_le(b"data", ramp(40, 2))))
# Odd-sized samples with a pad byte, then a name list after the data.
seed_wav("import-wav-8bit-padded-then-name.bin", 2, riff(fmt(1, 2, 22050, 8),
         chunk_le(b"data", ramp(61, 1)) + b"\x00",
         chunk_le(b"LIST", b"INFO" + chunk_le(b"ISFT", b"tool") + chunk_le(b"INAM", b"Room\0"))))
seed_wav("import-wav-extensible-24-96k.bin", 1, riff(extensible_fmt(2, 96000, 24, 1),
         chunk_le(b"data", ramp(300, 6))))
seed_wav("import-wav-extensible-float-44k.bin", 0, riff(extensible_fmt(1, 44100, 32, 3),
         chunk_le(b"data", struct.pack("<200f", *[math.sin(i * 0.3) * 0.9 for i in range(200)]))))
# 64-bit float, in the extensible and the plain form: read as 64-bit and converted, the plain
# one at a rate that is converted; samples beyond the float range, a NaN, and a float width that
# does not exist.
seed_wav("import-wav-extensible-float-64.bin", 0, riff(extensible_fmt(1, 48000, 64, 3),
         chunk_le(b"data", struct.pack("<4d", 0.5, -0.25, 0.125, 1.0))))
seed_wav("import-wav-float-64-44k.bin", 1, riff(fmt(3, 2, 44100, 64),
         chunk_le(b"data", struct.pack("<200d", *[math.sin(i * 0.3) * 0.8 for i in range(200)]))))
seed_wav("import-wav-float-64-huge.bin", 0, riff(fmt(3, 1, 48000, 64),
         chunk_le(b"data", struct.pack("<4d", 0.5, 1e300, -1e39, 1e-320))))
seed_wav("import-wav-float-64-nan.bin", 2, riff(fmt(3, 2, 48000, 64),
         chunk_le(b"data", struct.pack("<4d", 0.5, float("nan"), 0.25, float("inf")))))
seed_wav("import-wav-float-24.bin", 0, riff(fmt(3, 1, 48000, 24), chunk_le(b"data", ramp(8, 3))))
seed_wav("import-wav-24bit.bin", 0, riff(fmt(1, 1, 48000, 24), chunk_le(b"data", ramp(90, 3))))
# 12-bit samples fill two bytes, 4-bit ones (unsigned) one.
seed_wav("import-wav-12bit.bin", 0, riff(fmt(1, 1, 48000, 12),
         chunk_le(b"data", struct.pack("<8h", *[v << 4 for v in (2047, -2048, 100, -5, 0, 1, 7, -1)]))))
seed_wav("import-wav-4bit.bin", 0, riff(fmt(1, 1, 48000, 4), chunk_le(b"data", bytes([0, 0x80, 0xF0, 0x10]))))
# The converter's rate limits, and a channel count one past two.
for rate in (99, 100, 300000, 300001):
    seed_wav("import-wav-rate-%d.bin" % rate, 0, riff(fmt(1, 1, rate, 16), chunk_le(b"data", ramp(64, 2))))
seed_wav("import-wav-three-channels.bin", 0, riff(fmt(1, 3, 48000, 16), chunk_le(b"data", ramp(12, 6))))
# Chunks after the data: a later "data" replaces the first, a chunk of size 0 ends the scan.
seed_wav("import-wav-second-data.bin", 0, riff(fmt(1, 1, 48000, 16), chunk_le(b"data", ramp(8, 2)),
         chunk_le(b"data", ramp(5, 2, seed=9))))
seed_wav("import-wav-zero-chunk-after-data.bin", 0, riff(fmt(1, 1, 48000, 16),
         chunk_le(b"data", ramp(8, 2)), chunk_le(b"zero", b""), chunk_le(b"data", ramp(5, 2, seed=9))))
# A data chunk cut short by the file, and one cut short by its container.
cut = riff(fmt(1, 1, 48000, 16), chunk_le(b"junk", bytes(200)), chunk_le(b"data", ramp(30, 2), size=100))
seed_wav("import-wav-data-cut-by-file.bin", 0, cut)
seed_wav("import-wav-data-past-riff.bin", 0, riff(fmt(1, 1, 48000, 16), chunk_le(b"data", ramp(30, 2)),
                                                  size=4 + 26 + 8 + 20))
seed_wav("import-wav-fmt-short.bin", 0, riff(chunk_le(b"fmt ", struct.pack("<HH", 1, 1)),
                                             chunk_le(b"data", ramp(8, 2))))
# AIFF: the rate as an 80-bit number (96 kHz, a fraction of a hertz, a negative rate, and the
# largest exponent read), chunks after the sound data, an odd name with its pad byte.
seed_aiff("import-aiff-24bit-96k.bin", 0, form(comm(2, 24, extended(96000)), ssnd(ramp(200, 6))))
seed_aiff("import-aiff-rate-fraction.bin", 0, form(comm(1, 16, struct.pack(">HQ", 16383 + 15, (44100 << 48) | (1 << 47))),
          ssnd(ramp(50, 2))))
seed_aiff("import-aiff-rate-negative.bin", 0, form(comm(1, 16, struct.pack(">HQ", 0x8000 | (16383 + 15), 44100 << 48)),
          ssnd(ramp(50, 2))))
seed_aiff("import-aiff-rate-exponent-31.bin", 0, form(comm(1, 16, struct.pack(">HQ", 16383 + 31, 1 << 63)),
          ssnd(ramp(8, 2))))
seed_aiff("import-aiff-rate-exponent-32.bin", 0, form(comm(1, 16, struct.pack(">HQ", 16383 + 32, 1 << 63)),
          ssnd(ramp(8, 2))))
seed_aiff("import-aiff-sound-first.bin", 1, form(ssnd(ramp(40, 4), offset=3),
          chunk_be(b"NAME", b"Odd") + b"\x00", comm(2, 16, extended(48000)), chunk_be(b"ANNO", b"x")))
seed_aiff("import-aiff-8bit-stereo-mean.bin", 2, form(comm(2, 8, extended(48000)), ssnd(ramp(40, 2))))
seed_aiff("import-aiff-ssnd-cut.bin", 0, form(comm(1, 16, extended(48000)),
          chunk_be(b"SSND", bytes(8) + ramp(10, 2), size=200)))
# AIFF-C with 64-bit float samples, and a plain AIFF claiming 64-bit samples: both refused.
aifc_comm = chunk_be(b"COMM", struct.pack(">HIH", 1, 4, 64) + extended(48000) + b"fl64"
                     + b"\x0cIEEE float64\x00")
aifc_body = b"AIFC" + aifc_comm + ssnd(struct.pack(">4d", 0.5, -0.25, 0.125, 1.0))
seed_aiff("import-aifc-float-64.bin", 0, b"FORM" + struct.pack(">I", len(aifc_body)) + aifc_body)
seed_aiff("import-aiff-64bit.bin", 0, form(comm(1, 64, extended(48000)),
          ssnd(struct.pack(">4d", 0.5, -0.25, 0.125, 1.0))))
# No bytes at all: refused before the asset is touched.
seed_aiff("import-empty.bin", 0, b"")
# Records: samples that fit to the byte, one byte short, and three channels.
write("impulse_response", "record-stereo-exact.bin", b"\x00\x01" + zqir(impulse, channels=2))
write("impulse_response", "record-one-byte-short.bin", b"\x00\x00" + zqir(impulse)[:-1])
write("impulse_response", "record-no-samples.bin", b"\x00\x00" + zqir([]))
write("impulse_response", "record-three-channels.bin", b"\x00\x00" + zqir(impulse[:15], channels=3))


# The readers' limits a step either side: an extensible "fmt " cut before its sub-format (24
# bytes) and one byte short of whole (39); an AIFF "NAME" that ends the file; "SSND" of its
# header alone and with an offset that leaves no samples; a "ZqIR" header a byte short; two
# records compared with their samples exactly whole, one a sample short each way, names that fill
# or pass the short record's 32 bytes, and headers a byte short.
def impulse_limit_seeds():
    whole = extensible_fmt(1, 48000, 32, 3)
    samples = struct.pack("<4f", 0.5, -0.25, 0.125, 0.0)
    seed_wav("limit-wav-extensible-24-bytes.bin", 0, riff(
        chunk_le(b"fmt ", whole[8:8 + 24]), chunk_le(b"data", samples)))
    seed_wav("limit-wav-extensible-39-bytes.bin", 0, riff(
        chunk_le(b"fmt ", whole[8:8 + 39]), chunk_le(b"data", samples)))
    seed_wav("limit-wav-extensible-40-bytes.bin", 0, riff(whole, chunk_le(b"data", samples)))
    # 8-bit samples at 48 kHz filling the device's 2048 exactly (the last 120 faded), one
    # short of them (no fade) and one past them (cut, then faded); within the inputs' 4 KiB.
    for count in (2047, 2048, 2049):
        seed_wav("limit-wav-%d-samples.bin" % count, 0, riff(
            fmt(1, 1, 48000, 8), chunk_le(b"data", bytes(40 + (i * 7) % 176 for i in range(count)))))
    pcm16 = ramp(8, 2)
    seed_aiff("limit-aiff-name-ends-the-file.bin", 0, form(
        comm(1, 16, extended(48000), 8), ssnd(pcm16), chunk_be(b"NAME", b"Room")))
    seed_aiff("limit-aiff-name-past-the-file.bin", 0, form(
        comm(1, 16, extended(48000), 8), ssnd(pcm16), chunk_be(b"NAME", b"Room", size=5)))
    seed_aiff("limit-aiff-sound-header-alone.bin", 0, form(
        comm(1, 16, extended(48000), 0), chunk_be(b"SSND", bytes(8))))
    seed_aiff("limit-aiff-sound-header-and-one-byte.bin", 0, form(
        comm(1, 8, extended(48000), 1), chunk_be(b"SSND", bytes(8) + b"\x40")))
    seed_aiff("limit-aiff-offset-leaves-nothing.bin", 0, form(
        comm(1, 16, extended(48000), 0), ssnd(b"", offset=4)))
    seed_aiff("limit-aiff-offset-leaves-one-sample.bin", 0, form(
        comm(1, 16, extended(48000), 1), ssnd(b"\x12\x34", offset=4)))
    seed_aiff("limit-aiff-offset-past-the-chunk.bin", 0, form(
        comm(1, 16, extended(48000), 1), chunk_be(b"SSND", struct.pack(">II", 3, 0) + b"\x12\x34")))
    write("impulse_response", "limit-record-header-95-bytes.bin", b"\x00\x00" + zqir([])[:95])
    # Counts past 16 bits (a frame count and a channel count whose low half reads as a taken
    # one), and names of continuation bytes alone, which no cut at a character's start keeps.
    four = [0.5, -0.25, 0.125, 1.0]
    write("impulse_response", "limit-record-count-past-16-bits.bin", b"\x00\x00"
          + zqir(four, count=0x10004))
    write("impulse_response", "limit-record-channels-past-16-bits.bin", b"\x00\x00"
          + zqir(four)[:92] + struct.pack("<I", 0x10001) + zqir(four)[96:])
    write("impulse_response", "limit-record-name-of-continuation-bytes.bin", b"\x00\x00"
          + zqir(four, name=b"\x80" * 64))
    seed_wav("limit-wav-name-of-continuation-bytes.bin", 0, riff(
        fmt(1, 1, 48000, 16), chunk_le(b"data", ramp(8, 2)),
        chunk_le(b"LIST", b"INFO" + chunk_le(b"INAM", b"\x80" * 40))))
    # The pad byte after an odd-sized chunk, stepped over only before four printable
    # characters: "fmt " (a space, the lowest) and "~~~~" (the highest) after it, and an
    # identifier with a character just outside the range each way.
    for label, ident in [("space", None), ("tilde", b"~~~~"), ("below-space", b"\x1fbad"),
                         ("above-tilde", b"bad\x7f")]:
        if ident is None:
            body = [chunk_le(b"junk", b"abc") + b"\x00", fmt(1, 1, 48000, 16),
                    chunk_le(b"data", ramp(40, 2))]
        else:
            body = [fmt(1, 1, 48000, 16), chunk_le(b"junk", b"abc") + b"\x00",
                    chunk_le(ident, b"xy"), chunk_le(b"data", ramp(40, 2))]
        seed_wav("limit-pad-then-%s.bin" % label, 0, riff(*body))
    six = [0.5, -0.25, 0.125, 1.0, -1.0, 0.0]

    def compare(name, first, second):
        assert (len(first) - 40) % 8 == 0
        write("impulse_response", name, b"\x01" + bytes([(len(first) - 40) // 8]) + first + second)

    compare("limit-compare-exact.bin", zqir(six), short_record(six))
    compare("limit-compare-record-a-sample-short.bin", zqir(six, count=7),
            short_record(six + [0.0])[:32] + struct.pack("<II", 7, 1)
            + struct.pack("<7f", *(six + [0.0])))
    compare("limit-compare-short-record-a-sample-short.bin", zqir(six),
            short_record(six)[:-4])
    compare("limit-compare-names-of-31-bytes.bin", zqir(six, name=b"N" * 31),
            short_record(six, name=b"N" * 31))
    compare("limit-compare-names-of-32-bytes.bin", zqir(six, name=b"N" * 32),
            short_record(six, name=b"N" * 32))
    compare("limit-compare-other-channels.bin", zqir(six),
            short_record(six)[:36] + struct.pack("<I", 2) + short_record(six)[40:])
    compare("limit-compare-last-sample-differs.bin", zqir(six),
            short_record(six[:-1] + [0.5]))
    compare("limit-compare-short-header-39-bytes.bin", zqir(six), short_record([])[:39])
    write("impulse_response", "limit-compare-record-header-95-bytes.bin",
          b"\x01\x07" + zqir([])[:95] + short_record([]))
    write("impulse_response", "limit-compare-headers-alone.bin",
          b"\x01\x07" + zqir([]) + short_record([]))
    compare("limit-compare-count-past-16-bits.bin", zqir(six, count=0x10006), short_record(six))

    # Assets described by a variant (mode 4: u32 bits, u32 rate, a name's length and bytes, the
    # samples): 32-bit floats, bits past 8 bits' range (288, whose low byte is 32), 64-bit floats
    # at 44.1 kHz, and no samples at all.
    def described(name, bits, rate, label, samples):
        write("impulse_response", "variant-%s.bin" % name, bytes([4, 0]) + struct.pack(">II", bits, rate)
              + bytes([len(label)]) + label + samples)
    described("float-32", 32, 48000, b"Hall", struct.pack("<4f", 0.5, -0.25, 0.125, 0.0))
    described("bits-288", 288, 48000, b"Wide", struct.pack("<4f", 0.5, -0.25, 0.125, 0.0))
    described("float-64-44k", 64, 44100, b"", struct.pack("<2d", 0.5, -0.5))
    described("no-samples", 32, 48000, b"Empty", b"")
    # Asset envelopes (mode 5): a WAV payload, of version 2, of another schema, a meta that is
    # no object, a payload that is no WAV, and none.
    wave_bytes = riff(fmt(1, 1, 48000, 16), chunk_le(b"data", ramp(8, 2)),
                      chunk_le(b"LIST", b"INFO" + chunk_le(b"INAM", b"Plate\0")))
    def asset(name, payload, schema="ZqImpulseResponse", version=1, meta=None):
        document = {"schema": schema, "version": version, "encoding": "Base64",
                    "encoded_data": base64.b64encode(payload).decode()}
        if meta is not None:
            document["meta"] = meta
        write("impulse_response", "envelope-%s.json" % name, bytes([5, 0]) + json.dumps(document).encode())
    asset("wave", wave_bytes, meta={"name": "Plate"})
    asset("version-2", wave_bytes, version=2)
    asset("other-schema", wave_bytes, schema="ZqPreset")
    asset("meta-array", wave_bytes, meta=[1])
    asset("not-a-wave", b"RIFF\x04\x00\x00\x00WAVE")
    asset("no-payload", b"")


impulse_limit_seeds()

# MIDI assignment files: one of every kind of entry, and a few of the MIDI tests' own fixtures.
write("midi_assignment", "every-kind.json", json.dumps({
    "QorGroupAmp": {"gain": {"assetEngineID": "ampClean", "midiChannelNumber": 0,
                             "midiControllerNumber": 7}},
    "deviceSpecificAssignments": {"QorGroupMic": {"MicHPFEnable": {
        "midiChannelNumber": 0, "midiControllerNumber": 1}}},
    "slotAssetAssignments": {"QorGroupFx2": {
        "midiChannelNumber": 4, "midiControllerNumber": 3, "assetCategoryEngineID": "catFx3",
        "paramIDKey": "graphSlot_AssetEngineID"}},
    "presetIndexAssigments": {"0": {"midiChannelNumber": 2, "midiProgramChangeNumber": 5},
                              "4": {"midiChannelNumber": 3, "midiControllerNumber": 9}}},
    indent=2))
fixtures = os.path.join(os.path.dirname(HERE), "..", "midi", "tests", "testdata", "assignments")
for fixture in ["same_controller_twice.json", "preset_both_numbers.json", "number_7_5.json",
                "unknown_device_pair.json", "control_character.json", "top_level_array.json"]:
    with open(os.path.join(fixtures, fixture), "rb") as f:
        write("midi_assignment", fixture, f.read())

# Device events: {type less 2, payload length, payload} as the simulated vezurozer sends them;
# symbol IDs are positions in the electric models' name list.
with open(os.path.join(os.path.dirname(HERE), "..", "tools", "symtab", "names",
                       "XjMainSymTab.txt")) as f:
    SYMBOLS = [line.strip() for line in f if line.strip() and not line.startswith("#")]


def sym(name):
    return SYMBOLS.index(name)


def event(kind, *words, cut=None):
    payload = struct.pack("<%dI" % len(words), *words)
    payload = payload[:cut] if cut is not None else payload
    return bytes([kind - 2, len(payload)]) + payload


NO_INDEX = 0xFFFFFFFF
FLOAT_HALF = 0x3F000000
write("device_event", "every-type.bin",
      event(2, 2, 3, 2, 1) + event(3, sym("Amp"), sym("ZqAmpGlassTone"))
      + event(4, sym("Amp"), sym("Gain"), 4, FLOAT_HALF)
      + event(4, NO_INDEX, sym("TunerEnable"), 3, 1)
      + event(5, 2, 1, sym("ZqAmpGlassTone")) + event(5, 3, 3, 1) + event(6, 7, 2, 0xFFFFFFFD))
write("device_event", "dropped.bin",
      event(2, 2, 0xFFFFFFFF, 2, 0) + event(2, 1, 3, 2, 0) + event(3, sym("Amp"), 0xFFFFF)
      + event(4, 0xFFFFF, sym("Gain"), 4, 0) + event(4, sym("Amp"), sym("Gain"), 1, 5)
      + event(5, 2, 1, 0xFFFFF) + event(5, 3, 0, 1) + event(6, 1, 9, 9))
write("device_event", "short-and-long.bin",
      event(2, 2, 3, 2, 1, cut=15) + event(3, sym("Amp"), sym("ZqAmpGlassTone"), 77)
      + event(4, sym("Amp"), sym("Gain"), 2, 12, cut=12) + event(6, 4, 3, 0, 0))

# Preset events at the index's limits: 0, the largest signed index, one past it (negative),
# and the saved flag as any word but 0.
write("device_event", "preset-index-limits.bin",
      event(2, 2, 0, 2, 0) + event(2, 2, 0, 2, 7) + event(2, 2, 0x7FFFFFFF, 2, 1)
      + event(2, 2, 0x80000000, 2, 1) + event(2, 2, 1, 3, 1) + event(2, 3, 1, 2, 1))

# Cloud answers: an operation byte, then the body the service answers with.
def ok(data):
    return json.dumps({"result": {"status": "OK", "data": data}})


tone = {"tone_id": 5, "name": "Clean", "song_id": "77", "rating": 4, "revision": 2}
for index, name, body in [
        (0, "envelope-ok", ok({"a": [1, 2]})),
        (0, "envelope-error-text-code", json.dumps(
            {"result": {"status": "ERROR", "code": "1012abc", "string": "Bad token"}})),
        (0, "envelope-null-data", ok(None)),
        (1, "my-tones", ok({"tones": [tone, dict(tone, tone_id="18446744073709551615")]})),
        (2, "search", ok({"tones": [tone], "song_id": "12"})),
        (4, "song-id", ok({"song_id": "-3"})),
        (5, "release-list", ok({"releases": [{"id": 9, "version": "1.31.0j", "url": "x"}]})),
        (8, "eula", ok({"text": "Terms\u0000hidden"})),
        (11, "login", ok({"token": "t0k3n", "user": {"id": 1}})),
        (12, "rating", ok({"rating": 2.5})),
        (13, "share-link", ok({"link": 5})),
        (15, "ping-not-json", "<html>busy</html>")]:
    write("cloud_answer", name + ".json", bytes([index]) + body.encode())

# Cloud answers as the cloud manager reads them: bit 0 search (bits 1-2 the page less one) or
# release list, then the body.
release = {"id": 12, "version": "1.3.1.0.j", "description": "Fixes", "build_string": "b1",
           "md5Checksum": "00ff", "pre_update_url": "p", "post_update_url": "q",
           "fail_update_url": "f", "shortnote": "s", "short_note": "t",
           "release_date_unix": 1700000000, "release_date": "2026-01-02", "filesize": "4096"}
odd_release = {"id": "007", "version": 131, "description": 2.5, "build_string": True,
               "filesize": "-12", "release_date_unix": "18446744073709551615",
               "release_date": None, "shortnote": ["x"]}
search_tones = [
    {"id": "1000", "name": "Wide", "posted": "2026-02-01", "author": "a", "rating": " -12x",
     "users_rating": ""},
    {"id": "999", "name": "Narrow", "posted": 5, "author": None, "rating": "99999999999",
     "users_rating": 3},
    {"id": "999", "name": "Narrow again", "rating": "+7"},
    {"name": "no id"}, 17]
for op, name, body in [
        (0, "releases", ok({"releases": [release, 17, odd_release, [release]]})),
        (0, "releases-empty", ok({"releases": []})),
        # A float's text is cut after 30 bytes (the variant's text area).
        (0, "releases-long-float-texts", ok({"releases": [
            {"id": 1, "version": -13184467440737095516155.0, "description": 3.0e30}]})),
        (0, "releases-not-array", ok({"releases": {"id": 1}})),
        (1, "search-page", ok({"tones": search_tones})),
        (3, "search-second-page-empty", ok({"tones": []})),
        (5, "search-refused", json.dumps({"result": {"status": "ERROR", "code": 73}}))]:
    write("cloud_manager", name + ".json", bytes([op]) + body.encode())

# The user-preset sync pass: a byte choosing the starting cache (bits 0-3: presets "1" to "4" in
# sync at revision 2), then 0xFF-separated answers: the user's list, the deletion, the
# downloads (tone id N gets download N modulo their count). The answers are in the local cloud
# service's own form (tools/cloudsim): compact envelopes, its list records and its downloads,
# which carry the tone id in "tnid".
def service_ok(data):
    return '{"result":{"status":"OK","data":%s}}' % data


def service_fail(code, text):
    return '{"result":{"status":"FAIL","code":%d,"string":"%s"}}' % (code, text)


def service_record(tone_id, name, revision, posted):
    return ('{"id":%d,"name":"%s","revisions_id":%d,"posted":"%s","author":"fuzz",'
            '"rating":0,"users_rating":0}' % (tone_id, name, revision, posted))


def service_download(tone_id, name):
    return '{"data":{"meta":{"name":"%s","tnid":%d},"blocks":[1,2,3]}}' % (name, tone_id)


def sync(cache, listing, deletion, downloads):
    # The listing is one page, or a list of pages (0xFE between them).
    pages = listing if isinstance(listing, list) else [listing]
    return bytes([cache]) + b"\xFF".join(
        [b"\xFE".join(page.encode() for page in pages)]
        + [part.encode() for part in [deletion] + downloads])


def service_list(*records):
    return service_ok('{"tones":[%s]}' % ",".join(records))


posted = ["2026-12-01 00:00:%02d" % n for n in range(8)]
for name, data in [
        # An empty cache takes every listed tone (downloads 5 and 6 of two parts: 5 % 2, 6 % 2).
        ("fill", sync(0, service_list(service_record(6, "Clean", 1, posted[0]),
                                      service_record(5, "Lead", 3, posted[1])),
                      service_ok("{}"), [service_download(6, "Clean"),
                                         service_download(5, "Lead")])),
        # Presets 1 and 2 cached: 1 listed newer (replaced), 2 gone from a whole list (deleted),
        # 7 new.
        ("reconcile", sync(0b0011, service_list(service_record(1, "Cached 1", 4, posted[2]),
                                                service_record(7, "New", 1, posted[3])),
                           service_ok("{}"), [service_download(7, "New"),
                                              service_download(1, "Cached 1 edited")])),
        # A newer revision whose download is refused: the cached preset stays as it was.
        ("refused-download", sync(0b0101, service_list(service_record(1, "Cached 1", 9, posted[4]),
                                                       service_record(3, "Cached 3", 2, posted[5])),
                                  service_ok("{}"),
                                  [service_fail(78, "No such tone."), "<html>busy</html>"])),
        # The same and an older revision listed, with downloads that would be taken: nothing is
        # downloaded again.
        ("same-or-older-revision", sync(0b0011, service_list(
            service_record(1, "Cached 1", 2, posted[6]), service_record(2, "Cached 2", -1, posted[7])),
            service_ok("{}"), [service_download(1, "Newer 1")])),
        # A list refused: nothing changes; one refused as an expired session ends the session.
        ("list-refused", sync(0b1111, service_fail(75, "Not logged in."), service_ok("{}"), [])),
        ("session-expired", sync(0b0001, service_fail(15878, "The session has expired."),
                                 service_ok("{}"), [])),
        # No "tones" array: nothing is listed, so nothing is deleted.
        ("no-list", sync(0b0110, service_ok('{"count":2}'), service_ok("{}"), [])),
        # Ids as texts, duplicates (the highest revision wins), ids that name no file,
        # revisions as texts.
        ("odd-records", sync(0b1000, service_ok(
            '{"tones":[{"id":"4","revisions_id":"+12x","posted":5},'
            '{"id":"04","revisions_id":3},{"id":-4},{"id":4.5},17,'
            '{"id":"4","revisions_id":"7","posted":"later"},'
            '{"id":"18446744073709551615","revisions_id":"-3","posted":null}]}'),
            service_fail(78, "No such tone."),
            [service_download(4, "Four"), '{"data":[]}', '[1]'])),
]:
    write("cloud_sync", name + ".bin", data)

# Paging: pages of 199, exactly 200 (the page size a pass asks for) and 201 records, each
# followed by a page that shows tone 7, so that a page is seen to be asked after each; the
# fillers' ids ("0" and digits) name no tone, so that nothing is fetched for them. A tone
# listed on two pages at a higher, the same and a lower revision; a page repeated, one without
# a list, one that fails and one refused as an expired session after a first page.
def filler(count):
    return [service_record(0, "Filler", 1, posted[0]).replace('"id":0', '"id":"0%d"' % n)
            for n in range(count)]


for count in (199, 200, 201):
    write("cloud_sync", "limit-page-of-%d.bin" % count, sync(
        0b0011, [service_list(*([service_record(1, "Cached 1", 2, posted[0])]
                                + filler(count - 1))),
                 service_list(service_record(7, "Seven", 1, posted[1]))],
        service_ok("{}"), [service_download(7, "Seven")]))
write("cloud_sync", "duplicates-across-pages.bin", sync(
    0b0001, [service_list(service_record(1, "Cached 1", 3, posted[2]),
                          service_record(5, "Five", 4, posted[3]),
                          service_record(6, "Six", 2, posted[4])),
             service_list(service_record(1, "Cached 1", 5, posted[5]),
                          service_record(5, "Five", 4, posted[6]),
                          service_record(6, "Six", 1, posted[7]),
                          service_record(9, "Nine", 1, posted[0]))],
    service_ok("{}"), [service_download(1, "One"), service_download(5, "Five"),
                       service_download(6, "Six")]))
write("cloud_sync", "duplicates-fill.bin", sync(
    0, [service_list(service_record(5, "Five", 1, posted[1]), service_record(5, "Five", 8, posted[2])),
        service_list(service_record(5, "Five", 8, posted[3]), service_record(6, "Six", 2, posted[4]))],
    service_ok("{}"), [service_download(6, "Six"), service_download(5, "Five")]))
for name, second in [("page-repeated", service_list(service_record(1, "Cached 1", 2, posted[0]))),
                     ("page-without-list", service_ok('{"count":1}')),
                     ("page-two-fails", service_fail(75, "Not logged in.")),
                     ("page-two-session-expired", service_fail(15878, "The session has expired.")),
                     ("page-two-empty-body", "")]:
    write("cloud_sync", name + ".bin", sync(
        0b0011, [service_list(service_record(1, "Cached 1", 2, posted[0])), second],
        service_ok("{}"), []))

# The account operations and the uploads of the user's presets: a byte (bits 0-1: account
# creation, password reset, new preset, new revision; bits 2-7 the options), the first answer's
# length, for a creation the typed password's middle with its length, then the first answer
# (creation, reset, upload) and the second (user record, download).
def account(op, options, first, second="", typed=None):
    first, second = first.encode(), second.encode()
    assert len(first) < 256
    middle = b"" if typed is None else bytes([len(typed)]) + typed
    return bytes([op | options << 2, len(first)]) + middle + first + second


user_record = service_ok('{"user":"ann","username":"ann","email":"ann@example.com","optin":true}')
uploaded = service_ok('{"tone_id":9,"revisions_id":1,"posted":"2026-12-01 00:00:00"}')
revised = service_ok('{"revisions_id":4,"posted":"2026-12-01 00:00:01"}')
for name, data in [
        ("create", account(0, 0, service_ok('{"token":"t0k3n"}'), user_record, b"secret")),
        ("create-promotions-odd-password", account(0, 2, service_ok('{"token":"t0k3n"}'),
                                                   user_record, b"a b&c=%d\xc3\xa9\xff\"d")),
        ("create-confirmation-differs", account(0, 1, service_ok('{"token":"t0k3n"}'),
                                                user_record, b"secret")),
        ("create-number-token-user-refused", account(0, 0, service_ok('{"token":12345}'),
                                                     service_fail(75, "Not logged in."), b"")),
        ("create-user-not-text", account(0, 0, service_ok('{"token":"t"}'),
                                         service_ok('{"user":5}'), b"pw")),
        ("create-no-token", account(0, 0, service_ok("{}"), "", b"pw")),
        ("create-empty-token", account(0, 0, service_ok('{"token":""}'), "", b"pw")),
        # A token read from a lone surrogate escape: no UTF-8, which "login.json" cannot keep.
        ("create-token-lone-surrogate", account(0, 0, service_ok('{"token":"\\udc00"}'), "",
                                                b"pw")),
        ("create-refused", account(0, 0, service_fail(77, "The password is too short."), "",
                                   b"")),
        ("create-refused-without-text", account(0, 0, '{"result":{"status":"FAIL","code":76}}',
                                                "", b"pw")),
        # A refusal that repeats the password: the log shows the service's text.
        ("create-refusal-repeats-password", account(
            0, 0, service_fail(76, "Pw4Headpw7Pw4Tail is not allowed."), "", b"pw7")),
        ("create-not-json", account(0, 0, "<html>busy</html>", "", b"pw")),
        ("create-empty-answer", account(0, 0, "", "", b"pw")),
        ("reset-done", account(1, 0, service_ok('{"reset":0}'))),
        ("reset-refused", account(1, 0, service_ok('{"reset":1}'))),
        ("reset-one-as-text", account(1, 0, service_ok('{"reset":" +0001x"}'))),
        ("reset-minus-one", account(1, 0, service_ok('{"reset":"-1"}'))),
        ("reset-true", account(1, 0, service_ok('{"reset":true}'))),
        ("reset-one-as-float", account(1, 0, service_ok('{"reset":1.0}'))),
        ("reset-missing", account(1, 0, service_ok("{}"))),
        ("reset-envelope-refused", account(1, 0, service_fail(76, "No such user."))),
        ("reset-empty-answer", account(1, 0, "")),
        ("new", account(2, 0, uploaded, service_download(9, "Lead"))),
        ("new-download-refused", account(2, 0, uploaded, service_fail(78, "No such tone."))),
        ("new-download-not-preset", account(2, 0, uploaded, '{"data":[]}')),
        ("new-download-empty", account(2, 0, uploaded, "")),
        ("new-largest-id", account(2, 0, service_ok(
            '{"tone_id":"18446744073709551615","revisions_id":"2","posted":7}'),
            service_download(9, "Big"))),
        ("new-id-leading-zero", account(2, 0, service_ok('{"tone_id":"007","revisions_id":1}'),
                                        service_download(7, "Seven"))),
        ("new-id-path", account(2, 0, service_ok('{"tone_id":"../../login","revisions_id":1}'),
                                service_download(1, "Out"))),
        ("new-id-negative", account(2, 0, service_ok('{"tone_id":-9,"revisions_id":1}'),
                                    service_download(9, "Lead"))),
        ("new-id-float", account(2, 0, service_ok('{"tone_id":9.0,"revisions_id":1}'),
                                 service_download(9, "Lead"))),
        ("new-id-missing", account(2, 0, service_ok('{"revisions_id":1}'),
                                   service_download(9, "Lead"))),
        ("new-refused", account(2, 0, service_fail(76, "Too many presets."))),
        ("new-refused-expired", account(2, 0, service_fail(15878, "The session has expired."))),
        ("new-without-name", account(2, 1, uploaded, service_download(9, "Lead"))),
        ("new-replaces-cached", account(2, 4, service_ok(
            '{"tone_id":"12345","revisions_id":"+7x","posted":"now"}'),
            service_download(12345, "Again"))),
        ("new-refused-beside-cached", account(2, 4, "<html>busy</html>")),
        # Local ids drawn as "12345": free, or taken by the cached preset (nothing is kept).
        ("new-refused-local-id-free", account(2, 2, service_fail(76, "Too many presets."))),
        ("new-refused-no-local-id", account(2, 6, service_fail(76, "Too many presets."))),
        ("new-refused-no-local-id-expired", account(
            2, 6, service_fail(15878, "The session has expired."))),
        ("revision", account(3, 4, revised, service_download(12345, "Lead"))),
        ("revision-uncached", account(3, 1, revised, service_download(7, "Lead"))),
        ("revision-refused", account(3, 0, service_fail(78, "No such tone."))),
        ("revision-refused-cached", account(3, 4, service_fail(78, "No such tone."))),
        ("revision-refused-other-cached", account(3, 5, "")),
        ("revision-expired", account(3, 4, service_fail(15878, "The session has expired."))),
        ("revision-download-expired", account(3, 4, revised,
                                              service_fail(15878, "The session has expired."))),
        ("revision-download-refused", account(3, 4, revised, service_fail(78, "No such tone."))),
        ("revision-download-empty", account(3, 0, revised, "")),
        ("revision-without-tone-id", account(3, 2, revised, service_download(1, "Lead"))),
        ("revision-largest-id", account(3, 3, revised,
                                        service_download(18446744073709551615, "Big"))),
]:
    write("cloud_account", name + ".bin", data)

# Cloud cache files, separated by 0xFF: "userPresetInfo.json", a cached preset file,
# "eula.json", and a preset id to look up.
def cache_files(info, preset, eula, looked_up):
    return b"\xFF".join(part if isinstance(part, bytes) else part.encode()
                        for part in (info, preset, eula, looked_up))


def cached_preset(name, tnid_json):
    return '{"data": {"meta": {"name": "%s", "tnid": %s}, "blocks": [1, 2, 3]}}' % (name, tnid_json)


info = json.dumps({"123": {"revision": 2, "posted": "2026-02-03", "state": 1},
                   "77": 3})
write("cloud_cache", "library.bin", cache_files(info, cached_preset("Clean", "123"),
                                                json.dumps({"eula": "Terms"}), "77"))
write("cloud_cache", "tnid-text.bin", cache_files("[1, 2]", cached_preset("Lead", '"../9"'),
                                                  "not json", "../123"))
write("cloud_cache", "tnid-huge.bin", cache_files(json.dumps({"1": {"revision": -4}}),
                                                  cached_preset("Big", "1e300"),
                                                  json.dumps({"eula": 5}), "1"))


# The offline view of the cached presets: after the four files, the cache folder's files, each a
# name and its bytes. Revisions at 1 and 0, past 16 bits and at 2^15, the states that load a
# preset without a revision (texts too, and a text that is a number only in part), ids at the
# tone id's limits, names at the extension's edges, files without a name or not JSON.
def offline_view(info, files):
    parts = [cache_files(info if isinstance(info, str) else json.dumps(info), "", "", "")]
    for name, data in files:
        parts += [name.encode(), data.encode() if isinstance(data, str) else data]
    return b"\xFF".join(parts)


def offline_view_seeds():
    named = lambda name: cached_preset(name, "0")
    write("cloud_cache", "offline-revisions.bin", offline_view(
        {"1": {"revision": 1, "posted": "2026-01-01"}, "2": {"revision": 0, "posted": "x"},
         "7": {"revision": 65536}, "8": {"revision": 32768, "posted": 20260101},
         "9": {"revision": -1}, "10": {"revision": "3"}, "11": {"revision": 2.5},
         "12": {"posted": "no revision"}},
        [(f"{n}.qorzqp", named(f"Rev {n}")) for n in (1, 2, 7, 8, 9, 10, 11, 12)]))
    write("cloud_cache", "offline-states.bin", offline_view(
        {"1": {"revision": 0, "state": 2}, "2": {"revision": 0, "state": 3},
         "3": {"revision": 0, "state": 1}, "4": {"revision": 0, "state": 4},
         "5": {"revision": -7, "state": "3"}, "6": {"revision": 0, "state": "2x"},
         "7": {"state": 4294967298}, "8": {"revision": 0, "state": -4294967294},
         "9": {"revision": 0, "state": True}, "10": {"revision": 0, "state": "-2"},
         "11": {"revision": 0, "state": 2.0}, "12": 3},
        [(f"{n}.qorzqp", named(f"State {n}")) for n in range(1, 13)]))
    # Owed deletions that carry a revision (their files never load), and entries whose "was"
    # names the file's own bytes: in sync, the revision is fetched again (0); unsent, kept.
    write("cloud_cache", "offline-owed-deletions.bin", offline_view(
        {"1": {"revision": 5, "state": 4}, "2": {"revision": 1, "state": "4"},
         "3": {"revision": 2147483647, "state": 4, "posted": "owed"}, "4": {"revision": 5, "state": 5}},
        [(f"{n}.qorzqp", named(f"Owed {n}")) for n in range(1, 5)]))
    import hashlib
    was = {n: named(f"Was {n}") for n in range(1, 6)}
    digest = lambda n: hashlib.sha256(was[n].encode()).hexdigest()
    write("cloud_cache", "offline-was.bin", offline_view(
        {"1": {"revision": 4, "was": digest(1)}, "2": {"revision": 4, "was": digest(1)},
         "3": {"revision": 4, "state": 2, "was": digest(3)},
         "4": {"revision": 4, "state": 1, "was": digest(4)},
         "5": {"revision": 4, "was": digest(5).upper()}},
        [(f"{n}.qorzqp", was[n]) for n in range(1, 6)]))
    # Ids at each length rule: one digit, 19 digits, 20 digits within and past 2^64 - 1, 21.
    lengths = ["7", "9999999999999999999", "10000000000000000000", "18446744073709551614",
               "18446744073709551620", "99999999999999999999", "100000000000000000000"]
    write("cloud_cache", "offline-id-lengths.bin", offline_view(
        {i: {"revision": 1} for i in lengths},
        [(f"{i}.qorzqp", named(f"Id {len(i)}")) for i in lengths]))
    write("cloud_cache", "offline-ids.bin", offline_view(
        {"0": {"revision": 1}, "012": {"revision": 1}, "18446744073709551615": {"revision": 1},
         "18446744073709551616": {"revision": 1}, "": {"revision": 1}, "5": {"revision": 1},
         "5.qorzqp": {"revision": 1}, "-3": {"revision": 1}},
        [("0.qorzqp", named("Zero")), ("012.qorzqp", named("Leading")),
         ("18446744073709551615.qorzqp", named("Largest")),
         ("18446744073709551616.qorzqp", named("Past")), (".qorzqp", named("Empty")),
         ("5.qorzqp.qorzqp", named("Twice")), ("5.qorzq", named("Short")),
         ("5qorzqp", named("No dot")), ("5.QORZQP", named("Upper")), ("-3.qorzqp", named("Neg"))]))
    write("cloud_cache", "offline-files.bin", offline_view(
        {"1": {"revision": 4}, "2": {"revision": 4}, "3": {"revision": 4}, "4": {"revision": 4},
         "6": {"revision": 4, "posted": ["a"]}},
        [("1.qorzqp", "not json"), ("2.qorzqp", cached_preset("", "1")),
         ("3.qorzqp", '{"data": {"meta": {"name": 12}}}'), ("4.qorzqp", ""),
         ("6.qorzqp", named("Posted list")), ("1.qorzqp", named("Second copy")),
         ("7.qorzqp", named("No entry"))]))
    write("cloud_cache", "offline-info-not-an-object.bin", offline_view(
        "[1, 2]", [("1.qorzqp", named("One"))]))
    # The journal of an earlier version (a file of that name in the input): records at the
    # revision held, below it, a removal after the journal's own set at the revision held, a
    # removal of an entry whose file is there, lines that are no record, a last line cut short.
    journal = "\n".join(json.dumps(record) for record in [
        {"journalOf": "x"}, {"set": "1", "entry": {"revision": 3, "state": 1, "posted": "journal"}},
        {"set": "2", "entry": {"revision": 3, "state": 0, "posted": "journal"}},
        {"set": "3", "entry": {"revision": 2, "posted": "journal"}}, {"set": "4", "entry": {"revision": 5}},
        {"remove": "4"}, {"set": "6", "entry": {"revision": 1, "posted": "new"}}, {"remove": "5"},
        {"remove": "7"}, {"set": 9, "entry": {"revision": 4}}, {"set": "10", "entry": 4}, {"remove": ""},
        [1]]) + "\nnot json\n" + json.dumps({"set": "8", "entry": {"revision": 1}})
    write("cloud_cache", "offline-journal.bin", offline_view(
        {"1": {"revision": 3, "state": 0}, "2": {"revision": 3, "state": 2}, "3": {"revision": 3},
         "4": {"revision": 5}, "5": {"revision": 2}, "10": {"revision": 6}},
        [("userPresetInfo.journal", journal)] + [("%d.qorzqp" % n, named("J%d" % n)) for n in (1, 2, 3, 5, 6, 8)]))
    write("cloud_cache", "offline-journal-nothing-applied.bin", offline_view(
        "not json", [("userPresetInfo.journal", 'not json\n{"set": "1", "entry": 4}\n'), ("1.qorzqp", named("One"))]))
    write("cloud_cache", "offline-journal-onto-no-info.bin", offline_view(
        "", [("userPresetInfo.journal", '{"set": "1", "entry": {"revision": 1}}\n'), ("1.qorzqp", named("One"))]))


offline_view_seeds()


# Kept unsent cloud preset changes with a sign-out after the sign-in (bit 1 of the first byte):
# the names of files put into the cache folder before it, separated by "/", then 0xFF and the
# entries file. Names set aside as unreadable at the suffix's edges (the suffix alone, numbered
# after it, a trailing dot, a number that is not one) and entries of every kind of state.
def unsent_sign_out(flags, names, entries):
    return bytes([flags | 2]) + "/".join(names).encode() + b"\xFF" + (
        entries if isinstance(entries, str) else json.dumps(entries)).encode()


def unsent_sign_out_seeds():
    write("unsent_entries", "sign-out-set-aside.bin", unsent_sign_out(1, [
        ".unreadable", "x.unreadable", ".unreadable.2", "x.unreadable.10", "x.unreadable.",
        "x.unreadable.2a", "x.unreadabl", "unreadable", "x.2.unreadable", "x.unreadable.unreadable",
        "userPresetInfo.json.unreadable.3", "a.b", "9.qorzqp"], {
        "123": {"state": 3}, "456": {"revision": 4, "state": 2}, "789": {"revision": 2, "state": 1},
        "5": {"state": 4}, "abc": {"state": 3}}))
    write("unsent_entries", "sign-out-set-aside-alone.bin", unsent_sign_out(0, ["x.unreadable"], {}))
    write("unsent_entries", "sign-out-refused-entries.bin", unsent_sign_out(0, ["x.unreadable"], '{"123": '))
    write("unsent_entries", "sign-out-nothing-to-keep.bin", unsent_sign_out(
        1, ["x.unreadable.", ".unreadabl", "unreadable.1"], {"1": {"revision": 3, "state": 0}}))
    write("unsent_entries", "sign-out-states.bin", unsent_sign_out(1, [], {
        "1": {"state": "2"}, "2": {"state": "2x"}, "3": {"state": 4294967298}, "4": {"state": -1},
        "5": {"state": True}, "6": {"state": 2.0}, "7": {"state": "4"}, "8": 3, "9": {},
        "012": {"state": 0}}))


unsent_sign_out_seeds()


# Release version texts at the edges of the scanner: digits 0 and 9 and the bytes beside them,
# letters at both ends of both cases and the bytes beside them, numbers at the 32-bit limits and
# a step past, the fourth number at the letters' ends, three conversions of the dotted form,
# blanks and signs.
def release_version_seeds():
    texts = {
        "digits-0-9": "0.09", "digits-9-0": "9.90.9", "digit-bounds-slash": "1./9", "digit-bounds-colon": "1.:0",
        "dotted-0": "0.0.0", "dotted-9z": "9.9.9z", "dotted-3": "1.2.3", "dotted-upper": "1.2.3Z",
        "tens-a": "1.2a", "tens-z": "1.2z", "tens-A": "1.2A", "tens-Z": "1.2Z", "tens-backtick": "1.2`",
        "tens-brace": "1.2{", "tens-at": "1.2@", "tens-bracket": "1.2[",
        "minor-a": "1.23a", "minor-z": "1.09z", "minor-A": "1.90A", "minor-Z": "1.23Z", "minor-at": "1.23@",
        "build-a": "1.23.0a", "build-Z": "1.23.9Z", "build-none": "1.23.45", "build-blank": "1.23. 7",
        "max": "2147483647.2.3a", "min": "-2147483648.23", "past-max": "2147483648.2.3a",
        "past-min": "-2147483649.23", "four-max": "1.2147483647.2.3", "four-min": "1.-2147483648.2.3",
        "four-letter-0": "1.31.0.0", "four-letter-1": "1.31.0.1", "four-letter-26": "1.31.6.26",
        "four-letter-27": "1.31.6.27", "four-letter-upper": "1.31.6.225", "four-letter-250": "1.31.6.250",
        "blanks": " \t1. 2\v3\f.\r4x", "signs": "+1.23", "sign-in-digit": "1.-2.3", "sign-alone": "-.23",
        "empty": "", "blank": " ", "letter-only": "x", "major-only": "7", "major-point": "7.",
    }
    for name, text in texts.items():
        write("release_version", "limit-%s.txt" % name, text)


release_version_seeds()


# Unsigned and signed numbers of the service's answers at their limits: texts of 2^64 - 1 and
# 2^64, of 2^63 - 1 and 2^63 and their negatives, of 2^32 (past 32 bits), digits 0 and 9 and
# the bytes beside them. The release records carry them in their size and date, the searched
# song of an empty search and a song's id too.
def cloud_number_seeds():
    numbers = [("-9223372036854775808", "-9223372036854775809"), ("9223372036854775807", "9223372036854775808"),
               ("-4294967296", "4294967296"), ("18446744073709551615", "18446744073709551616"),
               (9223372036854775808, 18446744073709551615), ("-0", "-"), ("/9", "9:"), ("0", "09")]
    records = [{"id": date, "version": "1.2.3", "filesize": size, "release_date_unix": date}
               for size, date in numbers]
    write("cloud_manager", "limit-release-numbers.json", bytes([0]) + ok({"releases": records}).encode())
    for name, value in [("max", "18446744073709551615"), ("past-max", "18446744073709551616"),
                        ("past-32-bits", "4294967296"), ("number-past-32-bits", 4294967297),
                        ("digits-0-9", "9000000000"), ("digit-colon", "9:")]:
        write("cloud_answer", "limit-searched-song-%s.json" % name,
              bytes([2]) + ok({"tones": [], "searched_song_id": value}).encode())
        write("cloud_answer", "limit-song-id-%s.json" % name, bytes([4]) + ok({"id": value}).encode())


cloud_number_seeds()


# Account creations whose confirmation differs in the top bit of the typed middle's last byte:
# after a lead byte (where a decoder that takes any byte for a continuation keeps none of that
# bit), after an overlong form of 0, and after each lead at the edges of the sequence lengths.
def account_confirmation_seeds():
    token = service_ok('{"token":"t0k3n"}')
    for name, typed in [("after-a-lead", b"\xc3A"), ("after-overlong-0", b"\xc0\x80Z"),
                        ("after-3-byte-0", b"\xe0\x80\x80Z"), ("after-4-byte-0", b"\xf0\x80\x80\x80Z"),
                        ("after-5-byte-0", b"\xf8\x80\x80\x80\x80Z"),
                        ("after-6-byte-0", b"\xfc\x80\x80\x80\x80\x80Z"),
                        ("after-fe", b"\xfe\x80\x80\x80\x80\x80Z"), ("after-80", b"\x80\x80Z"),
                        ("in-a-character", b"\xe2\x82\xac")]:
        write("cloud_account", "limit-confirmation-differs-%s.bin" % name,
              account(0, 1, token, user_record, typed))


account_confirmation_seeds()

# A refusal without a message and an empty answer: errors whose text is empty by design.
write("cloud_answer", "error-without-string.json",
      bytes([4]) + json.dumps({"result": {"status": "ERROR", "code": 74}}).encode())
write("cloud_answer", "empty-answer.json", bytes([1]))
write("cloud_answer", "steps.json", bytes([7]) + ok({"steps": [{"op": "reboot"}]}).encode())
# JSON without the service's "result" object (a proxy's or gateway's own body): its own code,
# not a service refusal; read alone and by operations that read the envelope first.
for index, name, body in [(0, "no-result-empty-object", "{}"),
                          (0, "no-result-array", '{"result": []}'),
                          (0, "no-result-text", '{"result": "OK"}'),
                          (0, "no-result-top-level-array", '[{"result": {"status": "OK"}}]'),
                          (4, "no-result-song-id", '{"status": "OK", "data": {"id": 3}}'),
                          (11, "no-result-login", '{"token": "t0k3n"}')]:
    write("cloud_answer", name + ".json", bytes([index]) + body.encode())

# File dump answers: per header or data packet sent, a control byte (low bits modulo 5: WAIT,
# CANCEL, NAK, ACK, another opcode; 0xFF no answer; bit 3 a raw packet number from the next
# byte; bit 4 another device ID; bit 5 a second answer at once; bit 6 cut after the opcode; bit 7
# 40,000 bytes long).
ACK, NAK, WAIT, CANCEL = 3, 2, 0, 1
write("file_dump", "all-ack.bin", bytes([ACK] * 5))
write("file_dump", "silent.bin", b"")
write("file_dump", "nak-then-ack.bin", bytes([ACK, ACK, NAK, ACK, ACK, ACK]))
write("file_dump", "wait-then-ack.bin", bytes([0x20 | WAIT, ACK, ACK, 0x20 | WAIT, ACK, ACK, ACK]))
write("file_dump", "ack-of-another-packet.bin", bytes([ACK, 0x08 | ACK, 5]))
write("file_dump", "cancel.bin", bytes([ACK, ACK, CANCEL]))
write("file_dump", "other-device-then-cut.bin", bytes([0x10 | ACK, 0x40 | ACK, 0xFF, ACK]))


# File dumps of a configured engine (0xFD, packet size, name length, data size u16, then the
# answers), every awaited answer given once so that the model says the whole exchange: the
# packet size at 8 and 128 and refused past them, the name one shorter than a packet and as long,
# data of 64 bytes and 63, packet numbers past 127, a NAK answered on the second resend and one
# never answered, another device's answer in open loop and in the handshake.
def file_dump_limit_seeds():
    def packets(packet_size, size):
        per_packet = (packet_size + 7) // 8 * 7
        return max(1, -(-size // per_packet))

    def dump(name, packet_size, name_length, size, answers):
        write("file_dump", name, bytes([0xFD, packet_size, name_length, size >> 8, size & 0xFF])
              + bytes(answers) + b"\x00")

    def all_ack(packet_size, size):
        return [ACK] * (1 + packets(packet_size, size))

    dump("limit-packet-size-8.bin", 8, 0, 64, all_ack(8, 64))
    dump("limit-packet-size-128.bin", 128, 7, 400, all_ack(128, 400))
    for size in (0, 12, 136, 255):
        dump("limit-packet-size-%d.bin" % size, size, 0, 100, all_ack(32, 100))
    dump("limit-name-31-of-32.bin", 32, 31, 100, all_ack(32, 100))
    dump("limit-name-32-of-32.bin", 32, 32, 100, all_ack(32, 100))
    dump("limit-name-255.bin", 128, 255, 100, all_ack(128, 100))
    dump("limit-data-64-bytes.bin", 32, 7, 64, all_ack(32, 64))
    dump("limit-data-63-bytes.bin", 32, 7, 63, all_ack(32, 63))
    dump("limit-data-to-a-packets-end.bin", 32, 7, 84, all_ack(32, 84))
    dump("limit-packet-numbers-past-127.bin", 8, 3, 1000, all_ack(8, 1000))
    # A thousand packets and more: the first steps of progress, under a thousandth, not reported.
    dump("limit-progress-steps-under-a-thousandth.bin", 8, 3, 7014, all_ack(8, 7014))
    dump("limit-nak-then-ack-on-the-second-resend.bin", 32, 7, 100,
         [ACK, ACK, NAK, NAK, ACK, ACK, ACK])
    dump("limit-nak-three-times.bin", 32, 7, 100, [ACK, ACK, NAK, NAK, NAK, ACK, ACK])
    dump("limit-nak-then-other-device.bin", 32, 7, 100, [ACK, NAK, 0x10 | ACK, ACK, ACK, ACK])
    dump("limit-nak-of-another-packet.bin", 32, 7, 100, [ACK, ACK, 0x08 | NAK, 0])
    dump("limit-open-loop.bin", 32, 7, 100, [0x10 | ACK] * 5)
    dump("limit-other-device-in-handshake.bin", 32, 7, 100, [ACK, ACK, 0x10 | ACK, ACK, ACK])
    dump("limit-header-cancelled.bin", 32, 7, 100, [CANCEL])
    dump("limit-header-other-opcode.bin", 32, 7, 100, [4])
    dump("limit-header-nak.bin", 32, 7, 100, [NAK])
    dump("limit-ack-of-packet-1-for-0.bin", 32, 7, 100, [ACK, 0x08 | ACK, 1, ACK, ACK, ACK])
    dump("limit-cut-ack-of-packet-0.bin", 32, 7, 100, [ACK, 0x40 | ACK, 0x40 | ACK, ACK, ACK])
    # Answers longer than a signed 16-bit length holds (40,000 bytes), read as any other.
    dump("limit-answers-of-40000-bytes.bin", 32, 7, 100, [0x80] * 5)  # 128 % 5: ACK


file_dump_limit_seeds()

# Device state streams: a set-up byte (scratch size choice in the low two bits, the handler call
# that refuses in the upper six), then the records {u32 key, u16 tag, payload}.
def tv(key, tag, payload=b""):
    return struct.pack("<IH", key, tag) + payload


def tv_word(key, tag, word):
    return tv(key, tag, struct.pack("<I", word))


def tv_text(key, text):
    data = text + b"\x00"
    return tv(key, 4, struct.pack("<I", len(data)) + data)


def tv_array(key, items):
    return tv(key, 6, struct.pack("<I", len(items)) + b"".join(struct.pack("<I", i) for i in items))


def model_slot(slot, asset, states, inner=b""):
    out = tv_word(0x80000003, 7, slot) + tv_word(0x80000005, 7, asset)
    out += tv_word(0x80000006, 2, len(states))
    for key, tag, word in states:
        out += tv_word(key, tag, word)
    return out + inner + tv(0x80000004, 0)


# The program's own layout: the preset section, then the tone section with the flow slot holding
# five model slots.
preset_section = (tv_word(0x80000000, 2, 2) + tv_word(0x80000001, 2, 0x50525350)
                  + tv_text(0, b"Clean Tweed") + tv_word(1, 2, 0x12345678) + tv_word(2, 2, 0)
                  + tv_word(3, 3, 0x42F00000) + tv(0x80000002, 0))
models = b"".join(model_slot(10 + k, 20 + k, [(30 + k, 3, 0x3F000000), (40 + k, 1, 1)])
                  for k in range(5))
tone_section = (tv_word(0x80000000, 2, 1) + tv_word(0x80000001, 2, 0x47545254)
                + model_slot(5, 6, [(7, 2, 0xFFFFFFFF)], models) + tv(0x80000002, 0))
write("device_state", "preset.bin", bytes([0]) + preset_section + tone_section)
write("device_state", "preset-small-scratch.bin", bytes([2]) + preset_section + tone_section)
# Every tag, texts and arrays longer than the scratch area, a section end without its start, a
# tone section whose first slot start carries no symbol.
write("device_state", "every-tag.bin", bytes([0])
      + tv(0x80000002, 0) + tv(9, 0) + tv_word(9, 1, 2) + tv_word(9, 2, 0x80000000)
      + tv_word(9, 3, 0x7FC00000) + tv_text(9, b"x" * 300) + tv_text(9, b"a\x00b")
      + tv_array(9, list(range(70))) + tv(9, 5) + tv(9, 8) + tv_word(0x80000007, 7, 3)
      + tv_word(0x80000000, 4, 0) + tv_word(0x80000001, 6, 0) + tv(0x80000002, 0)
      + tv_word(0x80000000, 2, 1) + tv_word(0x80000001, 2, 0x47545254) + tv_word(0x80000003, 2, 1)
      + tv_word(5, 2, 5))
# A slot level closed by a value, an asset without a symbol, a refusal inside the tone section
# (call 4), and nesting past the limit.
write("device_state", "levels-and-refusal.bin", bytes([4 << 2])
      + tv_word(0x80000000, 2, 1) + tv_word(0x80000001, 2, 0x47545254)
      + tv_word(0x80000003, 7, 1) + tv_word(0x80000003, 7, 2) + tv_word(3, 2, 3)
      + tv(0x80000005, 0) + tv(0x80000004, 0) + tv_word(0x80000006, 2, 2)
      + tv_word(1, 2, 1) + tv_word(2, 2, 2))
write("device_state", "too-deep.bin", bytes([1]) + tv_word(0x80000000, 2, 1)
      + tv_word(0x80000001, 2, 0x47545254) + tv_word(0x80000003, 7, 1) * 34 + tv_word(7, 2, 7))
# Lengths that reach past the stream (in 64 bits), and a stream that ends inside a record.
write("device_state", "lengths-past-end.bin", bytes([0]) + tv_word(1, 2, 1)
      + tv(2, 6, struct.pack("<I", 0x40000001)) + tv(3, 4, struct.pack("<I", 0xFFFFFFFF)))
write("device_state", "cut-record.bin", bytes([3]) + tv_word(1, 2, 1) + tv_text(2, b"abc")[:9])
# A section end before the stream's first section: a codec used before must not report its arg.
write("device_state", "end-before-section.bin", bytes([0]) + tv(0x80000002, 0)
      + tv_word(0x80000000, 2, 2) + tv_word(0x80000001, 2, 0x50525350))

# Packet link buffers: packets {u32 type << 28 | field << 26 | length, u32 destination << 16 |
# source, payload padded to four bytes}, as a transport hands them over.
def bsp(kind, source, destination, payload, field=2):
    length = len(payload)
    return (struct.pack("<II", kind << 28 | field << 26 | length, destination << 16 | source)
            + bytes(payload) + b"\x00" * ((-length) % 4))


def route(hops, path):
    return struct.pack("<I", path << 16 | hops)


write("packet_link", "routes.bin",
      bsp(1, 0x0201, 0x0110, b"hello")
      + bsp(2, 0x0201, 0x0110, route(3, 900) + b"\x01\x00\x00\x01")
      + bsp(1, 0x0201, 0x0111, b"refused")
      + bsp(1, 0x0201, 0x0150, b"nobody")
      + bsp(2, 0x0110, 0x0207, route(255, 1000) + b"\x00" * 8)
      + bsp(2, 0x0110, 0x0533, route(0, 70) + b"\x01")
      + bsp(1, 0x0110, 0x1234, b"no route")
      + bsp(2, 0x0110, 0x0207, b"\x01\x02"))
write("packet_link", "cut-packets.bin", bsp(1, 0x0201, 0x0110, b"")
      + bsp(1, 0x0201, 0x0110, b"abc")[:-1] + bsp(1, 0x0201, 0x0110, b"x" * 20)[:12])

# Stream connection inputs: the receive ring's size less one, then operations: a segment
# {op (0, | 4 routed, | 8 from the second peer, | 16 with its own header length), route word when
# routed, sequence, flags, u32 credit, data length, data, header length when given}, an accept
# (2) or a read (3, count).
OPEN, CLOSE, DATA, CREDIT, KEEP, KEEP_ASKED = 1, 2, 4, 8, 16, 32


def segment(number, flags, credit, data=b"", routed=False, second=False, length=None):
    op = (4 if routed else 0) | (8 if second else 0) | (16 if length is not None else 0)
    out = bytes([op]) + (route(0, 0xFFFF) if routed else b"")
    out += bytes([number, flags]) + struct.pack("<I", credit) + bytes([len(data)]) + data
    return out + (bytes([length]) if length is not None else b"")


ACCEPT = b"\x02"


def read(count):
    return bytes([3, count])


write("stream_connection", "open-data-close.bin", bytes([63])
      + segment(1, OPEN, 100, routed=True) + ACCEPT + segment(2, DATA, 100, b"hello")
      + read(3) + segment(3, DATA | CREDIT, 200, b"stream bytes") + read(20)
      + segment(4, CREDIT, 300) + segment(5, KEEP, 300) + segment(6, CLOSE, 300) + read(5))
write("stream_connection", "plain-open-keep-alive.bin", bytes([15])
      + segment(7, OPEN | KEEP_ASKED, 5) + ACCEPT + segment(8, DATA, 5, b"0123456789")
      + read(8) + segment(9, DATA, 5, b"abcdefghijkl") + read(14) + ACCEPT)
write("stream_connection", "data-past-the-ring.bin", bytes([7])
      + segment(1, OPEN, 0, routed=True) + ACCEPT + segment(2, DATA, 0, b"123456789")
      + segment(3, DATA, 0, b"x"))
write("stream_connection", "other-peer-and-order.bin", bytes([31])
      + segment(1, DATA, 0, b"early") + segment(1, OPEN, 0, second=True)
      + segment(2, DATA, 0, b"not yet") + segment(9, OPEN, 1, routed=True)
      + ACCEPT + segment(2, DATA, 0, b"from the other peer")
      + segment(3, DATA, 0, b"ab", second=True) + segment(5, CREDIT, 0, second=True))
write("stream_connection", "header-lengths.bin", bytes([99])
      + segment(1, OPEN, 0, length=7) + segment(1, OPEN, 0, routed=True, length=12) + ACCEPT
      + segment(2, DATA, 0, b"long data", length=12) + segment(3, DATA, 0, b"cut", length=40)
      + segment(3, DATA, 0, b"rest", length=10) + read(4) + segment(4, CLOSE, 0)
      + segment(5, OPEN, 0))
write("stream_connection", "close-before-open.bin", bytes([0]) + segment(1, CLOSE, 0)
      + segment(1, OPEN, 0))

# Update steps files: the end-to-end tests' own file, and a chain of "auto" and skipped steps with
# a device ID swap, a step for another device, a step that is not in the table and the failure
# page.
with open(os.path.join(os.path.dirname(HERE), "..", "update", "steps", "tests", "data",
                       "QorUpdateSteps.json")) as f:
    write("update_steps", "qor-update.json", json.dumps(json.load(f), separators=(",", ":")))
write("update_steps", "auto-chain.json", json.dumps({
    "updateData": {
        "a": {"clientAction": "reportUpdateEngineProgress", "stepStatusData": ["one", "two"],
              "nextStepSignal": "auto"},
        "b": {"clientAction": "displayEula", "HTML": "<p>x</p>", "nextStepSignal": "auto",
              "performIfDeviceIDMatches": [2359297]},
        "c": {"clientAction": "displayYesNoView", "HTML": "<b>swap</b>", "CSS": "b{}",
              "enginePostAction": "performTargetDeviceIDSwap", "nextStepSignal": "auto",
              "targetDeviceIDSwaps": {"2359296": 2359297}},
        "d": {"clientAction": "displayStaticInfoView", "HTML": "after", "nextStepSignal": "none",
              "performIfDeviceIDStateUserDefined": False},
        "updateFailed": {"clientAction": "displayStaticInfoViewDismissibleOK", "HTML": "failed"}},
    "updateProcess": ["a", "b", "c", "b", "d"]}, separators=(",", ":")))
# Every client action of the engine's table of pages, in one chain of "auto" steps, with a
# name a letter short of one and a step whose action is another case of it: each shows its
# page or none.
ACTIONS = ["reportUpdateEngineProgress", "displayEula", "displayTransmissionAgreement",
           "displayStaticInfoView", "displayStaticInfoViewDismissibleOK",
           "displayStaticInfoViewDismissibleCancel", "displayStaticInfoViewDismissibleCancelProceed",
           "displayYesNoView", "displayStaticInfoViewDismissibleOKResponsive",
           "displayStaticInfoViewDismissibleOKResponsiveEndStepsUpdater",
           "displayStaticInfoViewDismissibl", "displayeula"]
write("update_steps", "every-action.json", json.dumps({
    "updateData": dict(("s%d" % i, {"clientAction": action, "HTML": "<p>%d</p>" % i,
                                     "CSS": "p{%d}" % i, "stepStatusData": ["status %d" % i],
                                     "nextStepSignal": "auto"})
                       for i, action in enumerate(ACTIONS)),
    "updateProcess": ["s%d" % i for i in range(len(ACTIONS))]}, separators=(",", ":")))
write("update_steps", "missing-step.json", json.dumps({
    "updateData": {"a": {"nextStepSignal": "auto"}, "updateFailed": {"HTML": "f", "CSS": "c"}},
    "updateProcess": ["a", "nowhere"]}, separators=(",", ":")))
write("update_steps", "swap-without-entry.json", json.dumps({
    "updateData": {"s": {"enginePostAction": "performTargetDeviceIDSwap",
                         "targetDeviceIDSwaps": {"1": 2}}},
    "updateProcess": ["s"]}, separators=(",", ":")))
write("update_steps", "step-not-object.json", '{"updateData":{"a":{},"b":3},"updateProcess":["a"]}')

# Device URLs, as the bridge's requests name files and device objects.
for name, text in [("preset", "zqdevice://0x00240002:/preset/0/3"),
                   ("preset-udid", "zqdevice://0x240000:AB12-ff/presetBinary/-1/17"),
                   ("ir-escaped", "zqdevice://9:u%3A/ir%2F5"), ("globals", "zqdevice://0x240001/globals"),
                   ("umds-extra", "zqdevice://1:x/umds/2"), ("bad-number", "zqdevice://0x24zz/preset/1"),
                   ("file", "file:///home/user/My%20Presets/Lead.zqpreset"),
                   ("file-host", "file://localhost/tmp/a%00b"), ("other-scheme", "http://example/preset/1")]:
    write("device_url", name + ".txt", text)

# Model definitions: the first entries of the family's own catalogue, and entries that show the
# rules (bounds of other types, duplicate IDs, device lists, a parameter that is no object).
with open(os.path.join(os.path.dirname(HERE), "..", "resources", "QorFamily.models")) as f:
    catalogue = json.load(f)
write("model_defs", "family-head.json", json.dumps(catalogue[:3], separators=(",", ":")))
write("model_defs", "rules.json", json.dumps([
    {"symbolicID": "Amp", "category": 2, "devices": [2359296, {"id": 2359297, "version": "0x01310000"}],
     "params": [{"symbolicID": "gain", "valueType": 0, "min": 1.6, "max": True, "default": "x"},
                {"symbolicID": "level", "valueType": 1, "min": 5, "max": -1, "default": 2,
                 "max_315": 9.5},
                {"symbolicID": "on", "valueType": 2, "min": 0.0, "max": 3, "default": 1},
                {"symbolicID": "name", "valueType": 3}, {"symbolicID": "odd", "valueType": 9}, 7]},
    {"symbolicID": "Amp", "exclude_devices": [2359296, {"id": 2359297, "version": "1"}],
     "params": [{"symbolicID": "gain", "valueType": 0, "min": -5, "max": 5, "default": 0},
                {"symbolicID": "gain", "valueType": 0, "min": 0, "max": 2, "default": 1}]},
    {"category": 1, "devices": {"a": 1}}, "not an object"], separators=(",", ":")))
write("model_defs", "empty-array.json", "[]")
# Integer bounds past 16 bits either side; a model of every category at and beside the hidden
# ones (1, 2, 13, 19; a category as text too) for the device that hides them; device lists and
# exclusions whose versions are at, below and above the versions the target narrows to
# (0x01310000 and a step either side), as texts in each base, past 32 bits and not a number; a
# float parameter with a larger and a smaller "max_315" (read from version 3.11.1.1 on).
write("model_defs", "limit-integer-bounds-past-16-bits.json", json.dumps([
    {"symbolicID": "Wide", "params": [
        {"symbolicID": "up", "valueType": 0, "min": 70000, "max": 100000, "default": 80000},
        {"symbolicID": "down", "valueType": 0, "min": -100000, "max": -70000, "default": -80000},
        {"symbolicID": "across", "valueType": 0, "min": -65536, "max": 65536, "default": 32768},
        {"symbolicID": "type-65536", "valueType": 65536, "min": 2.5, "max": 7, "default": 3},
        {"symbolicID": "type-65537", "valueType": 65537, "min": 2, "max": 7, "default": 3}]}],
    separators=(",", ":")))
write("model_defs", "limit-categories.json", json.dumps(
    [{"symbolicID": "C%s" % c, "category": c} for c in (0, 1, 2, 3, 12, 13, 14, 18, 19, 20, 32, 33, -1, "1", 65537, 65538, 65549)],
    separators=(",", ":")))
write("model_defs", "limit-device-versions.json", json.dumps([
    {"symbolicID": "At", "devices": [{"id": 2359297, "version": "0x01310000"}]},
    {"symbolicID": "Above", "devices": [{"id": 2359297, "version": "0x01310001"}]},
    {"symbolicID": "Below", "devices": [{"id": 2359297, "version": "20119551"}]},
    {"symbolicID": "Octal", "devices": [{"id": 2359297, "version": "0114200000"}]},
    {"symbolicID": "Wide", "devices": [{"id": 2359297, "version": "0x100000000"}]},
    {"symbolicID": "Word", "devices": [{"id": 2359297, "version": "new"}, 2359296]},
    {"symbolicID": "NoId", "devices": [{"version": "1"}, 0]},
    {"symbolicID": "ExAt", "exclude_devices": [{"id": 2359297, "version": "0x01310000"}]},
    {"symbolicID": "ExBelow", "exclude_devices": [{"id": 2359297, "version": "0x0130ffff"}]},
    {"symbolicID": "ExPlain", "exclude_devices": [2359297]},
    {"symbolicID": "ExTwice", "exclude_devices": [{"id": 2359297, "version": "1"}, 2359297]},
    {"symbolicID": "Both", "devices": [2359297], "exclude_devices": [{"id": 2359297, "version": "0x01310000"}]},
    {"symbolicID": "At", "category": 13, "devices": []},
    {"symbolicID": "EmptyObject", "devices": {}}, {"symbolicID": "Object", "devices": {"id": 2359297}}],
    separators=(",", ":")))
write("model_defs", "limit-bool-threshold.json", json.dumps([
    {"symbolicID": "Switch", "params": [
        {"symbolicID": "on", "valueType": 2, "min": 0, "max": 1.5, "default": 0.001},
        {"symbolicID": "off", "valueType": 2, "min": False, "max": True, "default": "yes"}]}],
    separators=(",", ":")))
write("model_defs", "limit-max-315.json", json.dumps([
    {"symbolicID": "Tempo", "params": [
        {"symbolicID": "larger", "valueType": 1, "min": 0.0, "max": 10.0, "default": 5.0, "max_315": 20.0},
        {"symbolicID": "smaller", "valueType": 1, "min": 0.0, "max": 10.0, "default": 5.0, "max_315": 8.5},
        {"symbolicID": "integer", "valueType": 1, "min": -1.0, "max": 10.0, "default": 5.0, "max_315": 7}]}],
    separators=(",", ":")))

# The USB update device: per command a selector (command number - 1), an argument, a length and
# the reply's bytes, little-endian at the widths of the last query (at first: counts 4, small 1).
def usb(command, argument, reply):
    return bytes([command - 1, argument, len(reply)]) + bytes(reply)


def le(value, width):
    return value.to_bytes(8, "little")[:width]


write("usb_update_device", "session.bin",
      usb(1, 0, [3, 1, 2, 1])
      + usb(2, 0, le(0, 4))
      + usb(3, 0, le(2, 1) + le(1, 2) + le(7, 1) + le(9, 1) + le(1, 2) + le(1, 1) + le(1, 1) + le(800, 2))
      + usb(4, 1, le(0, 1) + le(0x01310000, 4) + le(2, 1) + le(4, 1) + le(1, 1) + le(1, 1) + le(0, 2))
      + usb(5, 1, le(1, 1) + le(64, 2) + le(2, 2) + le(1, 1) + le(1, 1) + le(700, 2) + le(2, 1) + le(1, 1) + le(900, 2))
      + usb(7, 0, le(0, 4) + le(16, 1))
      + usb(10, 1, le(0, 4) + le(1, 1) + le(5, 1))
      + usb(12, 3, le(3, 2) + le(0, 2) + le(0, 2) + le(70000, 2)))
write("usb_update_device", "refusals-and-cuts.bin",
      usb(1, 0, [3, 1, 5, 1]) + usb(1, 0, [3, 1])
      + usb(5, 0, le(0, 4) + le(0, 4)) + usb(5, 0, le(0, 4)) + usb(5, 0, le(2, 4))
      + usb(3, 0, le(1, 1) + le(0xFFFFFFFF, 4) + le(1, 1))
      + usb(11, 9, le(0xFFFFFFFF, 4)) + usb(9, 0, [1, 2]))

# The engine's default preset, as the preset target's own reader imports it.
with open(os.path.join(os.path.dirname(HERE), "..", "testdata", "resources", "default_preset.json")) as f:
    write("preset_file", "default-preset.json", json.dumps(json.load(f), separators=(",", ":")))

# Presets read from the device: the program's own stream of the default preset (set-up byte 0),
# cut short, with changed bytes (offset, value), and a raw stream (set-up byte 1).
write("device_preset", "default-stream.bin", bytes([0, 0]))
write("device_preset", "default-stream-cut.bin", bytes([0, 37]))
write("device_preset", "default-stream-changed.bin", bytes([0, 0, 20, 0, 0xFF, 60, 0, 7, 90, 0, 0x80]))
write("device_preset", "raw-stream.bin", bytes([1]) + preset_section + tone_section)
# Preset sections whose keys and integer values pass 16 bits: keys 0xFFFF, 0x10000, 0x10003 and
# 0x1FFFF after the real name and tempo file nothing; a name or tempo of 65535 or 65536 (and a
# tempo of 65536 + 120) is read whole.
write("device_preset", "limit-preset-keys-past-16-bits.bin", bytes([1])
      + tv_word(0x80000000, 2, 2) + tv_word(0x80000001, 2, 0x50525350)
      + tv_text(0, b"Real") + tv_word(3, 3, 0x42F00000) + tv_text(0xFFFF, b"K65535")
      + tv_text(0x10000, b"K65536") + tv_word(0x10003, 3, 0x42A00000) + tv_text(0x1FFFF, b"K131071")
      + tv(0x80000002, 0) + tone_section)
for value in (65535, 65536):
    write("device_preset", "limit-preset-integers-%d.bin" % value, bytes([1])
          + tv_word(0x80000000, 2, 2) + tv_word(0x80000001, 2, 0x50525350)
          + tv_word(0, 2, value) + tv_word(3, 2, value) + tv_word(3, 2, 0x10000 + 120)
          + tv(0x80000002, 0) + tone_section)

# Live controller MIDI: per packet a control byte (bit 0: learn mode) and the packet's first three
# bytes, against the assignments of the MIDI tests' catalogue (CC 0/7 a parameter, CC 0/1 a
# device-specific control, CC 4/3 a slot, PC 2/5 preset 0, CC 3/9 preset 4).
def live(learn, status, data1, data2=0):
    return bytes([1 if learn else 0, status, data1, data2])


write("midi_control", "every-binding.bin",
      live(False, 0xB0, 7, 0) + live(False, 0xB0, 7, 127) + live(False, 0xB0, 1, 64)
      + live(False, 0xB4, 3, 0) + live(False, 0xB4, 3, 100) + live(False, 0xB4, 3, 127)
      + live(False, 0xC2, 5) + live(False, 0xB3, 9, 0) + live(False, 0xB5, 7, 1)
      + live(False, 0x90, 60, 100))
# The slots' bands at their edges: three assets (bands of 42), two assets (of 64, CC 5/3).
write("midi_control", "limit-slot-bands.bin",
      live(False, 0xB4, 3, 41) + live(False, 0xB4, 3, 42) + live(False, 0xB4, 3, 84)
      + live(False, 0xB5, 3, 63) + live(False, 0xB5, 3, 64) + live(False, 0xB5, 3, 0) + live(False, 0xB5, 3, 127))
write("midi_control", "learning.bin",
      live(True, 0xB0, 7, 3) + live(True, 0xB0, 7, 4) + live(True, 0xC9, 12) + live(True, 0x80, 1, 1)
      + live(False, 0xB1, 2, 3) + live(True, 0xB0, 7, 5))

# The same through the controller's source on the MIDI system: per packet a control byte (bit 1
# set; bit 2: it starts a new list; bit 0: the list's learn mode; bit 3: a packet of 256 bytes,
# without the length byte; bit 4: the list is sent while the controller is offline), a length
# byte and the packet's bytes.
def wire(data, new=False, learn=False, offline=False, full=False):
    control = 2 | (4 if new else 0) | (1 if learn else 0) | (8 if full else 0) | (16 if offline else 0)
    return bytes([control]) + (b"" if full else bytes([len(data)])) + data


# Every binding in packets of every shape: a parameter written twice and a slot twice in one list
# (the queue keeps one write of each, the latest), a packet short of its value (value 0) and of
# its number, two messages in one packet (only the first counts), an empty packet, a packet
# beginning with a data byte, a note.
wire_packets = [b"\xB0\x07\x10", b"\xB4\x03\x00", b"\xB0\x01\x40", b"\xB0\x07", b"\xB4\x03\x7F",
                b"\xC2\x05", b"\xB3\x09\x00\xB0\x07\x7F", b"", b"\x07\x40", b"\x90\x3C\x64",
                b"\xB5\x03\x40", b"\xB3", b"\xC2"]
write("midi_control", "wire-one-list.bin",
      b"".join(wire(p, new=(i == 0)) for i, p in enumerate(wire_packets)))
write("midi_control", "wire-list-each.bin",
      b"".join(wire(p, new=True) for p in wire_packets))
# Learning through the source, a live list after it, then a list straight to the manager.
write("midi_control", "wire-learning.bin",
      wire(b"\xB0\x07\x03", new=True, learn=True) + wire(b"\xB0\x07\x04") + wire(b"\xC9\x0C\x00")
      + wire(b"\xB1\x02\x03", new=True) + live(True, 0xB0, 7, 5) + wire(b"\xB0\x07\x05", new=True, learn=True))
# Packets at the limit of 256 bytes, and of 255, with packets after them in the same list.
write("midi_control", "limit-wire-packet-256.bin",
      wire(b"\xB4\x03\x54" + bytes(range(253)), new=True, full=True) + wire(b"\xB0\x07\x7F")
      + wire(b"\xB5\x03\x7F" + bytes(252)) + wire(b"\xC2\x05", full=False))
# The controller goes offline: what it sends then drives nothing; back online it drives again.
write("midi_control", "wire-offline.bin",
      wire(b"\xB0\x07\x10", new=True, offline=True) + wire(b"\xB4\x03\x00") + wire(b"\xC2\x05")
      + wire(b"\xB0\x01\x40", new=True) + wire(b"\xB0\x07\x20", new=True, learn=True, offline=True)
      + wire(b"\xB3\x09\x01", new=True))

# Device channel commands: a channel byte (1: the editor's), then per command the operation, an
# argument byte, a slot or index word (big-endian), an answer byte (0 a reply frame, 1 a frame of
# a repeated pattern, 2 raw bytes, 3 silence; bits 2 to 4: type-0 frames first), a 16-bit length
# (big-endian) and the bytes (a pattern: its length byte, then the pattern).
def command(op, argument, slot, kind, payload=b"", length=None, pattern=None):
    out = bytes([op, argument]) + struct.pack(">IB", slot, kind)
    if pattern is not None:
        return out + struct.pack(">H", length) + bytes([len(pattern)]) + pattern
    return out + struct.pack(">H", len(payload) if length is None else length) + payload


def lw(*values):
    return b"".join(struct.pack("<I", v & 0xFFFFFFFF) for v in values)


okw = lw(0)
refused = lw(0xFFFFFFFF)
descriptor = lw(68, 0) + b"Room IR".ljust(32, b"\0") + lw(2, 1024, 4) + bytes(16)
object_info = bytes(16) + struct.pack("<Q", 0x1122334455667788) + lw(9, 300, 6) + b"Clean\0"
librarian = [
    command(0, 0, 0, 0, lw(0x01020304)),                      # version
    command(1, 0, 0, 4 | 0, lw(1200)),                         # symbol-table size after type 0
    command(2, 0, 0, 0, lw(128)),                              # preset count
    command(3, 20, 0, 0, b"\x01\x02\x03\x04SYMBOLS"),          # symbol table
    command(4, 0, 0x12345678, 0, okw),                          # checksum
    command(4, 1, 3, 0, refused),                              # move, refused
    command(4, 2, 7, 0, okw),                                   # select
    command(5, 70, 5, 0, okw + lw(6) + b"Clean\0"),             # object name
    command(5, 3, 5, 0, okw + lw(6) + b"Clean\0"),              # object name past the capacity
    command(6, 40, 1, 0, okw + lw(4) + b"Cab\0"),               # impulse-response name
    command(7, 40, 1, 0, okw + descriptor),                     # name from the descriptor
    command(8, 0, 1, 0, okw + descriptor),                      # impulse-response size
    command(9, 0, 1, 0, okw + descriptor),                      # descriptor
    command(10, 0, 2, 0, okw + lw(77)),                         # preset word
    command(11, 0, 2, 0, okw + lw(78)),                         # preset word, alternate
    command(12, 0, 2, 0, okw + lw(79)),                         # change stamp
    command(13, 0, 2, 0, okw + lw(4096)),                       # object size
    command(14, 0, 2, 0, okw + struct.pack("<Q", 0xFEDCBA9876543210)),  # tone identity
    command(15, 10, 0xFFFFFFFF, 0, okw + bytes(12) + b"object"),  # object image
    command(16, 9, 4, 0, okw),                                  # object write
    command(17, 9, 4, 0, okw),                                  # impulse-response write, reversed
    command(18, 5, 0, 0, okw),                                  # name text
    command(18, 0x85, 4, 0, okw),                               # rename
    command(19, 0, 1, 1, length=4 + 68 + 8192, pattern=okw + b"\x11\x22\x33"),  # whole response
    command(20, 63, 1, 1, length=132, pattern=okw + b"\xAB"),   # one chunk
    command(21, 70, 8, 0, okw + object_info),                   # object information
]
write("device_command", "librarian-every-command.bin", b"\x00" + b"".join(librarian))
write("device_command", "librarian-failures.bin", b"\x00" + b"".join([
    command(0, 0, 0, 0, lw(1) + b"\x00"),                     # longer than the room
    command(2, 0, 0, 0, b"\x05\x00"),                          # shorter than the word
    command(5, 70, 5, 0, lw(2)),                               # no length after the status
    command(5, 70, 5, 0, okw + lw(65) + b"N" * 64),             # a length past the largest name
    command(21, 2, 8, 0, okw + object_info),                    # object name past the capacity
    command(16, 9, 4, 3),                                      # silence: no pause
    command(16, 9, 4, 0, refused + b"\x00"),                   # too long: a reply, a pause
    command(8, 0, 1, 0, okw + descriptor[:60]),                 # descriptor cut short
    command(15, 0, 1, 2, lw(1, 9) + okw + b"cut"),              # raw: a reply cut short
    command(18, 100, 0, 0, okw),                                # a name text too long
    command(7, 10, 1, 0, okw + descriptor),                     # no room for the name
]))
editor = [
    command(0, 0, 0, 0, lw(0x01310A6A)),                       # version
    command(1, 0, 0, 8, lw(900)),                              # symbol-table size after type 0
    command(2, 0, 0, 0, lw(5)),                                # word
    command(3, 0, 0, 0, lw(1)),                                # modified state
    command(4, 16, 0, 0, b"TABLE"),                            # symbol table
    command(5, 2, 0, 0, lw(7, 8, 9)),                          # word array
    command(6, 0, 4, 0, okw + lw(21)),                          # block asset
    command(7, 3, 9, 0, okw + lw(2, 0xFFFFFFFE)),               # parameter
    command(8, 0, 9, 0, okw + lw(4, 0x3F800000)),               # global
    command(9, 0, 9, 0, okw + lw(3, 1)),                        # setting
    command(10, 0, 9, 0, okw),                                  # checksum
    command(10, 1, 9, 0, okw),                                  # block asset set
    command(10, 2, 9, 0, refused),                             # parameter set, refused
    command(10, 3, 9, 0, okw),                                  # global set
    command(10, 4, 9, 0, okw),                                  # setting set
    command(11, 0, 9, 0, okw),                                  # parameter without a wait
    command(11, 1, 9, 3),                                      # global without a wait
    command(11, 2, 9, 2, lw(6, 4) + b"\x01\x02\x03\x04"),      # setting: an event after it
]
write("device_command", "editor-every-command.bin", b"\x01" + b"".join(editor))
write("device_command", "editor-failures.bin", b"\x01" + b"".join([
    command(0, 0, 0, 0, lw(1, 2)),                             # longer than the room: -19
    command(7, 3, 9, 0, okw + lw(2)),                           # a value cut short
    command(6, 0, 0xFFFFFFFF, 0, okw),                          # no block
    command(5, 3, 0, 0, lw(1)),                                # fewer words than asked
    command(2, 0, 0, 3),                                       # silence
    command(9, 0, 9, 2, lw(1, 12) + okw),                       # raw: a value cut short
]))

# HTTP status and "Location": the method byte (0 GET, 1 POST, 2 PUT) and the body's length byte,
# then per hop a control byte (low four bits the status's place in 200, 201, 204, 300, 301, 302,
# 303, 304, 305, 307, 308, 399, 400, 404, 500, or 15 and a byte; bits 4 to 6 the "Location":
# none, a path here, the other peer, the first peer, "ftp:", a host off this machine, a blank),
# the body's length byte and the body; bit 7 of the control byte: raw bytes with a 16-bit length.
def hop(status_place, location, body=b""):
    return bytes([status_place | location << 4, len(body)]) + body


def raw_hop(data):
    return bytes([0x80]) + struct.pack(">H", len(data)) + data


write("http_status", "found-then-answer.bin", bytes([0, 4]) + hop(5, 1, b"moved") + hop(0, 0, b"here"))
write("http_status", "see-other-after-post.bin", bytes([1, 8]) + hop(6, 1, b"x") + hop(0, 0, b"got"))
write("http_status", "post-found-becomes-get.bin", bytes([1, 8]) + hop(5, 1) + hop(4, 1) + hop(12, 0, b"err"))
write("http_status", "put-moved-keeps-body.bin", bytes([2, 8]) + hop(4, 1) + hop(0, 0, b"put"))
write("http_status", "temporary-keeps-body.bin", bytes([1, 8]) + hop(9, 1) + hop(10, 3) + hop(1, 0, b"ok"))
write("http_status", "temporary-to-other-site-refused.bin", bytes([1, 8]) + hop(9, 2, b"away") + hop(0, 0, b"no"))
write("http_status", "get-to-other-site-and-back.bin", bytes([0, 0]) + hop(5, 2) + hop(3, 3) + hop(13, 0, b"nf"))
write("http_status", "see-other-to-other-site.bin", bytes([1, 8]) + hop(6, 2) + hop(0, 0, b"there"))
write("http_status", "not-modified-no-follow.bin", bytes([0, 0]) + hop(7, 1) + hop(0, 0, b"unused"))
write("http_status", "redirect-without-location.bin", bytes([0, 0]) + hop(5, 0, b"body of 302"))
write("http_status", "redirect-blank-location.bin", bytes([0, 0]) + hop(5, 6, b"blank"))
write("http_status", "redirect-to-ftp.bin", bytes([0, 0]) + hop(8, 4, b"x"))
write("http_status", "redirect-off-machine.bin", bytes([0, 0]) + hop(5, 5, b"x"))
write("http_status", "odd-statuses.bin", bytes([0, 0]) + hop(3, 1) + hop(11, 1) + bytes([15, 0x80, 6]) + b"teapot")
write("http_status", "no-content.bin", bytes([0, 0]) + hop(2, 0, b"ignored"))
write("http_status", "too-many-redirects-with-bodies.bin", bytes([0, 0]) + b"".join(
    hop(5, 1, b"redirect body") for _ in range(12)))
write("http_status", "server-error.bin", bytes([0, 0]) + hop(14, 0, b"oops"))
write("http_status", "raw-answers.bin", bytes([0, 0])
      + raw_hop(b"HTTP/1.1 302 Found\r\nLocation: /hop1\r\nContent-Length: 0\r\n\r\n")
      + raw_hop(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"))
write("http_status", "raw-garbage.bin", bytes([0, 0]) + raw_hop(b"HTTP/9 abc\r\n\r\nzz"))


# HTTP answers at a limit on their bytes (bit 6 of the method byte and the limit's byte): a body
# exactly at the limit and one past it, a redirect's body past it, a limit of 0. Redirects to
# hosts off the first peer's address, one per place of the target's table (chosen by the
# redirect body's length): loopback addresses at their parts' limits and a step past them.
def http_limit_seeds():
    write("http_status", "limit-answer-at-the-limit.bin", bytes([0x40, 0, 4]) + hop(0, 0, b"four"))
    write("http_status", "limit-answer-past-the-limit.bin", bytes([0x40, 0, 3]) + hop(0, 0, b"four"))
    write("http_status", "limit-answer-limit-0.bin", bytes([0x40, 0, 0]) + hop(0, 0, b"x"))
    write("http_status", "limit-redirect-body-past-the-limit.bin",
          bytes([0x41, 8, 5]) + hop(5, 1, b"moved!") + hop(0, 0, b"five5"))
    write("http_status", "limit-redirect-body-at-the-limit.bin",
          bytes([0x40, 8, 5]) + hop(5, 1, b"moved") + hop(0, 0, b"five5"))
    # 400, one past the redirects' range, with a "Location": not followed.
    write("http_status", "limit-status-400-with-location.bin", bytes([0, 0]) + hop(12, 1, b"bad") + hop(0, 0, b"no"))
    for place in range(8):
        write("http_status", "limit-redirect-host-%d.bin" % place,
              bytes([0, 0]) + hop(5, 5, b"h" * place) + hop(0, 0, b"unused"))


http_limit_seeds()

# Whole updates of the transfer engine: the options byte (bit 0 force, 1 flagged images, 2 user
# data, 3 the request flag), the largest transfer, the candidates (count; id, version, width byte:
# word size width % 5 (0 for 4), word count width / 5 % 48, bit 7 a flag), then the device's
# answers in the order asked: each answer's result byte (7 mod 8 fails) and its values.
def ok_answer(*values):
    return bytes([0] + list(values))


session = (ok_answer(1)                      # query: interface version 1
           + ok_answer(3)                    # information: three images
           + ok_answer(1)                    # begin, status 1
           + ok_answer(4 | 2 << 3, 5, 2)     # image 0: not present, main code, word size 2
           + ok_answer(1 | 2 << 3, 9, 4)     # image 1: present, version 9, word size 4
           + ok_answer(1 | 7 << 3, 1, 1))    # image 2: user data, word size 1
candidates = bytes([2, 0, 1, 2 + 5 * 20, 1, 10, 4 + 5 * 9])
update_0 = (ok_answer(8)                                # negotiate: chunks of 8 words
            + ok_answer(0)                              # start
            + ok_answer(0, 5) + ok_answer(0, 0) + ok_answer(0, 30)  # chunks: wishes 5, none, 30
            + ok_answer(0))                             # end
update_1 = ok_answer(6) + ok_answer(0) + ok_answer(0, 0) + ok_answer(0, 3) + ok_answer(0)
write("update_engine", "two-images.bin", bytes([0, 64]) + candidates + session + update_0 + update_1
      + ok_answer())
write("update_engine", "forced-user-data-flagged.bin", bytes([0x0F, 200]) + bytes([3, 2, 0, 1 + 5 * 7, 1, 0, 4 + 5 * 3, 9, 1, 2])
      + ok_answer(1) + ok_answer(3) + ok_answer(0) + ok_answer(1 | 2 << 3 | 1 << 6, 9, 4)
      + ok_answer(3 | 2 << 3, 1, 4) + ok_answer(1 | 7 << 3, 1, 1)
      + ok_answer(4) + ok_answer(0) + ok_answer(0, 0) + ok_answer(0))
write("update_engine", "chunk-refused-status.bin", bytes([0, 64]) + candidates + session
      + ok_answer(8) + ok_answer(0) + ok_answer(0, 0) + bytes([0, 0xFF, 0]))
write("update_engine", "chunk-transfer-failed.bin", bytes([0, 64]) + candidates + session
      + ok_answer(8) + ok_answer(0) + bytes([7, 0, 0]))
write("update_engine", "start-refused.bin", bytes([0, 64]) + candidates + session + ok_answer(8)
      + bytes([0, 0xF7]))
write("update_engine", "no-chunk-room.bin", bytes([0, 1]) + candidates + session + ok_answer(8)
      + ok_answer(0))
write("update_engine", "word-size-mismatch.bin", bytes([0, 64]) + bytes([1, 1, 10, 2 + 5 * 4]) + session)
write("update_engine", "too-many-images.bin", bytes([0, 64]) + candidates + ok_answer(1) + ok_answer(255))
write("update_engine", "interface-version-2.bin", bytes([0, 64]) + candidates + ok_answer(2))
write("update_engine", "begin-refused.bin", bytes([0, 64]) + candidates + ok_answer(1) + ok_answer(2)
      + bytes([0, 0xFF]))
write("update_engine", "end-refused.bin", bytes([0, 64]) + bytes([1, 1, 10, 4 + 5 * 2]) + session
      + ok_answer(8) + ok_answer(0) + ok_answer(0, 0) + bytes([7, 0]))

# What the web client's operations hand out on success: the song id from its "id" (digits, a
# number, a negative number, a signed text), the rating from "rating", the share link from "url",
# the user record and upload answer, a login's token as a text and as a number.
for index, name, body in [
        (4, "song-id-digits", ok({"id": "18446744073709551615"})),
        (4, "song-id-number", ok({"id": 4242})),
        (4, "song-id-negative", ok({"id": -5})),
        (4, "song-id-signed-text", ok({"id": "+12"})),
        (10, "user", ok({"id": 3, "name": "ann", "groups": [1, 2]})),
        (11, "login-number-token", ok({"token": 12345})),
        (11, "login-no-token", ok({"user": "ann"})),
        (12, "rating-integer", ok({"rating": 5})),
        (12, "rating-too-large", ok({"rating": 4294967296})),
        (13, "share-url", ok({"url": "https://example.invalid/t/5"})),
        (14, "upload", ok({"tone_id": 9, "revision": 1}))]:
    write("cloud_answer", name + ".json", bytes([index]) + body.encode())

# The librarian's own import: a flag byte (bit 0: save compressed), then the file: a setlist of
# the electric vezurozer with the default preset, a preset file, WAV and AIFF files, no kind.
with open(os.path.join(os.path.dirname(HERE), "..", "testdata", "resources", "default_preset.json")) as f:
    default_preset = json.load(f)
import_setlist = {"schema": "ZqSetlist", "version": 2,
                  "meta": {"name": "Gig", "application": "Editor", "appversion": 7,
                           "device": 0x240002, "device_version": 0},
                  "data": {"meta": {"name": "Gig"},
                           "presets": [default_preset.get("data", default_preset), {}]}}
write("librarian_import", "setlist.json", b"\x00" + json.dumps(import_setlist).encode())
write("librarian_import", "setlist-compressed-save.json", b"\x01" + json.dumps(import_setlist).encode())
write("librarian_import", "setlist-other-device.json", b"\x00" + json.dumps(
    dict(import_setlist, meta=dict(import_setlist["meta"], device=0x240000))).encode())
write("librarian_import", "preset.json", b"\x00" + json.dumps(default_preset).encode())


def setlist_device_seeds():
    """A setlist read from the device's five slots and written to its slots: a control byte (bit
    0 write; bits 1 to 3 the slot count 0, 1, 2, 5, 8, 65535, 65536, 65537), a failing slot (255:
    none), then per slot read a kind (0 none, 1 the default preset's stream, 2 it cut, 3 a length
    and bytes), or the setlist file to write."""
    import base64
    none = 0xFF
    write("setlist_device", "read-five.bin", bytes([0, none, 1, 1, 1, 1, 1]))
    write("setlist_device", "read-slot-without-object.bin", bytes([0, none, 1, 1, 0, 1, 1]))
    write("setlist_device", "read-failing-slot.bin", bytes([0, 3, 1, 1, 1, 1, 1]))
    write("setlist_device", "read-cut-stream.bin", bytes([0, none, 1, 2, 37, 1, 1, 1]))
    raw = preset_section + tone_section
    write("setlist_device", "read-raw-stream.bin",
          bytes([0, none, 3]) + struct.pack("<H", len(raw)) + raw + bytes([1, 1, 1, 1]))
    preset = default_preset.get("data", default_preset)

    def setlist(positions, encoded=False):
        data = {"meta": {"name": "Gig"}, "presets": positions}
        meta = {"name": "Gig", "device": 0x240002, "device_version": 0}
        if not encoded:
            return json.dumps({"schema": "ZqSetlist", "version": 2, "meta": meta, "data": data}).encode()
        payload = json.dumps(data, separators=(",", ":")).encode()
        return json.dumps({"schema": "ZqSetlist", "version": 2, "meta": meta, "encoding": "Base64",
                           "encoded_data": base64.b64encode(zlib.compress(payload, 9)).decode(),
                           "compression": {"type": "zlib", "decompressed_size": len(payload),
                                           "crc32": zlib.crc32(payload)}}).encode()

    slots = {0: 0, 1: 1, 2: 2, 5: 3, 8: 4, 65535: 5, 65536: 6, 65537: 7}
    for name, count, failing, positions in (
            ("all-written", 5, none, [preset, {}, preset]),
            ("more-presets-than-slots", 1, none, [preset, preset]),
            ("presets-past-the-slots-only", 1, none, [{}, preset]),
            ("empty-positions-only", 5, none, [{}, {}]),
            ("no-slots", 0, none, [preset]),
            ("failing-slot", 5, 2, [preset, {}, preset, preset]),
            ("failing-empty-slot", 5, 1, [preset, {}, preset]),
            ("slots-65535", 65535, none, [preset, preset]),
            ("slots-65536", 65536, none, [preset]),
            ("slots-65537", 65537, none, [preset, preset])):
        write("setlist_device", "write-%s.bin" % name,
              bytes([1 | slots[count] << 1, failing]) + setlist(positions))

setlist_device_seeds()
write("librarian_import", "wave.bin", b"\x00" + wav(pcm))
write("librarian_import", "aiff.bin", b"\x00" + aiff(pcm))
write("librarian_import", "nothing.bin", b"\x00" + b"plain text")
# The object operations on preset files: a meta record of every kind of entry (null, a
# container, an unnamed one, a name past 63 bytes, no name), a meta record that is no dictionary,
# a preset the preset's reader refuses (version 99), an encoded preset, a WAV of an odd size.
def library_object_seeds():
    data = default_preset.get("data", default_preset)
    def preset_file(meta, **envelope):
        return dict(default_preset, data=dict(data, meta=meta), **envelope)
    for name, document in [
            ("object-meta-every-entry.json",
             preset_file({"name": "N" * 70, "author": "someone", "tnid": 5, "note": None,
                          "list": [1], "deep": {"a": 1}, "": 3, "rating": 2.5, "on": True})),
            ("object-meta-without-name.json", preset_file({"author": "x"})),
            ("object-meta-not-a-dictionary.json", preset_file([1, 2])),
            ("object-preset-version-99.json", preset_file({"name": "v"}, version=99))]:
        write("librarian_import", name, b"\x00" + json.dumps(document).encode())
    # A preset without its "tone" (or with one that is no dictionary): its properties read, but
    # a rename or a property set, which rewrite the whole preset, is refused with -8311.
    without_tone = {key: value for key, value in data.items() if key != "tone"}
    for name, tone in [("object-preset-without-tone.json", None),
                       ("object-preset-tone-not-a-dictionary.json", 3)]:
        document = dict(without_tone, meta={"name": "T", "author": "x"})
        if tone is not None:
            document["tone"] = tone
        write("librarian_import", name,
              b"\x00" + json.dumps(dict(default_preset, data=document)).encode())
    encoded = base64.b64encode(zlib.compress(json.dumps(data).encode())).decode()
    write("librarian_import", "object-preset-encoded.json", b"\x00" + json.dumps(
        {"schema": "ZqPreset", "version": 5, "meta": {}, "encoding": "Base64",
         "compression": "zlib", "encoded_data": encoded}).encode())
    write("librarian_import", "object-wave-odd-size.bin", b"\x00" + wav(pcm) + b"\x00")
    # A WAV put with the impulse-response descriptor a device slot would give (flag bit 1, then
    # 56 bytes: two words, a 32-byte name, channels, samples, bytes per sample, rate): 8-byte
    # floats, the width's high bits set beside 4 bytes, widths no float has, names that fill
    # the 31 bytes or run past them.
    def descriptor(name, width, rate, channels=1, samples=2048):
        return struct.pack("<II", 0, 1) + name.ljust(32, b"\0")[:32] + struct.pack(
            "<IIII", channels, samples, width, rate)
    for label, record in [
            ("64-bit-44k", descriptor(b"Hall", 8, 44100)),
            ("width-high-bits", descriptor(b"Room", 0x2004, 96000)),
            ("width-3", descriptor(b"Odd", 3, 48000)),
            ("width-0", descriptor(b"", 0, 48000)),
            ("width-past-13-bits", descriptor(b"Big", 0x1FFF, 48000)),
            ("name-of-31-bytes", descriptor(b"N" * 31, 4, 48000)),
            ("name-of-32-bytes", descriptor(b"M" * 32, 4, 1)),
            ("rate-0", descriptor(b"Zero", 4, 0))]:
        write("librarian_import", "object-wave-descriptor-%s.bin" % label,
              b"\x02" + record + wav(pcm))


library_object_seeds()

# The librarian control interface's reading of replies: operations {kind (0 preset name, 1
# impulse-response name, 2 its descriptor's name, 3 object information, 4 object, 5 impulse
# response whole, 6 in chunks, 7 descriptor); slot choice (0 the current preset, s << 2 | 1 slot
# s, 3 a large index)}, then a reply per frame sent: {control; count; count bytes} and with
# control bit 3 {u16 length (big-endian); fill}, the payload filled with fill + offset up to the
# length. Control bits 5-7 set: message type 2; bits 0-1 n: a type-0 message of (n - 1) * 5
# bytes before the reply.
def li_reply(given, length=None, fill=0, control=0):
    assert len(given) <= 255
    if length is None:
        return bytes([control, len(given)]) + given
    return bytes([control | 0x08, len(given)]) + given + struct.pack(">H", length) + bytes([fill])


def li_op(kind, slot, *replies):
    choice = 0 if slot is None else 3 if slot == "large" else slot << 2 | 1
    return bytes([kind, choice]) + b"".join(replies)


def li_name(text, length=None):
    return li_reply(lw(0, len(text) if length is None else length) + text)


def li_descriptor(name, status=0):
    descriptor = lw(68, 0) + name.ljust(32, b"\x00") + lw(2, 1024, 4) + b"\x00" * 16
    return li_reply(lw(status) + descriptor)


def li_info(tone, stamp, size, name, length=None):
    return li_reply(lw(0) + b"\x00" * 16 + struct.pack("<Q", tone) + lw(stamp, size)
                    + lw(len(name) if length is None else length) + name)


li_chunks = [li_reply(lw(0), 132, fill=chunk * 4) for chunk in range(64)]
write("librarian_interface", "names.bin", b"".join([
    li_op(0, None, li_name(b"Clean\x00")),                       # the current preset
    li_op(0, 7, li_name(b"A" * 64)),                             # 64 bytes, no NUL
    li_op(0, 2, li_name(b"Ab\x00cd\x00")),                       # cut at the first NUL
    li_op(1, 9, li_name(b"Cab 4x12\x00")),                       # no range check
    li_op(2, 1, li_descriptor(b"Room Mic")),
    li_op(3, 3, li_info(0x1122334455667788, 9, 4100, b"Lead\x00")),
]))
# A name whose length word runs past the reply was handed out as the bytes that came: now -1.
write("librarian_interface", "name-longer-than-its-reply.bin", b"".join([
    li_op(0, 4, li_name(b"Sh", length=20)),
    li_op(1, 1, li_name(b"Hall\x00", length=6)),
    li_op(3, 2, li_info(7, 1, 2, b"Amp\x00", length=9)),
    li_op(0, 5, li_name(b"Whole\x00")),
]))
write("librarian_interface", "name-failures.bin", b"".join([
    li_op(0, 1, li_name(b"B" * 60, length=65)),                  # longer than 64: -19
    li_op(1, 0, li_name(b"C" * 32, length=33)),                  # longer than 32: -19
    li_op(3, 1, li_info(1, 2, 3, b"x", length=69)),              # longer than 68: -19
    li_op(0, 3, li_reply(struct.pack("<i", -5) + lw(4) + b"abc\x00")),   # refused
    li_op(0, 3, li_reply(lw(0, 1))),                             # no name: shorter than 8
    li_op(2, 0, li_reply(lw(0) + b"\x00" * 60)),                 # descriptor cut short
    li_op(0, 8), li_op(0, 9), li_op(3, None),                    # out of range: nothing sent
]))
write("librarian_interface", "name-after-empty-messages.bin",
      li_op(0, 1, li_reply(lw(0, 4) + b"Hi!\x00", control=0x01))
      + li_op(1, 2, li_reply(lw(0, 3) + b"IR\x00", control=0x03)))
write("librarian_interface", "objects.bin", b"".join([
    li_op(4, 1, li_reply(lw(0, 0, 1, 0) + bytes(range(1, 101)))),
    li_op(4, None, li_reply(lw(0, 0, 1, 0), 4 + 12 + 4096, fill=7)),     # the largest
    li_op(4, 5, li_reply(lw(0) + b"\x01\x02\x03\x04\x05")),              # shorter than its prefix
    li_op(4, 6, li_reply(lw(0, 0, 1, 0))),                               # the prefix alone
    li_op(4, 2, li_reply(struct.pack("<i", -1) + lw(0, 1, 0) + b"x")),   # refused
    li_op(4, 0, li_reply(b"\x00\x00")),                                  # no status
    li_op(4, "large"),
]))
write("librarian_interface", "object-too-long.bin",
      li_op(4, 1, li_reply(lw(0), 4 + 12 + 4097, fill=3)) + li_op(0, 1, li_name(b"later\x00")))
write("librarian_interface", "foreign-type.bin",
      li_op(0, 1, li_reply(lw(0, 3) + b"ab\x00", control=0xE0)))
write("librarian_interface", "impulse-whole.bin", b"".join([
    li_op(5, 2, li_reply(lw(0, 68, 0) + b"Cab", 4 + 68 + 8192, fill=0x41)),
    li_op(5, 3, li_reply(lw(0), 4 + 68 + 8191, fill=0x42)),              # one byte short
    li_op(5, 4),                                                         # no such slot
]))
write("librarian_interface", "impulse-chunked.bin",
      li_op(6, 1, *li_chunks, li_descriptor(b"Chunked")) + li_op(7, 9, li_descriptor(b"Any")))
write("librarian_interface", "impulse-chunk-fails.bin", b"".join([
    li_op(6, 0, *li_chunks[:10], li_reply(struct.pack("<i", -2), 132)),  # chunk 10 refused
    li_op(6, 3, *li_chunks[:5], li_reply(lw(0), 131)),                   # chunk 5 short
    li_op(6, 2, *li_chunks, li_descriptor(b"No", status=0xFFFFFFFF)),    # descriptor refused
    li_op(7, 1, li_reply(lw(0) + b"\x00" * 67)),                         # descriptor short
]))
write("librarian_interface", "impulse-chunk-too-long.bin",
      li_op(6, 0, *li_chunks[:3], li_reply(lw(0), 133)))

# Seeds at each limit a reader keeps and one step past it, and the files whose reading a model of
# the file's tree checks.
nameless = {"device": 2359298, "device_version": 0, "tone": {"l": {"": 1}}}
write("preset_file", "parameter-without-name.json",
      json.dumps({"schema": "ZqPreset", "version": 5, "data": nameless}, separators=(",", ":")))
nameless_setlist = b"\x00" + json.dumps({"schema": "ZqSetlist", "version": 2, "meta": setlist_meta,
                                         "data": {"presets": [nameless]}}).encode()
write("setlist_file", "parameter-without-name.json", nameless_setlist)
write("librarian_import", "parameter-without-name.json", nameless_setlist)
# Every kind of value and position a setlist's reader meets.
values_tree = {"device": 2359297, "device_version": 9,
               "meta": {"name": "Values", "": "gone", "note": None, "list": [1], "n": 2.5},
               "tone": {"global": {"tempo": 96.5, "tap": None, "": 3, "on": False},
                        "amp": {"gain": 4, "bias": -2.25, "model": "Tweed", "on": True,
                                "off": None, "eq": [1, 2], "deep": {"a": 1}, "": 7},
                        "empty": {}, "odd": 5, "dsp0": {"x": 1}}}
write("setlist_file", "every-value.json", b"\x00" + json.dumps(
    {"schema": "ZqSetlist", "version": 2, "meta": setlist_meta,
     "data": {"meta": {"name": "Values"},
              "presets": [values_tree, [], None, 0, "text", {}, values_tree]}}).encode())
write("librarian_import", "every-value.json", b"\x00" + json.dumps(
    {"schema": "ZqSetlist", "version": 2,
     "meta": dict(setlist_meta, device=2359298, device_version=0),
     "data": {"meta": {"name": "Values"},
              "presets": [dict(values_tree, device=2359298, device_version=0), None, {}]}}).encode())
write("setlist_file", "positions-in-a-dictionary.json", b"\x00" + json.dumps(
    {"schema": "ZqSetlist", "version": 2, "meta": setlist_meta,
     "data": {"meta": {"name": 5}, "presets": {"a": preset_tree, "b": {}}}}).encode())
write("preset_file", "every-value.json", json.dumps(
    {"schema": "ZqPreset", "version": 5, "data": dict(values_tree, device=2359298,
                                                     device_version=0)}))
# The preset name's limit of 63 bytes: at it, one past, and a character across it.
for name, text in [("name-63-bytes", "n" * 63), ("name-64-bytes", "n" * 64),
                   ("name-character-across-63", "n" * 62 + "\u00e9")]:
    write("preset_file", name + ".json", json.dumps(
        {"schema": "ZqPreset", "version": 5, "data": {
            "device": 2359298, "device_version": 0, "meta": {"name": text},
            "tone": {"amp": {"gain": 4}}}}))
# JSON nesting: 512 containers are read, 513 are not.
write("json", "nesting-past-the-limit.json", "[" * 513 + "]" * 513)
write("json", "nesting-past-the-limit-objects.json", '{"a":' * 513 + "1" + "}" * 513)
# The densest trees of 4 KiB, which the reader's budget must hold: a container every three
# bytes, and an object of empty-named members holding empty objects.
write("json", "limit-densest-arrays-4096.json", "[" + "[]," * 1364 + "[]]")
write("json", "limit-densest-objects-4096.json", "{" + ",".join('"%s":{}' % format(n, "x") for n in range(580))[:4094].rsplit(",", 1)[0] + "}")
# The service's codes: the first and last of every range and entry of the client's table, and the
# codes on either side.
for code in [65, 66, 72, 73, 74, 75, 78, 79, 329, 330, 331, 332, 7717, 7718, 7719, 9994, 9995,
             9996, 9997, 15875, 15876, 15879, 15880]:
    write("cloud_answer", "service-code-%d.json" % code, bytes([0]) + json.dumps(
        {"result": {"status": "ERROR", "code": code, "string": "Code %d" % code}}).encode())
# Codes given as text whose leading number the client maps to another code than it maps 0 to:
# the number alone, before letters, with a sign, with leading zeros; a negative number whose
# magnitude maps (so a lost sign shows); one past 32 bits whose low 32 bits map (so a narrowed
# one shows); a blank before the digits, which leaves no leading number.
for name, text in [("73", "73"), ("9996-then-letters", "9996 busy"), ("plus-330", "+330"),
                   ("leading-zeros-0074", "0074"), ("15879-then-letters", "15879abc"),
                   ("minus-73", "-73"), ("2-to-the-32-plus-73", "4294967369x"), ("blank-73", " 73")]:
    write("cloud_answer", "service-code-text-%s.json" % name, bytes([0]) + json.dumps(
        {"result": {"status": "ERROR", "code": text, "string": "Code %s" % text}}).encode())

# The XDG user-folders file: a first byte of options (bit 0 the file as it stands, else a
# description; bits 1-2 padding to 64 KiB or one byte more), then the file or its description.
def ud_literal(text, style=0):
    return bytes([0 | (style << 3)]) + text.encode() + b"\x00"


def ud_home(form=0):
    return bytes([3 | (form << 3)])


def ud_unknown(form=0):
    return bytes([5 | (form << 3)])


UD_TILDE = bytes([4])
UD_CONTINUED = bytes([6])
UD_SLASH = bytes([7])


def ud_command(form, words, separator=0):
    out = bytes([form, separator, len(words) - 1])
    for key, pieces in words:
        out += bytes([key, len(pieces)]) + b"".join(pieces)
    return out


xdg_file = ("# This file is written by xdg-user-dirs-update\n"
            "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
            "XDG_DOCUMENTS_DIR=\"$HOME/Music Stuff\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n")
write("user_dirs", "as-written.txt", b"\x01" + xdg_file.encode())
write("user_dirs", "quoting.txt", b"\x01" + (
    "export XDG_DOCUMENTS_DIR='/srv/it''s'\\ here; XDG_DOWNLOAD_DIR=~/dl\\\nx #c\n"
    "XDG_DOCUMENTS_DIR=\"${HOME}/a \\\"b\\\" \\$c \\d\" XDG_DOWNLOAD_DIR=$(id) true\n"
    "XDG_DOWNLOAD_DIR=\"`pwd`\" | cat\nXDG_DOWNLOAD_DIR='open\n").encode())
write("user_dirs", "described.bin", b"\x00" + b"".join([
    ud_command(0, [(0, [ud_home(0), ud_literal("/My Docs", 0), ud_literal("it's", 1)])]),
    ud_command(1, [(1, [UD_TILDE, ud_literal("dl \"x\" $y \\z", 2)]),
                   (0, [ud_literal("/a\\b", 3), UD_SLASH, UD_SLASH])], separator=1),
    ud_command(2, [(0, [ud_literal("/not/this")])]),
    ud_command(3, [(1, [ud_literal("/nor/this")])]),
    ud_command(4, [(0, [ud_literal("/echoed")])]),
    bytes([5, 4, 0]), bytes([6, 0]), bytes([7, 4, 1]),
    ud_command(0, [(1, [ud_home(1), ud_literal("name", 0), UD_CONTINUED,
                        ud_literal("/x\ny", 0)])], separator=4),
]))
write("user_dirs", "unknown-values.bin", b"\x00" + b"".join(
    ud_command(0, [(k % 2, [ud_literal("/a"), ud_unknown(k), ud_home(2)])]) for k in range(8)))
write("user_dirs", "relative-and-empty.bin", b"\x00" + ud_command(0, [(0, [ud_literal("rel")]),
                                                                      (1, [])]))
# The reader's limit: a file of exactly 64 KiB is read, one byte more is not.
for flag, name in [(2, "at-the-limit"), (4, "past-the-limit")]:
    write("user_dirs", name + ".bin", bytes([flag]) + ud_command(0, [(0, [ud_literal("/big")])]))
    write("user_dirs", name + "-raw.txt", bytes([flag | 1]) + b"XDG_DOCUMENTS_DIR=/big\n")

# The editor's download of the symbol table: {size form, its value; the size reply; the table
# reply with its changes; the check reply}, a reply being {control, step}; words big-endian.
def es_reply(control=0, step=0, length=None):
    return bytes([control, step]) + (struct.pack(">H", length) if control & 3 == 3 else b"")


def es_input(form=b"\x00", size=es_reply(), table=es_reply(), changes=(), check=es_reply(),
             status=0):
    out = form + size + table + bytes([len(changes)])
    for offset, value in changes:
        out += struct.pack(">I", offset) + bytes([value])
    return out + check + struct.pack(">I", status)


write("editor_symbols", "whole.bin", es_input())
write("editor_symbols", "check-refused.bin", es_input(status=0xFFFFFFFF))
write("editor_symbols", "nothing-before-each.bin",
      es_input(size=es_reply(4), table=es_reply(4), check=es_reply(4)))
write("editor_symbols", "size-short.bin", es_input(size=es_reply(1, 1)))
write("editor_symbols", "size-long.bin", es_input(size=es_reply(2)))
write("editor_symbols", "size-zero.bin", es_input(form=b"\x02" + struct.pack(">I", 0)))
write("editor_symbols", "size-small.bin", es_input(form=b"\x02" + struct.pack(">I", 16)))
write("editor_symbols", "size-one-more.bin", es_input(form=b"\x01\x01"))
write("editor_symbols", "size-one-less.bin", es_input(form=b"\x01\xff"))
# The reader's limit of 1 MiB: at it the table is read, one byte more is refused unread.
write("editor_symbols", "size-at-the-limit.bin", es_input(form=b"\x03\x01"))
write("editor_symbols", "size-past-the-limit.bin", es_input(form=b"\x03\x02"))
write("editor_symbols", "table-short.bin", es_input(table=es_reply(1, 0)))
write("editor_symbols", "table-long.bin", es_input(table=es_reply(2, 0)))
write("editor_symbols", "table-changed.bin", es_input(changes=[(0, 0xFF), (9, 1), (300, 0)]))
write("editor_symbols", "check-short.bin", es_input(check=es_reply(1, 2)))
write("editor_symbols", "check-long.bin", es_input(check=es_reply(2, 0)))

# Slot counts up to the field's largest: the device connected again with a count (kind 0xF8, a
# big-endian word), then a name, an object and an information read a step below the count, at it
# and a step above it (slot choice step << 4 | 2).
def li_count(count):
    return b"\xf8" + struct.pack(">I", count)


def li_near(kind, step, *replies):
    return bytes([kind, step << 2 | 2]) + b"".join(replies)


for count in [0, 1, 9, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF]:
    ops = li_count(count)
    for step in range(3):
        ops += li_near(0, step, li_name(b"Near\x00"))
        ops += li_near(3, step, li_info(7, 1, 100, b"Info\x00"))
        ops += li_near(4, step, li_reply(lw(0, 0, 1, 0) + b"\x05\x06"))
    write("librarian_interface", "slot-count-%08x.bin" % count, ops)

# The bridge's reading of the device-connection file: the file as it stands (an empty input is no
# file; a first byte 0xFF pads the rest with spaces to one byte past 64 KiB, 0xFE to 64 KiB).
for name, text in [("device", '{"lastDeviceID": 2359296}'),
                   ("largest-device", '{"lastDeviceID": 4294967295}'),
                   ("past-31-bits", '{"lastDeviceID": 2147483648}'),
                   ("past-31-bits-text", '{"lastDeviceID": "2147483648"}'),
                   ("past-32-bits", '{"lastDeviceID": 4294967296}'),
                   ("negative", '{"lastDeviceID": -1}'), ("float", '{"lastDeviceID": 2359296.5}'),
                   ("none", "{}"), ("array", "[2359296]"), ("not-json", "lastDeviceID=2359296")]:
    write("last_device_id", name + ".json", text)
write("last_device_id", "no-file.json", b"")
write("last_device_id", "at-the-limit.json", b"\xfe" + b'{"lastDeviceID": 3000000000}')
write("last_device_id", "past-the-limit.json", b"\xff" + b'{"lastDeviceID": 3000000000}')

# Property lists nested 64 deep (the reader's cap) and 65.
for depth, name in [(64, "nesting-at-the-limit"), (65, "nesting-past-the-limit")]:
    write("plist", name + ".plist", '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">'
          + "<array>" * depth + "<integer>1</integer>" + "</array>" * depth + "</plist>\n")
# Preset paths: the last place an array may have (65535) and the first it may not.
write("preset_path", "pad-65536.txt", "sa.65536\nsb.0.65536\nSc.65536\nsd.65535\n")
# MIDI assignments: the last channel and number, and one step past each.
for name, channel, number in [("channel-15-number-127", 15, 127), ("channel-16", 16, 1),
                              ("number-128", 1, 128), ("channel-minus-1", -1, 1)]:
    write("midi_assignment", name + ".json", json.dumps({
        "QorGroupAmp": {"gain": {"assetEngineID": "ampClean", "midiChannelNumber": channel,
                                 "midiControllerNumber": number}},
        "deviceSpecificAssignments": {"QorGroupMic": {"MicHPFEnable": {
            "midiChannelNumber": channel, "midiControllerNumber": (number + 1) % 129}}},
        "slotAssetAssignments": {"QorGroupFx2": {
            "midiChannelNumber": channel, "midiControllerNumber": (number + 2) % 129,
            "assetCategoryEngineID": "catFx3", "paramIDKey": "graphSlot_AssetEngineID"}},
        "presetIndexAssigments": {"0": {"midiChannelNumber": channel,
                                        "midiProgramChangeNumber": number}}}, indent=2))

# A file refused after its meta record was read (no tone): the preset keeps its own meta.
write("preset_file", "refused-after-meta.json", json.dumps(
    {"schema": "ZqPreset", "version": 5, "data": {"device": 2359298, "device_version": 0,
                                                  "meta": {"name": "Half", "x": 1}, "tone": 3}}))

# A 301 answering a POST goes on as a GET without the body; ten redirects are followed, eleven
# are not.
write("http_status", "post-moved-becomes-get.bin", bytes([1, 8]) + hop(4, 1) + hop(0, 0, b"got"))
write("http_status", "ten-redirects.bin", bytes([0, 0]) + b"".join(
    hop(5, 1) for _ in range(10)) + hop(0, 0, b"tenth"))
write("http_status", "eleven-redirects.bin", bytes([0, 0]) + b"".join(
    hop(5, 1) for _ in range(11)) + hop(0, 0, b"eleventh"))

# MIDI assignment files at the edges of the model of the file the target compares the load with:
# numbers as reals (whole, a fraction a 32-bit real would round to a whole number, whole but past
# what a 32-bit real holds, past 64 bits), preset keys, texts at 256 bytes and one past, control
# characters, device-specific controls, categories, a group naming two assets, an entry displaced
# with its asset, names twice in one object, members no assignment keeps.
good_ds = {"QorGroupMic": {"MicHPFEnable": {"midiChannelNumber": 0, "midiControllerNumber": 1}}}


def amp(param, asset, channel, number, **more):
    return {param: dict({"assetEngineID": asset, "midiChannelNumber": channel,
                         "midiControllerNumber": number}, **more)}


midi_edges = {
    "reals-whole": '{"QorGroupAmp": {"gain": {"assetEngineID": "ampClean", "midiChannelNumber": 0.0,'
                   ' "midiControllerNumber": 1e1}}, "presetIndexAssigments": {"2": '
                   '{"midiChannelNumber": 15.0, "midiProgramChangeNumber": 127.0}}}',
    "real-rounded-to-whole": '{"QorGroupAmp": {"gain": {"assetEngineID": "ampClean",'
                             ' "midiChannelNumber": 0, "midiControllerNumber": 7.0000001}},'
                             ' "presetIndexAssigments": {"1": {"midiChannelNumber": 3.00000001,'
                             ' "midiControllerNumber": 9}}}',
    "real-program-beside-controller": '{"presetIndexAssigments": {"1": {"midiChannelNumber": 0,'
                                      ' "midiProgramChangeNumber": 1e16, "midiControllerNumber": 9},'
                                      ' "2": {"midiChannelNumber": 0, "midiProgramChangeNumber": 5.5,'
                                      ' "midiControllerNumber": 10}, "3": {"midiChannelNumber": 0,'
                                      ' "midiProgramChangeNumber": 16777217.0, "midiControllerNumber": 11}}}',
    "numbers-past-64-bits": '{"QorGroupAmp": {"gain": {"assetEngineID": "ampClean",'
                            ' "midiChannelNumber": 9223372036854775808, "midiControllerNumber": 7},'
                            ' "bass": {"assetEngineID": "ampClean", "midiChannelNumber": -9223372036854775808,'
                            ' "midiControllerNumber": 8}}, "presetIndexAssigments": {"0": {'
                            '"midiChannelNumber": 0, "midiProgramChangeNumber": 9.3e18, "midiControllerNumber": 12},'
                            ' "1": {"midiChannelNumber": 0, "midiProgramChangeNumber": 1e300,'
                            ' "midiControllerNumber": 13}}}',
    "real-twice-in-an-entry": '{"QorGroupAmp": {"gain": {"assetEngineID": "ampClean", "midiChannelNumber": 0,'
                              ' "midiControllerNumber": 7.0000001, "midiControllerNumber": 7},'
                              ' "bass": {"assetEngineID": "ampClean", "midiChannelNumber": 0,'
                              ' "midiControllerNumber": 8, "midiControllerNumber": 8.0000001}},'
                              ' "QorGroupFx1": {"x": {"y": 1.0000001}, "x": 2},'
                              ' "list": {"a": [1.0000001, {"b": 2.0000001}]}}',
    "preset-keys": json.dumps({"presetIndexAssigments": {
        "4": {"midiChannelNumber": 0, "midiProgramChangeNumber": 1},
        "5": {"midiChannelNumber": 0, "midiProgramChangeNumber": 2},
        "04": {"midiChannelNumber": 0, "midiProgramChangeNumber": 3},
        "-0": {"midiChannelNumber": 0, "midiProgramChangeNumber": 4},
        "0": {"midiChannelNumber": 0, "midiControllerNumber": 5, "midiPort": 1},
        "1": {"midiChannelNumber": 0, "midiControllerNumber": "6", "midiProgramChangeNumber": 6},
        "2": {"midiChannelNumber": 0, "midiProgramChangeNumber": "7", "midiControllerNumber": 7},
        "3": [1]}}),
    "texts-at-256-bytes": json.dumps({"G" * 256: amp("gain", "ampClean", 0, 1),
                                      "H" * 257: amp("gain", "ampClean", 0, 2),
                                      "slotAssetAssignments": {"\u00e9" * 128: {
                                          "midiChannelNumber": 0, "midiControllerNumber": 3,
                                          "assetCategoryEngineID": "catFx1",
                                          "paramIDKey": "p" * 256}}}),
    "control-characters": json.dumps({"Amp\u0085": amp("gain", "ampClean", 0, 1),
                                      "Amp\u007f": amp("gain", "ampClean", 0, 2),
                                      "Amp\u00a0": amp("gain", "ampClean", 0, 3),
                                      "Amp\u009f": amp("gain", "ampClean", 0, 4),
                                      "Amp\ud83c\udfb8": amp("gain", "ampClean", 0, 5)}),
    "lone-surrogate-key": '{"QorGroup\\udc00": {"gain": {"assetEngineID": "ampClean",'
                          ' "midiChannelNumber": 0, "midiControllerNumber": 1}},'
                          ' "deviceSpecificAssignments": {"QorGroupMic": {"MicHPFEnable": {'
                          '"midiChannelNumber": 0, "midiControllerNumber": 2}}}}',
    "device-specific-controls": json.dumps({"deviceSpecificAssignments": {
        "AmpAssetSelectorView": {n: {"midiChannelNumber": 1, "midiControllerNumber": i}
                                 for i, n in enumerate(["knobAmpAssetSelector", "switchAmpAssetSelector",
                                                        "tempo", "graphSlot_EnabledState"])},
        "QorGroupFx1": {n: {"midiChannelNumber": 2, "midiControllerNumber": i}
                        for i, n in enumerate(["graphSlot_EnabledState", "MicHPFEnable", "tempo",
                                               "knobAmpAssetSelector", "Tempo"])},
        "QorGroupFx2": [1], "QorGroupFx3": {"tempo": 4}}}),
    "categories": json.dumps({"slotAssetAssignments": {
        g: {"midiChannelNumber": 0, "midiControllerNumber": i, "assetCategoryEngineID": c,
            "paramIDKey": "graphSlot_AssetEngineID"}
        for i, (g, c) in enumerate([("S1", "catFx1"), ("S2", "catAmpsVintage"), ("S3", "catNoList"),
                                    ("S4", "catEffects"), ("S5", "catMissing"), ("S6", "catAmps")])}}),
    "two-assets-in-a-group": json.dumps({"QorGroupAmp": dict(
        amp("gain", "ampClean", 0, 7), **amp("treble", "ampLead", 0, 8))}),
    "asset-of-a-displaced-entry": json.dumps({
        "QorGroupAmp": dict(amp("bass", "ampClean", 0, 7), **amp("treble", "ampLead", 0, 8)),
        "deviceSpecificAssignments": {"QorGroupMic": {"tempo": {"midiChannelNumber": 0,
                                                                "midiControllerNumber": 8}}}}),
    "displacements": json.dumps({
        "QorGroupAmp": amp("gain", "ampClean", 3, 9, midiProgramChangeNumber=4),
        "QorGroupFx1": amp("gain", "ampClean", 3, 10),
        "presetIndexAssigments": {
            "0": {"midiChannelNumber": 3, "midiControllerNumber": 10},
            "1": {"midiChannelNumber": 3, "midiProgramChangeNumber": 10},
            "2": {"midiChannelNumber": 3, "midiProgramChangeNumber": 10},
            "3": {"midiChannelNumber": 3, "midiControllerNumber": 11}},
        "slotAssetAssignments": {"Z": {"midiChannelNumber": 3, "midiControllerNumber": 11,
                                       "assetCategoryEngineID": "catFx2", "paramIDKey": "p"}},
        "deviceSpecificAssignments": {"QorGroupFx1": {"tempo": {"midiChannelNumber": 3,
                                                                "midiControllerNumber": 10}}}}),
    "members-not-kept": json.dumps({
        "QorGroupAmp": amp("gain", "ampClean", 0, 1, note="x"), "QorGroupFx1": 5,
        "deviceSpecificAssignments": {"QorGroupMic": {"tempo": {"midiChannelNumber": 0,
                                                                "midiControllerNumber": 2, "on": True}}},
        "slotAssetAssignments": {"S": {"midiChannelNumber": 0, "midiControllerNumber": 3,
                                       "assetCategoryEngineID": "catFx1", "paramIDKey": "p", "n": None}},
        "empty": {}}),
    "names-twice": '{"QorGroupAmp": {"gain": {"assetEngineID": "ampClean", "midiChannelNumber": 0,'
                   ' "midiControllerNumber": 1}}, "QorGroupAmp": {"bass": {"assetEngineID": "ampClean",'
                   ' "midiChannelNumber": 0, "midiControllerNumber": 2}}, "deviceSpecificAssignments":'
                   ' {"QorGroupMic": {"tempo": {"midiChannelNumber": 0, "midiControllerNumber": 3}}},'
                   ' "x": {"y": [{"z": 1, "z": 2}]}}',
    "no-member": "{}",
    "empty-file": "",
    "not-json": '{"QorGroupAmp": ',
    "nested-deep": '{"a": ' * 300 + '1' + '}' * 300,
}
for name, text in midi_edges.items():
    write("midi_assignment", name + ".json", text)


# MIDI assignment texts at the edges of the UTF-8 rule, in slot groups (whose names no catalogue
# checks): the lowest three- and four-byte characters, the highest character, the low surrogate a
# lone escape reads as, a space and "~" just below DEL; reals at -2^63 and 2^63.
def midi_text_limit_seeds():
    groups = {}
    for number, name in enumerate(["Fx\u0800", "Fx\U00010000", "Fx\U0010ffff", "Fx\udfff", "Fx A", "Fx~",
                                   "Fx\u07ff", "Fx\uffff"]):
        groups[name] = {"midiChannelNumber": 1, "midiControllerNumber": 20 + number,
                        "assetCategoryEngineID": "catFx3", "paramIDKey": "graphSlot_AssetEngineID"}
    write("midi_assignment", "limit-texts-utf8-edges.json", json.dumps({"slotAssetAssignments": groups}))
    write("midi_assignment", "limit-reals-at-2-pow-63.json", json.dumps({
        "QorGroupAmp": {"gain": {"assetEngineID": "ampClean", "midiChannelNumber": 0,
                                 "midiControllerNumber": 9223372036854775808.0},
                        "bass": {"assetEngineID": "ampClean", "midiChannelNumber": -9223372036854775808.0,
                                 "midiControllerNumber": 8}}}))


midi_text_limit_seeds()

# Bundles at the edges of the model of their tree: setlists in a dictionary (entries that hold
# nothing), none, a setlist that fails among others and last, entries without positions or that
# are no setlist, a refused device, a broken envelope, a name that is no text.
refused_preset = {"device": 2359297, "meta": {"name": "No tone"}}


def bundle(setlists, meta=None, flag=b"\x01", **envelope):
    return flag + json.dumps(dict({"schema": "ZqPresetBundle", "version": 1,
                                   "meta": meta if meta is not None else
                                   {"name": "Edges", "device": 2359297, "device_version": 9},
                                   "data": {"setlists": setlists}}, **envelope)).encode()


write("setlist_file", "bundle-setlists-in-a-dictionary.json",
      bundle({"a": setlist_file["data"], "b": {}}))
write("setlist_file", "bundle-no-setlists.json", bundle([]))
write("setlist_file", "bundle-second-of-three-fails.json", bundle(
    [setlist_file["data"], {"meta": {"name": "Bad"}, "presets": [preset_tree, refused_preset]},
     {"meta": {"name": "Third"}, "presets": [None, preset_tree]}]))
write("setlist_file", "bundle-last-fails.json", bundle(
    [setlist_file["data"], {"meta": {"name": "Bad"}, "presets": [refused_preset]}]))
write("setlist_file", "bundle-entries-without-positions.json", bundle(
    [{"meta": {"name": "None"}, "presets": []}, 7, "text", None, {"presets": {"x": 1}},
     {"meta": {"name": 5}, "presets": [[], {}, 0]}, [preset_tree]]))
write("setlist_file", "bundle-refused-device.json", bundle(
    [setlist_file["data"]], meta={"name": "Refused", "device": 0x310000}))
write("setlist_file", "limit-setlist-device-version-past-16-bits.json", b"\x00" + json.dumps(
    dict(setlist_file, meta=dict(setlist_meta, device_version=0x01310000))).encode())
write("setlist_file", "limit-bundle-device-version-past-16-bits.json", bundle(
    [setlist_file["data"]], meta={"name": "Versioned", "device": 0x240002, "device_version": 0x01310000}))
write("setlist_file", "bundle-broken-envelope.json", b"\x01" + b'{"schema": "ZqPresetBundle", "data": [')
write("setlist_file", "bundle-name-no-text.json", bundle(
    [setlist_file["data"]], meta={"name": ["Tour"], "device": 2359297}, flag=b"\x03"))


# The UIMG packer: a control byte (bit 0: "=" and the image's path, bit 1: "=" alone), the name
# up to a 0 byte, two bytes of filler count (big-endian, as every number of the targets' inputs) and the filler byte, then the image.
MARKER = bytes([0x4A, 0x56, 0x4C, 0x00, 0x12, 0xAB, 0x56, 0xEF])


def uimg(control, name, image=b"", filler=0, fill=0):
    return bytes([control]) + name + b"\x00" + struct.pack(">H", filler) + bytes([fill]) + image


write("uimg_image", "wgit-with-version.bin", uimg(1, b"wgit", b"head" + MARKER + b"\x6a\x00\x31\x01tail"))
write("uimg_image", "every-name.bin", uimg(1, b"asst", bytes(range(40))))
write("uimg_image", "empty-image.bin", uimg(1, b"boot"))
write("uimg_image", "no-marker.bin", uimg(1, b"iop", b"JVL" + bytes(10)))
# A false start (J V J V L, then the marker), the marker without its four bytes, and a "J"
# that breaks a match and opens the next one.
write("uimg_image", "false-start.bin", uimg(1, b"user", b"JVJVL" + MARKER + b"\x01\x02\x03\x04"))
write("uimg_image", "marker-short-version.bin", uimg(1, b"fact", b"xx" + MARKER + b"\x01\x02\x03"))
write("uimg_image", "marker-at-the-end.bin", uimg(1, b"meta", b"xx" + MARKER))
write("uimg_image", "mismatch-restarts-at-j.bin", uimg(1, b"snq", MARKER[:5] + MARKER + b"\x09\x08\x07\x06"))
write("uimg_image", "second-marker-ignored.bin",
      uimg(1, b"updt", MARKER + b"\x01\x00\x00\x00" + MARKER + b"\x02\x00\x00\x00"))
# The 8192-byte reads: the marker across the boundary, the version bytes across it, the
# version's last byte the first of the second read, and the marker's last byte the last of the
# first read.
for name, before in [("marker-across-reads", 8188), ("version-across-reads", 8182),
                     ("version-last-byte-across", 8181), ("marker-ends-the-first-read", 8184)]:
    write("uimg_image", name + ".bin", uimg(1, b"wgir", MARKER + b"\x11\x22\x33\x44", before, 0x41))
write("uimg_image", "image-of-two-reads.bin", uimg(1, b"aud", b"end", 8192, 0x4A))
# Arguments refused (no "=", "=" alone, unknown names, "ver", a name not all letters) and an
# empty container (no leading letter, an empty argument).
write("uimg_image", "no-equals.bin", uimg(0, b"wgit", b"data"))
write("uimg_image", "equals-alone.bin", uimg(2, b"wgit", b"data"))
write("uimg_image", "unknown-name.bin", uimg(1, b"wgix", b"data"))
write("uimg_image", "name-case.bin", uimg(1, b"WGIT", b"data"))
write("uimg_image", "ver.bin", uimg(1, b"ver", b"data"))
write("uimg_image", "name-with-digit.bin", uimg(1, b"wgit2", b"data"))
write("uimg_image", "no-leading-letter.bin", uimg(1, b"/wgit", b"data"))
write("uimg_image", "empty-argument.bin", uimg(0, b"", b"data"))
write("uimg_image", "name-prefix-of-a-name.bin", uimg(1, b"wgi", b"data"))
write("uimg_image", "name-longer-than-a-name.bin", uimg(1, b"wgitt", b"data"))


# The vezurozer's identification: messages, each a control byte (kind in bits 0-2: 0 a
# universal reply, 1 the maker's identity message, 2 a component reply, 3 one of the first two
# (bit 5) with a header byte replaced, 4 to 7 raw; the model byte in bits 3-4, the component in
# bits 5-7),
# for kind 3 the place and the byte, then a length and the bytes after the header (7-bit).
def qid(control, body, place=None):
    out = [control]
    if place is not None:
        out += list(place)
    return out + [len(body)] + list(body)


UNIVERSAL = [0x24, 0x00, 0x02, 0x00, 0x01, 0x03, 0x01, 0x00]  # 8 + 8 + F7 = 17 bytes


def identity_body(firmware, version, text=b"Taloran Qor"):
    # The text from byte 10, its 0, the firmware's name at byte 22, the version text 16 bytes
    # after that 0.
    body = list(text) + [0x00] + list(firmware.encode())
    return body + [0x00] * (len(text) + 17 - len(body)) + list(version.encode()) + [0x00]


def qid_identity(model, firmware, version, text=b"Taloran Qor"):
    return qid(1 | model << 3, identity_body(firmware, version, text))


def layout(kinds, rename=None):
    # The layout byte whose port count, port kinds and rename bit are these.
    for b in range(256):
        if b % 3 == len(kinds) - 1 and rename in (None, bool(b & 0x80)) and all(
                (b >> (2 + 2 * i)) % 3 == kind for i, kind in enumerate(kinds)):
            return b
    raise ValueError((kinds, rename))


def qid_component(model, n, *words):
    body = []
    for word in words:
        body += [(word >> (4 * k)) & 0x0F for k in range(8)]
    return qid(2 | model << 3 | n << 5, body)


def write_qid(name, messages, choice=0):
    # The first byte: 0 the Qor family's device; odd a family of its kind (bit 1: 2 reads for
    # the universal reply, else 10; bits 2-3: attempts - 1; bit 4: the version text 11 bytes on).
    write("qor_identity", name, [choice] + messages)


main_identity = qid(0, UNIVERSAL) + qid_identity(2, "main", "1.3.1.0.j")
write_qid("main.bin", main_identity)
write_qid("main-model-0.bin", qid(0, UNIVERSAL) + qid_identity(0, "main", "1.31.0.0.j"))
# A model byte above 3 (the header byte 5 replaced) keeps the provisional model.
write_qid("main-model-4.bin", qid(0, UNIVERSAL)
      + qid(3, identity_body("main", "2.0.0.0.b"), place=[4, 0x04]))
write_qid("no-universal-reply.bin", qid_identity(2, "main", "1.3.1.0.j"))
write_qid("universal-16-bytes.bin", qid(0, UNIVERSAL[:-1]) + qid_identity(2, "main", "1.0.0.0.a"))
write_qid("universal-18-bytes.bin", qid(0, UNIVERSAL + [0]) + qid_identity(2, "main", "1.0.0.0.a"))
write_qid("universal-after-nine.bin", qid(4, [1, 2]) * 9 + main_identity)
write_qid("universal-after-ten.bin", qid(4, [1, 2]) * 10 + main_identity)
write_qid("maker-after-nine.bin", qid(0, UNIVERSAL) + qid(4, [3]) * 9 + qid_identity(1, "main", "1.0.0.0.a"))
write_qid("maker-after-ten.bin", qid(0, UNIVERSAL) + qid(4, [3]) * 10 + qid_identity(1, "main", "1.0.0.0.a"))
write_qid("maker-family-22.bin", qid(0, UNIVERSAL) + qid(3, [0x00, 0x00, 0x06, 0x02] + list(b"x"),
                                                                  place=[3, 0x22]))
write_qid("maker-11-bytes.bin", qid(0, UNIVERSAL) + qid(1 | 2 << 3, []))
write_qid("maker-12-bytes.bin", qid(0, UNIVERSAL) + qid(1 | 2 << 3, [0x41]))
write_qid("version-text-no-end.bin", qid(0, UNIVERSAL) + qid(1 | 2 << 3, list(b"Taloran Qor")))
write_qid("version-text-past-128.bin", qid(0, UNIVERSAL) + qid(1 | 2 << 3,
      list(b"Taloran Qor") + [0] + list(b"main") + [0] * 16 + list(b"1.2.3.4.5" * 12)))
write_qid("version-text-127.bin", qid(0, UNIVERSAL) + qid(1 | 2 << 3,
      list(b"T") + [0] * 10 + list(b"main") + [0] * 12 + [0x31] * 127 + [0]))
# Outside the main firmware: the twelve component replies, one of another model, one for
# another component, one too short (32 bytes), word A 0.
updater = qid(0, UNIVERSAL) + qid_identity(2, "updater", "")
write_qid("updater-components.bin", updater + sum(
    (qid_component(2, n % 8, 0x01310A00 + n, 0x10 + n, 0x20 + n) for n in range(8)), []))
write_qid("updater-component-1.bin", updater + qid_component(2, 0, 0x01000000, 1, 2)
      + qid_component(2, 1, 0x01310A6A, 3, 4))
write_qid("component-word-a-zero.bin", updater + qid_component(2, 0, 0x01000000, 0, 2))
write_qid("component-32-bytes.bin", updater + qid(2 | 2 << 3, [1] * 23))
write_qid("component-33-bytes.bin", updater + qid(2 | 2 << 3, [1] * 24))
write_qid("component-other-model.bin", updater + qid_component(1, 0, 0x01000000, 1, 2))
write_qid("unidentified-firmware.bin", qid(0, UNIVERSAL) + qid_identity(2, "other", "")
      + qid_component(2, 0, 0x01000000, 1, 2))
write_qid("updater-after-model-change.bin", qid(0, UNIVERSAL) + qid_identity(0, "updater", "")
      + qid_component(2, 0, 0x01000000, 1, 2) + qid_component(0, 0, 0x02000000, 1, 2))


# The identification asked again while no identity reply comes (a family of 2 universal reads
# and 2 or 4 attempts): a stale message costs an attempt's reads, the attempts end it.
stale = qid(4, [0x11])
write_qid("retry-after-stale-universal.bin", stale * 2 + main_identity, choice=1 | 2 | 1 << 2)
write_qid("retry-attempts-used-up.bin", stale * 4 + main_identity, choice=1 | 2 | 1 << 2)
write_qid("retry-last-attempt.bin", stale * 6 + main_identity, choice=1 | 2 | 3 << 2)
write_qid("retry-after-maker-reads.bin", qid(0, UNIVERSAL) + stale * 10 + main_identity,
          choice=1 | 2 | 1 << 2)
write_qid("retry-updater-components.bin", stale * 2 + updater + qid_component(3, 1, 0x01310A6A, 5, 6),
          choice=1 | 2 | 1 << 2)
write_qid("ten-universal-reads-one-attempt.bin", stale * 9 + main_identity, choice=1)
write_qid("version-text-11-bytes-on.bin", qid(0, UNIVERSAL) + qid(1 | 2 << 3, list(b"Taloran Qor") + [0]
          + list(b"main") + [0] * 6 + list(b"1.4.0.0.c") + [0]), choice=1 | 0x10)


# The ALSA backend's input: a layout byte (1 + b % 3 ports, each port's kind in 2 bits from bit
# 2: 0 source, 1 destination, 2 both; the first is always a source), then events: a control
# byte (bits 6-7 the source, the rest the kind: 0-23 the table of the target, 24 SysEx whole,
# 25 SysEx in pieces, 26 an overrun, above an empty SysEx event) and the kind's fields.
def alsa_event(kind, channel=0, note=None, velocity=0, param=0, value=0, source=0):
    out = [source << 6 | kind, channel]
    if note is not None:
        return out + [note, velocity]
    return out + list(struct.pack(">Ii", param, value))


def alsa_sysex(data, piece=None, source=0):
    out = [source << 6 | (24 if piece is None else 25)] + list(struct.pack(">H", len(data))) + list(data)
    return out + ([] if piece is None else [piece - 1])


vezurozer_reply = [0xF0, 0x00, 0x01, 0x0C, 0x24, 0x02, 0x7C, 0x01] + list(range(40)) + [0xF7]
write("alsa_input", "notes.bin", [0] + alsa_event(1, 3, 60, 100) + alsa_event(0, 3, 60, 0)
      + alsa_event(2, 15, 127, 127))
write("alsa_input", "notes-past-7-bits.bin", [0] + alsa_event(1, 0x1F, 0xFF, 0x80))
write("alsa_input", "controllers.bin", [0] + alsa_event(3, 1, param=7, value=100)
      + alsa_event(3, 1, param=0x87, value=0x1FF) + alsa_event(4, 2, value=5) + alsa_event(5, 2, value=127))
write("alsa_input", "pitch-bend.bin", [0] + alsa_event(6, 0, value=0) + alsa_event(6, 0, value=-8192)
      + alsa_event(6, 0, value=8191) + alsa_event(6, 0, value=8192) + alsa_event(6, 0, value=-8193))
write("alsa_input", "control-14.bin", [0] + alsa_event(7, 4, param=31, value=0x3FFF)
      + alsa_event(7, 4, param=32, value=0x3FFF) + alsa_event(7, 4, param=0, value=0x2000))
write("alsa_input", "parameters.bin", [0] + alsa_event(8, 5, param=0x3FFF, value=0x2001)
      + alsa_event(9, 5, param=0x0081, value=0x7F) + alsa_event(8, 5, param=0x1C000, value=-1))
write("alsa_input", "system.bin", [0] + alsa_event(10, value=0x35) + alsa_event(11, value=0x3FFF)
      + alsa_event(11, value=0x4000) + alsa_event(12, value=3) + sum((alsa_event(k) for k in range(13, 20)), []))
write("alsa_input", "no-midi-form.bin", [0] + alsa_event(20, 1, 60, 10) + sum((alsa_event(k) for k in range(21, 24)), []))
write("alsa_input", "sysex-whole.bin", [0] + alsa_sysex(vezurozer_reply))
write("alsa_input", "sysex-in-pieces.bin", [0] + alsa_sysex(vezurozer_reply, piece=7) + alsa_sysex(vezurozer_reply, piece=256))
write("alsa_input", "sysex-raw-bytes.bin", [0] + alsa_sysex([0x12, 0xF7, 0xF0, 0xFE, 0x90]) + [27])
write("alsa_input", "empty-sysex.bin", [0] + [27] + alsa_sysex([]) + alsa_event(14))
write("alsa_input", "overruns.bin", [0] + alsa_event(1, 0, 1, 1) + [26] + alsa_event(1, 0, 2, 2) + [26, 26]
      + alsa_sysex(vezurozer_reply, piece=16))
# Three ports (source, destination, both): events from both sources, interleaved.
write("alsa_input", "two-sources.bin", [layout([0, 1, 2])] + alsa_event(1, 0, 1, 1)
      + alsa_event(1, 0, 2, 2, source=1) + alsa_sysex(vezurozer_reply, piece=5, source=1)
      + alsa_sysex([0xF0, 0x01, 0xF7]))
write("alsa_input", "marker-among-the-events.bin", [0] + alsa_sysex([0xF0, 0x7D, 0x51, 0x7A, 0xF7]) + alsa_event(14))


# What the program sends to the device's destinations: control 28 a SysEx message in a packet
# (the data bytes made 7-bit, F0 and F7 added), 29 the bytes as they stand in a SysEx request;
# the source bits of the control choose the destination.
def alsa_send(data, request=False, destination=0):
    return [destination << 6 | (29 if request else 28)] + list(struct.pack(">H", len(data))) + list(data)


write("alsa_input", "send-packet-and-request.bin", [layout([2])] + alsa_send(vezurozer_reply[1:-1])
      + alsa_event(1, 0, 1, 1) + alsa_send(vezurozer_reply, request=True) + alsa_send([], request=True))
# Messages of exactly one piece of 256 bytes, one byte more, two pieces and the longest the input
# gives (1023 bytes, 1025 in a packet), to the second of two destinations too; bytes past 7 bits.
ramp_bytes = [(k * 37 + 11) & 0xFF for k in range(1023)]
write("alsa_input", "limit-send-pieces-of-256.bin", [layout([2, 1])]
      + alsa_send(ramp_bytes[:254]) + alsa_send(ramp_bytes[:255]) + alsa_send(ramp_bytes[:510], destination=1)
      + alsa_send(ramp_bytes[:256], request=True) + alsa_send(ramp_bytes[:257], request=True, destination=1)
      + alsa_send(ramp_bytes[:512], request=True))
write("alsa_input", "limit-send-longest.bin", [layout([2, 1])] + alsa_send(ramp_bytes)
      + alsa_send(ramp_bytes, request=True, destination=1) + alsa_sysex(vezurozer_reply))


# Port names: a layout byte (1 + b % 3 ports, each port's kind in 2 bits from bit 2; bit 7: a
# rename), the client's name, each port's name and the new name, each a length and its bytes.
def names(layout, client, ports, renamed=b""):
    out = [layout, len(client)] + list(client)
    for port in ports:
        out += [len(port)] + list(port)
    return out + [len(renamed)] + list(renamed)


write("endpoint_name", "qor-over-usb.bin", names(0, b"Qor30Zr WIRELESS", [b"Qor30Zr WIRELESS MIDI 1"]))
write("endpoint_name", "port-named-as-the-device.bin", names(layout([2], False), b"Qor", [b"Qor"]))
write("endpoint_name", "empty-port-name.bin", names(layout([0, 1], False), b"Qor", [b"", b"Out"]))
write("endpoint_name", "empty-device-name.bin", names(0, b"", [b"Qor"]))
write("endpoint_name", "both-empty.bin", names(0, b"", [b""]))
write("endpoint_name", "three-ports.bin", names(layout([0, 2, 1], False), b"Hub", [b"A", b"B", b"Hub"]))
write("endpoint_name", "renamed.bin", names(layout([2], True), b"Qor", [b"Port 1"], b"Qor Renamed"))
write("endpoint_name", "renamed-to-the-port.bin", names(layout([2], True), b"Qor", [b"Port 1"], b"Port 1"))
write("endpoint_name", "renamed-to-empty.bin", names(layout([2], True), b"Qor", [b"Port 1"], b""))
# The 126-byte cut: names of 126 and 127 bytes, a two-byte character across the cut, a
# three-byte one ending at it, continuation bytes alone, and names equal after the cut only.
write("endpoint_name", "names-126-bytes.bin", names(0, b"d" * 126, [b"p" * 126]))
write("endpoint_name", "names-127-bytes.bin", names(0, b"d" * 127, [b"p" * 127]))
write("endpoint_name", "character-across-the-cut.bin", names(0, b"d" * 125 + "é".encode() + b"x", [b"p" * 125 + "é".encode()]))
write("endpoint_name", "character-ends-at-the-cut.bin", names(0, b"d" * 123 + "€".encode() + b"x", [b"p"]))
write("endpoint_name", "continuation-bytes-only.bin", names(0, b"\x80" * 200, [b"\xbf" * 127]))
write("endpoint_name", "equal-after-the-cut.bin", names(0, b"q" * 126 + b"A", [b"q" * 126 + b"B"]))
write("endpoint_name", "not-utf8.bin", names(layout([2], True), b"\xff\xfe Qor", [b"\xc3"], b"\xe2\x82"))

# The SysEx port bound by name on that device: after the names, the port's input and output
# names and the owner's record (0 none, 1 the first source's name as detection keeps it, 2 the
# record's whole field of 128 bytes, 3 a name given).
def binding(kinds, client, ports, wanted_in, wanted_out, record=0, text=b""):
    out = names(layout(kinds, False), client, ports) + [len(wanted_in)] + list(wanted_in)
    out += [len(wanted_out)] + list(wanted_out) + [record]
    return out + ([len(text)] + list(text) if record == 3 else [])


write("endpoint_name", "bind-by-name.bin", binding([2], b"Qor30Zr", [b"MIDI 1"], b"Qor30Zr", b"MIDI"))
write("endpoint_name", "bind-the-second-source.bin",
      binding([0, 0, 1], b"Hub", [b"A", b"B", b"C"], b"Hub:B", b"Hub:C"))
write("endpoint_name", "bind-no-destination.bin", binding([0, 1], b"Hub", [b"A", b"C"], b"A", b"D"))
write("endpoint_name", "bind-wanted-longer-than-any.bin", binding([2], b"Qor", [b"In"], b"Qor:In!", b"Qor"))
write("endpoint_name", "bind-detected-other-name.bin",
      binding([2], b"Qor30Zr", [b"MIDI 1"], b"Qor", b"Qor", 3, b"Qor30Zr:MIDI 2"))


# Property lists described by the input (FD, a flags byte: bit 0 binary, bits 1-2 the integer
# widths, then the tree: a kind byte (0 integer, 1 real, 2 boolean, 3 string, 4 array, 5
# dictionary) and its fields).
def pl_int(value):
    bits = value & (2 ** 64 - 1)
    return [0] + list(struct.pack(">II", bits & 0xFFFFFFFF, bits >> 32))


def pl_real(value):
    bits = struct.unpack("<Q", struct.pack("<d", value))[0]
    return [1] + list(struct.pack(">II", bits & 0xFFFFFFFF, bits >> 32))


def pl_string(indexes):
    return [3, len(indexes)] + list(indexes)


def pl_array(*items):
    assert len(items) < 6  # a container holds the count byte % 6
    return [4, len(items)] + sum(items, [])


def pl_dict(*pairs):
    # Each pair: the key's extra letters (alphabet indexes) and the value.
    assert len(pairs) < 6
    out = [5, len(pairs)]
    for extra, value in pairs:
        out += [len(extra)] + list(extra) + value
    return out


EDGES = [0, 1, 255, 256, 65535, 65536, 2 ** 31 - 1, 2 ** 31, 2 ** 32 - 1, 2 ** 32, 2 ** 63 - 1,
         -1, -2 ** 31, -2 ** 31 - 1, -2 ** 32, -2 ** 63]
edges = pl_array(*[pl_array(*[pl_int(v) for v in EDGES[k:k + 5]]) for k in range(0, len(EDGES), 5)])
for plist_form, label in [(0, "xml"), (1, "binary"), (3, "binary-wider"), (5, "binary-8-bytes")]:
    write("plist", "described-integers-%s.bin" % label, [0xFD, plist_form] + edges)
mixed = pl_dict(([], pl_int(2 ** 32 + 7)), ([0, 1], pl_real(0.1)), ([2], [2, 1]), ([3], [2, 0]),
                ([4], pl_array(pl_string([0, 13, 14, 15, 9, 12]), pl_real(-1e300), pl_real(5e-324))))
write("plist", "described-mixed-xml.bin", [0xFD, 0] + mixed)
write("plist", "described-mixed-binary.bin", [0xFD, 1] + mixed)
# Fifteen or more entries take a count object in the binary form; containers 8 deep.
long_string = pl_string(list(range(16)) + [0] * 4)
write("plist", "described-long-string.bin", [0xFD, 1] + pl_array(long_string, pl_string([])))
deep = pl_int(2 ** 40)
for _ in range(8):
    deep = pl_array(deep)
write("plist", "described-deep.bin", [0xFD, 1] + deep)
write("plist", "described-deep-xml.bin", [0xFD, 0] + deep)
# The form's bit 3: binary offsets and references of 2 bytes; bit 4: strings and keys as UTF-16
# (letters 16 and 17 are "é" and "中"); bit 5: U+0000 among the letters (16 without UTF-16, 18
# with it). A list holding U+0000 must be refused wherever it stands: in a key, in the first
# string object or the last, behind 1- or 2-byte offsets, as a byte or a UTF-16 unit.
texts = pl_dict(([16, 0], pl_string([17, 1, 16])), ([], pl_array(pl_string([2, 17]), pl_int(300))),
                ([17], pl_string(list(range(18)))))
write("plist", "described-wide-tables-binary.bin", [0xFD, 0x09] + mixed)
write("plist", "described-utf16-binary.bin", [0xFD, 0x11] + texts)
write("plist", "described-utf16-wide-tables-binary.bin", [0xFD, 0x19] + texts)
write("plist", "described-utf16-xml.bin", [0xFD, 0x10] + texts)
nul_last = pl_array(pl_string([0, 1]), pl_int(7), pl_string([2, 16]))
nul_key = pl_dict(([0, 16], pl_int(1)))
for flags, label in [(0x20, "xml"), (0x21, "binary"), (0x29, "wide-tables-binary")]:
    write("plist", "described-nul-last-%s.bin" % label, [0xFD, flags] + nul_last)
    write("plist", "described-nul-in-key-%s.bin" % label, [0xFD, flags] + nul_key)
nul_utf16 = pl_array(pl_string([17, 18]), pl_string([0]))
write("plist", "described-nul-utf16-binary.bin", [0xFD, 0x31] + nul_utf16)
write("plist", "described-nul-utf16-wide-tables-binary.bin", [0xFD, 0x39] + nul_utf16)
write("plist", "described-nul-utf16-in-key-binary.bin", [0xFD, 0x31] + pl_dict(([18], pl_int(1))))


# JSON texts described by the input (FD, a flags byte: bit 0 white space, bit 1 everything
# escaped, bit 2 an object at the top; then the tree: a kind byte (0 integer, 1 unsigned
# integer, 2 real, 3 true, 4 false, 5 null, 6 string, 7 array, 8 object) and its fields).
def js_int(value, unsigned=False):
    bits = value & (2 ** 64 - 1)
    return [1 if unsigned else 0] + list(struct.pack(">II", bits >> 32, bits & 0xFFFFFFFF))


def js_real(value):
    return [2] + list(struct.pack(">I", struct.unpack("<I", struct.pack("<f", value))[0]))


def js_string(pieces):
    return [6, len(pieces)] + list(pieces)


def js_array(*items):
    assert len(items) < 6
    return [7, len(items)] + sum(items, [])


def js_object(*pairs):
    assert len(pairs) < 6
    out = [8, len(pairs)]
    for name, value in pairs:
        out += [len(name)] + list(name) + value
    return out


JS_EDGES = [2 ** 31 - 1, 2 ** 31, -2 ** 31, -2 ** 31 - 1, 2 ** 32, 2 ** 63 - 1, -2 ** 63, 0, -1]
js_edges = [js_array(*[js_int(v) for v in JS_EDGES[k:k + 5]]) for k in range(0, len(JS_EDGES), 5)]
js_edges.append(js_array(js_int(2 ** 63, True), js_int(2 ** 64 - 1, True), js_int(2 ** 63 - 1, True)))
write("json", "described-integers.bin", [0xFD, 0, len(js_edges)] + sum(js_edges, []))
reals = js_array(js_real(1.0), js_real(-0.0), js_real(3.4028234663852886e38), js_real(1.401298464324817e-45),
                 js_real(0.1))
strings = js_array(js_string(range(12)), js_string([]), js_string([4, 5, 6, 7, 8, 9, 10, 11, 0x88]))
write("json", "described-reals-and-texts.bin", [0xFD, 1, 2] + reals + strings)
write("json", "described-escaped.bin", [0xFD, 2 | 4, 3] + [0] + strings[0:0] + js_string(range(12))
      + [0] + js_real(2.5) + [1, 5] + [5])
write("json", "described-nested.bin", [0xFD, 5, 2, 0] + js_object(([6], js_array(js_array(js_array([3], [4], [5]))))) +
      [1, 2] + js_array(js_object(([10, 11], js_int(7)), ([], js_string([1]))), js_array()))


# Encoded envelopes described by the input (FD, flags: bit 0 zlib, bit 1 line breaks, bit 2
# CRC-32 0, bit 3 a wrong CRC-32, bit 4 a wrong size, bit 5 the padding cut; a version of two
# bytes, the schema's length and letters, then the payload).
def env(flags, payload, version=1, schema=b"\x00\x01"):
    return [0xFD, flags] + list(struct.pack(">H", version)) + [len(schema)] + list(schema) + list(payload)


long_payload = bytes(range(256)) * 3
for name, flags, payload in [("plain", 0, b"hello envelope"), ("plain-empty", 0, b""),
                             ("plain-one-byte", 0, b"x"), ("plain-two-bytes", 0, b"xy"),
                             ("zlib", 1, long_payload), ("zlib-line-breaks", 3, long_payload),
                             ("zlib-crc-zero", 5, long_payload), ("zlib-wrong-crc", 9, long_payload),
                             ("zlib-wrong-size", 17, long_payload), ("zlib-empty", 1, b""),
                             ("padding-cut", 32, b"xy"), ("padding-cut-none-needed", 32, b"xyz"),
                             ("zlib-padding-cut", 33, b"tiny")]:
    write("envelope", "described-%s.bin" % name, env(flags, payload))
# An envelope whose zlib payload (a JSON text) is 70000 bytes, past 16 bits: written again, it
# names that size.
def big_envelope():
    import base64
    payload = ('{"a":"' + "x" * 69992 + '"}').encode()
    return json.dumps({"schema": "ZqBlob", "version": 1, "encoding": "Base64",
                       "encoded_data": base64.b64encode(zlib.compress(payload, 9)).decode(),
                       "compression": {"type": "zlib", "decompressed_size": len(payload),
                                       "crc32": zlib.crc32(payload)}})


write("envelope", "limit-payload-past-16-bits.json", big_envelope())
def limit_seeds():
    """Seeds at each limit a reader keeps and a step past it (fuzz/README.md, "Limits and field
    widths"), under names of their own beginning with "limit-"."""
    # Symbol table: the header alone (8 bytes) and a byte short of it; the entries exactly filling
    # the image and a byte short; a name the pool does not end (its last byte is the name's, the
    # lookup must not read past it for a NUL); an empty name in the pool's last byte; an offset at
    # the pool's end; a count past 16 bits and one whose entries' end passes 32 bits.
    write("symbol_table", "limit-header-only.bin", b"\x00" + struct.pack("<II", 0, 0))
    write("symbol_table", "limit-header-one-short.bin", b"\x00" + struct.pack("<II", 0, 0)[:7])
    one = symbol_image([b"FX1"], offsets=[0])[:20]
    write("symbol_table", "limit-entries-exactly.bin", b"\x01" + one)
    write("symbol_table", "limit-entries-one-short.bin", b"\x01" + one[:19])
    write("symbol_table", "limit-name-ends-the-pool.bin", b"\x00" + symbol_image([b"FX1", b"Amp"])[:-1])
    write("symbol_table", "limit-name-ends-the-pool-copied.bin",
          b"\x03" + symbol_image([b"FX1", b"Amp"])[:-1])
    write("symbol_table", "limit-empty-name-last-byte.bin",
          b"\x01" + symbol_image([b"FX1", b""], offsets=[0, 4]))
    write("symbol_table", "limit-offset-at-the-pool-end.bin",
          b"\x00" + symbol_image([b"FX1", b"Amp"], offsets=[0, 8]))
    write("symbol_table", "limit-offset-last-byte.bin",
          b"\x00" + symbol_image([b"FX1", b"Amp"], offsets=[0, 7]))
    write("symbol_table", "limit-count-past-16-bits.bin", b"\x00" + struct.pack("<II", 0x10000, 0))
    write("symbol_table", "limit-count-past-32-bits.bin",
          b"\x00" + struct.pack("<II", 0x15555556, 0) + bytes(16))

    # The login session file of exactly 64 KiB and the agreement text of exactly 1 MiB (the
    # target pads with spaces to the limit for bit 2 of the first byte); a step past each is
    # the existing "-past-the-limit" seeds.
    write("cloud_files", "limit-login-at-the-limit.json",
          b"\x04\x00" + b'{"username": "fuzz", "token": "f00dfeed"}')
    write("cloud_files", "limit-login-at-the-limit-unanswered.json",
          b"\x04\x01" + b'{"username": "fuzz", "token": "f00dfeed"}')
    write("cloud_files", "limit-eula-at-the-limit.json", b"\x05" + b'{"eula": "You agree."}')

    # Property lists nested exactly to the cap of 64 containers and one past it, as XML and
    # binary, of arrays, of dictionaries and of both (the target writes the list the input
    # describes: form, containers less one, a bit per container for a dictionary).
    for list_form, form_name in ((0, "xml"), (1, "binary")):
        for depth in (64, 65):
            write("plist_nesting", "limit-%s-%d-arrays.bin" % (form_name, depth), bytes([list_form, depth - 1]))
            write("plist_nesting", "limit-%s-%d-dictionaries.bin" % (form_name, depth),
                  bytes([list_form, depth - 1]) + b"\xff" * 9)
            write("plist_nesting", "limit-%s-%d-mixed.bin" % (form_name, depth),
                  bytes([list_form, depth - 1]) + b"\x5a" * 9)
    write("plist_nesting", "shallow-without-doctype.bin", bytes([2, 2, 0x05]))
    # Bit 2 of the form: the dictionaries' key "k", U+0000 and the innermost value a text holding
    # U+0000, refused at any depth, as XML, as binary ASCII and as binary UTF-16 (bit 3, which also
    # writes the key in UTF-16); and the UTF-16 key "k" alone, read.
    for list_form, form_name in ((4, "xml"), (5, "binary"), (13, "binary-utf16")):
        for depth in (1, 64, 65):
            write("plist_nesting", "nul-%s-%d-mixed.bin" % (form_name, depth),
                  bytes([list_form, depth - 1]) + b"\x5a" * 9)
    write("plist_nesting", "limit-binary-utf16-64-dictionaries.bin", bytes([9, 63]) + b"\xff" * 8)
    write("plist_nesting", "binary-utf16-1-dictionary.bin", bytes([9, 0, 1]))

    # JSON integers on either side of each width the reader chooses between (int32, int64, uint64,
    # then a real), in an array and as members.
    edges = ["-9223372036854775809", "-9223372036854775808", "-2147483649", "-2147483648", "-1", "0",
             "2147483647", "2147483648", "4294967295", "4294967296", "9223372036854775807",
             "9223372036854775808", "18446744073709551615", "18446744073709551616"]
    write("json", "limit-integer-widths.json", "[" + ", ".join(edges) + "]")
    write("json", "limit-integer-widths-members.json",
          "{" + ", ".join('"n%d": %s' % (i, e) for i, e in enumerate(edges)) + "}")

    # Preset paths of 513 names (the walkers' depths 0 to 512) and 514, set, read and removed.
    for components in (513, 514):
        path = ".".join(["a"] * components)
        write("preset_path", "limit-path-of-%d-names.txt" % components,
              "s%s\ng%s\nr%s\n" % (path, path, path))

    # Paths with an empty component at the start, inside and at the end, and the empty path.
    write("preset_path", "limit-empty-components.txt", "s.a\nsa..b\nsa.\ns\nsa.0.\ns.\n")

    # Index components at either end of the range an index takes (-2^31 to 2^32 - 1) and past it.
    write("preset_path", "limit-index-range.txt",
          "gx.4294967295\ngx.4294967296\ngx.-2147483648\ngx.-2147483649\nsy.4294967295.z\n")

    # Devices of interface version 0 and 1 (taken; 2 is refused: interface-version-2.bin).
    for version in (0, 1):
        write("update_engine", "limit-interface-version-%d.bin" % version,
              bytes([0, 64]) + candidates + ok_answer(version) + ok_answer(2))

    # A device of 255, 256 (the engine's limit) and 257 images (the count byte 249 on is 255 on).
    for images, count_byte in ((255, 249), (256, 250), (257, 251)):
        write("update_engine", "limit-%d-images.bin" % images,
              bytes([0, 64]) + candidates + ok_answer(1) + ok_answer(count_byte))

    # A candidate of exactly the device image's version (wanted) and one a step below (not
    # wanted): image 1 is present at version 9.
    for version, name in ((9, "equal"), (8, "below")):
        same = bytes([2, 0, 1, 2 + 5 * 20, 1, version, 4 + 5 * 9])
        write("update_engine", "limit-candidate-version-%s.bin" % name,
              bytes([0, 64]) + same + session + update_0 + update_1 + ok_answer())

    # The device's replies cut to a byte short of each reader's shortest reply, to it and a byte
    # longer (identity 12 bytes, version 34, component 33), ended by F7.
    def cut(message, length):
        return message[:length - 1] + [0xF7]
    replies = (("identity", [0x02], identity(2, "main", "1.3.1.0.j"), 12),
               ("version", [0x03], version_reply(3, 0x01, version_payload), 34),
               ("component", [0x02 | (11 << 2)], component_reply(2, 11, 0x01310A00, 0x1234, 0xABCDEF), 33))
    for name, first, message, shortest in replies:
        for length in (shortest - 1, shortest, shortest + 1):
            if length <= len(message):
                write("qor_reply", "limit-%s-%d-bytes.bin" % (name, length), first + cut(message, length))

    # An identity reply whose version text runs to the message's end (no NUL, no F7), and one
    # that ends exactly where the version text would begin.
    whole_identity = identity(2, "main", "1.3.1.0.j")
    write("qor_reply", "limit-identity-version-to-the-end.bin", [0x02] + whole_identity[:-2])
    write("qor_reply", "limit-identity-ends-at-the-version.bin", [0x02] + whole_identity[:37])
    write("qor_reply", "limit-identity-cabinet-version-to-the-end.bin",
          [0x01] + identity(1, "main", "1.2.0.0.c", 0x23, 11)[:-2])
    # The firmware's name ending the message: "main" without its NUL (26 bytes), with it (27), and
    # "updater" with its NUL (30).
    write("qor_reply", "limit-identity-main-without-its-nul.bin", [0x02] + whole_identity[:26])
    write("qor_reply", "limit-identity-ends-after-main.bin", [0x02] + whole_identity[:27])
    write("qor_reply", "limit-identity-ends-after-updater.bin", [0x01] + identity(1, "updater", "")[:30])
    # Version texts of 127 bytes (the longest taken) and 128 (cut to 127).
    for length in (127, 128):
        write("qor_reply", "limit-identity-version-text-%d-bytes.bin" % length,
              [0x02] + identity(2, "main", "1.3.1.0." + "j" * (length - 8)))
    # The shortest whole version reply: its four groups run to the end, without an F7 (40 bytes);
    # and a whole reply with an F7 in its last group, which leaves three groups before it.
    whole_version = version_reply(3, 0x01, version_payload)
    write("qor_reply", "limit-version-groups-to-the-end.bin", [0x03] + whole_version[:-1])
    write("qor_reply", "limit-version-f7-in-the-last-group.bin",
          [0x03] + whole_version[:36] + [0xF7] + whole_version[37:])

    # The librarian's object read with a room at the edge of 32 bits (2^32 - 5 to 2^32: the room
    # with the status word passes 32 bits from 2^32 - 4 on), and impulse-response writes of 8191,
    # 8192 (the most whose words go reversed) and 8193 bytes, each plain and reversed.
    write("device_command", "limit-object-room-at-32-bits.bin", b"\x00" + b"".join(
        command(15, argument, 1, 0, okw + bytes(12) + b"object") for argument in range(0xFA, 0x100)))
    write("device_command", "limit-impulse-response-write-8192.bin", b"\x00" + b"".join(
        command(17, argument, 4, 0, okw) for argument in range(0xFA, 0x100)))

    # Writes through the librarian interface a byte short of each limit, at it and a byte past it
    # (refused: nothing sent, no reply read): objects of 4096 bytes, to a slot and the current
    # preset; impulse responses of 8192 bytes, plain and reversed; new names of 32 bytes; and a
    # write whose status refuses it.
    ok_reply = li_reply(lw(0))
    write("librarian_interface", "limit-writes-object.bin", b"".join([
        li_op(0xF0, 2, b"\x00", ok_reply), li_op(0xF0, 2, b"\x01", ok_reply), li_op(0xF0, 2, b"\x02"),
        li_op(0xF0, None, b"\x01", ok_reply), li_op(0xF0, None, b"\x02"),
        li_op(0xF0, 3, b"\x01", li_reply(lw(0xFFFFFFFF)))]))
    write("librarian_interface", "limit-writes-impulse-response.bin", b"".join([
        li_op(0xF1, 1, b"\x00", ok_reply), li_op(0xF1, 1, b"\x01", ok_reply), li_op(0xF1, 1, b"\x02"),
        li_op(0xF1, 1, b"\x06", ok_reply), li_op(0xF1, 1, b"\x04", ok_reply), li_op(0xF1, 1, b"\x05")]))
    write("librarian_interface", "limit-writes-name.bin", b"".join([
        li_op(0xF2, 3, b"\x00", ok_reply), li_op(0xF2, 3, b"\x01", ok_reply), li_op(0xF2, 3, b"\x02")]))

    # The port's wanted name at the start of a display name and as the whole of it; detected
    # display names of 126, 127 (the most detection keeps) and 128 bytes, the record holding what
    # detection keeps of them and, for 128, the record's whole field without a NUL.
    write("endpoint_name", "limit-bind-wanted-is-the-whole-name.bin",
          binding([2], b"Qor30Zr", [b"MIDI 1"], b"Qor30Zr:MIDI 1", b"Qor30Zr:MIDI 1"))
    for length in (126, 127, 128):
        device, port = (b"d" * 126, b"") if length == 126 else (b"d" * 120, b"p" * (length - 121))
        for record in ((1, 2) if length == 128 else (1,)):
            write("endpoint_name", "limit-bind-detected-%d-bytes%s.bin" % (length, "-whole-field" if record == 2 else ""),
                  binding([2], device, [port], b"dd", b"dd", record))

    # Name lengths at each limit of the librarian's name commands and a step past it: a length
    # equal to the caller's room, the largest name (64 for an object, 32 for an impulse response,
    # 68 in an object's information) and a length word past 16 bits; the descriptor's name into
    # a room of 32 bytes and of 31; name texts of 64 and 65 bytes and new names of 32 and 33.
    def info(length, name):
        return okw + bytes(16) + struct.pack("<Q", 0x1122334455667788) + lw(9, 300, length) + name
    write("device_command", "limit-librarian-names.bin", b"\x00" + b"".join([
        command(5, 6, 5, 0, okw + lw(6) + b"Clean\0"), command(5, 5, 5, 0, okw + lw(6) + b"Clean\0"),
        command(5, 70, 5, 0, okw + lw(64) + b"N" * 64), command(5, 70, 5, 0, okw + lw(0x10005) + b"Clean"),
        command(6, 40, 1, 0, okw + lw(32) + b"I" * 32), command(6, 40, 1, 0, okw + lw(33) + b"I" * 32),
        command(6, 40, 1, 0, okw + lw(0x10003) + b"Cab"),
        command(7, 32, 1, 0, okw + descriptor), command(7, 31, 1, 0, okw + descriptor),
        command(21, 5, 8, 0, info(5, b"Amp 1")), command(21, 4, 8, 0, info(5, b"Amp 1")),
        command(21, 70, 8, 0, info(68, b"L" * 68)), command(21, 70, 8, 0, info(69, b"L" * 68)),
        command(21, 70, 8, 0, info(0x10003, b"Cab")),
        command(18, 64, 0, 0, okw), command(18, 65, 0, 0, okw),
        command(18, 0x80 | 32, 4, 0, okw), command(18, 0x80 | 33, 4, 0, okw)]))

    # Fragments of 20 bytes, 21 (the smallest: a header, one group and F7), 512 (the receive
    # buffer's size) and 513, each declaring all it carries, and fragments declaring 255 and 256
    # (the most the length nibbles give) data bytes while carrying more.
    def sized_fragment(channel, total, declared):
        groups = (total - 13) // 8
        data = [(i * 37 + channel) & 0xFF for i in range(7 * groups)]
        body = pack7(data) + [0x01] * (total - 13 - 8 * groups)
        return ([0xF0, 0x00, 0x01, 0x0C, 0x24, 0x00, 0x4D, channel, 0, 0,
                 (declared - 1) >> 4 & 0x0F, (declared - 1) & 0x0F] + body + [0xF7])
    write("multiplexor", "limit-fragment-sizes.bin", [0x00, 0x00, 0x00]
          + sized_fragment(0, 20, 7) + sized_fragment(1, 21, 7) + sized_fragment(2, 512, 256)
          + sized_fragment(3, 513, 256) + sized_fragment(0, 300, 255) + sized_fragment(1, 300, 256))

    # Version letters at the edges of the letters and just outside them, upper-case ones too,
    # and packed versions with the first and last letter.
    for name, letter in (("a", "a"), ("z", "z"), ("upper-a", "A"), ("upper-z", "Z"), ("at", "@"),
                         ("bracket", "["), ("grave", "`"), ("brace", "{")):
        write("firmware_version", "limit-letter-%s.txt" % name, "1.31.0" + letter)
    for letter in "az":
        write("firmware_version", "limit-packed-letter-%s.bin" % letter, struct.pack("<I", 0x01310A00 | ord(letter)))
    # Numbers at the edges of the int range and past them, signed.
    write("firmware_version", "limit-numbers-int-range.txt", "2147483647.-2147483648.2147483648x")
    write("firmware_version", "limit-numbers-past-int-range.txt", "21474836480.-21474836489.99999999999z")

    # Extra blocks of exactly a header: a DFU descriptor of 2 bytes alone, at the end after
    # another, and another of 2 bytes before a DFU descriptor that ends the block; a block of
    # one byte.
    write("usb_descriptor", "limit-dfu-header-only.bin", [0x02, 0x21])
    write("usb_descriptor", "limit-dfu-header-last.bin", [0x05, 0x24, 0x00, 0x10, 0x01, 0x02, 0x21])
    write("usb_descriptor", "limit-other-header-first.bin", [0x02, 0x24] + dfu)
    write("usb_descriptor", "limit-one-byte.bin", [0x09])

    # The attached devices searched for the DFU functional descriptor: {device count; per device
    # its flags (bit 0 the wanted IDs, bit 1 a descriptor that fails, then the configuration
    # count); per configuration its shape (bit 0 fails, then the interface count) and extra
    # block; per interface its setting count; per setting its kind (0 DFU, 1 DFU class only, 2
    # another class) and extra block}.
    def blk(data):
        return [len(data)] + list(data)
    def dev(matching, configs, fails=False):
        return [(1 if matching else 0) | (2 if fails else 0) | len(configs) << 2] + sum(configs, [])
    def cfg(extra, interfaces=(), fails=False):
        out = [(1 if fails else 0) | len(interfaces) << 1] + blk(extra)
        for settings in interfaces:
            out += [len(settings)] + sum(([kind] + blk(extra) for kind, extra in settings), [])
        return out
    other_blk = [0x05, 0x24, 0x00, 0x10, 0x01]
    write("usb_descriptor", "search-configuration-block.bin", [1] + dev(True, [cfg(dfu)]))
    write("usb_descriptor", "search-dfu-setting.bin", [1] + dev(True, [cfg([], [
        [(2, dfu), (1, dfu)], [(0, other_blk + dfu)]])]))
    write("usb_descriptor", "search-second-configuration.bin", [3] + dev(False, [cfg(dfu)])
          + dev(True, [cfg(dfu)], fails=True) + dev(True, [cfg(other_blk, [[(0, other_blk)]]), cfg(dfu)]))
    write("usb_descriptor", "search-configuration-fails.bin", [1] + dev(True, [cfg([], fails=True), cfg(dfu)]))
    write("usb_descriptor", "search-no-device.bin", [2] + dev(False, [cfg(dfu)]) + dev(True, [], fails=True))
    # Every count at its largest, the descriptor nowhere, so that each loop runs to its end.
    full = [[(0, other_blk), (1, dfu), (2, dfu)]] * 3
    write("usb_descriptor", "limit-search-everything-none.bin",
          [3] + dev(True, [cfg(other_blk, full)] * 3) * 3)
    write("usb_descriptor", "limit-search-last-setting.bin",
          [1] + dev(True, [cfg(other_blk, full)] * 2 + [cfg([], full[:2] + [[(2, dfu), (1, dfu), (0, dfu)]])]))

    # A DFU descriptor whose length leads exactly one byte past its block: alone, after another,
    # and as the last descriptor of a DFU setting's block in the device search (a walk that takes
    # it reads that byte past the block's allocation, and finds what the model does not).
    write("usb_descriptor", "limit-dfu-one-byte-past.bin", dfu[:-1])
    write("usb_descriptor", "limit-dfu-one-byte-past-after-another.bin", other_blk + dfu[:-1])
    write("usb_descriptor", "limit-search-dfu-one-byte-past.bin",
          [1] + dev(True, [cfg([], [[(0, other_blk + dfu[:-1])]])]))

    # The foot controller's dialogue reads 50 messages in each of its two waits, the first wait
    # ending at a universal identity reply: the maker's message as the 100th message read and the
    # 101st, and as the 50th and 51st after a universal reply. A message is {control (0 the
    # maker's, 2 a universal reply, 3 raw); length; bytes}.
    fc_maker = [0, 0] + list(b"Kolvy\0FW version1.2.3.4.5\0x\0BL version1.0.0.0.0\0")
    fc_maker[1] = len(fc_maker) - 2
    fc_raw = [3, 1, 0x01]
    fc_universal = [2, 11, 0x00, 0x01, 0x0C] + [0x01] * 8
    for name, messages in (("100th", fc_raw * 99 + fc_maker), ("101st", fc_raw * 100 + fc_maker),
                           ("50th-after-universal", fc_universal + fc_raw * 49 + fc_maker),
                           ("51st-after-universal", fc_universal + fc_raw * 50 + fc_maker)):
        write("foot_controller_identity", "limit-maker-as-the-%s.bin" % name, messages)

    # The command channels with the device falling silent (a stall) inside a reply, a drained
    # reply, a type-0 frame and an event, each frame's rest dropped and the next read whole; a
    # header broken off; a rest the port's end cuts short; and type-0 frames the end cuts short.
    stalled = frame(1, lw(0x01310000)) + frame(0, bytes(40)) + frame(4, bytes(16)) + frame(1, lw(9))
    write("editor_channel", "limit-stalls-in-frames.bin",
          chan([0x02 | 0x08 << 3, 4 | 0x40, 4, 4 | 0x40, 4], (10, 12 + 8 + 20, 60 + 8 + 15)) + stalled)
    write("editor_channel", "limit-stall-in-a-drain.bin",
          chan([0x02, 0x80, 0x80], (8 + 270,)) + frame(1, bytes(300)) + frame(1, bytes(3)))
    write("editor_channel", "limit-stall-in-a-header.bin",
          chan([0x01, 4], (4,)) + b"\xAA" * 4 + frame(1, lw(5)))
    write("editor_channel", "limit-rest-cut-by-the-end.bin", chan([0x01, 4], (10,)) + frame(1, lw(5))[:11])
    write("editor_channel", "limit-type-0-cut-by-the-end.bin", chan([0x00]) + frame(0, bytes(10), length=100))
    status_then_buffer = frame(1, lw(0)) + frame(1, lw(0) + b"abcdefgh") + frame(0, bytes(20)) + frame(1, lw(3))
    write("librarian_channel", "limit-stalls-in-frames.bin",
          chan([0x03, 0xC0, 0x80 | 8, 0x80 | 0x40], (9, 12 + 8 + 4 + 3, 12 + 24 + 8 + 5)) + status_then_buffer)
    write("librarian_channel", "limit-stall-in-a-header.bin",
          chan([0x01, 0xC0], (4,)) + b"\xAA" * 4 + frame(1, lw(0)))
    write("librarian_channel", "limit-rest-cut-by-the-end.bin", chan([0x01, 0xC0], (10,)) + frame(1, lw(0))[:11])
    write("librarian_channel", "limit-type-0-cut-by-the-end.bin", chan([0x00]) + frame(0, bytes(10), length=100))

    # Replies the port's end cuts right after their header, inside their status word and after
    # it: into a buffer, a status word and both, and a drain.
    write("editor_channel", "limit-reply-cut-after-its-header.bin", chan([0x01, 4]) + frame(1, lw(5))[:8])
    write("editor_channel", "limit-drain-cut-after-its-header.bin", chan([0x01, 0x80]) + frame(1, lw(5))[:8])
    for name, head, reply, cut in (("status-after-its-header", [0x01, 0xC0], frame(1, lw(0)), 8),
                                   ("status-inside-it", [0x01, 0xC0], frame(1, lw(0)), 10),
                                   ("buffer-after-the-status", [0x01, 0x80 | 4], frame(1, lw(0, 7)), 12),
                                   ("drain", [0x01, 0x40], frame(1, lw(0, 7)), 13),
                                   ("short-status", [0x01, 0xC0], frame(1, b"\x01\x02"), 9)):
        write("librarian_channel", "limit-reply-cut-%s.bin" % name, chan(head) + reply[:cut])
    # Status words at the edges of 16 and 32 bits: kept whole, positive or negative as 32 bits.
    edges = (0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFF7FFF, 0xFFFFFFFF)
    write("librarian_channel", "limit-status-words.bin",
          chan([len(edges) if len(edges) < 8 else 7] + [0xC0] * 7)
          + b"".join(frame(1, lw(word)) for word in edges[:7]))
    # The editor's status, value and asset commands answered by those status words.
    write("device_command", "limit-editor-status-words.bin", b"\x01" + b"".join(
        command(op, argument, 9, 0, lw(word) + reply)
        for word in (0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFF7FFF)
        for op, argument, reply in ((10, 3, b""), (7, 3, lw(2, 5)), (6, 0, lw(21)))))

    # MIDI input in packets of 255, 256 (a packet's most bytes) and 257, as one list and one list
    # each, of a message that spans several packets and one that ends at a packet's end.
    for packet in (255, 256, 257):
        stream = [0xF0] + [0x11] * 600 + [0xF7] + [0xF0] + [0x22] * (packet - 2) + [0xF7]
        for flag in (0, 1):
            write("midi_input", "limit-packets-of-%d%s.bin" % (packet, "-one-list" if flag else ""),
                  [flag, packet >> 8, packet & 0xFF] + stream)
    # One message of 32767 bytes and one of 32768, whose length no longer fits 15 bits, each read
    # whole from the port.
    for length in (32767, 32768):
        write("midi_input", "limit-message-of-%d-bytes.bin" % length,
              [0, 1, 0] + [0xF0] + [0x33] * (length - 2) + [0xF7])

    # WAV and AIFF samples of 32 bits, the widest the importer decodes (bytes of every value, the
    # top one too), and of 33 bits, one it refuses.
    seed_wav("limit-wav-32bit.bin", 0, riff(fmt(1, 1, 48000, 32), chunk_le(b"data", ramp(64, 4))))
    seed_wav("limit-wav-33bit.bin", 0, riff(fmt(1, 1, 48000, 33), chunk_le(b"data", ramp(64, 5))))
    seed_aiff("limit-aiff-32bit.bin", 0, form(comm(1, 32, extended(48000), 64), ssnd(ramp(64, 4))))

    # Texts at each edge of well-formed UTF-8 that the writer keeps (the first and last code point
    # of each sequence length, the surrogates' ends, the last code point), as escapes and as raw
    # bytes, and the lone surrogates at the ends of their range, which it writes as U+FFFD.
    edges = ["\\u0080", "\\u07ff", "\\u0800", "\\ud7ff", "\\ue000", "\\uffff", "\\ud800\\udc00",
             "\\udbff\\udfff", "\\ud800", "\\udbff", "\\udc00", "\\udfff"]
    write("json", "limit-utf8-edges-escaped.json", "[" + ", ".join('"a%sb"' % e for e in edges[:8]) + "]")
    # The reader refuses a lone high surrogate and takes a lone low one (as bytes that are not
    # UTF-8, which the writer puts as U+FFFD): each in a text of its own.
    for escape in edges[8:]:
        write("json", "limit-utf8-lone-surrogate-%s.json" % escape[-4:], '["a%sb"]' % escape)
    raw = ["\u0080", "\u07ff", "\u0800", "\ud7ff", "\ue000", "\uffff", "\U00010000", "\U0010ffff"]
    write("json", "limit-utf8-edges-raw.json", "[" + ", ".join('"a%sb"' % e for e in raw) + "]")

    # Raw bytes just outside well-formed UTF-8 in a string (a text the reader must refuse): a lone
    # continuation byte at each end of its range, an overlong form at each length's edge, a raw
    # surrogate at each end, the first code point past U+10FFFF, a lead byte cut short by the quote.
    stray = {"continuation-80": b"\x80", "continuation-bf": b"\xbf", "overlong-c1": b"\xc1\xbf",
             "overlong-e0": b"\xe0\x9f\xbf", "overlong-f0": b"\xf0\x8f\xbf\xbf",
             "surrogate-ed-a0": b"\xed\xa0\x80", "surrogate-ed-bf": b"\xed\xbf\xbf",
             "past-10ffff": b"\xf4\x90\x80\x80", "lead-f8": b"\xf8\x88\x80\x80\x80", "cut-c2": b"\xc2"}
    for name, bytes_ in stray.items():
        write("json", "limit-utf8-stray-%s.json" % name, b'["abcdefgh", "abcdefgh' + bytes_ + b'"]')

    # Device URLs whose object is escaped with each edge of the hexadecimal digits ("%30" to "%39",
    # "%41" to "%46", "%61" to "%66" and the characters just outside them), to "globals" and "umds".
    def escaped(name):
        return "".join("%%%02X" % ord(c) if i % 2 == 0 else "%%%02x" % ord(c) for i, c in enumerate(name))
    write("device_url", "limit-object-escaped-globals.txt", "zqdevice://0x240000:u/" + escaped("globals"))
    write("device_url", "limit-object-escaped-umds.txt", "zqdevice://9:u/" + escaped("umds"))
    # Numbers escaped with each edge of the hexadecimal digits: "%30" ("0"), "%39" ("9"), "%69"
    # ("i"), "%61" and "%41" ("a", "A"), "%66" and "%46" ("f", "F"); and beside them "%2F" ("/"),
    # "%3A", "%40", "%47", "%60", "%67", which are no escape of a digit.
    for name, path in (("digits-0-9", "ir/%31%30%39"), ("letter-i", "%69r/7"),
                       ("hex-a-f", "ir/0x%61%66"), ("hex-upper-a-f", "partition/0x%41%46"),
                       ("upper-escape", "favorite/%3a9"), ("beside-digits", "ir/%2F%3A%40%47%60%67"),
                       ("percent-at-the-end", "ir/5%4"), ("escaped-nul", "globals%00x"),
                       # escapes whose own digits are the letters at the edges: "o" as %6f and
                       # %6F, a new line (which the number's conversion skips) as %0a and %0A
                       ("digit-f", "gl%6fbals"), ("digit-upper-f", "gl%6Fbals"),
                       ("digit-a", "ir/%0a7"), ("digit-upper-a", "ir/%0A7")):
        write("device_url", "limit-escapes-%s.txt" % name, "zqdevice://0x1:u/" + path)
    write("device_url", "limit-device-number-forms.txt", "zqdevice://0x:u/umds")
    # A preset URL with no number, a folder, and a folder and an index (escaped and plain).
    for name, path in (("none", "preset"), ("folder", "preset/-2"), ("folder-and-index", "preset/%35/0x%31f"),
                       ("empty-folder", "preset//9")):
        write("device_url", "limit-preset-%s.txt" % name, "zqdevice://0x240000:u/" + path)

    # The SysEx ring of 10 bytes (a message may take all but one): messages of 8 to 11 bytes, each
    # taken into a buffer of its length rounded down to 4 bytes and of 16.
    for length in (8, 9, 10, 11):
        message = [0xF0] + list(range(1, length - 1)) + [0xF7]
        write("sysex_ring", "limit-message-%d-in-ring-10.bin" % length,
              [0, 8] + piece(message) + [0x80 + length // 4] + piece(message) + [0x84])

    # The stream's last record a text or an array that ends exactly at the stream's end (and
    # one byte short of it): the length checks take the first, refuse the second.
    for name, record in (("text", tv_text(2, b"abc")), ("array", tv_array(2, [7, 8]))):
        write("device_state", "limit-last-%s-ends-the-stream.bin" % name,
              bytes([0]) + tv_word(1, 2, 1) + record)
        write("device_state", "limit-last-%s-a-byte-short.bin" % name,
              bytes([0]) + tv_word(1, 2, 1) + record[:-1])
    # A state count past 16 bits (65,537) over the two states the stream holds: both are read
    # as states, and the stream's end inside the block ends the parse.
    write("device_state", "limit-state-count-past-16-bits.bin",
          bytes([0]) + tv_word(0x80000000, 2, 1) + tv_word(0x80000001, 2, 0x47545254)
          + tv_word(0x80000003, 7, 1) + tv_word(0x80000005, 7, 2) + tv_word(0x80000006, 2, 0x10001)
          + tv_word(1, 2, 1) + tv_word(2, 2, 2))

    # The device state stream's slots nested 31, 32 (the codec's cap) and 33 deep, each closed.
    for depth in (31, 32, 33):
        write("device_state", "limit-slots-nested-%d.bin" % depth,
              bytes([1]) + tv_word(0x80000000, 2, 1) + tv_word(0x80000001, 2, 0x47545254)
              + tv_word(0x80000003, 7, 1) * depth + tv_word(7, 2, 7) + tv(0x80000004, 0) * depth)


limit_seeds()

# The owner record of the cloud cache and the saved session that stands in for it: a control
# byte (bit 0 the record, 1 the session, 2 the record padded to exactly 64 KiB, 3 a byte past,
# 4 the record a link, 5 the session a byte past 64 KiB, 6 exactly), the record, 0xFF, the
# session. The plain name's rules each met and missed, names at the hexadecimal folder's 100
# bytes and the plain name's 4096.
def owner_seeds():
    session = json.dumps({"username": "bob"}).encode()
    rows = [
        ("record-json", 1, json.dumps({"account": "ann"}).encode(), b""),
        ("record-plain", 1, b"ann", b""),
        ("record-plain-quoted", 1, b'"ann"', b""),
        ("record-plain-number", 1, b"123", b""),
        ("record-brace-then-session", 3, b"{ann", session),
        ("record-empty-account-then-session", 3, json.dumps({"account": ""}).encode(), session),
        ("record-account-number", 1, json.dumps({"account": 5}).encode(), b""),
        ("record-array-then-session", 3, b"[1]", session),
        ("record-tab-then-session", 3, b"an\tn", session),
        ("record-delete-then-session", 3, b"an\x7fn", session),
        ("record-nul-then-session", 3, b"ann\x00x", session),
        ("record-cut-utf8-then-session", 3, b"an\xc3", session),
        ("record-utf8", 1, "Zoë 中".encode(), b""),
        ("record-at-the-limit", 1 | 4, json.dumps({"account": "ann"}).encode(), b""),
        ("record-past-the-limit", 1 | 8 | 2, json.dumps({"account": "ann"}).encode(), session),
        ("record-link-then-session", 1 | 16 | 2, json.dumps({"account": "ann"}).encode(), session),
        ("session-only", 2, b"", session),
        ("session-at-the-limit", 2 | 64, b"", session),
        ("session-past-the-limit", 2 | 32, b"", session),
        ("session-name-number", 2, b"", json.dumps({"username": 7}).encode()),
        ("nothing", 0, b"", b""),
        ("name-100-bytes", 1, json.dumps({"account": "n" * 100}).encode(), b""),
        ("name-101-bytes", 1, json.dumps({"account": "n" * 101}).encode(), b""),
        ("plain-4096-bytes", 1, b"p" * 4096, b""),
        ("plain-4097-bytes-then-session", 3, b"p" * 4097, session),
    ]
    for name, control, record, saved in rows:
        write("owner_record", name + ".bin", bytes([control]) + record + b"\xff" + saved)


owner_seeds()


# Files looked into as a preset (control bit 0 clear) or a backup (set): envelopes of each
# schema, plain and compressed, damaged, cut short, opening within and past 256 bytes, other
# files; a folder (bit 1); and described files (bit 7).
def look_seeds():
    def envelope(schema, data, meta, **members):
        return json.dumps(dict({"schema": schema, "version": 1, "meta": meta, "data": data},
                               **members), separators=(",", ":")).encode()
    preset = envelope("ZqPreset", {"device": 2359298, "tone": {}}, {"name": "P"})
    backup = envelope("ZqSetlist", {"presets": []}, {"device": 2359299, "name": "B"})
    rows = [
        ("preset", 0, preset), ("preset-as-backup", 1, preset),
        ("backup", 1, backup), ("backup-as-preset", 0, backup),
        ("preset-without-device", 0, envelope("ZqPreset", {"tone": {}}, {})),
        ("impulse-response", 0, envelope("ZqIR", {}, {})),
        ("preset-data-not-object", 0, envelope("ZqPreset", [1], {})),
        ("preset-cut", 0, preset[:-5]), ("backup-cut-as-preset", 0, backup[:-1]),
        ("opening-member-ends-at-256", 0, b" " * (256 - 1 - 6) + b'{"data"' + b" x"),
        ("opening-member-ends-at-257", 0, b" " * (256 - 6) + b'{"data"' + b" x"),
        ("opening-without-brace", 0, b'["data"'),
        ("empty", 0, b""), ("blank", 0, b" \n\t\r"), ("picture", 0, b"\x89PNG\r\n\x1a\n"),
        ("json-not-envelope", 0, b'{"name": "x"}'),
        ("encoded-bad-base64", 0, envelope("ZqPreset", None, {}, encoded_data="!!!")),
    ]
    for name, control, data in rows:
        write("look_into_file", name + ".bin", bytes([control]) + data)
    write("look_into_file", "folder.bin", bytes([2]))
    # Described: kind, flags (1 compressed, 2 device, 4 CRC wrong, 8 cut, 16 blanks), cut count,
    # blank count, device.
    for name, control, kind, flags, cut, blanks, device in [
            ("described-preset", 0x80, 0, 2, 0, 0, 0x240002),
            ("described-backup-compressed", 0x81, 0, 3, 0, 0, 0x240003),
            ("described-other-kind", 0x80, 1, 2, 0, 0, 0xFFFFFFFF),
            ("described-third-kind", 0x81, 2, 3, 0, 0, 1),
            ("described-crc-wrong", 0x80, 0, 7, 0, 0, 0x240000),
            ("described-other-kind-crc-wrong", 0x81, 1, 7, 0, 0, 0x240000),
            ("described-cut", 0x80, 0, 10, 3, 0, 0x240002),
            ("described-blanks-then-cut", 0x80, 0, 26, 0, 250, 0x240002),
            ("described-blanks", 0x81, 0, 18, 0, 255, 0)]:
        write("look_into_file", name + ".bin",
              bytes([control, kind, flags, cut, blanks]) + struct.pack(">I", device))


look_seeds()
