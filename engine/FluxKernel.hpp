// One channel's sine-table waveshaper: an odd table of 33 sine values through
// which the wet signal is mapped by interpolated lookup.
#pragma once

#include <array>

class FluxKernel {
public:
    static constexpr int kTableSize = 33;
    static constexpr int kCentre = 16;

    FluxKernel() = default;

    // frequency: sine periods per 33 table steps; inbound: input range (at or
    // below 0.001 counts as 0.001); outbound: output range. scale and offset are
    // rewritten on every call; the table only when the curve changes.
    void configure(float frequency, float inbound, float outbound);

    std::array<float, kTableSize> fluxTable{};
    float scale = 0.0f;
    float offset = 0.0f;
    // Sine step between neighbouring entries of the table as last built.
    float _frequency = 0.0f;
    // Output range of the table as last built.
    float _outbound = 1.0f;
};
