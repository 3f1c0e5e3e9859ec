// The audio unit base class, its buses and presets.
//
// Writing an audio unit
// ---------------------
// Subclass AUAudioUnit, give the subclass a public default constructor and
// override initWithComponentDescription; build instances with
// AUAudioUnit::instantiate<YourUnit>(description, options, &error), which
// makes the object with std::make_shared and then runs the initialiser, so
// shared_from_this()/weak_from_this() already work inside it:
//
//   bool MyUnit::initWithComponentDescription(const AudioComponentDescription& d,
//                                             AudioComponentInstantiationOptions o,
//                                             std::shared_ptr<NSError>* outError) {
//       // ... own fields ...
//       if (!AUAudioUnit::initWithComponentDescription(d, o, outError)) return false;
//       // ... buses, bus arrays (createWithAudioUnit(this, ...)), parameter tree ...
//       return true;
//   }
//
// The other override points are the virtual member functions below. An
// override that extends the base behaviour calls the base version itself
// (e.g. allocateRenderResourcesAndReturnError, deallocateRenderResources,
// reset, fullState, setFullState). A unit that keeps its own bus arrays or
// tree overrides inputBusses/outputBusses/parameterTree/setParameterTree.
//
// Hosts call renderBlock(), never internalRenderBlock(): the render block
// refuses with kAudioUnitErr_Uninitialized while render resources are not
// allocated and with kAudioUnitErr_TooManyFramesToProcess above
// maximumFramesToRender, and otherwise calls the unit's internal render
// block (without render events). Calling it neither allocates nor locks.
//
// User presets are XML property-list files ("<name>.aupreset") in a folder of
// their own per component under $XDG_DATA_HOME (default ~/.local/share),
// in "audio-unit-presets/<manufacturer>-<type>-<subtype>". A preset name is
// stored in the file name with '/', '\', '%', control characters and a
// leading '.' written as %XX, so no name can leave that folder or hide a file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audiotoolbox/AUParameters.hpp"
#include "platform/audiotoolbox/AudioUnitTypes.hpp"
#include "platform/avfaudio/AVAudioFormat.hpp"
#include "platform/foundation/NSError.hpp"
#include "platform/foundation/PropertyList.hpp"

class AUAudioUnit;

enum class AUAudioUnitBusType : NSInteger {
    Input = 1,
    Output = 2,
};

// ---- presets ------------------------------------------------------------

// A named preset. Factory presets have numbers 0 and up; user presets have
// negative numbers.
class AUAudioUnitPreset {
  public:
    AUAudioUnitPreset() = default;
    static std::shared_ptr<AUAudioUnitPreset> create() {
        return std::make_shared<AUAudioUnitPreset>();
    }

    NSInteger number() const { return number_; }
    void setNumber(NSInteger number) { number_ = number; }
    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }

  private:
    NSInteger number_ = 0;
    std::string name_;
};

// ---- buses --------------------------------------------------------------

class AUAudioUnitBus {
  public:
    // A bus carrying `format`; none with the error set when it cannot.
    static std::shared_ptr<AUAudioUnitBus> createWithFormat(std::shared_ptr<AVAudioFormat> format,
                                                            std::shared_ptr<NSError>* outError);

    std::shared_ptr<AVAudioFormat> format() const { return format_; }
    // Refused (false, kAudioUnitErr_FormatNotSupported) for no format or more
    // channels than maximumChannelCount, and (false, kAudioUnitErr_Initialized)
    // while the owning unit has render resources allocated.
    bool setFormat(std::shared_ptr<AVAudioFormat> format, std::shared_ptr<NSError>* outError);

    // Largest channel count the bus carries (default: no practical limit).
    AVAudioChannelCount maximumChannelCount() const { return maximumChannelCount_; }
    void setMaximumChannelCount(AVAudioChannelCount count) { maximumChannelCount_ = count; }

