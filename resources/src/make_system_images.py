#!/usr/bin/env python3
"""Writes the battery gauge of the System panel: images/BatteryOutline.png, the outline of a
battery lying on its side with its terminal at the right (transparent inside and around it), and
images/BatteryBar.png, one green bar of the charge, four of which stand inside the outline.
Standard modules only; run from the resources folder."""
from make_control_images import bar, png, supersample

OUTLINE_WIDTH, OUTLINE_HEIGHT = 96, 44


def outline(edge):
    body_right = OUTLINE_WIDTH - 8
    radius = 6

    def shade_at(x, y):
        # The terminal: a small block centred on the right side.
        if body_right <= x <= OUTLINE_WIDTH - 2 and OUTLINE_HEIGHT * 0.3 <= y <= OUTLINE_HEIGHT * 0.7:
            return edge
        if x < 2 or x > body_right or y < 2 or y > OUTLINE_HEIGHT - 2:
            return None
        cx = min(max(x, 2 + radius), body_right - radius)
        cy = min(max(y, 2 + radius), OUTLINE_HEIGHT - 2 - radius)
        distance = ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
        if distance > radius:
            return None
        # A rim three pixels wide; the inside stays clear.
        inner = x < 5 or x > body_right - 3 or y < 5 or y > OUTLINE_HEIGHT - 5 or distance > radius - 3
        return edge if inner else None

    return supersample(OUTLINE_WIDTH, OUTLINE_HEIGHT, shade_at)


if __name__ == "__main__":
    png("images/BatteryOutline.png", OUTLINE_WIDTH, outline((60, 52, 46)), OUTLINE_HEIGHT)
    width, rows, height = bar(16, 28, (70, 190, 90), (40, 120, 55))
    png("images/BatteryBar.png", width, rows, height)
