// The six factory presets: shared preset objects and their parameter values.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/audiotoolbox/AUAudioUnit.hpp"

inline constexpr int kFactoryPresetCount = 6;

// One row per preset number 0 to 5, columns in parameter address order
// (grunt, ruin, wrack, flux, ooze, volume, bypass, choke).
inline constexpr float factoryPresetValues[kFactoryPresetCount][8] = {
    {1.0f, 0.0927f, 0.0456f, 0.5047f, 0.5093f, 0.4029f, 0.0f, 0.0f}, // Default
    {0.91f, 0.12f, 0.12f, 0.1f, 0.5f, 0.41f, 0.0f, 0.0f},            // Gentle Drive
    {0.93f, 0.18f, 0.62f, 0.33f, 0.5f, 0.21f, 0.0f, 0.0f},           // Bad Attitude
    {0.72f, 0.02f, 0.59f, 0.41f, 0.27f, 0.35f, 0.0f, 0.0f},          // Tin Can Radio
    {0.87f, 0.3f, 0.2f, 0.75f, 0.1f, 0.28f, 0.0f, 1.0f},             // Rough Justice
    {0.93f, 0.72f, 0.74f, 0.82f, 0.31f, 0.18f, 0.0f, 1.0f},          // The Filth
};

// A new preset object reporting `number` and `name`.
std::shared_ptr<AUAudioUnitPreset> makeFactoryPreset(NSInteger number, std::string name);

// The shared preset objects. Each is made on its first use, exactly once for
// the whole process even when several threads ask at the same moment, and
// asking for one does not make the others.
const std::shared_ptr<AUAudioUnitPreset>& factoryPresetDefault();
const std::shared_ptr<AUAudioUnitPreset>& factoryPresetGentleDrive();
const std::shared_ptr<AUAudioUnitPreset>& factoryPresetBadAttitude();
const std::shared_ptr<AUAudioUnitPreset>& factoryPresetTinCanRadio();
const std::shared_ptr<AUAudioUnitPreset>& factoryPresetRoughJustice();
const std::shared_ptr<AUAudioUnitPreset>& factoryPresetTheFilth();

// A new array of the six shared presets in number order.
std::vector<std::shared_ptr<AUAudioUnitPreset>> allFactoryPresets();
