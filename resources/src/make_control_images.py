#!/usr/bin/env python3
"""Writes the control images of the tone editor: the knobs (images/GenericKnob.png,
images/AmpKnob.png), a disc with a rim and a pointer line, transparent around it (each pointer
points down and to the left, where the knob's sweep and its value arc begin); the slide switch's
track and thumb (images/SwitchTrack.png, images/SwitchThumb.png), rounded bars; and the amp type
selector's lamps (images/LEDAmpOff.png, LEDAmpBlue.png, LEDAmpGreen.png, LEDAmpRed.png), a dark
disc and three lit ones, each an even colour inside a darker rim. Standard modules only; run from
the resources folder."""
import math
import struct
import zlib


def png(path, size, pixels, height=None):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(row) for row in pixels)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", size, height or size, 8, 6, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


def supersample(width, height, shade_at, samples=4):
    """Rows of RGBA bytes: each pixel averages shade_at over samples x samples points inside it
    (shade_at answers a colour, or None outside the shape); coverage gives the alpha."""
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            colour = [0.0, 0.0, 0.0]
            hits = 0
            for sy in range(samples):
                for sx in range(samples):
                    shade = shade_at(x + (sx + 0.5) / samples, y + (sy + 0.5) / samples)
                    if shade is None:
                        continue
                    colour = [c + s for c, s in zip(colour, shade)]
                    hits += 1
            if hits == 0:
                row += [0, 0, 0, 0]
            else:
                row += [round(c / hits) for c in colour] + [round(255 * hits / (samples * samples))]
        rows.append(row)
    return rows


def knob(size, face, rim, pointer, pointer_degrees=0.0):
    """A disc with a rim and a pointer line, lit from the top left; the pointer points
    pointer_degrees clockwise from straight up."""
    centre = size / 2
    radius = size / 2 - 2
    rim_width = size * 0.06
    pointer_half_width = size * 0.035
    turn = math.radians(pointer_degrees)

    def shade_at(x, y):
        px, py = x - centre, y - centre
        distance = math.hypot(px, py)
        if distance > radius:
            return None
        if distance > radius - rim_width:
            return rim
        # The point turned back by the pointer's angle, tested against a pointer pointing up.
        ux = px * math.cos(turn) + py * math.sin(turn)
        uy = -px * math.sin(turn) + py * math.cos(turn)
        if abs(ux) <= pointer_half_width and -radius + rim_width * 1.5 <= uy <= -radius * 0.25:
            return pointer
        light = 1.0 - 0.25 * (px + py) / (2 * radius)
        return tuple(min(255, c * light) for c in face)

    return supersample(size, size, shade_at)


def bar(width, height, fill, edge):
    """A rounded bar filling a width x height picture, with a one-pixel edge."""
    radius = min(width, height) / 2

    def shade_at(x, y):
        cx = min(max(x, radius), width - radius)
        cy = min(max(y, radius), height - radius)
        distance = math.hypot(x - cx, y - cy)
        if distance > radius:
            return None
        return edge if distance > radius - 1.5 else fill

    return width, supersample(width, height, shade_at), height


def lamp(size, fill, rim):
    """A disc of an even colour inside a darker rim."""
    centre = size / 2
    radius = size / 2 - 1

    def shade_at(x, y):
        distance = math.hypot(x - centre, y - centre)
        if distance > radius:
            return None
        return rim if distance > radius - 2 else fill

    return supersample(size, size, shade_at)


if __name__ == "__main__":
    # Both knobs rest with the pointer at the start of their sweep (down and to the left, half
    # past seven): a knob turns its image clockwise from there by its angle.
    png("images/GenericKnob.png", 128, knob(128, (58, 47, 38), (92, 76, 60), (236, 214, 184), 225.0))
    png("images/AmpKnob.png", 160, knob(160, (30, 26, 24), (150, 124, 88), (248, 227, 199), 225.0))
    width, rows, height = bar(120, 40, (40, 33, 28), (92, 76, 60))
    png("images/SwitchTrack.png", width, rows, height)
    width, rows, height = bar(56, 40, (236, 214, 184), (150, 124, 88))
    png("images/SwitchThumb.png", width, rows, height)
    for name, fill, rim in (("LEDAmpOff", (44, 38, 34), (22, 19, 17)),
                            ("LEDAmpBlue", (40, 120, 255), (20, 50, 120)),
                            ("LEDAmpGreen", (40, 210, 80), (20, 90, 35)),
                            ("LEDAmpRed", (240, 40, 30), (110, 20, 15))):
        png("images/" + name + ".png", 24, lamp(24, fill, rim))
