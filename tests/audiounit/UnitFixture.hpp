// Shared helpers of the audio unit tests: a unit whose inner fields the tests
// may read, and small render helpers.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "audiounit/VantrelAudioUnit.hpp"
#include "support/UnitSupport.hpp"

// Publishes the unit's fields to the tests; behaves exactly as the unit.
class TestableUnit : public VantrelAudioUnit {
  public:
    using VantrelAudioUnit::dspKernel;
    using VantrelAudioUnit::inputBus;
    using VantrelAudioUnit::outputBus;
    using VantrelAudioUnit::paramField;

    float param(ParameterAddress address) {
        return paramField(address).load(std::memory_order_relaxed);
    }
};

inline std::shared_ptr<TestableUnit> makeUnit() {
    std::shared_ptr<NSError> error;
    auto unit = AUAudioUnit::instantiate<TestableUnit>(effectDescription(), &error);
    EXPECT_TRUE(unit) << (error ? error->localizedDescription() : "");
    return unit;
}

inline std::shared_ptr<AUParameter> parameterAt(AUAudioUnit& unit, ParameterAddress address) {
    return parameter(unit, rawValue(address));
}

// The engine's eight parameter fields, flags as 0 or 1.
inline std::array<float, 8> kernelParams(const VantrelDSPKernel& kernel) {
    const auto& m = kernel.modulation;
    constexpr auto r = std::memory_order_relaxed;
    return {m.grunt.load(r),
            m.ruin.load(r),
            m.wrack.load(r),
            m.flux.load(r),
            m.ooze.load(r),
            m.volume.load(r),
            m.bypass.load(r) ? 1.0f : 0.0f,
            m.choke.load(r) ? 1.0f : 0.0f};
}

// A parameter event as a host lays it out.
inline AURenderEvent parameterEvent(AUParameterAddress address, AUValue value,
                                    AURenderEventType type = AURenderEventParameter) {
    AURenderEvent event;
    std::memset(&event, 0, sizeof event);
    event.parameter.eventType = type;
    event.parameter.parameterAddress = address;
    event.parameter.value = value;
    return event;
}

// Links events in the order given; returns the head.
inline const AURenderEvent* linkEvents(std::vector<AURenderEvent>& events) {
    for (std::size_t i = 0; i + 1 < events.size(); ++i)
        events[i].head.next = &events[i + 1];
    if (!events.empty())
        events.back().head.next = nullptr;
    return events.empty() ? nullptr : &events.front();
}
