/*
 * Builds one channel's odd sine waveshaper table, centred at entry 16; scale and offset map the
 * input range onto the table's index range.
 */
#include "engine/FluxKernel.hpp"

#include <cmath>

#include "engine/ModulationModel.hpp"

void FluxKernel::configure(float frequency, float inbound, float outbound) {
    offset = static_cast<float>(kCentre);
    // Inbound 16 gives scale 1, so inputs -16 .. 16 land on entries 0 .. 32 after the offset of
    // 16.
    scale = 16.0f / (inbound <= 0.001f ? 0.001f : inbound);

    // Sine step per table entry: frequency 2 gives 4*pi/33, so entry 16 + k holds outbound *
    // sin(4*pi*k/33).
    const float x = ((frequency + frequency) * kPi32) / 33.0f;
    if (x == _frequency && outbound == _outbound) return;  // table already holds this curve
    _frequency = x;
    _outbound = outbound;

    fluxTable[kCentre] = 0.0f;
    for (int k = 1; k <= kCentre; ++k) {
        const float v = outbound * std::sin(static_cast<float>(k) * x);
        fluxTable[kCentre + k] = v;
        // Mirrored negative so the curve is odd, passing through 0 at the centre.
        fluxTable[kCentre - k] = -v;
    }
}
