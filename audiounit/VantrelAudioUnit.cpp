/*
 * Implements the audio unit. Each parameter value is held in three places kept in step: the tree's
 * AUParameter objects, the unit's atomic params_ array and the engine's modulation fields, which
 * rendering reads. A value set through the tree goes to the observer, then params_, then the
 * engine. syncKernelParams copies all eight from params_ into the engine after allocation, state
 * restore and presets. Render-time parameter events write only the engine, never params_ or the
 * tree. The unit must be shared-owned (made by instantiate) and initialised before its buses, tree
 * or render resources are used.
 */
#include "audiounit/VantrelAudioUnit.hpp"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

#include "audiounit/FactoryPresets.hpp"
#include "audiounit/ParameterStrings.hpp"
#include "platform/avfaudio/AVAudioFormat.hpp"

namespace {

// States that cannot occur once the unit is built (a missing bus or format,
// no tree) stop the program.
[[noreturn]] void fatal(const char* what) {
    std::fprintf(stderr, "VantrelAudioUnit: %s\n", what);
    std::abort();
}

// Every parameter gets both flags when it is created in setupParameterTree.
constexpr AudioUnitParameterOptions kReadWrite =
    kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;

// In address order; the identifiers are kParameterIdentifiers.
struct ParameterRow {
    // Display name passed to the tree as each parameter's name.
    const char* name;
    // Decides the string conversion: Boolean units go to On/Off both ways, all others to
    // two-decimal numbers.
    AudioUnitParameterUnit unit;
    // Must match the start values of params_ in the header: the tree's observer is installed only
    // after these values are set, so they never reach params_ or the engine through it.
    AUValue initialValue;
};

// Every parameter is given the range 0 to 1 when the tree is built.
constexpr ParameterRow kParameters[8] = {
    {"Grunt", kAudioUnitParameterUnit_Generic, 0.0f},
    {"Ruin", kAudioUnitParameterUnit_Generic, 0.0f},
    {"Wrack", kAudioUnitParameterUnit_Generic, 0.0f},
    {"Flux", kAudioUnitParameterUnit_Generic, 0.0f},
    {"Ooze", kAudioUnitParameterUnit_Generic, 0.0f},
    {"Volume", kAudioUnitParameterUnit_LinearGain, 0.3162f},
    {"Bypass", kAudioUnitParameterUnit_Boolean, 0.0f},
    {"Choke", kAudioUnitParameterUnit_Boolean, 0.0f},
};

// Writes one of the engine's eight parameter fields; flags are on strictly
// above 0.5 (0.5 and NaN are off).
void storeModulation(ModulationModel& m, ParameterAddress address, float value) {
    // Relaxed stores keep each field independent, so a render may see some values of a preset
    // already applied and others not yet.
    constexpr auto relaxed = std::memory_order_relaxed;
    switch (address) {
    case ParameterAddress::grunt:
        m.grunt.store(value, relaxed);
        break;
    case ParameterAddress::ruin:
        m.ruin.store(value, relaxed);
        break;
    case ParameterAddress::wrack:
        m.wrack.store(value, relaxed);
        break;
    case ParameterAddress::flux:
        m.flux.store(value, relaxed);
        break;
    case ParameterAddress::ooze:
        m.ooze.store(value, relaxed);
        break;
    case ParameterAddress::volume:
        m.volume.store(value, relaxed);
        break;
    case ParameterAddress::bypass:
        m.bypass.store(value > 0.5f, relaxed);
        break;
    case ParameterAddress::choke:
        m.choke.store(value > 0.5f, relaxed);
        break;
    }
}

} // namespace

// A linear, case-sensitive search of the eight identifiers; "volume" gives address 5, while
// "Volume" and "" give none.
std::optional<ParameterAddress> parameterNameToAddress(const std::string& identifier) {
    for (uint64_t i = 0; i < 8; ++i) {
        if (identifier == kParameterIdentifiers[i])
            return parameterAddressFromRawValue(i);
    }
    return std::nullopt;
}

// ---- construction ---------------------------------------------------------

