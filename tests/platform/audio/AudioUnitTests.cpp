/*
 * Tests AVAudioFormat, AUAudioUnitBus and AUAudioUnit: format validation, bus format changes,
 * channel-capability and frame-limit checks at allocation, the render block, full state and user
 * presets. PassUnit is a subclass whose busses, capabilities and preset switch a test sets
 * directly. Its render block counts the calls that reach it. The UserPresets fixture gives each
 * test its own data folder through XDG_DATA_HOME.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "platform/audiotoolbox/AUAudioUnit.hpp"
#include "support/AllocCounter.hpp"
#include "support/LockCounter.hpp"
#include "support/TempDir.hpp"

namespace {

// The manufacturer, type and subtype reappear as the preset folder name Test-aufx-tst1 checked
// below.
const AudioComponentDescription kDescription{kAudioUnitType_Effect, fourCharCode("tst1"),
                                             fourCharCode("Test"), 0, 0};

// One input and one output bus; the internal render block pulls the input
// into the output and counts its calls.
class PassUnit : public AUAudioUnit {
  public:
    bool initWithComponentDescription(const AudioComponentDescription& d,
                                      AudioComponentInstantiationOptions o,
                                      std::shared_ptr<NSError>* outError) override {
        // The base initialiser refuses a description without a type, and in that case no busses
        // are built.
        if (!AUAudioUnit::initWithComponentDescription(d, o, outError))
            return false;
        // Both busses start as 44.1 kHz stereo. Tests change them through setFormat.
        auto format = AVAudioFormat::createStandardFormatWithSampleRate(44100, 2);
        inputBus = AUAudioUnitBus::createWithFormat(format, outError);
        outputBus = AUAudioUnitBus::createWithFormat(format, outError);
        // Passing this makes the unit the owner that ownerAudioUnit reports for each bus.
        inputs =
            AUAudioUnitBusArray::createWithAudioUnit(this, AUAudioUnitBusType::Input, {inputBus});
        outputs =
            AUAudioUnitBusArray::createWithAudioUnit(this, AUAudioUnitBusType::Output, {outputBus});
        return true;
    }
    std::shared_ptr<AUAudioUnitBusArray> inputBusses() override { return inputs; }
    std::shared_ptr<AUAudioUnitBusArray> outputBusses() override { return outputs; }
    std::vector<int32_t> channelCapabilities() override { return capabilities; }
    bool supportsUserPresets() override { return userPresetsOn; }
    AUInternalRenderBlock internalRenderBlock() override {
        // The block captures the shared counter, not this, and the test reads the same counter
        // through renderCalls.
        auto calls = renderCalls;
        return
            [calls](AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, AUAudioFrameCount frames,
                    NSInteger, AudioBufferList* out, const AURenderEvent* events,
                    const AURenderPullInputBlock& pull) -> AUAudioUnitStatus {
                // The counter grows only for calls that pass the outer render block's checks. A
                // 257-frame call is turned away before reaching it.
                ++*calls;
                if (events != nullptr)
                    return -1;
                // An empty pull block means no input is connected.
                if (!pull)
                    return kAudioUnitErr_NoConnection;
                AudioUnitRenderActionFlags flags = 0;
                // Only bus 0 is pulled, straight into the output buffers, with fresh flags.
                return pull(&flags, ts, frames, 0, out);
            };
    }

    std::shared_ptr<AUAudioUnitBus> inputBus, outputBus;
    std::shared_ptr<AUAudioUnitBusArray> inputs, outputs;
    // Left empty unless a test fills it. The table in AllocationChecksChannelCapabilities shows an
    // empty list accepts 1 in and 7 out.
    std::vector<int32_t> capabilities;
    // RefusedPresets turns this off and expects kAudioUnitErr_InvalidProperty.
    bool userPresetsOn = true;
    std::shared_ptr<int> renderCalls = std::make_shared<int>(0);
};

std::shared_ptr<PassUnit> makeUnit() {
    std::shared_ptr<NSError> error;
    auto unit = AUAudioUnit::instantiate<PassUnit>(kDescription, &error);
    // A non-fatal expectation, so a failed instantiation is reported in the calling test.
    EXPECT_NE(unit, nullptr);
    return unit;
}

std::shared_ptr<AVAudioFormat> format(double rate, AVAudioChannelCount channels) {
    return AVAudioFormat::createStandardFormatWithSampleRate(rate, channels);
}

} // namespace

TEST(AVAudioFormat, StandardFormatNeedsChannelsAndAFinitePositiveRate) {
    auto f = format(48000, 6);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->sampleRate(), 48000);
    EXPECT_EQ(f->channelCount(), 6u);
    // The standard format is deinterleaved 32-bit float.
    EXPECT_FALSE(f->isInterleaved());
    EXPECT_EQ(f->commonFormat(), AVAudioCommonFormat::PCMFormatFloat32);

    const double inf = std::numeric_limits<double>::infinity();
    // Zero, negative, infinite and NaN rates each give no format, as does zero channels below.
    for (double rate : {0.0, -44100.0, inf, -inf, std::nan("")}) {
        EXPECT_EQ(format(rate, 2), nullptr) << rate;
    }
    EXPECT_EQ(format(44100, 0), nullptr);
}

TEST(AUAudioUnitBus, FormatChangesAreRefusedWhenTheyCannotBeCarried) {
    auto unit = makeUnit();
    auto bus = unit->inputBus;
    EXPECT_EQ(bus->ownerAudioUnit(), unit);
    EXPECT_EQ(bus->busType(), AUAudioUnitBusType::Input);
    // Index 1 is past the only output bus and gives null.
    EXPECT_EQ(unit->outputs->objectAtIndexedSubscript(1), nullptr);

    std::shared_ptr<NSError> error;
    EXPECT_FALSE(bus->setFormat(nullptr, &error));
    EXPECT_EQ(error->code(), kAudioUnitErr_FormatNotSupported);

    // With a limit of 2 channels, a 3-channel format is refused and the bus keeps its stereo
    // format.
    bus->setMaximumChannelCount(2);
    error.reset();
    EXPECT_FALSE(bus->setFormat(format(44100, 3), &error));
    EXPECT_EQ(error->code(), kAudioUnitErr_FormatNotSupported);
    EXPECT_EQ(bus->format()->channelCount(), 2u);
    EXPECT_EQ(AUAudioUnitBus::createWithFormat(nullptr, nullptr), nullptr);

    // Both busses are set to 96 kHz mono before allocating. Afterwards, a bus format change is
    // refused with kAudioUnitErr_Initialized, and the old rate stays until resources are
    // deallocated.
    ASSERT_TRUE(bus->setFormat(format(96000, 1), nullptr));
    ASSERT_TRUE(unit->outputBus->setFormat(format(96000, 1), nullptr));
    ASSERT_TRUE(unit->allocateRenderResourcesAndReturnError(nullptr));
    error.reset();
    EXPECT_FALSE(bus->setFormat(format(48000, 1), &error));
    EXPECT_EQ(error->code(), kAudioUnitErr_Initialized);
    EXPECT_EQ(bus->format()->sampleRate(), 96000);

    unit->deallocateRenderResources();
    EXPECT_TRUE(bus->setFormat(format(48000, 1), nullptr));
}

TEST(AUAudioUnit, InitialiserRefusesADescriptionWithoutAType) {
    std::shared_ptr<NSError> error;
    // A zero-initialised description has no type, and the error is kAudio_ParamError in the
    // OSStatus domain.
    EXPECT_EQ(AUAudioUnit::instantiate<PassUnit>(AudioComponentDescription{}, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), NSOSStatusErrorDomain);
    EXPECT_EQ(error->code(), kAudio_ParamError);

    // The plain base class instantiates but has no input busses.
    auto base = AUAudioUnit::instantiate<AUAudioUnit>(kDescription, nullptr);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->inputBusses()->count(), 0u);
    EXPECT_EQ(base->componentDescription(), kDescription);
}

TEST(AUAudioUnit, MaximumFramesIsFixedWhileAllocated) {
    auto unit = makeUnit();
    // The default limit is 512. While resources are allocated, the setter leaves the value alone:
    // the 64 is ignored and 1024 stays. After deallocating, it takes effect.
    EXPECT_EQ(unit->maximumFramesToRender(), 512u);
    unit->setMaximumFramesToRender(1024);
    ASSERT_TRUE(unit->allocateRenderResourcesAndReturnError(nullptr));
    EXPECT_TRUE(unit->renderResourcesAllocated());
    unit->setMaximumFramesToRender(64);
    EXPECT_EQ(unit->maximumFramesToRender(), 1024u);
    unit->deallocateRenderResources();
    EXPECT_FALSE(unit->renderResourcesAllocated());
    unit->setMaximumFramesToRender(64);
    EXPECT_EQ(unit->maximumFramesToRender(), 64u);
}

TEST(AUAudioUnit, AllocationChecksChannelCapabilities) {
    struct Case {
        std::vector<int32_t> capabilities;
        AVAudioChannelCount in, out;
        bool accepted;
    };
    // The capabilities are read in (in, out) pairs, as the cases show. {-1, -1} takes any equal
    // counts, so 3/3 passes and 1/2 fails. {-1, -2} takes any counts. {-1, 2} takes any input with
    // exactly 2 out. Positive pairs must match exactly. {-8, -8} takes equal counts up to 8, so
    // 9/9 fails.
    const Case cases[] = {
        {{}, 1, 7, true},           {{-1, -1}, 3, 3, true},      {{-1, -1}, 1, 2, false},
        {{-1, -2}, 1, 5, true},     {{-1, 2}, 6, 2, true},       {{-1, 2}, 6, 1, false},
        {{1, 1, 2, 2}, 2, 2, true}, {{1, 1, 2, 2}, 1, 2, false}, {{-8, -8}, 8, 8, true},
        {{-8, -8}, 9, 9, false},
    };
    for (const auto& c : cases) {
        auto unit = makeUnit();
        unit->capabilities = c.capabilities;
        ASSERT_TRUE(unit->inputBus->setFormat(format(44100, c.in), nullptr));
        ASSERT_TRUE(unit->outputBus->setFormat(format(44100, c.out), nullptr));
        std::shared_ptr<NSError> error;
        // Both the return value and renderResourcesAllocated follow the expected outcome. Each
        // refusal carries kAudioUnitErr_FormatNotSupported.
        EXPECT_EQ(unit->allocateRenderResourcesAndReturnError(&error), c.accepted)
            << c.in << " in, " << c.out << " out";
        EXPECT_EQ(unit->renderResourcesAllocated(), c.accepted);
        if (!c.accepted) {
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->code(), kAudioUnitErr_FormatNotSupported);
        }
    }
}

TEST(AUAudioUnit, RenderBlockChecksStateAndFrameCountWithoutAllocating) {
    auto unit = makeUnit();
    unit->setMaximumFramesToRender(256);
    // The block is fetched once, before allocation, and reused across allocate and deallocate, so
    // it must read the unit's state on each call.
    const AURenderBlock render = unit->renderBlock();

    // 300 frames per buffer exceed the 257-frame call, so the buffer size never limits the
    // frame-count check.
    float samples[2][300] = {};
    AudioBufferListOwner list(2);
    list.setBuffer(0, 1, samples[0], 300);
    list.setBuffer(1, 1, samples[1], 300);
    int pulls = 0;
    const AURenderPullInputBlock pull = [&pulls](AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                                                 AUAudioFrameCount, NSInteger bus,
                                                 AudioBufferList*) -> AUAudioUnitStatus {
        ++pulls;
        // Only bus 0 succeeds, matching the bus PassUnit pulls.
        return bus == 0 ? noErr : -1;
    };
    // A default-constructed pull block is empty, which PassUnit reports as
    // kAudioUnitErr_NoConnection.
    const AURenderPullInputBlock none;
    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp ts{};

    EXPECT_EQ(render(&flags, &ts, 128, 0, list.get(), pull), kAudioUnitErr_Uninitialized);
    ASSERT_TRUE(unit->allocateRenderResourcesAndReturnError(nullptr));

    // The counters start after allocation, so they measure only the render calls. Those calls must
    // neither allocate nor take a lock.
    AllocCounter allocations;
    LockCounter locks;
    EXPECT_EQ(render(&flags, &ts, 256, 0, list.get(), pull), noErr);
    // 256 equals the limit and passes. 257 is refused before PassUnit's code runs.
    EXPECT_EQ(render(&flags, &ts, 257, 0, list.get(), pull), kAudioUnitErr_TooManyFramesToProcess);
    EXPECT_EQ(render(&flags, &ts, 1, 0, list.get(), none), kAudioUnitErr_NoConnection);
    EXPECT_EQ(allocations.allocations(), 0u);
    EXPECT_EQ(locks.acquisitions(), 0u);
    // Only the 256-frame call reached the pull block. The 1-frame call had none, so renderCalls
    // counts 2.
    EXPECT_EQ(pulls, 1);
    EXPECT_EQ(*unit->renderCalls, 2);

    unit->deallocateRenderResources();
    // After deallocation, the same block refuses again, and PassUnit's count stays at 2.
    EXPECT_EQ(render(&flags, &ts, 128, 0, list.get(), pull), kAudioUnitErr_Uninitialized);
    EXPECT_EQ(*unit->renderCalls, 2);

    // The base class alone has no render code to call.
    auto base = AUAudioUnit::instantiate<AUAudioUnit>(kDescription, nullptr);
    ASSERT_TRUE(base->allocateRenderResourcesAndReturnError(nullptr));
    // The base class stays kAudioUnitErr_Uninitialized even when allocated, because it has no
    // internal render block.
    EXPECT_EQ(base->renderBlock()(&flags, &ts, 1, 0, list.get(), pull),
              kAudioUnitErr_Uninitialized);
}

TEST(AUAudioUnit, FullStateIsAPresetOfTheComponent) {
    auto unit = makeUnit();
    unit->setComponentVersion(0x10203);
    auto state = unit->fullState();
    ASSERT_TRUE(state.has_value());
    // Without a current preset, the name is "Untitled". Setting a preset changes only the name, to
    // "Warm".
    EXPECT_EQ(*state, (PropertyList::Dictionary{{"type", kAudioUnitType_Effect},
                                                {"subtype", fourCharCode("tst1")},
                                                {"manufacturer", fourCharCode("Test")},
                                                {"version", 0x10203},
                                                {"name", "Untitled"}}));
    auto preset = AUAudioUnitPreset::create();
    preset->setNumber(3);
    preset->setName("Warm");
    unit->setCurrentPreset(preset);
    EXPECT_EQ(*unit->fullState()->find("name")->string(), "Warm");
}

// ---- user presets ----

namespace {

struct UserPresets : ::testing::Test {
    // data is declared before xdg so its path exists when the variable is set, and the unit is
    // made after both.
    TempDir data;
    ScopedEnv xdg{"XDG_DATA_HOME", data.path()};
    std::shared_ptr<PassUnit> unit = makeUnit();

    static std::shared_ptr<AUAudioUnitPreset> preset(const std::string& name,
                                                     NSInteger number = -1) {
        auto p = AUAudioUnitPreset::create();
        p->setNumber(number);
        p->setName(name);
        return p;
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& p : unit->userPresets())
            out.push_back(p->name());
        return out;
    }
    // Every file under the data folder, relative to it.
    std::vector<std::string> files() {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(data.path())) {
            // Only regular files are listed, so empty folders left after deleting do not count.
            if (e.is_regular_file()) {
                out.push_back(std::filesystem::relative(e.path(), data.path()).string());
            }
        }
        return out;
    }
};

} // namespace

TEST_F(UserPresets, SaveListReadAndDelete) {
    // The folder is the data folder, then audio-unit-presets, then the manufacturer, type and
    // subtype joined by dashes.
    EXPECT_EQ(unit->userPresetsDirectory(), data.path() + "/audio-unit-presets/Test-aufx-tst1");
    EXPECT_TRUE(unit->userPresets().empty());

    ASSERT_TRUE(unit->saveUserPreset(preset("Bright"), nullptr));
    ASSERT_TRUE(unit->saveUserPreset(preset("Airy", -7), nullptr));
    // Saving "Bright" again leaves two presets. The list comes back sorted by name and numbered
    // -1, -2 by position, ignoring the -7 that was saved.
    ASSERT_TRUE(unit->saveUserPreset(preset("Bright"), nullptr)); // replaces
    auto listed = unit->userPresets();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]->name(), "Airy");
    EXPECT_EQ(listed[0]->number(), -1);
    EXPECT_EQ(listed[1]->number(), -2);

    std::shared_ptr<NSError> error;
    auto state = unit->presetStateFor(listed[1], &error);
    ASSERT_TRUE(state.has_value());
    auto expected = *unit->fullState();
    expected.set("name", "Bright");
    // A preset's state is the full state with only its name replaced.
    EXPECT_EQ(*state, expected);

    ASSERT_TRUE(unit->deleteUserPreset(listed[1], nullptr));
    EXPECT_EQ(names(), std::vector<std::string>{"Airy"});
    // A second deletion fails with NSFileNoSuchFileError, and reading the deleted preset fails
    // too.
    EXPECT_FALSE(unit->deleteUserPreset(listed[1], &error));
    EXPECT_EQ(error->code(), NSFileNoSuchFileError);
    EXPECT_FALSE(unit->presetStateFor(listed[1], &error).has_value());
}

TEST_F(UserPresets, NamesNeverLeaveThePresetFolder) {
    const std::vector<std::string> hostile = {"../escape",
                                              "a/b",
                                              "/abs",
                                              "..",
                                              ".",
                                              ".hidden",
                                              "back\\slash",
                                              "100%",
                                              "%2F",
                                              "new\nline",
                                              std::string("nul\0byte", 8),
                                              "caf\xc3\xa9 \xe2\x99\xab"};
    for (const auto& name : hostile) {
        ASSERT_TRUE(unit->saveUserPreset(preset(name), nullptr)) << name;
    }
    auto expected = hostile;
    std::sort(expected.begin(), expected.end());
    // Each name comes back exactly as saved, including separators, dots, a NUL byte and UTF-8, so
    // the file-name encoding round-trips.
    EXPECT_EQ(names(), expected);

    const std::string folder = "audio-unit-presets/Test-aufx-tst1/";
    for (const auto& file : files()) {
        ASSERT_EQ(file.rfind(folder, 0), 0u) << file;
        const std::string leaf = file.substr(folder.size());
        EXPECT_EQ(leaf.find('/'), std::string::npos) << file;
        // No file name starts with a dot, so "." and ".hidden" do not become hidden files.
        EXPECT_NE(leaf[0], '.') << file;
    }
    // One file per name means no two names encode to the same file.
    EXPECT_EQ(files().size(), hostile.size());
    for (const auto& p : unit->userPresets()) {
        ASSERT_TRUE(unit->presetStateFor(p, nullptr).has_value()) << p->name();
        ASSERT_TRUE(unit->deleteUserPreset(p, nullptr)) << p->name();
    }
    EXPECT_TRUE(files().empty());
}

TEST_F(UserPresets, RefusedPresets) {
    struct Case {
        std::shared_ptr<AUAudioUnitPreset> preset;
        OSStatus code;
    };
    // The cases are an empty name, 300 characters, 100 slashes, number 0 and a null preset. Each
    // is refused with kAudioUnitErr_InvalidPropertyValue.
    const Case cases[] = {
        {preset(""), kAudioUnitErr_InvalidPropertyValue},
        {preset(std::string(300, 'x')), kAudioUnitErr_InvalidPropertyValue},
        {preset(std::string(100, '/')),
         kAudioUnitErr_InvalidPropertyValue}, // too long once encoded
        {preset("Factory", 0), kAudioUnitErr_InvalidPropertyValue},
        {nullptr, kAudioUnitErr_InvalidPropertyValue},
    };
    for (const auto& c : cases) {
        std::shared_ptr<NSError> error;
        EXPECT_FALSE(unit->saveUserPreset(c.preset, &error));
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code(), c.code);
    }
    unit->userPresetsOn = false;
    std::shared_ptr<NSError> error;
    EXPECT_FALSE(unit->saveUserPreset(preset("x"), &error));
    EXPECT_EQ(error->code(), kAudioUnitErr_InvalidProperty);
    // None of the refusals leaves a file behind.
    EXPECT_TRUE(files().empty());
}

// Names whose file name takes the system's full 255 bytes save; one byte
// more is refused as too long, before anything is written.
TEST_F(UserPresets, LongestNamesSaveAndLongerAreTooLong) {
    // 255 minus the 9 bytes of ".aupreset" gives 246, so 240, 245 and 246 bytes save, and 247 is
    // refused.
    const std::size_t longest = 255 - std::string(".aupreset").size();
    for (std::size_t length : {std::size_t{240}, longest - 1, longest}) {
        const std::string name(length, 'n');
        std::shared_ptr<NSError> error;
        ASSERT_TRUE(unit->saveUserPreset(preset(name), &error))
            << length << ": " << error->localizedDescription();
        // A fresh preset object with the same name finds the saved file, so lookup goes by name.
        EXPECT_TRUE(unit->presetStateFor(preset(name), nullptr).has_value()) << length;
    }
    std::shared_ptr<NSError> error;
    EXPECT_FALSE(unit->saveUserPreset(preset(std::string(longest + 1, 'n')), &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), kAudioUnitErr_InvalidPropertyValue);
    EXPECT_NE(error->localizedDescription().find("too long"), std::string::npos);
    EXPECT_EQ(names().size(), 3u);
    EXPECT_EQ(files().size(), 3u); // and no temporary file left behind
}

TEST_F(UserPresets, FolderFollowsTheEnvironment) {
    TempDir home;
    ScopedEnv homeEnv("HOME", home.path());
    {
        ScopedEnv unset("XDG_DATA_HOME", std::nullopt);
        // Without XDG_DATA_HOME, the folder falls back to HOME/.local/share.
        EXPECT_EQ(unit->userPresetsDirectory().rfind(home.path() + "/.local/share/", 0), 0u);
    }
    {
        ScopedEnv relative("XDG_DATA_HOME", "relative/path"); // not absolute: ignored
        EXPECT_EQ(unit->userPresetsDirectory().rfind(home.path() + "/.local/share/", 0), 0u);
    }
    // Codes that are not plain letters and digits are written in hex.
    auto odd = AUAudioUnit::instantiate<PassUnit>(
        AudioComponentDescription{fourCharCode("a/.."), fourCharCode("x y!"), 1, 0, 0}, nullptr);
    // The order is manufacturer, type, subtype, here with each code as eight hex digits.
    EXPECT_EQ(odd->userPresetsDirectory(),
              data.path() + "/audio-unit-presets/00000001-612f2e2e-78207921");
}

TEST_F(UserPresets, CorruptPresetFileGivesAnError) {
    ASSERT_TRUE(unit->saveUserPreset(preset("Broken"), nullptr));
    // The file is overwritten with an unfinished property list. It is still listed, but reading
    // its state fails with NSFileReadCorruptFileError.
    std::ofstream(unit->userPresetsDirectory() + "/Broken.aupreset") << "<plist><dict><key>";
    std::shared_ptr<NSError> error;
    EXPECT_FALSE(unit->presetStateFor(unit->userPresets().at(0), &error).has_value());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), NSFileReadCorruptFileError);
}
