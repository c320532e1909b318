#!/usr/bin/env python3
"""Writes the toolbar's connection icons and MIDI button: images/IconConnectionUSB_on.png and
_off (a USB trident), images/IconConnectionBLE_on.png and _off (the Bluetooth rune), each also
with "Acoustic" appended in the acoustic model's orange (on: the model's bright text colour; off:
a dim shade of it), transparent around the symbol; and images/ButtonMIDIOn.png, ButtonMIDIOff.png
and ButtonMIDIOffAcoustic.png, a rounded button with a five-pin MIDI socket (on: lit amber; off:
dark with a cream or orange socket); and images/PresetSlotButton.png and
PresetSlotButtonAcoustic.png, the face of the five preset slot buttons: a dark rounded plate with a
footswitch cap in its middle, ringed in cream or orange. Standard modules only; run from the
resources folder."""
import math

from make_control_images import png, supersample

# The icons are drawn at the size the toolbar shows them (24 points), so no thin line is lost to
# scaling; the shapes are laid out on a 48-unit grid.
ICON = 24
UNIT = ICON / 48
STROKE = 4.5


def distance_to_segment(x, y, a, b):
    (x1, y1), (x2, y2) = a, b
    dx, dy = x2 - x1, y2 - y1
    t = max(0.0, min(1.0, ((x - x1) * dx + (y - y1) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (x1 + t * dx), y - (y1 + t * dy))


def near_polyline(x, y, points, width):
    return any(distance_to_segment(x, y, a, b) <= width / 2 for a, b in zip(points, points[1:]))


def inside_triangle(x, y, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])

    s1, s2, s3 = side(a, b), side(b, c), side(c, a)
    return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)


def usb(colour):
    """The USB trident: a stem with an arrow head, a round end below, a branch ending in a circle
    to the left and one ending in a square to the right."""

    def shade_at(x, y):
        x, y = x / UNIT, y / UNIT
        if near_polyline(x, y, [(24, 10), (24, 38)], STROKE):
            return colour
        if inside_triangle(x, y, (24, 3), (18, 12), (30, 12)):
            return colour
        if math.hypot(x - 24, y - 41) <= 4.5:
            return colour
        if near_polyline(x, y, [(24, 32), (14, 24), (14, 19)], STROKE):
            return colour
        if math.hypot(x - 14, y - 16) <= 3.5:
            return colour
        if near_polyline(x, y, [(24, 28), (34, 20), (34, 17)], STROKE):
            return colour
        if 30.5 <= x <= 37.5 and 10 <= y <= 17:
            return colour
        return None

    return supersample(ICON, ICON, shade_at)


def bluetooth(colour):
    """The Bluetooth rune: a stem and two arrow heads crossing it."""
    rune = [(14, 15), (34, 33), (24, 42), (24, 6), (34, 15), (14, 33)]

    def shade_at(x, y):
        x, y = x / UNIT, y / UNIT
        return colour if near_polyline(x, y, rune, STROKE) else None

    return supersample(ICON, ICON, shade_at)


BUTTON_WIDTH, BUTTON_HEIGHT = 112, 56


def midi_button(face, edge, socket):
    """A rounded button with a MIDI socket: a ring with five pins on its upper arc and a key
    notch at the bottom."""
    radius = 12
    centre_x, centre_y = BUTTON_WIDTH / 2, BUTTON_HEIGHT / 2
    ring = 19
    pins = [(centre_x + 11 * math.cos(math.radians(a)), centre_y - 11 * math.sin(math.radians(a)))
            for a in (180, 135, 90, 45, 0)]

    def shade_at(x, y):
        if x < 1 or x > BUTTON_WIDTH - 1 or y < 1 or y > BUTTON_HEIGHT - 1:
            return None
        cx = min(max(x, 1 + radius), BUTTON_WIDTH - 1 - radius)
        cy = min(max(y, 1 + radius), BUTTON_HEIGHT - 1 - radius)
        corner = math.hypot(x - cx, y - cy)
        if corner > radius:
            return None
        if corner > radius - 2 or x < 3 or x > BUTTON_WIDTH - 3 or y < 3 or y > BUTTON_HEIGHT - 3:
            return edge
        distance = math.hypot(x - centre_x, y - centre_y)
        if abs(distance - ring) <= 1.75 and not (abs(x - centre_x) <= 3 and y > centre_y):
            return socket
        if any(math.hypot(x - px, y - py) <= 2.6 for px, py in pins):
            return socket
        if abs(x - centre_x) <= 3 and ring - 5 <= y - centre_y <= ring + 1.75:
            return socket
        return face

    return supersample(BUTTON_WIDTH, BUTTON_HEIGHT, shade_at)


SLOT_WIDTH, SLOT_HEIGHT = 80, 48


def slot_button(face, edge, cap, ring):
    """A rounded plate (drawn at twice the 40 x 24 points shown) with a footswitch in its middle: a
    round cap lit from the top left inside a ring."""
    radius = 10
    centre_x, centre_y = SLOT_WIDTH / 2, SLOT_HEIGHT / 2
    cap_radius = 13

    def shade_at(x, y):
        cx = min(max(x, 1 + radius), SLOT_WIDTH - 1 - radius)
        cy = min(max(y, 1 + radius), SLOT_HEIGHT - 1 - radius)
        corner = math.hypot(x - cx, y - cy)
        if corner > radius:
            return None
        if corner > radius - 2.5:
            return edge
        distance = math.hypot(x - centre_x, y - centre_y)
        if distance <= cap_radius:
            light = 1.15 - 0.35 * ((x - centre_x) + (y - centre_y)) / (2 * cap_radius)
            return tuple(min(255, c * light) for c in cap)
        if distance <= cap_radius + 3:
            return ring
        return face

    return supersample(SLOT_WIDTH, SLOT_HEIGHT, shade_at)


if __name__ == "__main__":
    looks = {
        "": ((248, 227, 199), (112, 102, 92)),
        "Acoustic": ((245, 188, 134), (122, 96, 72)),
    }
    for suffix, (on, off) in looks.items():
        png(f"images/IconConnectionUSB_on{suffix}.png", ICON, usb(on))
        png(f"images/IconConnectionUSB_off{suffix}.png", ICON, usb(off))
        png(f"images/IconConnectionBLE_on{suffix}.png", ICON, bluetooth(on))
        png(f"images/IconConnectionBLE_off{suffix}.png", ICON, bluetooth(off))
    png("images/ButtonMIDIOn.png", BUTTON_WIDTH, midi_button((235, 150, 40), (255, 200, 110), (40, 28, 20)),
        BUTTON_HEIGHT)
    png("images/ButtonMIDIOff.png", BUTTON_WIDTH, midi_button((58, 44, 34), (120, 104, 88), (248, 227, 199)),
        BUTTON_HEIGHT)
    png("images/ButtonMIDIOffAcoustic.png", BUTTON_WIDTH,
        midi_button((58, 44, 34), (120, 96, 72), (245, 188, 134)), BUTTON_HEIGHT)
    png("images/PresetSlotButton.png", SLOT_WIDTH,
        slot_button((58, 44, 34), (120, 104, 88), (150, 140, 128), (248, 227, 199)), SLOT_HEIGHT)
    png("images/PresetSlotButtonAcoustic.png", SLOT_WIDTH,
        slot_button((58, 44, 34), (120, 96, 72), (150, 140, 128), (245, 188, 134)), SLOT_HEIGHT)