VantrelAudioUnit::VantrelAudioUnit()
    : dspKernel(std::make_shared<VantrelDSPKernel>()), _currentPreset(factoryPresetDefault()) {}

// Order matters: the base class first, then the buses, the bus arrays and the tree, because
// setupParameterTree needs the finished unit and the bus arrays must exist before inputBusses or
// outputBusses is asked.
bool VantrelAudioUnit::initWithComponentDescription(
    const AudioComponentDescription& componentDescription,
    AudioComponentInstantiationOptions options, std::shared_ptr<NSError>* outError) {
    if (!AUAudioUnit::initWithComponentDescription(componentDescription, options, outError)) {
        return false;
    }
    // Both buses start with this one format, so allocation finds them matching unless the host
    // changes one.
    auto format = AVAudioFormat::createStandardFormatWithSampleRate(44100.0, 2);
    if (!format)
        fatal("no standard 44100 Hz stereo format");
    inputBus = AUAudioUnitBus::createWithFormat(format, outError);
    // A bus that cannot be made returns false, with outError as createWithFormat left it.
    if (!inputBus)
        return false;
    outputBus = AUAudioUnitBus::createWithFormat(format, outError);
    if (!outputBus)
        return false;
    _inputBusArray =
        AUAudioUnitBusArray::createWithAudioUnit(this, AUAudioUnitBusType::Input, {inputBus});
    _outputBusArray =
        AUAudioUnitBusArray::createWithAudioUnit(this, AUAudioUnitBusType::Output, {outputBus});
    setupParameterTree();
    return true;
}

// ---- simple properties ----------------------------------------------------

std::shared_ptr<AUParameterTree> VantrelAudioUnit::parameterTree() {
    return _parameterTree;
}

void VantrelAudioUnit::setParameterTree(std::shared_ptr<AUParameterTree> tree) {
    _parameterTree = std::move(tree);
}

// Aborts when asked before initialisation has made the arrays.
std::shared_ptr<AUAudioUnitBusArray> VantrelAudioUnit::inputBusses() {
    if (!_inputBusArray)
        fatal("no input bus array");
    return _inputBusArray;
}

std::shared_ptr<AUAudioUnitBusArray> VantrelAudioUnit::outputBusses() {
    if (!_outputBusArray)
        fatal("no output bus array");
    return _outputBusArray;
}

double VantrelAudioUnit::latency() {
    return 0.0;
}
double VantrelAudioUnit::tailTime() {
    // Seconds of sound the effect may keep producing after its input stops.
    return 0.5;
}
std::vector<int32_t> VantrelAudioUnit::channelCapabilities() {
    // The pair -1, -1 declares any channel count, provided input and output have the same count.
    return {-1, -1};
}

// Reads the unit's copy, not the tree or the engine.
bool VantrelAudioUnit::shouldBypassEffect() {
    return paramField(ParameterAddress::bypass).load(std::memory_order_relaxed) > 0.5f;
}

// params_ is written first, so the tree's setValue below passes the value just stored; through the
// observer that value then reaches params_ and the engine a second time.
void VantrelAudioUnit::setShouldBypassEffect(bool shouldBypassEffect) {
    paramField(ParameterAddress::bypass)
        .store(shouldBypassEffect ? 1.0f : 0.0f, std::memory_order_relaxed);
    dspKernel->modulation.bypass.store(shouldBypassEffect, std::memory_order_relaxed);
    if (_parameterTree) {
        if (auto parameter =
                _parameterTree->parameterWithAddress(rawValue(ParameterAddress::bypass))) {
            parameter->setValue(
                paramField(ParameterAddress::bypass).load(std::memory_order_relaxed));
        }
    }
}

// ---- parameters -----------------------------------------------------------

std::atomic<float>& VantrelAudioUnit::paramField(ParameterAddress address) {
    // The address indexes params_ directly, so it must be one of the eight cases (raw 0 to 7).
    return params_[rawValue(address)];
}

void VantrelAudioUnit::storeKernelParam(ParameterAddress address, float value) {
    storeModulation(dspKernel->modulation, address, value);
}

