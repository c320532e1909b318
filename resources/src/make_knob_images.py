#!/usr/bin/env python3
"""Writes the knob images of the tone editor (images/GenericKnob.png, images/AmpKnob.png): a disc
with a rim and a pointer line pointing up, transparent around it. Standard modules only; run from
the resources folder."""
import math
import struct
import zlib


def png(path, size, pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(row) for row in pixels)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


def knob(size, face, rim, pointer, samples=4):
    centre = size / 2
    radius = size / 2 - 2
    rim_width = size * 0.06
    pointer_half_width = size * 0.035
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            colour = [0.0, 0.0, 0.0]
            alpha = 0.0
            for sy in range(samples):
                for sx in range(samples):
                    px = x + (sx + 0.5) / samples - centre
                    py = y + (sy + 0.5) / samples - centre
                    distance = math.hypot(px, py)
                    if distance > radius:
                        continue
                    if distance > radius - rim_width:
                        shade = rim
                    elif abs(px) <= pointer_half_width and -radius + rim_width * 1.5 <= py <= -radius * 0.25:
                        shade = pointer
                    else:
                        # A soft light from the top left.
                        light = 1.0 - 0.25 * (px + py) / (2 * radius)
                        shade = tuple(min(255, c * light) for c in face)
                    colour = [c + s for c, s in zip(colour, shade)]
                    alpha += 1
            count = samples * samples
            if alpha == 0:
                row += [0, 0, 0, 0]
            else:
                row += [round(c / alpha) for c in colour] + [round(255 * alpha / count)]
        rows.append(row)
    return rows


if __name__ == "__main__":
    png("images/GenericKnob.png", 128, knob(128, (58, 47, 38), (92, 76, 60), (236, 214, 184)))
    png("images/AmpKnob.png", 160, knob(160, (30, 26, 24), (150, 124, 88), (248, 227, 199)))
