// The effect's audio unit: one input and one output bus of any channel count
// (output follows input), eight parameters in a flat tree, a saved state with
// the parameter values under "VantrelParams", six shared factory presets, and
// a render block that runs the effect engine in place.
//
// Make one with AUAudioUnit::instantiate<VantrelAudioUnit>(description, &error).
//
// Threads: parameters may be set and read through the tree on any thread; the
// render block runs on the host's render thread and touches only the engine,
// the buffers and the event list (no lock, no allocation); allocation, release
// and reset come from a host thread outside rendering. The current preset may
// be set and read on any threads at once.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audiounit/ParameterAddress.hpp"
#include "engine/VantrelDSPKernel.hpp"
#include "platform/audiotoolbox/AUAudioUnit.hpp"

class VantrelAudioUnit : public AUAudioUnit {
  public:
    // Fields only; the rest of construction is initWithComponentDescription.
    VantrelAudioUnit();

    bool initWithComponentDescription(const AudioComponentDescription& componentDescription,
                                      AudioComponentInstantiationOptions options,
                                      std::shared_ptr<NSError>* outError) override;

    std::shared_ptr<AUParameterTree> parameterTree() override;
    void setParameterTree(std::shared_ptr<AUParameterTree> tree) override;
    std::shared_ptr<AUAudioUnitBusArray> inputBusses() override;
    std::shared_ptr<AUAudioUnitBusArray> outputBusses() override;
    double latency() override;
    double tailTime() override;
    bool shouldBypassEffect() override;
    void setShouldBypassEffect(bool shouldBypassEffect) override;
    std::vector<int32_t> channelCapabilities() override;
    std::optional<PropertyList::Dictionary> fullState() override;
    void setFullState(const std::optional<PropertyList::Dictionary>& fullState) override;
    bool allocateRenderResourcesAndReturnError(std::shared_ptr<NSError>* outError) override;
    void deallocateRenderResources() override;
    void reset() override;
    AUInternalRenderBlock internalRenderBlock() override;
    bool supportsUserPresets() override;
    std::vector<std::shared_ptr<AUAudioUnitPreset>> factoryPresets() override;
    std::shared_ptr<AUAudioUnitPreset> currentPreset() override;
    void setCurrentPreset(std::shared_ptr<AUAudioUnitPreset> preset) override;

    // Builds the eight parameters and the tree, and installs the callbacks.
    virtual void setupParameterTree();
    // Copies the unit's eight parameter values into the engine.
    virtual void syncKernelParams();
    // Sets the eight parameters through the tree from the row of `number`
    // (rows 1 to 5; every other number gives row 0), then syncs the engine.
    virtual void applyFactoryPreset(NSInteger number);

    // The tree's four implementor callbacks. The observer and the provider
    // hold `unit` weakly: once it is gone the observer does nothing and the
    // provider answers 0.
    static AUImplementorValueObserver parameterValueObserver(std::weak_ptr<VantrelAudioUnit> unit);
    static AUImplementorValueProvider parameterValueProvider(std::weak_ptr<VantrelAudioUnit> unit);
    static std::string parameterStringFromValue(AUParameter* parameter, const AUValue* value);
    static AUValue parameterValueFromString(AUParameter* parameter, const std::string& string);

    // The key of the nested parameter dictionary in the full state.
    static constexpr const char* kStateParamsKey = "VantrelParams";

  protected:
    // The unit's own copy of a parameter's value, and the engine's field of
    // the same parameter (six floats; bypass and choke as flags).
    std::atomic<float>& paramField(ParameterAddress address);
    void storeKernelParam(ParameterAddress address, float value);

    std::shared_ptr<AUParameterTree> _parameterTree;
    std::shared_ptr<AUAudioUnitBusArray> _inputBusArray;
    std::shared_ptr<AUAudioUnitBusArray> _outputBusArray;
    std::shared_ptr<AUAudioUnitBus> inputBus;
    std::shared_ptr<AUAudioUnitBus> outputBus;
    const std::shared_ptr<VantrelDSPKernel> dspKernel;
    // Written by the tree's value observer on whichever thread sets a value,
    // read by the provider and the state on others: one relaxed atomic each.
    // In address order.
    std::atomic<float> params_[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.3162f, 0.0f, 0.0f};
    // Set and read on any host thread (a host may save the state in the
    // background while the user picks a preset): the lock is held only to
    // copy or swap the pointer, never while rendering.
    std::shared_ptr<AUAudioUnitPreset> _currentPreset;
    std::mutex _currentPresetLock;
};

// The parameter identifiers ("grunt" ... "choke") in address order.
inline constexpr const char* kParameterIdentifiers[8] = {
    "grunt", "ruin", "wrack", "flux", "ooze", "volume", "bypass", "choke",
};

// The address of a parameter identifier; none for any other text.
std::optional<ParameterAddress> parameterNameToAddress(const std::string& identifier);