void VantrelAudioUnit::setupParameterTree() {
    std::vector<std::shared_ptr<AUParameter>> parameters;
    parameters.reserve(8);
    // Addresses are the loop index and the children are pushed in that order, so the tree's
    // children follow address order.
    for (uint64_t i = 0; i < 8; ++i) {
        const ParameterRow& row = kParameters[i];
        auto parameter = AUParameterTree::createParameterWithIdentifier(
            kParameterIdentifiers[i], row.name, i, 0.0f, 1.0f, row.unit, std::nullopt, kReadWrite,
            std::nullopt, std::nullopt);
        parameter->setValue(row.initialValue);
        parameters.push_back(std::move(parameter));
    }
    _parameterTree = AUParameterTree::createTreeWithChildren(std::move(parameters));
    if (!_parameterTree)
        fatal("the parameter tree could not be made");

    // The callbacks hold the unit weakly, which needs the unit to be owned
    // by a shared pointer already (AUAudioUnit::instantiate makes it so).
    auto owner = std::static_pointer_cast<VantrelAudioUnit>(weak_from_this().lock());
    if (!owner)
        fatal("the unit must be made with AUAudioUnit::instantiate");
    std::weak_ptr<VantrelAudioUnit> self = owner;
    owner.reset();
    _parameterTree->setImplementorValueObserver(parameterValueObserver(self));
    _parameterTree->setImplementorValueProvider(parameterValueProvider(self));
    // The string conversions are static and need no unit.
    _parameterTree->setImplementorStringFromValueCallback(&parameterStringFromValue);
    _parameterTree->setImplementorValueFromStringCallback(&parameterValueFromString);
}

AUImplementorValueObserver
VantrelAudioUnit::parameterValueObserver(std::weak_ptr<VantrelAudioUnit> unit) {
    // The path of every set through the tree: if the unit is gone or the address is not one of the
    // eight, nothing happens; otherwise params_ and the engine both take the value.
    return [unit = std::move(unit)](AUParameter* parameter, AUValue value) {
        auto self = unit.lock();
        if (!self)
            return;
        auto address = parameterAddressFromRawValue(parameter->address());
        if (!address)
            return;
        self->paramField(*address).store(value, std::memory_order_relaxed);
        self->storeKernelParam(*address, value);
    };
}

AUImplementorValueProvider
VantrelAudioUnit::parameterValueProvider(std::weak_ptr<VantrelAudioUnit> unit) {
    // Answers from params_, so a read through the tree shows the last value any path stored there.
    return [unit = std::move(unit)](AUParameter* parameter) -> AUValue {
        auto self = unit.lock();
        if (!self)
            return 0.0f;
        auto address = parameterAddressFromRawValue(parameter->address());
        if (!address)
            return 0.0f;
        return self->paramField(*address).load(std::memory_order_relaxed);
    };
}

std::string VantrelAudioUnit::parameterStringFromValue(AUParameter* parameter,
                                                       const AUValue* value) {
    // A null value pointer means the parameter's current value; for example 0.3162 on Volume
    // becomes "0.32", and 0.6 on Bypass becomes "On".
    const float v = value != nullptr ? *value : parameter->value();
    if (parameter->unit() == kAudioUnitParameterUnit_Boolean)
        return vantrel::onOffString(v);
    return vantrel::twoDecimalString(v);
}

AUValue VantrelAudioUnit::parameterValueFromString(AUParameter* parameter,
                                                   const std::string& string) {
    // On Boolean parameters any casing of "on" gives 1 and every other text, including "1" or
    // "yes", gives 0.
    if (parameter->unit() == kAudioUnitParameterUnit_Boolean) {
        return vantrel::parseOnOff(string) ? 1.0f : 0.0f;
    }
    // Other parameters take the parsed float unclamped, so "1.5" gives 1.5; text that doesn't
    // parse keeps the parameter's current value.
    if (auto parsed = vantrel::parseFloatValue(string))
        return *parsed;
    return parameter->value();
}

// ---- render resources and the render block ---------------------------------

