#!/usr/bin/env python3
"""Writes the model pictures of the progress overlays: images/HeroShotQor30Large.png (the standard
models: a dark cabinet with a cream control panel) and images/HeroShotAcousticLarge.png (the
acoustic model: a wooden cabinet with a light panel), each a front view of an amplifier with a
grille cloth, a row of knobs and a logo plate, transparent around it; and the same pictures at
the System panel's size, images/HeroShotQor30Small.png and images/HeroShotAcousticSmall.png. Standard modules only; run
from the resources folder."""
import math

from make_control_images import png, supersample

WIDTH, HEIGHT = 420, 260


def rounded_box(x, y, left, top, right, bottom, radius):
    if x < left or x > right or y < top or y > bottom:
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return math.hypot(x - cx, y - cy) <= radius


def amplifier(cabinet, edge, panel, grille, knob, plate, scale=1.0):
    knobs = [(70 + i * 47, 58) for i in range(7)]

    def shade_at(x, y):
        if not rounded_box(x, y, 6, 6, WIDTH - 6, HEIGHT - 6, 22):
            return None
        if not rounded_box(x, y, 14, 14, WIDTH - 14, HEIGHT - 14, 16):
            return edge
        # The control panel across the top, its knobs and the logo plate on the grille.
        if rounded_box(x, y, 28, 30, WIDTH - 28, 86, 8):
            for kx, ky in knobs:
                distance = math.hypot(x - kx, y - ky)
                if distance <= 13:
                    return knob if distance <= 11 else edge
            return panel
        if rounded_box(x, y, 28, 100, WIDTH - 28, HEIGHT - 28, 10):
            if rounded_box(x, y, WIDTH / 2 - 44, 112, WIDTH / 2 + 44, 134, 6):
                return plate
            # A woven grille: fine diagonal threads.
            weave = (int(x + y) % 6 < 3) != (int(x - y) % 6 < 3)
            return grille[0] if weave else grille[1]
        return cabinet

    if scale == 1.0:
        return supersample(WIDTH, HEIGHT, shade_at)
    return supersample(round(WIDTH * scale), round(HEIGHT * scale), lambda x, y: shade_at(x / scale, y / scale))


STANDARD = dict(cabinet=(38, 32, 28), edge=(20, 17, 15), panel=(238, 226, 204), grille=((70, 62, 54), (58, 51, 45)),
                knob=(30, 26, 23), plate=(214, 196, 160))
ACOUSTIC = dict(cabinet=(168, 118, 72), edge=(96, 64, 38), panel=(244, 232, 210), grille=((120, 88, 60), (104, 76, 52)),
                knob=(70, 48, 30), plate=(245, 194, 132))
# The System panel's pictures: the same front views at the size the panel shows them (240 x 149,
# twice the panel's points).
SMALL = 240 / WIDTH


def main():
    png("images/HeroShotQor30Large.png", WIDTH, amplifier(**STANDARD), HEIGHT)
    png("images/HeroShotAcousticLarge.png", WIDTH, amplifier(**ACOUSTIC), HEIGHT)
    small_height = round(HEIGHT * SMALL)
    png("images/HeroShotQor30Small.png", 240, amplifier(**STANDARD, scale=SMALL), small_height)
    png("images/HeroShotAcousticSmall.png", 240, amplifier(**ACOUSTIC, scale=SMALL), small_height)


if __name__ == "__main__":
    main()
