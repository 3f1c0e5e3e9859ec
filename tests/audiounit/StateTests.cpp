/*
 * Tests how the unit saves and restores its full state: what a new unit's state holds, a round
 * trip through an XML property-list file, malformed and partial parameter dictionaries, choosing
 * factory presets, and recalling a user preset. Each test wraps a unit in ObservedUnit, whose
 * parameter observer records every address and value it is told, in order. Tests then check three
 * things: the eight parameter values, exactly which observer calls were made, and whether the
 * engine kernel's parameters match the unit. A modulation value of 0.77 stored in the kernel
 * before a change acts as a marker: if it survives, the engine was not synced.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "UnitFixture.hpp"
#include "audiounit/FactoryPresets.hpp"
#include "support/TempDir.hpp"

namespace {

using Calls = std::vector<std::pair<AUParameterAddress, AUValue>>;

// A unit with a registered observer standing in for the editor.
struct ObservedUnit {
    // Members are initialised in declaration order, so the unit and `heard` exist before the
    // observer is registered against the unit's parameter tree.
    std::shared_ptr<TestableUnit> unit = makeUnit();
    Calls heard;
    // Records calls in arrival order; tests compare this order exactly.
    AUParameterObserverToken token = unit->parameterTree()->tokenByAddingParameterObserver(
        [this](AUParameterAddress address, AUValue value) { heard.emplace_back(address, value); });

    std::array<float, 8> values() {
        std::array<float, 8> v;
        // Addresses 0 to 7 are the eight parameters, in the same order as kParameterIdentifiers.
        for (uint64_t i = 0; i < 8; ++i)
            v[i] = unit->parameterTree()->parameterWithAddress(i)->value();
        return v;
    }
    void set(const std::array<float, 8>& v) {
        for (uint64_t i = 0; i < 8; ++i)
            unit->parameterTree()->parameterWithAddress(i)->setValue(v[i]);
        // Clears what setting the values reported, so a test sees only the calls caused by the
        // step under test.
        heard.clear();
    }
    // The engine holds exactly the unit's values (flags above 0.5).
    void expectKernelInStep() {
        std::array<float, 8> expected = values();
        for (int i = 6; i < 8; ++i)
            expected[i] = expected[i] > 0.5f ? 1.0f : 0.0f;
        EXPECT_EQ(kernelParams(*unit->dspKernel), expected);
    }
};

// The values of a new unit, in address order.
const std::array<float, 8> kInitial = {0, 0, 0, 0, 0, 0.3162f, 0, 0};

PropertyList::Dictionary withParams(PropertyList params) {
    // Starts from a new unit's full state so the base entries stay valid; only the parameter entry
    // is replaced.
    PropertyList::Dictionary state = *makeUnit()->fullState();
    state.set("VantrelParams", std::move(params));
    return state;
}

} // namespace

TEST(AudioUnitState, NewUnitStateHoldsTheBaseEntriesAndTheInitialValues) {
    auto unit = makeUnit();
    ASSERT_TRUE(unit);
    const auto state = unit->fullState();
    ASSERT_TRUE(state);
    const auto d = effectDescription();
    // The type, subtype and manufacturer entries must equal the component description, and the
    // parameter dictionary must hold exactly the eight identifiers.
    ASSERT_TRUE(state->find("type") && state->find("type")->integer());
    EXPECT_EQ(*state->find("type")->integer(), d.componentType);
    EXPECT_EQ(*state->find("subtype")->integer(), d.componentSubType);
    EXPECT_EQ(*state->find("manufacturer")->integer(), d.componentManufacturer);
    EXPECT_TRUE(state->find("version"));
    EXPECT_EQ(*state->find("name")->string(), "Default");
    const auto* params = state->find("VantrelParams")->dictionary();
    ASSERT_TRUE(params);
    ASSERT_EQ(params->size(), 8u);
    for (uint64_t i = 0; i < 8; ++i) {
        const auto* value = params->find(kParameterIdentifiers[i]);
        ASSERT_TRUE(value) << kParameterIdentifiers[i];
        EXPECT_EQ(value->floatValue(), kInitial[i]) << kParameterIdentifiers[i];
    }
}

// Saved to an XML property-list file and read into another unit, a state
// brings back every value to the last bit, tells the editor and leaves the
// engine in step with the unit.
TEST(AudioUnitState, RoundTripThroughAnXmlPropertyListFile) {
    ObservedUnit source;
    // 0.33333334f and 1e-7f check that values come back bit for bit. The 0.5 at address 6 sits
    // exactly on the flag threshold.
    const std::array<float, 8> values = {0.1f,  1.5f,   -0.25f, 0.33333334f,
                                         1e-7f, 0.999f, 0.5f,   1.0f};
    source.set(values);
    // A preset numbered -1 only records its name, so the values set above stay in place.
    source.unit->setCurrentPreset(makeFactoryPreset(-1, "Mine"));
    TempDir dir;
    const std::string path = dir.file("state.plist");
    std::shared_ptr<NSError> error;
    ASSERT_TRUE(PropertyList(*source.unit->fullState()).writeToFile(path, &error));

    auto read = PropertyList::readFromFile(path, &error);
    ASSERT_TRUE(read) << error->localizedDescription();
    ASSERT_TRUE(read->dictionary());
    ObservedUnit restored;
    restored.unit->setFullState(*read->dictionary());
    EXPECT_EQ(restored.values(), values);
    restored.expectKernelInStep();
    EXPECT_FALSE(restored.unit->shouldBypassEffect()); // exactly 0.5 is off
    // Restoring reports each of the eight parameters once, in address order, even where a value
    // did not change.
    ASSERT_EQ(restored.heard.size(), 8u);
    for (uint64_t i = 0; i < 8; ++i) {
        EXPECT_EQ(restored.heard[i], (std::pair<AUParameterAddress, AUValue>{i, values[i]}));
    }
    auto again = *restored.unit->fullState();
    // The restored unit's name entry is replaced by the saved one, so the remaining entries must
    // match the file exactly.
    again.set("name", "Mine");
    EXPECT_EQ(again, *read->dictionary());
}

// None of these may change a parameter, tell an observer or sync the engine
// (an event value in the engine survives).
TEST(AudioUnitState, MalformedStatesChangeNothing) {
    // A parameter dictionary with one value that is not a number is rejected as a whole, even
    // though it also holds a valid grunt of 0.5.
    PropertyList::Dictionary stringValue;
    stringValue.set("grunt", 0.5);
    stringValue.set("ruin", "0.5");
    PropertyList::Dictionary nested;
    nested.set("grunt", 0.5);
    nested.set("ruin", PropertyList::Dictionary{});
    PropertyList::Dictionary data;
    data.set("volume", PropertyList::Data{1, 2, 3});
    PropertyList::Dictionary noParams = *makeUnit()->fullState();
    noParams.erase("VantrelParams");

    const std::vector<std::pair<const char*, std::optional<PropertyList::Dictionary>>> states = {
        {"none", std::nullopt},
        {"empty", PropertyList::Dictionary{}},
        {"no parameter entry", noParams},
        {"parameters as a string", withParams("grunt=0.5")},
        {"parameters as an array", withParams(PropertyList::Array{0.5, 0.5})},
        {"a string value", withParams(stringValue)},
        {"a nested dictionary value", withParams(nested)},
        {"a data value", withParams(data)},
    };
    for (const auto& [what, state] : states) {
        SCOPED_TRACE(what);
        ObservedUnit observed;
        // A marker standing for a render event; the test checks it survives to show the engine was
        // not synced.
        observed.unit->dspKernel->modulation.ruin.store(0.77f);
        observed.unit->setFullState(state);
        EXPECT_EQ(observed.values(), kInitial);
        EXPECT_TRUE(observed.heard.empty());
        EXPECT_EQ(observed.unit->dspKernel->modulation.ruin.load(), 0.77f);
        // The grunt of 0.5 in some of these states must not reach the engine either.
        EXPECT_EQ(observed.unit->dspKernel->modulation.grunt.load(), 0.0f);
    }
}

TEST(AudioUnitState, PartialAndUnusualParameterDictionaries) {
    struct Case {
        const char* what;
        PropertyList::Dictionary params;
        std::array<float, 8> expected;
        Calls heard;
    };
    // Addresses 6 and 7 start at 1.0 and 0.0, so the flag changes in the third case are visible.
    const std::array<float, 8> before = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 1.0f, 0.0f};
    const std::vector<Case> cases = {
        {"grunt alone",
         {{"grunt", 0.5}},
         {0.5f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 1.0f, 0.0f},
         {{0, 0.5f}}},
        {"an unknown key is ignored",
         {{"loudness", 0.9}, {"ruin", 0.25}},
         {0.1f, 0.25f, 0.3f, 0.4f, 0.5f, 0.6f, 1.0f, 0.0f},
         {{1, 0.25f}}},
        {"integers, booleans and values out of range are kept as they are",
         {{"choke", true}, {"grunt", 3}, {"volume", -1.5}, {"bypass", false}},
         {3.0f, 0.2f, 0.3f, 0.4f, 0.5f, -1.5f, 0.0f, 1.0f},
         {{7, 1.0f}, {0, 3.0f}, {5, -1.5f}, {6, 0.0f}}},
        {"an empty dictionary still syncs", {}, before, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ObservedUnit observed;
        observed.set(before);
        observed.unit->dspKernel->modulation.wrack.store(0.77f); // as a render event would
        observed.unit->setFullState(withParams(c.params));
        EXPECT_EQ(observed.values(), c.expected);
        EXPECT_EQ(observed.heard, c.heard); // in the dictionary's own order
        observed.expectKernelInStep();
    }
}

TEST(AudioUnitState, ChoosingAPresetAppliesItsRowByNumberOnly) {
    struct Case {
        const char* what;
        std::shared_ptr<AUAudioUnitPreset> preset;
        std::array<float, 8> expected;
        const char* stateName;
    };
    const std::array<float, 8> before = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 1.0f, 0.0f};
    // Preset 9 falls outside the factory rows and gets this same row as Default.
    const std::array<float, 8> defaultRow = {1.0f,    0.0927f, 0.0456f, 0.5047f,
                                             0.5093f, 0.4029f, 0.0f,    0.0f};
    const std::vector<Case> cases = {
        {"Tin Can Radio",
         factoryPresetTinCanRadio(),
         {0.72f, 0.02f, 0.59f, 0.41f, 0.27f, 0.35f, 0.0f, 0.0f},
         "Tin Can Radio"},
        {"The Filth",
         factoryPresetTheFilth(),
         {0.93f, 0.72f, 0.74f, 0.82f, 0.31f, 0.18f, 0, 1},
         "The Filth"},
        {"number 2 under another name",
         makeFactoryPreset(2, "Whatever"),
         {0.93f, 0.18f, 0.62f, 0.33f, 0.5f, 0.21f, 0.0f, 0.0f},
         "Whatever"},
        {"number 9 gives the default row", makeFactoryPreset(9, "Nine"), defaultRow, "Nine"},
        {"Default", factoryPresetDefault(), defaultRow, "Default"},
        {"a user preset is only recorded", makeFactoryPreset(-1, "Mine"), before, "Mine"},
        {"none", nullptr, before, "Untitled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ObservedUnit observed;
        observed.set(before);
        observed.unit->dspKernel->modulation.flux.store(0.77f); // as a render event would
        observed.unit->setCurrentPreset(c.preset);
        EXPECT_EQ(observed.unit->currentPreset(), c.preset);
        EXPECT_EQ(observed.values(), c.expected);
        EXPECT_EQ(*observed.unit->fullState()->find("name")->string(), c.stateName);
        // A factory-numbered preset reports all eight parameters in address order and syncs the
        // engine. A user preset or none leaves both observer and engine untouched.
        if (c.preset && c.preset->number() >= 0) {
            ASSERT_EQ(observed.heard.size(), 8u);
            for (uint64_t i = 0; i < 8; ++i)
                EXPECT_EQ(observed.heard[i].first, i);
            observed.expectKernelInStep();
        } else {
            EXPECT_TRUE(observed.heard.empty());
            EXPECT_EQ(observed.unit->dspKernel->modulation.flux.load(), 0.77f);
        }
    }
}

TEST(AudioUnitFactoryPresets, SixSharedObjectsInNumberOrder) {
    const char* names[] = {"Default",       "Gentle Drive",  "Bad Attitude",
                           "Tin Can Radio", "Rough Justice", "The Filth"};
    auto first = makeUnit();
    auto second = makeUnit();
    ASSERT_TRUE(first && second);
    const auto a = first->factoryPresets();
    // Asked twice, one unit returns separate vectors holding the same preset objects, and a second
    // unit shares them too.
    const auto b = first->factoryPresets();
    const auto c = second->factoryPresets();
    ASSERT_EQ(a.size(), 6u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_NE(&a, &b);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(a[i]->number(), i);
        EXPECT_EQ(a[i]->name(), names[i]);
    }
    // Each new unit starts on preset number 0.
    EXPECT_EQ(first->currentPreset(), a[0]);
    EXPECT_EQ(second->currentPreset(), a[0]);
}

// Saving and recalling user presets is the base class's work; the unit's
// state must survive it.
TEST(AudioUnitState, UserPresetRecallsTheSavedValues) {
    TempDir dir;
    // Points user-preset storage at the temporary directory, so the only preset listed is the one
    // saved here.
    ScopedEnv data("XDG_DATA_HOME", dir.path());
    ObservedUnit observed;
    const std::array<float, 8> saved = {0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f, 0.0f, 1.0f};
    observed.set(saved);
    auto mine = makeFactoryPreset(-1, "Late Night");
    std::shared_ptr<NSError> error;
    ASSERT_TRUE(observed.unit->saveUserPreset(mine, &error)) << error->localizedDescription();

    observed.unit->setCurrentPreset(factoryPresetGentleDrive());
    // Confirms the factory preset really changed the values, so the final check cannot pass by
    // accident.
    ASSERT_NE(observed.values(), saved);
    const auto listed = observed.unit->userPresets();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]->name(), "Late Night");
    auto state = observed.unit->presetStateFor(listed[0], &error);
    ASSERT_TRUE(state) << error->localizedDescription();
    observed.unit->setCurrentPreset(listed[0]);
    // Selecting a user preset only records it; the saved values come back from the state the base
    // class returns.
    EXPECT_NE(observed.values(), saved); // choosing a user preset only records it
    observed.unit->setFullState(state);
    EXPECT_EQ(observed.values(), saved);
    observed.expectKernelInStep();
    EXPECT_EQ(observed.unit->currentPreset(), listed[0]);
}