bool VantrelAudioUnit::allocateRenderResourcesAndReturnError(std::shared_ptr<NSError>* outError) {
    if (!inputBus || !outputBus)
        fatal("a bus is missing");
    auto inputFormat = inputBus->format();
    auto outputFormat = outputBus->format();
    if (!inputFormat || !outputFormat)
        fatal("a bus has no format");
    // Output follows input: if the host sets the input to 48000 Hz mono while the output is still
    // 44100 Hz stereo, the output bus is given the input's format before anything is allocated.
    if (outputFormat->channelCount() != inputFormat->channelCount() ||
        outputFormat->sampleRate() != inputFormat->sampleRate()) {
        if (!outputBus->setFormat(inputFormat, outError))
            return false;
    }
    // The base class allocates only after the formats agree, and a failure there returns before
    // the engine is touched.
    if (!AUAudioUnit::allocateRenderResourcesAndReturnError(outError))
        return false;
    try {
        // The engine is sized from the input's channel count and sample rate and the host's
        // maximum frame count.
        dspKernel->allocate(inputFormat->channelCount(), maximumFramesToRender(),
                            inputFormat->sampleRate());
    } catch (const std::bad_alloc&) {
        // The engine keeps its earlier allocation; the unit is left
        // unallocated and may be allocated again with smaller needs.
        AUAudioUnit::deallocateRenderResources();
        // The message carries the numbers asked for, for example "not enough memory for 2 channels
        // of 512 frames".
        return setError(outError, NSOSStatusErrorDomain, kAudio_MemFullError,
                        "not enough memory for " + std::to_string(inputFormat->channelCount()) +
                            " channels of " + std::to_string(maximumFramesToRender()) + " frames");
    }
    // Gives the engine every current value before the first render.
    syncKernelParams();
    return true;
}

void VantrelAudioUnit::deallocateRenderResources() {
    // The engine is released before the base class.
    dspKernel->deallocate();
    AUAudioUnit::deallocateRenderResources();
}

void VantrelAudioUnit::reset() {
    // The engine is reset before the base class.
    dspKernel->reset();
    AUAudioUnit::reset();
}

void VantrelAudioUnit::syncKernelParams() {
    for (uint64_t i = 0; i < 8; ++i) {
        // The casts are valid because i stays within 0 to 7.
        const auto address = static_cast<ParameterAddress>(i);
        storeKernelParam(address, paramField(address).load(std::memory_order_relaxed));
    }
}

// The block captures the engine's shared pointer by value, so the engine stays alive as long as
// the block does, even after the unit is gone.
AUInternalRenderBlock VantrelAudioUnit::internalRenderBlock() {
    // Holds the engine alone: the render path never reaches the unit.
    return [kernel = dspKernel](AudioUnitRenderActionFlags*, const AudioTimeStamp* timestamp,
                                AUAudioFrameCount frameCount, NSInteger,
                                AudioBufferList* outputData,
                                const AURenderEvent* realtimeEventListHead,
                                const AURenderPullInputBlock& pullInputBlock) -> AUAudioUnitStatus {
        // With no input to pull it reports no connection, and any error from the pull is returned
        // unchanged.
        if (!pullInputBlock)
            return kAudioUnitErr_NoConnection;
        AudioUnitRenderActionFlags pullFlags = 0;
        // Input bus 0 is pulled straight into outputData, so the engine then processes the buffer
        // in place.
        const AUAudioUnitStatus status =
            pullInputBlock(&pullFlags, timestamp, frameCount, 0, outputData);
        if (status != noErr)
            return status;
        // All parameter events are applied in list order before the whole buffer is processed: a
        // later event for the same address wins, and no event's sample time is used.
        for (const AURenderEvent* event = realtimeEventListHead; event != nullptr;
             event = event->head.next) {
            if (event->head.eventType != AURenderEventParameter)
                continue;
            // Event values go to the engine only; unknown addresses are skipped.
            if (auto address = parameterAddressFromRawValue(event->parameter.parameterAddress)) {
                storeModulation(kernel->modulation, *address, event->parameter.value);
            }
        }
        kernel->process(outputData, frameCount);
        return noErr;
    };
}

