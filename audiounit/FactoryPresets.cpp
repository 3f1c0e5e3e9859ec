/*
 * Builds the six factory preset objects and hands them out as shared singletons. makeFactoryPreset
 * only sets a number and a name. Each accessor keeps one function-local static made by it, so
 * repeated calls return the same object. allFactoryPresets gathers the six accessors' results,
 * which creates any preset not yet made. The parameter values of each preset live in the header
 * table, indexed by the same number.
 */
#include "audiounit/FactoryPresets.hpp"

#include <utility>

std::shared_ptr<AUAudioUnitPreset> makeFactoryPreset(NSInteger number, std::string name) {
    auto preset = std::make_shared<AUAudioUnitPreset>();
    preset->setNumber(number);
    preset->setName(std::move(name));
    return preset;
}

// Function-local statics: the language makes their initialisation happen
// once, and a second thread arriving meanwhile waits for the first. The
// objects live until the process ends.
const std::shared_ptr<AUAudioUnitPreset>& factoryPresetDefault() {
    static const auto preset = makeFactoryPreset(0, "Default");
    return preset;
}

const std::shared_ptr<AUAudioUnitPreset>& factoryPresetGentleDrive() {
    static const auto preset = makeFactoryPreset(1, "Gentle Drive");
    return preset;
}

const std::shared_ptr<AUAudioUnitPreset>& factoryPresetBadAttitude() {
    static const auto preset = makeFactoryPreset(2, "Bad Attitude");
    return preset;
}

const std::shared_ptr<AUAudioUnitPreset>& factoryPresetTinCanRadio() {
    static const auto preset = makeFactoryPreset(3, "Tin Can Radio");
    return preset;
}

const std::shared_ptr<AUAudioUnitPreset>& factoryPresetRoughJustice() {
    static const auto preset = makeFactoryPreset(4, "Rough Justice");
    return preset;
}

const std::shared_ptr<AUAudioUnitPreset>& factoryPresetTheFilth() {
    static const auto preset = makeFactoryPreset(5, "The Filth");
    return preset;
}

// The vector is new on each call, but its elements share ownership of the accessors' objects, so
// index i holds the preset numbered i.
std::vector<std::shared_ptr<AUAudioUnitPreset>> allFactoryPresets() {
    return {factoryPresetDefault(),     factoryPresetGentleDrive(),  factoryPresetBadAttitude(),
            factoryPresetTinCanRadio(), factoryPresetRoughJustice(), factoryPresetTheFilth()};
}
