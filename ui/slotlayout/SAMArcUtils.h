#pragma once

// Angles in radians for building arcs, kept as the single-precision values widened to double so
// that arcs built from them match those of the single-precision drawing code.
class SAMArcUtils {
public:
    SAMArcUtils() = delete;

    static constexpr double threeHalvesPi = static_cast<double>(4.71238899230957f);
    static constexpr double pi = static_cast<double>(3.141592502593994f);
    static constexpr double halfPi = static_cast<double>(1.570796251296997f);
};