    // Position in its bus array, the array's type, and the unit that owns the
    // array (null before the bus joins an array or after the unit is gone).
    NSUInteger index() const { return index_; }
    AUAudioUnitBusType busType() const { return busType_; }
    std::shared_ptr<AUAudioUnit> ownerAudioUnit() const { return owner_.lock(); }

    AUAudioUnitBus() = default; // use createWithFormat

  private:
    friend class AUAudioUnitBusArray;

    std::shared_ptr<AVAudioFormat> format_;
    AVAudioChannelCount maximumChannelCount_ = 4096;
    NSUInteger index_ = 0;
    AUAudioUnitBusType busType_ = AUAudioUnitBusType::Input;
    std::weak_ptr<AUAudioUnit> owner_;
};

class AUAudioUnitBusArray {
  public:
    // An array of `busses` for `audioUnit` (held weakly; call from the
    // unit's initialiser or later, when the unit is owned by a shared_ptr).
    static std::shared_ptr<AUAudioUnitBusArray>
    createWithAudioUnit(AUAudioUnit* audioUnit, AUAudioUnitBusType busType,
                        std::vector<std::shared_ptr<AUAudioUnitBus>> busses);

    NSUInteger count() const { return busses_.size(); }
    // The bus at `index`, or null past the end.
    std::shared_ptr<AUAudioUnitBus> objectAtIndexedSubscript(NSUInteger index) const;
    std::shared_ptr<AUAudioUnitBus> operator[](NSUInteger index) const {
        return objectAtIndexedSubscript(index);
    }
    AUAudioUnitBusType busType() const { return busType_; }
    std::shared_ptr<AUAudioUnit> ownerAudioUnit() const { return owner_.lock(); }

    AUAudioUnitBusArray() = default; // use createWithAudioUnit

  private:
    std::vector<std::shared_ptr<AUAudioUnitBus>> busses_;
    AUAudioUnitBusType busType_ = AUAudioUnitBusType::Input;
    std::weak_ptr<AUAudioUnit> owner_;
};

// ---- the audio unit -----------------------------------------------------

class AUAudioUnit : public std::enable_shared_from_this<AUAudioUnit> {
  public:
    AUAudioUnit();
    virtual ~AUAudioUnit();
    AUAudioUnit(const AUAudioUnit&) = delete;
    AUAudioUnit& operator=(const AUAudioUnit&) = delete;

    // Makes a Unit (public default constructor) and runs its initialiser; null
    // with the error set when the initialiser fails.
    template <class Unit>
    static std::shared_ptr<Unit> instantiate(const AudioComponentDescription& componentDescription,
                                             AudioComponentInstantiationOptions options,
                                             std::shared_ptr<NSError>* outError) {
        auto unit = std::make_shared<Unit>();
        if (!unit->initWithComponentDescription(componentDescription, options, outError)) {
            return nullptr;
        }
        return unit;
    }
    // The two-argument convenience form: options 0.
    template <class Unit>
    static std::shared_ptr<Unit> instantiate(const AudioComponentDescription& componentDescription,
                                             std::shared_ptr<NSError>* outError) {
        return instantiate<Unit>(componentDescription, 0, outError);
    }

    // The base initialiser: records the description and makes empty bus
    // arrays. Fails (kAudio_ParamError) for a description without a type.
    virtual bool initWithComponentDescription(const AudioComponentDescription& componentDescription,
                                              AudioComponentInstantiationOptions options,
                                              std::shared_ptr<NSError>* outError);

    const AudioComponentDescription& componentDescription() const { return componentDescription_; }
    // Version reported in fullState (0 unless set, e.g. from the bundle).
    uint32_t componentVersion() const { return componentVersion_; }
    void setComponentVersion(uint32_t version) { componentVersion_ = version; }

