#!/usr/bin/env python3
"""Writes the model icons of the tone editor (images/<name>.png): for every cabinet and effect
icon of the asset catalogue the base picture and the pictures the editor shows instead on each
model family. Each is an opaque rounded tile with a symbol drawn on it: cabinets with one, two
or four speakers, a bypass sign, and a small symbol per effect (waves for the modulation
effects, arcs for the reverbs, fading bars and circles for the echoes). Base pictures draw a
cream symbol on a dark tile, the "Black" ones a dark symbol on a cream tile, the "Acoustic" ones
a dark symbol on an orange tile. Every cabinet also has a picture of its own (its speakers in a
box whose outline, grille cloth and logo plate differ from cabinet to cabinet). Standard modules
only; run from the resources folder."""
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


def cabinet(speaker_count, shape, grille, logo, small=False):
    """One cabinet's own picture: its speakers (one, two or four, smaller for 10-inch ones) in a
    box whose outline, grille cloth and logo plate tell the cabinets of a size apart. Shapes:
    "straight", "slant" (the top corners cut away), "round" (rounded corners), "piped" (a second
    outline inside); grilles: "plain", "weave", "rows", "columns", "diagonal", "dots"; logo:
    "left", "centre" or "right" (top left, top middle, bottom right)."""
    if speaker_count == 1:
        centres, radius = [(0.5, 0.53)], 0.17
    elif speaker_count == 2:
        centres, radius = [(0.35, 0.53), (0.65, 0.53)], 0.12
    else:
        radius = 0.085 if small else 0.1
        spread = 0.12 if small else 0.13
        centres = [(0.5 - spread, 0.53 - spread), (0.5 + spread, 0.53 - spread),
                   (0.5 - spread, 0.53 + spread), (0.5 + spread, 0.53 + spread)]
    left, top, right, bottom, line = 0.16, 0.2, 0.84, 0.84, 0.025

    def outline(u, v):
        if shape == "slant":
            cut = 0.12
            inside = left - line <= u <= right + line and top - line <= v <= bottom + line and \
                (v - top) + (u - left) >= cut - line and (v - top) + (right - u) >= cut - line
            hollow = left + line < u < right - line and top + line < v < bottom - line and \
                (v - top) + (u - left) > cut + line * 1.5 and (v - top) + (right - u) > cut + line * 1.5
            return inside and not hollow
        if shape == "round":
            r = 0.1
            cu = min(max(u, left + r), right - r)
            cv = min(max(v, top + r), bottom - r)
            return abs(math.hypot(u - cu, v - cv) - r) <= line
        if shape == "piped":
            return box(u, v, left, top, right, bottom, line) or box(u, v, left + 0.05, top + 0.05, right - 0.05,
                                                                    bottom - 0.05, line * 0.6)
        return box(u, v, left, top, right, bottom, line)

    def in_grille(u, v):
        if not (left + 0.07 < u < right - 0.07 and top + 0.1 < v < bottom - 0.07):
            return False
        if any(math.hypot(u - cx, v - cy) <= radius + 0.035 for cx, cy in centres):
            return False
        step = 0.055
        if grille == "weave":
            return (int(u / step) + int(v / step)) % 2 == 0 and (u % step) < step * 0.45
        if grille == "rows":
            return (v % step) < 0.016
        if grille == "columns":
            return (u % step) < 0.016
        if grille == "diagonal":
            return ((u + v) % step) < 0.018
        if grille == "dots":
            return math.hypot(u % step - step / 2, v % step - step / 2) <= 0.012
        return False

    def in_logo(u, v):
        width, height = 0.16, 0.045
        if logo == "left":
            x, y = left + 0.08, top + 0.045
        elif logo == "right":
            x, y = right - 0.08 - width, bottom - 0.05 - height
        else:
            x, y = 0.5 - width / 2, top + 0.045
        return x <= u <= x + width and y <= v <= y + height

    def symbol(u, v):
        if outline(u, v) or in_logo(u, v) or in_grille(u, v):
            return True
        return any(ring(u, v, cx, cy, radius, 0.025) or math.hypot(u - cx, v - cy) <= 0.03
                   for cx, cy in centres)

    return symbol


# Each cabinet of the catalogue, by engine ID: speakers, shape, grille and logo of its picture.
CABINETS = {
    "British4x12": (4, "slant", "weave", "left"),
    "American4x12": (4, "straight", "rows", "centre"),
    "Brown4x12": (4, "round", "diagonal", "left"),
    "Vintage4x12": (4, "slant", "plain", "centre"),
    "Fuel4x12": (4, "piped", "columns", "right"),
    "Juicy4x12": (4, "round", "dots", "centre"),
    "Mods4x12": (4, "straight", "diagonal", "right"),
    "American2x12": (2, "straight", "rows", "centre"),
    "British2x12": (2, "slant", "weave", "left"),
    "BritishBlues2x12": (2, "piped", "weave", "centre"),
    "Boutique2x12": (2, "round", "plain", "centre"),
    "Taloran2x12": (2, "straight", "columns", "right"),
    "California1x12": (1, "round", "rows", "centre"),
    "American1x12": (1, "straight", "dots", "left"),
    "American4x10": (4, "straight", "rows", "centre"),
    "Boutique1x12": (1, "piped", "plain", "centre"),
}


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
    """(file name, symbol, tile colour, ink colour) of every picture. A cabinet's own picture
    ("<engine ID>Cab") is cream on dark, which reads on the cream page and in the catalogue."""
    for engine_id, (count, shape, grille, logo) in CABINETS.items():
        yield engine_id + "Cab", cabinet(count, shape, grille, logo, small=engine_id.endswith("x10")), DARK_TILE, CREAM
    for stem, symbol in SYMBOLS.items():
        speakers = stem.endswith("Cab")
        base = stem + "White" if speakers else stem
        yield base, symbol, DARK_TILE, CREAM
        yield stem + "Black" if speakers else stem + "Black", symbol, CREAM, INK
        if stem in ("HallReverbIcon", "PlateReverbIcon"):
            yield stem + "Acoustic", symbol, ORANGE, INK


if __name__ == "__main__":
    for name, symbol, tile, ink in names():
        png("images/" + name + ".png", SIZE, icon(symbol, tile, ink))