// ---- state and presets ----------------------------------------------------

std::optional<PropertyList::Dictionary> VantrelAudioUnit::fullState() {
    // Starts from the base class's state, or an empty dictionary, and adds the eight
    // identifier-to-float entries from params_ under kStateParamsKey.
    PropertyList::Dictionary state = AUAudioUnit::fullState().value_or(PropertyList::Dictionary{});
    PropertyList::Dictionary params;
    for (uint64_t i = 0; i < 8; ++i) {
        params.set(kParameterIdentifiers[i],
                   paramField(static_cast<ParameterAddress>(i)).load(std::memory_order_relaxed));
    }
    state.set(kStateParamsKey, std::move(params));
    return state;
}

void VantrelAudioUnit::setFullState(const std::optional<PropertyList::Dictionary>& fullState) {
    // The base class always gets the state, even when the parameter part below is rejected.
    AUAudioUnit::setFullState(fullState);
    if (!fullState)
        return;
    const PropertyList* entry = fullState->find(kStateParamsKey);
    if (entry == nullptr)
        return;
    const PropertyList::Dictionary* params = entry->dictionary();
    if (params == nullptr)
        return;
    // One non-float entry, under any key, rejects the whole dictionary before any value is
    // written; unknown keys with float values pass and are ignored later.
    for (const auto& [key, value] : *params) {
        if (!value.floatValue())
            return;
    }
    for (uint64_t i = 0; i < 8; ++i) {
        // Identifiers absent from the dictionary keep their current values; the check above
        // ensures floatValue holds a value here.
        if (const PropertyList* value = params->find(kParameterIdentifiers[i])) {
            paramField(static_cast<ParameterAddress>(i))
                .store(*value->floatValue(), std::memory_order_relaxed);
        }
    }
    // The tree is updated as well so that it shows the restored values; through the observer this
    // writes params_ and the engine again with the same values.
    for (const auto& [key, value] : *params) {
        auto address = parameterNameToAddress(key);
        if (!address || !_parameterTree)
            continue;
        if (auto parameter = _parameterTree->parameterWithAddress(rawValue(*address))) {
            parameter->setValue(*value.floatValue());
        }
    }
    // Covers the engine even when there is no tree.
    syncKernelParams();
}

bool VantrelAudioUnit::supportsUserPresets() {
    return true;
}

std::vector<std::shared_ptr<AUAudioUnitPreset>> VantrelAudioUnit::factoryPresets() {
    return allFactoryPresets();
}

std::shared_ptr<AUAudioUnitPreset> VantrelAudioUnit::currentPreset() {
    // The lock is held only to copy the pointer.
    std::lock_guard lock(_currentPresetLock);
    return _currentPreset;
}

void VantrelAudioUnit::setCurrentPreset(std::shared_ptr<AUAudioUnitPreset> preset) {
    // A preset's values are applied before it becomes the current one; negative numbers are only
    // recorded, and a null preset just clears the current one.
    if (preset && preset->number() >= 0)
        applyFactoryPreset(preset->number());
    {
        std::lock_guard lock(_currentPresetLock);
        // After the swap, preset holds the old pointer, which is released when the function ends.
        _currentPreset.swap(preset);
    }
    // The preset replaced is released here, outside the lock.
}

void VantrelAudioUnit::applyFactoryPreset(NSInteger number) {
    // Rows 1 to 5 map to themselves; 0, 6 or 42 all give row 0, the Default values.
    const NSInteger row = number >= 1 && number < kFactoryPresetCount ? number : 0;
    // Values go through the tree, so the observer updates params_ and the engine; without a tree
    // no parameter changes and the sync below recopies the old values.
    for (uint64_t i = 0; i < 8 && _parameterTree; ++i) {
        if (auto parameter = _parameterTree->parameterWithAddress(i)) {
            parameter->setValue(factoryPresetValues[row][i]);
        }
    }
    syncKernelParams();
}