    // ---- buses and parameters (override to publish your own) ----
    virtual std::shared_ptr<AUAudioUnitBusArray> inputBusses();
    virtual std::shared_ptr<AUAudioUnitBusArray> outputBusses();
    virtual std::shared_ptr<AUParameterTree> parameterTree();
    virtual void setParameterTree(std::shared_ptr<AUParameterTree> tree);
    // Pairs of (input, output) channel counts the unit accepts: -1, -1 is any
    // count with output equal to input; -1 on one side alone any count there;
    // -2 any count independent of the other side; -N (N > 2) up to N. Empty
    // (the default) accepts everything.
    virtual std::vector<int32_t> channelCapabilities();

    virtual double latency() { return 0.0; }
    virtual double tailTime() { return 0.0; }
    virtual bool shouldBypassEffect() { return shouldBypassEffect_; }
    virtual void setShouldBypassEffect(bool shouldBypassEffect) {
        shouldBypassEffect_ = shouldBypassEffect;
    }

    // ---- rendering ----
    // Default 512. Ignored while render resources are allocated.
    AUAudioFrameCount maximumFramesToRender() const { return maximumFramesToRender_; }
    void setMaximumFramesToRender(AUAudioFrameCount frames);
    bool renderResourcesAllocated() const;

    // Checks that every bus has a format and that the channel counts fit
    // channelCapabilities (kAudioUnitErr_FormatNotSupported otherwise), then
    // marks resources allocated. Overrides call this before their own work.
    virtual bool allocateRenderResourcesAndReturnError(std::shared_ptr<NSError>* outError);
    virtual void deallocateRenderResources();
    virtual void reset() {}
    // The unit's own render code (see the header comment); empty by default.
    virtual AUInternalRenderBlock internalRenderBlock() { return {}; }
    // What hosts call; made once per unit from internalRenderBlock().
    AURenderBlock renderBlock();

    // ---- state and presets ----
    // "type", "subtype", "manufacturer", "version" (integers) and "name" (the
    // current preset's name, "Untitled" without one): a valid preset file.
    virtual std::optional<PropertyList::Dictionary> fullState();
    // The base entries are informational; nothing is restored from them.
    virtual void setFullState(const std::optional<PropertyList::Dictionary>& fullState);
    virtual std::shared_ptr<AUAudioUnitPreset> currentPreset() { return currentPreset_; }
    virtual void setCurrentPreset(std::shared_ptr<AUAudioUnitPreset> preset) {
        currentPreset_ = std::move(preset);
    }
    virtual std::vector<std::shared_ptr<AUAudioUnitPreset>> factoryPresets() { return {}; }

    // User presets, when supportsUserPresets: listed by name, numbered -1,
    // -2, ... in that order.
    virtual bool supportsUserPresets() { return false; }
    std::vector<std::shared_ptr<AUAudioUnitPreset>> userPresets();
    // Saves fullState (with "name" set to the preset's name) as the user
    // preset `preset` (negative number, non-empty name), replacing one of
    // the same name.
    bool saveUserPreset(const std::shared_ptr<AUAudioUnitPreset>& preset,
                        std::shared_ptr<NSError>* outError);
    bool deleteUserPreset(const std::shared_ptr<AUAudioUnitPreset>& preset,
                          std::shared_ptr<NSError>* outError);
    // The saved state of a user preset, to hand to setFullState.
    std::optional<PropertyList::Dictionary>
    presetStateFor(const std::shared_ptr<AUAudioUnitPreset>& preset,
                   std::shared_ptr<NSError>* outError);
    // The folder of this component's user presets.
    std::string userPresetsDirectory() const;

  private:
    struct RenderState;

    AudioComponentDescription componentDescription_;
    uint32_t componentVersion_ = 0;
    std::shared_ptr<AUAudioUnitBusArray> inputBusses_;
    std::shared_ptr<AUAudioUnitBusArray> outputBusses_;
    std::shared_ptr<AUParameterTree> parameterTree_;
    bool shouldBypassEffect_ = false;
    AUAudioFrameCount maximumFramesToRender_ = 512;
    std::shared_ptr<RenderState> renderState_;
    AURenderBlock renderBlock_;
    std::shared_ptr<AUAudioUnitPreset> currentPreset_;
};
