#include "engine/ModulationModel.hpp"

#include <cmath>

namespace {

float step(float phase, float rate, float seconds, float scale) {
    float p = phase + (rate * seconds) * scale;
    // A phase that is not finite would never come back through the one-turn
    // reduction; restart it.
    if (!std::isfinite(p)) p = 0.0f;
    if (p > kTwoPi32) {
        p -= kTwoPi32;
        // A step of more than one turn (a long block at a low rate) leaves
        // whole turns more: take them all off, exactly.
        if (p > kTwoPi32) p = std::fmod(p, kTwoPi32);
    }
    return p;
}

}  // namespace

void ModulationModel::advance(float by) {
    phase1 = step(phase1, flux.load(std::memory_order_relaxed), by, rateScale1);
    phase2 = step(phase2, ooze.load(std::memory_order_relaxed), by, rateScale2);
    lfo1 = std::sin(phase1);
    lfo2 = std::sin(phase2);
}
