#pragma once

namespace kit {

// An RGBA colour with components from 0 to 1. The named colours are fixed for the kit's one dark
// look. Immutable; any thread.
struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;

    bool operator==(const Color&) const = default;

    static Color rgb(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
    static Color rgb255(int r, int g, int b, double a = 1) { return {r / 255.0, g / 255.0, b / 255.0, a}; }
    static Color white(double w, double a) { return {w, w, w, a}; }

    static Color black() { return {0, 0, 0, 1}; }
    static Color white() { return {1, 1, 1, 1}; }
    static Color clear() { return {0, 0, 0, 0}; }
    static Color darkGray() { return {1.0 / 3, 1.0 / 3, 1.0 / 3, 1}; }
    static Color systemGray() { return rgb255(142, 142, 147); }
    static Color systemOrange() { return rgb255(255, 159, 10); }
    static Color systemBrown() { return rgb255(172, 142, 104); }
    static Color label() { return {1, 1, 1, 0.85}; }
    static Color secondaryLabel() { return {1, 1, 1, 0.55}; }

    Color withAlpha(double a) const { return {red, green, blue, a}; }
};

}  // namespace kit
