#include "host/AudioUnitLoader.hpp"

#include "audiounit/VantrelAudioUnit.hpp"
#include "host/PlugInLoading.hpp"

std::shared_ptr<AUAudioUnit> loadHostedAudioUnit(std::shared_ptr<NSError>* outError) {
    auto unit = AUAudioUnit::instantiate<VantrelAudioUnit>(hostedComponentDescription(), outError);
    // Component version 1.0.0, as registration data gives it (major.minor.fix
    // in the three low bytes).
    if (unit)
        unit->setComponentVersion(0x00010000);
    return unit;
}
