#!/usr/bin/env python3
"""Writes the model icons of the tone editor (images/<name>.png): for every cabinet and effect
icon of the asset catalogue the base picture and the pictures the editor shows instead on each
model family. Each is an opaque rounded tile with a symbol drawn on it: cabinets with one, two
or four speakers, a bypass sign, and a small symbol per effect (waves for the modulation
effects, arcs for the reverbs, fading bars and circles for the echoes). Base pictures draw a
cream symbol on a dark tile, the "Black" ones a dark symbol on a cream tile, the "Acoustic" ones
a dark symbol on an orange tile. Standard modules only; run from the resources folder."""
import math

from make_control_images import png, supersample

SIZE = 64
TILE_INSET = 2
TILE_RADIUS = 10

DARK_TILE = (58, 47, 38)
CREAM = (236, 214, 184)
INK = (40, 33, 28)
ORANGE = (245, 188, 134)


def near_segment(u, v, a, b, width):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((u - ax) * dx + (v - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(u - (ax + t * dx), v - (ay + t * dy)) <= width


def ring(u, v, cx, cy, radius, width):
    return abs(math.hypot(u - cx, v - cy) - radius) <= width


def wave(u, v, centre, amplitude, cycles, width, envelope=lambda u: 1.0):
    if not 0.15 <= u <= 0.85:
        return False
    phase = (u - 0.15) / 0.7 * cycles * 2 * math.pi
    return abs(v - (centre - amplitude * envelope(u) * math.sin(phase))) <= width


def box(u, v, left, top, right, bottom, width):
    inside = left - width <= u <= right + width and top - width <= v <= bottom + width
    hollow = left + width < u < right - width and top + width < v < bottom - width
    return inside and not hollow


def speakers(count):
    if count == 1:
        centres = [(0.5, 0.5)]
        radius = 0.17
    elif count == 2:
        centres = [(0.35, 0.5), (0.65, 0.5)]
        radius = 0.12
    else:
        centres = [(0.37, 0.37), (0.63, 0.37), (0.37, 0.63), (0.63, 0.63)]
        radius = 0.1

    def symbol(u, v):
        if box(u, v, 0.18, 0.18, 0.82, 0.82, 0.025):
            return True
        return any(ring(u, v, cx, cy, radius, 0.025) or math.hypot(u - cx, v - cy) <= 0.03
                   for cx, cy in centres)

    return symbol


def bypass(u, v):
    return ring(u, v, 0.5, 0.5, 0.28, 0.035) or near_segment(u, v, (0.3, 0.7), (0.7, 0.3), 0.035)


def chorus(u, v):
    return wave(u, v, 0.42, 0.12, 2, 0.03) or wave(u, v, 0.58, 0.12, 2, 0.03)


def phaser(u, v):
    return wave(u, v, 0.5, 0.18, 1.5, 0.03) or any(
        math.hypot(u - x, v - 0.78) <= 0.035 for x in (0.3, 0.5, 0.7))


def flanger(u, v):
    for i, x in enumerate((0.25, 0.37, 0.49, 0.61, 0.73)):
        if abs(u - x) <= 0.025 and 0.5 - 0.3 * (1 - i / 6) <= v <= 0.5 + 0.3 * (1 - i / 6):
            return True
    return False


def tremolo(u, v):
    return wave(u, v, 0.5, 0.25, 4, 0.03, lambda u: abs(math.sin((u - 0.15) / 0.7 * math.pi)))


def arcs(count, spread):
    def symbol(u, v):
        if v > 0.72:
            return abs(v - 0.76) <= 0.025 and 0.2 <= u <= 0.8
        return any(ring(u, v, 0.5, 0.72, 0.12 + i * spread, 0.025) for i in range(count))

    return symbol


def plate(u, v):
    return box(u, v, 0.22, 0.3, 0.78, 0.7, 0.025) or ring(u, v, 0.5, 0.5, 0.1, 0.025)


def spring(u, v):
    if not 0.18 <= u <= 0.82:
        return False
    turns = (u - 0.18) / 0.64 * 6
    return abs(v - (0.5 + 0.16 * (abs((turns % 1.0) * 2 - 1) * 2 - 1))) <= 0.03


def digital_delay(u, v):
    for x, height in ((0.3, 0.5), (0.5, 0.34), (0.7, 0.2)):
        if abs(u - x) <= 0.05 and 0.75 - height <= v <= 0.75:
            return True
    return False


def echo(u, v):
    return any(ring(u, v, x, 0.5, r, 0.025) for x, r in ((0.3, 0.16), (0.58, 0.11), (0.78, 0.06)))


SYMBOLS = {
    "OneSpeakerCab": speakers(1),
    "TwoSpeakerCab": speakers(2),
    "FourSpeakerCab": speakers(4),
    "BypassCab": bypass,
    "ChorusIcon": chorus,
    "PhaserIcon": phaser,
    "FlangerIcon": flanger,
    "TremoloIcon": tremolo,
    "RoomReverbIcon": arcs(2, 0.1),
    "HallReverbIcon": arcs(3, 0.1),
    "PlateReverbIcon": plate,
    "SpringReverbIcon": spring,
    "DigitalDelayIcon": digital_delay,
    "EchoIcon": echo,
}


def icon(symbol, tile, ink):
    def shade_at(x, y):
        # The rounded tile.
        cx = min(max(x, TILE_INSET + TILE_RADIUS), SIZE - TILE_INSET - TILE_RADIUS)
        cy = min(max(y, TILE_INSET + TILE_RADIUS), SIZE - TILE_INSET - TILE_RADIUS)
        if math.hypot(x - cx, y - cy) > TILE_RADIUS:
            return None
        return ink if symbol(x / SIZE, y / SIZE) else tile

    return supersample(SIZE, SIZE, shade_at, samples=3)


def names():
    """(file name, symbol, tile colour, ink colour) of every picture."""
    for stem, symbol in SYMBOLS.items():
        cabinet = stem.endswith("Cab")
        base = stem + "White" if cabinet else stem
        yield base, symbol, DARK_TILE, CREAM
        yield stem + "Black" if cabinet else stem + "Black", symbol, CREAM, INK
        if stem in ("HallReverbIcon", "PlateReverbIcon"):
            yield stem + "Acoustic", symbol, ORANGE, INK


if __name__ == "__main__":
    for name, symbol, tile, ink in names():
        png("images/" + name + ".png", SIZE, icon(symbol, tile, ink))
