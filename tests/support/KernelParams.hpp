// Sets the engine's parameter fields straight, for tests that compare a
// host or the unit against the engine run alone.
#pragma once

#include <span>

#include "engine/VantrelDSPKernel.hpp"

// The eight values in address order; the flags are on above 0.5.
inline void setKernelParams(VantrelDSPKernel& kernel, std::span<const float, 8> v) {
    auto& m = kernel.modulation;
    m.grunt = v[0];
    m.ruin = v[1];
    m.wrack = v[2];
    m.flux = v[3];
    m.ooze = v[4];
    m.volume = v[5];
    m.bypass = v[6] > 0.5f;
    m.choke = v[7] > 0.5f;
}
