#!/usr/bin/env python3
"""Writes the star images of the rating view: images/Star_NoRating.png (an empty star, outline
only), images/Star_UserRating.png (a star of the user's own rating, warm orange) and
images/Star_CommunityRating.png (a star of the community's rating, pale blue), five-pointed,
transparent around them. Standard modules only; run from the resources folder."""
import math

from make_control_images import png, supersample


def star_polygon(size):
    """The ten corners of a five-pointed star filling a size x size picture, point up."""
    centre = size / 2
    outer = size / 2 - 0.5
    inner = outer * 0.45
    corners = []
    for k in range(10):
        radius = outer if k % 2 == 0 else inner
        angle = -math.pi / 2 + k * math.pi / 5
        corners.append((centre + radius * math.cos(angle), centre + 0.06 * size + radius * math.sin(angle)))
    return corners


def inside(polygon, x, y):
    crossings = False
    for (x1, y1), (x2, y2) in zip(polygon, polygon[1:] + polygon[:1]):
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            crossings = not crossings
    return crossings


def distance_to_edge(polygon, x, y):
    best = float("inf")
    for (x1, y1), (x2, y2) in zip(polygon, polygon[1:] + polygon[:1]):
        dx, dy = x2 - x1, y2 - y1
        t = max(0.0, min(1.0, ((x - x1) * dx + (y - y1) * dy) / (dx * dx + dy * dy)))
        best = min(best, math.hypot(x - (x1 + t * dx), y - (y1 + t * dy)))
    return best


def star(size, fill, edge):
    """A star with a one-and-a-half pixel edge; without a fill only the edge is drawn."""
    polygon = star_polygon(size)

    def shade_at(x, y):
        if not inside(polygon, x, y):
            return None
        if distance_to_edge(polygon, x, y) <= 1.5:
            return edge
        return fill

    return supersample(size, size, shade_at)


if __name__ == "__main__":
    png("images/Star_NoRating.png", 32, star(32, None, (150, 150, 150)))
    png("images/Star_UserRating.png", 32, star(32, (255, 159, 10), (255, 190, 90)))
    png("images/Star_CommunityRating.png", 32, star(32, (100, 170, 255), (160, 205, 255)))
