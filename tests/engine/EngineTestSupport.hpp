// Shared helpers for the engine tests: parameter settings, test signals and
// buffer lists.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "bench/engine/NaiveChain.hpp"
#include "engine/VantrelDSPKernel.hpp"

// One named parameter set; its defaults match a fresh ModulationModel (all zero, volume 0.3162,
// both switches off), and the field order here is the order in which brace lists fill it.
struct Settings {
    std::string name;
    float grunt = 0, ruin = 0, wrack = 0, flux = 0, ooze = 0, volume = 0.3162f;
    bool bypass = false, choke = false;
};

// Lets googletest name a parameterised case by its name field instead of dumping its bytes.
inline void PrintTo(const Settings& s, std::ostream* os) { *os << s.name; }

inline void apply(VantrelDSPKernel& k, const Settings& s) {
    // Relaxed stores: each field is set on its own, with no ordering promised between them.
    constexpr auto r = std::memory_order_relaxed;
    k.modulation.grunt.store(s.grunt, r);
    k.modulation.ruin.store(s.ruin, r);
    k.modulation.wrack.store(s.wrack, r);
    k.modulation.flux.store(s.flux, r);
    k.modulation.ooze.store(s.ooze, r);
    k.modulation.volume.store(s.volume, r);
    k.modulation.bypass.store(s.bypass, r);
    k.modulation.choke.store(s.choke, r);
}

inline void apply(naive::Chain& c, const Settings& s) {
    // The brace list must follow the chain's parameter order, which here mirrors the Settings
    // fields from grunt to choke.
    c.params = {s.grunt, s.ruin, s.wrack, s.flux, s.ooze, s.volume, s.bypass, s.choke};
}

// The six factory settings, in number order.
inline std::vector<Settings> factorySettings() {
    // Entries fill name, grunt, ruin, wrack, flux, ooze, volume, bypass and choke in that order,
    // so only the last two presets have choke on and none has bypass.
    return {
        {"Default", 1, 0.0927f, 0.0456f, 0.5047f, 0.5093f, 0.4029f, false, false},
        {"GentleDrive", 0.91f, 0.12f, 0.12f, 0.1f, 0.5f, 0.41f, false, false},
        {"BadAttitude", 0.93f, 0.18f, 0.62f, 0.33f, 0.5f, 0.21f, false, false},
        {"TinCanRadio", 0.72f, 0.02f, 0.59f, 0.41f, 0.27f, 0.35f, false, false},
        {"RoughJustice", 0.87f, 0.3f, 0.2f, 0.75f, 0.1f, 0.28f, false, true},
        {"TheFilth", 0.93f, 0.72f, 0.74f, 0.82f, 0.31f, 0.18f, false, true},
    };
}

// A deterministic, music-like test signal: two partials and some noise.
inline std::vector<float> testSignal(std::size_t n, unsigned seed = 1, float amplitude = 0.7f) {
    std::vector<float> v(n);
    // Seed 0 still gives a nonzero start of 17, and each seed gives its own stream.
    uint32_t state = 0x9e3779b9u * seed + 17;
    for (std::size_t k = 0; k < n; ++k) {
        // Linear congruential step; unsigned overflow wraps modulo 2^32.
        state = state * 1664525u + 1013904223u;
        // The top 24 bits over 2^24 give a value in [0, 1), shifted to [-0.5, 0.5).
        const float noise = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        const auto t = static_cast<float>(k);
        // The first partial's frequency grows with the seed. The peak is at most amplitude, since
        // 0.6 + 0.3 + 0.2 × 0.5 = 1.
        v[k] = amplitude * (0.6f * std::sin(0.031f * t * static_cast<float>(seed)) +
                            0.3f * std::sin(0.47f * t) + 0.2f * noise);
    }
    return v;
}

inline bool bitIdentical(const std::vector<float>& a, const std::vector<float>& b) {
    // Sizes are checked first so memcmp never reads past the shorter vector. Comparing bytes lets
    // equal NaN bit patterns match and tells +0 from -0, unlike operator==.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// A list of non-interleaved buffers, one channel each, over the given vectors.
inline AudioBufferListOwner planarList(std::vector<std::vector<float>>& channels, uint32_t frames) {
    AudioBufferListOwner list(static_cast<uint32_t>(channels.size()));
    // frames is not checked against each vector's size.
    for (uint32_t c = 0; c < channels.size(); ++c) list.setBuffer(c, 1, channels[c].data(), frames);
    return list;
}

inline std::vector<float> interleave(const std::vector<float>& left, const std::vector<float>& right) {
    // left's length sets the frame count, so right must be at least as long; the output runs L0,
    // R0, L1, R1 and so on.
    std::vector<float> out(2 * left.size());
    for (std::size_t k = 0; k < left.size(); ++k) {
        out[2 * k] = left[k];
        out[2 * k + 1] = right[k];
    }
    return out;
}
