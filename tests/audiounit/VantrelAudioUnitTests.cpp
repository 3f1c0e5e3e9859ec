/*
 * Tests a single unit on one thread: the raw-value mapping to its eight parameter addresses, a new
 * unit's tree, busses and preset, failing instantiation, and the bypass and choke flags. Most
 * tests set values through the parameter tree and then check three places that should agree: the
 * tree value, the unit's own field read by param, and the engine's modulation fields. Observers
 * are recorded with Heard and removed through their tokens. Display and parsing are checked for
 * rounding, flag thresholds and fallbacks, and for leaving the value untouched.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "UnitFixture.hpp"
#include "audiounit/FactoryPresets.hpp"

namespace {

struct ExpectedParameter {
    const char* identifier;
    const char* name;
    AudioUnitParameterUnit unit;
    float initial;
};

// Indexed by address: row i describes the parameter at raw address i, so the rows must follow the
// address order.
const ExpectedParameter kExpected[8] = {
    {"grunt", "Grunt", kAudioUnitParameterUnit_Generic, 0.0f},
    {"ruin", "Ruin", kAudioUnitParameterUnit_Generic, 0.0f},
    {"wrack", "Wrack", kAudioUnitParameterUnit_Generic, 0.0f},
    {"flux", "Flux", kAudioUnitParameterUnit_Generic, 0.0f},
    {"ooze", "Ooze", kAudioUnitParameterUnit_Generic, 0.0f},
    {"volume", "Volume", kAudioUnitParameterUnit_LinearGain, 0.3162f},
    {"bypass", "Bypass", kAudioUnitParameterUnit_Boolean, 0.0f},
    {"choke", "Choke", kAudioUnitParameterUnit_Boolean, 0.0f},
};

// Records what a registered parameter observer hears.
struct Heard {
    std::vector<std::pair<AUParameterAddress, AUValue>> calls;
    // The lambda captures this, so the Heard must stay alive while the observer is registered.
    AUParameterObserver observer() {
        return [this](AUParameterAddress address, AUValue value) {
            calls.emplace_back(address, value);
        };
    }
};

} // namespace

TEST(AudioUnitParameterAddress, MapsRawValuesZeroToSevenAndNothingElse) {
    for (uint64_t raw = 0; raw < 8; ++raw) {
        auto address = parameterAddressFromRawValue(raw);
        ASSERT_TRUE(address.has_value()) << raw;
        EXPECT_EQ(rawValue(*address), raw);
    }
    EXPECT_EQ(parameterAddressFromRawValue(0), ParameterAddress::grunt);
    EXPECT_EQ(parameterAddressFromRawValue(7), ParameterAddress::choke);
    // 8, 9 and the largest uint64_t must all yield an empty optional.
    for (uint64_t raw : {uint64_t{8}, uint64_t{9}, std::numeric_limits<uint64_t>::max()}) {
        EXPECT_FALSE(parameterAddressFromRawValue(raw).has_value()) << raw;
    }
}

TEST(AudioUnitObject, NewUnitStartsAtTheInitialValuesWithDefaultPresetNotApplied) {
    auto unit = makeUnit();
    ASSERT_TRUE(unit);
    auto preset = unit->currentPreset();
    ASSERT_TRUE(preset);
    // Compares pointers: the current preset is the very object factoryPresetDefault returns, while
    // the values checked below are the table's initial ones.
    EXPECT_EQ(preset, factoryPresetDefault());
    EXPECT_EQ(preset->number(), 0);
    EXPECT_EQ(preset->name(), "Default");

    auto tree = unit->parameterTree();
    ASSERT_TRUE(tree);
    // Children come in address order, so child i is checked against address i and the row
    // kExpected[i].
    ASSERT_EQ(tree->children().size(), 8u);
    std::array<float, 8> expectedValues{};
    for (uint64_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(kExpected[i].identifier);
        const auto& p = tree->children()[i];
        EXPECT_EQ(p->address(), i);
        EXPECT_EQ(tree->parameterWithAddress(i), p);
        EXPECT_EQ(p->identifier(), kExpected[i].identifier);
        EXPECT_EQ(p->displayName(), kExpected[i].name);
        EXPECT_EQ(p->unit(), kExpected[i].unit);
        EXPECT_EQ(p->minValue(), 0.0f);
        EXPECT_EQ(p->maxValue(), 1.0f);
        EXPECT_EQ(p->flags(),
                  kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable);
        EXPECT_FALSE(p->unitName().has_value());
        EXPECT_FALSE(p->valueStrings().has_value());
        EXPECT_FALSE(p->dependentParameters().has_value());
        EXPECT_EQ(p->value(), kExpected[i].initial);
        EXPECT_EQ(unit->param(static_cast<ParameterAddress>(i)), kExpected[i].initial);
        expectedValues[i] = kExpected[i].initial;
    }
    // The engine starts at the same values, with both flags reading 0.0 because both start off.
    EXPECT_EQ(kernelParams(*unit->dspKernel), expectedValues);
    EXPECT_FALSE(unit->shouldBypassEffect());
}

TEST(AudioUnitObject, OneInputAndOneOutputBusShareAStandardStereoFormat) {
    auto unit = makeUnit();
    ASSERT_TRUE(unit);
    auto inputs = unit->inputBusses();
    auto outputs = unit->outputBusses();
    ASSERT_EQ(inputs->count(), 1u);
    ASSERT_EQ(outputs->count(), 1u);
    EXPECT_EQ(inputs->busType(), AUAudioUnitBusType::Input);
    EXPECT_EQ(outputs->busType(), AUAudioUnitBusType::Output);
    EXPECT_EQ(inputs->ownerAudioUnit(), unit);
    EXPECT_EQ(outputs->ownerAudioUnit(), unit);
    for (const auto& bus :
         {inputs->objectAtIndexedSubscript(0), outputs->objectAtIndexedSubscript(0)}) {
        ASSERT_TRUE(bus);
        auto format = bus->format();
        ASSERT_TRUE(format);
        EXPECT_EQ(format->sampleRate(), 44100.0);
        EXPECT_EQ(format->channelCount(), 2u);
        EXPECT_EQ(format->commonFormat(), AVAudioCommonFormat::PCMFormatFloat32);
        EXPECT_FALSE(format->isInterleaved());
    }
    EXPECT_EQ(inputs->objectAtIndexedSubscript(0)->format(),
              outputs->objectAtIndexedSubscript(0)->format());
    EXPECT_EQ(unit->channelCapabilities(), (std::vector<int32_t>{-1, -1}));
    EXPECT_EQ(unit->latency(), 0.0);
    EXPECT_EQ(unit->tailTime(), 0.5);
    EXPECT_TRUE(unit->supportsUserPresets());
}

TEST(AudioUnitObject, BaseInitialiserFailureGivesNoUnitAndTheBaseError) {
    // A component type of 0 makes the base initialiser fail; instantiate then returns no unit and
    // passes on that error, code kAudio_ParamError.
    AudioComponentDescription noType = effectDescription();
    noType.componentType = 0;
    std::shared_ptr<NSError> error;
    auto unit = AUAudioUnit::instantiate<VantrelAudioUnit>(noType, &error);
    EXPECT_FALSE(unit);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kAudio_ParamError);
    // A caller without an out-parameter gets none too, and no crash.
    EXPECT_FALSE(AUAudioUnit::instantiate<VantrelAudioUnit>(noType, nullptr));
}

TEST(AudioUnitObject, BypassSwitchGoesThroughTheTree) {
    auto unit = makeUnit();
    ASSERT_TRUE(unit);
    Heard heard;
    auto token = unit->parameterTree()->tokenByAddingParameterObserver(heard.observer());
    auto bypass = parameterAt(*unit, ParameterAddress::bypass);

    // Setting bypass on the unit goes through the tree, so the observer hears exactly one call,
    // address 6 with 1.0, and the engine flag follows.
    unit->setShouldBypassEffect(true);
    EXPECT_TRUE(unit->shouldBypassEffect());
    EXPECT_EQ(bypass->value(), 1.0f);
    EXPECT_TRUE(unit->dspKernel->modulation.bypass.load());
    ASSERT_EQ(heard.calls.size(), 1u);
    EXPECT_EQ(heard.calls[0], (std::pair<AUParameterAddress, AUValue>{6, 1.0f}));

    unit->setShouldBypassEffect(false);
    EXPECT_FALSE(unit->shouldBypassEffect());
    EXPECT_EQ(bypass->value(), 0.0f);
    EXPECT_FALSE(unit->dspKernel->modulation.bypass.load());
    ASSERT_EQ(heard.calls.size(), 2u);
    EXPECT_EQ(heard.calls[1], (std::pair<AUParameterAddress, AUValue>{6, 0.0f}));
    unit->parameterTree()->removeParameterObserver(token);
}

TEST(AudioUnitObject, BypassSwitchWithoutTreeStillSetsUnitAndKernel) {
    auto unit = makeUnit();
    ASSERT_TRUE(unit);
    // With the tree removed, the setter still reaches the unit's field and the engine flag.
    unit->setParameterTree(nullptr);
    unit->setShouldBypassEffect(true);
    EXPECT_TRUE(unit->shouldBypassEffect());
    EXPECT_TRUE(unit->dspKernel->modulation.bypass.load());
}

// Flags count as on strictly above 0.5; the unit keeps the float itself.
TEST(AudioUnitObject, FlagThresholdIsStrictlyAboveOneHalf) {
    auto unit = makeUnit();
    ASSERT_TRUE(unit);
    struct Case {
        float value;
        bool on;
        const char* shown;
    };
    // 0.5 stays off because the test is strictly greater; NaN is off because every comparison with
    // it is false; 2.0 is on and is stored unclamped.
    for (const Case c : {Case{0.5f, false, "Off"}, Case{0.51f, true, "On"},
                         Case{std::nanf(""), false, "Off"}, Case{2.0f, true, "On"}}) {
        SCOPED_TRACE(c.value);
        for (auto address : {ParameterAddress::bypass, ParameterAddress::choke}) {
            auto p = parameterAt(*unit, address);
            p->setValue(c.value);
            const float stored = unit->param(address);
            // NaN never equals itself, so a stored NaN is matched through isnan instead.
            EXPECT_TRUE(stored == c.value || (std::isnan(stored) && std::isnan(c.value)));
            EXPECT_EQ(p->stringFromValue(nullptr), c.shown);
        }
        // Both flags got the same value this round, so the unit's bypass state and both engine
        // flags must match c.on.
        EXPECT_EQ(unit->shouldBypassEffect(), c.on);
        EXPECT_EQ(unit->dspKernel->modulation.bypass.load(), c.on);
        EXPECT_EQ(unit->dspKernel->modulation.choke.load(), c.on);
    }
}

TEST(AudioUnitObject, SettingThroughTheTreeUpdatesUnitKernelAndOtherObservers) {
    auto unit = makeUnit();
    ASSERT_TRUE(unit);
    auto tree = unit->parameterTree();
    Heard editor;
    Heard host;
    // The value observer runs before parameter observers: what an observer
    // reads back through the tree is already the new value.
    std::vector<AUValue> readBack;
    auto editorToken =
        tree->tokenByAddingParameterObserver([&](AUParameterAddress address, AUValue value) {
            editor.calls.emplace_back(address, value);
            readBack.push_back(tree->parameterWithAddress(address)->value());
        });
    auto hostToken = tree->tokenByAddingParameterObserver(host.observer());

    auto volume = parameterAt(*unit, ParameterAddress::volume);
    volume->setValue(0.8f, editorToken); // the editor is the originator
    // An originator's own observer is skipped, so only the host hears the change: address 5, 0.8.
    EXPECT_TRUE(editor.calls.empty());
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0], (std::pair<AUParameterAddress, AUValue>{5, 0.8f}));
    EXPECT_EQ(unit->param(ParameterAddress::volume), 0.8f);
    EXPECT_EQ(unit->dspKernel->modulation.volume.load(), 0.8f);

    // Values are not clamped anywhere.
    auto grunt = parameterAt(*unit, ParameterAddress::grunt);
    // There is no originator here, so both observers hear it, and the editor reads back 1.5, the
    // already updated value.
    grunt->setValue(1.5f);
    ASSERT_EQ(editor.calls.size(), 1u);
    EXPECT_EQ(editor.calls[0], (std::pair<AUParameterAddress, AUValue>{0, 1.5f}));
    EXPECT_EQ(readBack, std::vector<AUValue>{1.5f});
    EXPECT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(grunt->value(), 1.5f);
    EXPECT_EQ(unit->dspKernel->modulation.grunt.load(), 1.5f);

    tree->removeParameterObserver(editorToken);
    // With the editor removed and the host as originator, neither observer is called: the counts
    // stay at 1 and 2, yet the value still changes.
    grunt->setValue(0.25f, hostToken);
    EXPECT_EQ(editor.calls.size(), 1u);
    EXPECT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(grunt->value(), 0.25f);
    tree->removeParameterObserver(hostToken);
}

// The observer and provider do nothing for an address outside the eight, and
// nothing once the unit is gone, even while someone still holds the tree.
TEST(AudioUnitObject, CallbacksIgnoreUnknownAddressesAndAGoneUnit) {
    auto unit = makeUnit();
    ASSERT_TRUE(unit);
    // A one-parameter tree at address 8, outside the unit's eight, is wired to the unit's
    // callbacks through a weak pointer.
    auto stray = AUParameterTree::createParameterWithIdentifier(
        "stray", "Stray", 8, 0, 1, kAudioUnitParameterUnit_Generic, std::nullopt,
        kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable, std::nullopt,
        std::nullopt);
    auto strayTree = AUParameterTree::createTreeWithChildren({stray});
    ASSERT_TRUE(strayTree);
    std::weak_ptr<VantrelAudioUnit> weak = unit;
    strayTree->setImplementorValueObserver(VantrelAudioUnit::parameterValueObserver(weak));
    strayTree->setImplementorValueProvider(VantrelAudioUnit::parameterValueProvider(weak));
    // The observer ignores address 8 and the provider answers 0.0 for it, so the set value is not
    // read back and no unit field moves.
    stray->setValue(0.9f);
    EXPECT_EQ(stray->value(), 0.0f);
    for (uint64_t i = 0; i < 8; ++i) {
        EXPECT_EQ(unit->param(static_cast<ParameterAddress>(i)), kExpected[i].initial);
    }

    auto tree = unit->parameterTree();
    // These locals keep the tree and the engine alive after the unit is reset.
    auto kernel = unit->dspKernel;
    auto volume = tree->parameterWithAddress(5);
    volume->setValue(0.7f);
    // Dropping the last strong reference leaves the tree's callbacks with no unit, so the value
    // reads 0.0 from here on.
    unit.reset();
    EXPECT_EQ(volume->value(), 0.0f);
    volume->setValue(0.2f); // nobody to tell: must not crash or reach the old kernel
    // The engine keeps 0.7, the last value set while the unit lived; the later 0.2 never reaches
    // it.
    EXPECT_EQ(kernel->modulation.volume.load(), 0.7f);
    // The display shows the current value, now 0.0, with two decimals.
    EXPECT_EQ(volume->stringFromValue(nullptr), "0.00");
}

TEST(AudioUnitObject, DisplayStringsThroughTheTree) {
    auto unit = makeUnit();
    ASSERT_TRUE(unit);
    auto volume = parameterAt(*unit, ParameterAddress::volume);
    auto grunt = parameterAt(*unit, ParameterAddress::grunt);
    auto bypass = parameterAt(*unit, ParameterAddress::bypass);
    // Non-flag values print with two decimals, so the initial volume of 0.3162 shows as 0.32 and
    // 123.456 as 123.46.
    EXPECT_EQ(volume->stringFromValue(nullptr), "0.32"); // null: the current value
    const AUValue one = 1.0f;
    const AUValue big = 123.456f;
    const AUValue half = 0.5f;
    const AUValue over = 0.51f;
    EXPECT_EQ(grunt->stringFromValue(&one), "1.00");
    EXPECT_EQ(grunt->stringFromValue(&big), "123.46");
    // Flags print On only strictly above 0.5, so 0.5 is Off.
    EXPECT_EQ(bypass->stringFromValue(&half), "Off");
    EXPECT_EQ(bypass->stringFromValue(&over), "On");
    // The current bypass value, still 0.0, is shown.
    EXPECT_EQ(bypass->stringFromValue(nullptr), "Off");
    grunt->setValue(0.005f);
    EXPECT_EQ(grunt->stringFromValue(nullptr), "0.00"); // 0.005f lies just below 0.005
}

TEST(AudioUnitObject, ParsingThroughTheTree) {
    auto unit = makeUnit();
    ASSERT_TRUE(unit);
    auto grunt = parameterAt(*unit, ParameterAddress::grunt);
    auto volume = parameterAt(*unit, ParameterAddress::volume);
    auto bypass = parameterAt(*unit, ParameterAddress::bypass);
    auto choke = parameterAt(*unit, ParameterAddress::choke);
    grunt->setValue(0.4f);

    struct Case {
        std::shared_ptr<AUParameter> parameter;
        std::string text;
        float expected;
    };
    // When parsing fails, the parameter's current value comes back: 0.4 for grunt, 0.3162 for
    // volume. Leading or trailing spaces fail, exponent form parses, and negatives are not
    // clamped. Flags give 1.0 only for on in any letter case; 1, yes and a spaced on all give 0.0.
    const Case cases[] = {
        {grunt, "1.5", 1.5f},  {grunt, "1e-1", 0.1f}, {grunt, "abc", 0.4f},  {grunt, "", 0.4f},
        {grunt, " 0.3", 0.4f}, {grunt, "0.3 ", 0.4f}, {volume, "-2", -2.0f}, {volume, "x", 0.3162f},
        {bypass, "ON", 1.0f},  {bypass, "On", 1.0f},  {bypass, "yes", 0.0f}, {bypass, "1", 0.0f},
        {choke, "on", 1.0f},   {choke, " on", 0.0f},  {choke, "Off", 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.parameter->valueFromString(c.text), c.expected)
            << c.parameter->identifier() << " \"" << c.text << "\"";
    }
    // Parsing only converts: nothing is set.
    EXPECT_EQ(grunt->value(), 0.4f);
    EXPECT_EQ(bypass->value(), 0.0f);
}
