// What the audio unit tests and the editor tests both ask of the effect's
// unit: the description it is made with, its parameters by address.
#pragma once

#include <memory>

#include "platform/audiotoolbox/AUAudioUnit.hpp"

// The effect's component, as a host asks for it.
inline AudioComponentDescription effectDescription() {
    AudioComponentDescription d;
    d.componentType = kAudioUnitType_Effect;
    d.componentSubType = fourCharCode("vntl");
    d.componentManufacturer = fourCharCode("Vntr");
    return d;
}

// The unit's parameter at `address`; none without a tree or such a parameter.
inline std::shared_ptr<AUParameter> parameter(AUAudioUnit& unit, AUParameterAddress address) {
    auto tree = unit.parameterTree();
    return tree ? tree->parameterWithAddress(address) : nullptr;
}
