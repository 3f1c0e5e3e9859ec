// The effect's eight parameter addresses.
//
// The order of the cases is the order of the audio unit's own parameter
// copies, of the engine's parameter fields and of the parameter tree's
// children.
#pragma once

#include <cstdint>
#include <optional>

enum class ParameterAddress : uint64_t {
    grunt = 0,
    ruin = 1,
    wrack = 2,
    flux = 3,
    ooze = 4,
    volume = 5,
    bypass = 6,
    choke = 7,
};

// The case for a raw address 0 to 7; no case (an empty optional) for any
// other value. Never fails.
constexpr std::optional<ParameterAddress> parameterAddressFromRawValue(uint64_t rawValue) {
    if (rawValue <= static_cast<uint64_t>(ParameterAddress::choke)) {
        return static_cast<ParameterAddress>(rawValue);
    }
    return std::nullopt;
}

constexpr uint64_t rawValue(ParameterAddress address) {
    return static_cast<uint64_t>(address);
}
