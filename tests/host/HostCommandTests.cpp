// The host's commands, run in-process against a small gain unit.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "host/EditorWindow.hpp"
#include "host/HostCommand.hpp"
#include "host/TestAudio.hpp"
#include "platform/foundation/NSBundle.hpp"
#include "platform/foundation/OwnedTemporaryFiles.hpp"
#include "support/ChildProcess.hpp"
#include "support/CraftedBundle.hpp"
#include "support/OtherUser.hpp"
#include "support/TempDir.hpp"

namespace {

const AudioComponentDescription kGainDescription{kAudioUnitType_Effect, fourCharCode("gain"),
                                                 fourCharCode("Test"), 0, 0};

// Multiplies by "gain" unless "mute" is on; "Unity" and "Half" presets; the
// state carries the gain under "gain". Counts render calls and can be told to
// fail after some of them.
class GainUnit : public AUAudioUnit {
  public:
    // These counters and values are shared by the unit, its parameter callbacks and its render
    // block through one shared_ptr. Tests read calls and largestCall, and set failAfter, through
    // lastUnit->shared. Atomics let the callbacks and the test touch them without a lock.
    struct Shared {
        std::atomic<float> gain{1.0f};
        std::atomic<bool> mute{false};
        std::atomic<int> calls{0};
        // -1 means never fail. At N, the call with zero-based index N and every later call return
        // -4242 before pulling any input.
        std::atomic<int> failAfter{-1};
        // This is the largest frame count that any render call asked for. Tests compare it with
        // the -b value. Only calls that got past the failAfter check record here.
        std::atomic<uint32_t> largestCall{0};
    };

    // Builds one 44.1 kHz stereo input bus and one output bus. Builds a tree of two parameters:
    // address 0 is "gain" (0 to 2) and address 1 is "mute" (0 to 1). Routes the tree's value
    // observer and provider to Shared, then makes two factory presets. It returns false only when
    // the base initialisation fails.
    bool initWithComponentDescription(const AudioComponentDescription& d,
                                      AudioComponentInstantiationOptions o,
                                      std::shared_ptr<NSError>* outError) override {
        if (!AUAudioUnit::initWithComponentDescription(d, o, outError))
            return false;
        // This is only the format the buses start with. The tests feed 48, 96 and 22.05 kHz files
        // of one to twelve channels, so any change of bus format comes from the caller.
        auto format = AVAudioFormat::createStandardFormatWithSampleRate(44100, 2);
        inputs_ = AUAudioUnitBusArray::createWithAudioUnit(
            this, AUAudioUnitBusType::Input, {AUAudioUnitBus::createWithFormat(format, nullptr)});
        outputs_ = AUAudioUnitBusArray::createWithAudioUnit(
            this, AUAudioUnitBusType::Output, {AUAudioUnitBus::createWithFormat(format, nullptr)});
        auto flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
        tree_ = AUParameterTree::createTreeWithChildren(
            {AUParameterTree::createParameterWithIdentifier(
                 "gain", "Gain", 0, 0, 2, kAudioUnitParameterUnit_LinearGain, std::nullopt, flags,
                 std::nullopt, std::nullopt),
             AUParameterTree::createParameterWithIdentifier(
                 "mute", "Mute", 1, 0, 1, kAudioUnitParameterUnit_Boolean, std::nullopt, flags,
                 std::nullopt, std::nullopt)});
        // The lambdas hold their own copy of the shared_ptr, so Shared outlives the unit for as
        // long as the tree or a render block still refers to it.
        auto s = shared;
        tree_->setImplementorValueObserver([s](AUParameter* p, AUValue v) {
            // Any address other than 0 is treated as mute. Mute is on above 0.5, so 0.7 turns it
            // on and exactly 0.5 leaves it off.
            if (p->address() == 0)
                s->gain = v;
            else
                s->mute = v > 0.5f;
        });
        tree_->setImplementorValueProvider([s](AUParameter* p) -> AUValue {
            // Reads come straight from Shared, so a value written through the observer is what the
            // host sees listed. Mute reads back as exactly 1 or 0.
            return p->address() == 0 ? s->gain.load() : (s->mute ? 1.0f : 0.0f);
        });
        tree_->setImplementorValueFromStringCallback(
            [](AUParameter* p, const std::string& t) -> AUValue {
                // A Boolean parameter takes "on", "On" or "ON" as 1. Every other text, "yes" or
                // "1" included, gives 0 here.
                if (p->unit() == kAudioUnitParameterUnit_Boolean)
                    return t == "on" || t == "On" || t == "ON";
                // strtof with no end pointer ignores trailing text and yields 0 for text it cannot
                // parse. For example, "12x" gives 12 and "abc" gives 0. Refusing such values
                // therefore has to happen in the host.
                return std::strtof(t.c_str(), nullptr);
            });
        // Preset numbers equal their index: 0 is "Unity" and 1 is "Half". setCurrentPreset turns
        // number 0 into gain 1 and every other non-negative number into 0.5.
        for (int i = 0; i < 2; ++i) {
            presets_.push_back(AUAudioUnitPreset::create());
            presets_[i]->setNumber(i);
            presets_[i]->setName(i == 0 ? "Unity" : "Half");
        }
        return true;
    }
    std::shared_ptr<AUAudioUnitBusArray> inputBusses() override { return inputs_; }
    std::shared_ptr<AUAudioUnitBusArray> outputBusses() override { return outputs_; }
    std::shared_ptr<AUParameterTree> parameterTree() override { return tree_; }
    // The pair -1, -1 declares that the unit takes any channel count, as long as input and output
    // match.
    std::vector<int32_t> channelCapabilities() override { return {-1, -1}; }
    std::vector<std::shared_ptr<AUAudioUnitPreset>> factoryPresets() override { return presets_; }
    // The preset's gain is set through the tree, so the observer updates Shared before the base
    // records the preset. A null preset or a negative (user) number changes no parameter.
    void setCurrentPreset(std::shared_ptr<AUAudioUnitPreset> preset) override {
        if (preset && preset->number() >= 0) {
            tree_->parameterWithAddress(0)->setValue(preset->number() == 0 ? 1.0f : 0.5f);
        }
        AUAudioUnit::setCurrentPreset(std::move(preset));
    }
    // Adds the current gain under "gain" to the base class's dictionary. That dictionary already
    // carries the "type", "subtype" and "manufacturer" keys that the tests read back or forge.
    std::optional<PropertyList::Dictionary> fullState() override {
        auto state = AUAudioUnit::fullState();
        state->set("gain", shared->gain.load());
        return state;
    }
    // Only "gain" is restored, and it goes through the tree so the observer stores it. The base is
    // not called, so a state without "gain" leaves every value as it was.
    void setFullState(const std::optional<PropertyList::Dictionary>& state) override {
        if (state && state->find("gain")) {
            tree_->parameterWithAddress(0)->setValue(*state->find("gain")->floatValue());
        }
    }
    // Each call counts itself, may fail on request, and records its frame count. It then pulls
    // input bus 0 into the output buffers and scales them in place.
    AUInternalRenderBlock internalRenderBlock() override {
        auto s = shared;
        return [s](AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, AUAudioFrameCount frames,
                   NSInteger, AudioBufferList* out, const AURenderEvent*,
                   const AURenderPullInputBlock& pull) -> AUAudioUnitStatus {
            // calls++ yields the old count, so the first call is 0. With failAfter 59, calls 0 to
            // 58 render and the 60th call returns -4242.
            const int call = s->calls++;
            if (s->failAfter >= 0 && call >= s->failAfter)
                return -4242;
            // Not an atomic maximum: the load and the store are separate. This is enough for a
            // unit that records calls one at a time.
            if (frames > s->largestCall)
                s->largestCall = frames;
            AudioUnitRenderActionFlags flags = 0;
            // Input is pulled straight into `out`, so the gain below is applied in place. A
            // non-zero status from the pull is returned unchanged.
            if (auto status = pull(&flags, ts, frames, 0, out))
                return status;
            // Mute wins over gain. With "mute=ON" and "gain=0.7", every sample comes out 0.
            const float g = s->mute ? 0.0f : s->gain.load();
            // Each buffer holds one channel of `frames` floats. A sample of 0.8 with gain 0.5
            // becomes 0.4. Halving a float is exact, so the tests compare with ==.
            for (uint32_t b = 0; b < out->mNumberBuffers; ++b) {
                auto* x = static_cast<float*>(out->mBuffers[b].mData);
                for (AUAudioFrameCount i = 0; i < frames; ++i)
                    x[i] *= g;
            }
            return noErr;
        };
    }

    // Public so tests can reach the counters through lastUnit after runHost has returned.
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

  private:
    std::shared_ptr<AUAudioUnitBusArray> inputs_, outputs_;
    std::shared_ptr<AUParameterTree> tree_;
    std::vector<std::shared_ptr<AUAudioUnitPreset>> presets_;
};

// Counts newline characters only. "auhost: x\n" counts 1, and a message missing its final newline
// would count one less.
std::ptrdiff_t lineCount(const std::string& text) {
    return std::count(text.begin(), text.end(), '\n');
}

// Every test gets a fresh TempDir, captured output and error streams, and a loader that remembers
// the last unit it made and how many it made.
struct Host : ::testing::Test {
    TempDir dir;
    std::shared_ptr<GainUnit> lastUnit;
    std::ostringstream out, err;
    // Tests reset this to 0 and then check that a command refused at parse time, or `--version`,
    // never loaded a unit.
    int loads = 0;

    // The returned callable captures `this`, so it writes lastUnit and loads on the fixture. The
    // fixture must outlive every runHost call that uses it.
    AudioUnitLoader loader() {
        return [this](std::shared_ptr<NSError>* error) -> std::shared_ptr<AUAudioUnit> {
            ++loads;
            lastUnit = AUAudioUnit::instantiate<GainUnit>(kGainDescription, error);
            return lastUnit;
        };
    }
    // Both streams are emptied first, so each check sees only this run's messages. The third
    // HostEnvironment field is the terminal flag: false here, so no progress lines appear.
    int run(std::vector<std::string> args) {
        out.str("");
        err.str("");
        HostEnvironment env{out, err, false};
        return runHost(args, env, loader());
    }
    // Writes the test signal under `name` in the temporary folder and returns its path. The
    // defaults give 3000 frames of stereo 44.1 kHz 32-bit float WAV.
    std::string input(int channels = 2, int64_t frames = 3000, int rate = 44100,
                      int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                      const std::string& name = "in.wav") {
        TestAudio a{rate, channels, format, testSignal(channels, frames, rate)};
        writeTestAudio(dir.file(name), a);
        return dir.file(name);
    }
};

} // namespace

// Each case renders at half gain and checks format, rate, channels and every sample. It also
// checks the largest call against -b, that maximumFramesToRender equals -b, and that render
// resources are freed afterwards.
TEST_F(Host, RendersFilesOfAnyShapeBlockByBlock) {
    struct Case {
        int channels;
        int64_t frames;
        int rate;
        int format;
        std::string block;
    };
    const Case cases[] = {
        {2, 3000, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT, "512"},
        {1, 1000, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "1"},
        {5, 777, 96000, SF_FORMAT_AIFF | SF_FORMAT_FLOAT, "64"},
        {2, 2500, 22050, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "4096"}, // block above the length
        {2, 0, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT, "512"},       // empty file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, block " + c.block);
        // FLAC inputs are named in.flac. All the others share in.audio, each overwriting the last,
        // which is why only these two inputs remain in the folder at the end.
        const std::string in =
            input(c.channels, c.frames, c.rate, c.format,
                  (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC ? "in.flac" : "in.audio");
        // -b is given as text and read back with stoul below. Block "1" makes every render call
        // exactly one frame.
        ASSERT_EQ(run({"render", "-b", c.block, "-p", "gain=0.5", in, dir.file("out.wav")}), 0)
            << err.str();
        EXPECT_EQ(err.str(), "");
        const TestAudio source = readTestAudio(in);
        const TestAudio result = readTestAudio(dir.file("out.wav"));
        // More than two channels need the extensible form.
        EXPECT_EQ(result.format,
                  (c.channels > 2 ? SF_FORMAT_WAVEX : SF_FORMAT_WAV) | SF_FORMAT_FLOAT);
        EXPECT_EQ(result.sampleRate, c.rate);
        EXPECT_EQ(result.channels, c.channels);
        // For the 0-frame case both vectors are empty, so only the header fields are checked.
        ASSERT_EQ(result.samples.size(), source.samples.size());
        for (std::size_t i = 0; i < source.samples.size(); ++i) {
            // Sixteen-bit and 24-bit inputs are compared after both files are read as floats
            // through the same reader, so exact halving still holds.
            ASSERT_EQ(result.samples[i], source.samples[i] * 0.5f) << "sample " << i;
        }
        // largestCall never exceeds -b. For the 2500-frame FLAC with block 4096, no call can be
        // longer than the file, so it stays at most 2500.
        EXPECT_LE(lastUnit->shared->largestCall.load(), std::stoul(c.block));
        // maximumFramesToRender is the -b value even when the file is shorter, for example 4096
        // for the 2500-frame case.
        EXPECT_EQ(lastUnit->maximumFramesToRender(), std::stoul(c.block));
        // The host must deallocate render resources before run returns, on this path as on every
        // other.
        EXPECT_FALSE(lastUnit->renderResourcesAllocated());
    }
    // One output name is reused, so exactly the two inputs and out.wav remain, with no
    // temporaries.
    EXPECT_EQ(folderEntries(dir.path()),
              (std::vector<std::string>{"in.audio", "in.flac", "out.wav"}));
}

// AIFF by its extensions, WAV for any name that promises no other audio.
// The name that counts is that of the file written: a symbolic link's
// target's.
TEST_F(Host, OutputTypeByExtension) {
    // Extensions match without regard to case ("out.AIFF"). ".aifc" counts as AIFF, and an unknown
    // or missing extension falls back to WAV.
    const std::string in = input();
    const std::pair<const char*, int> cases[] = {
        {"out.AIFF", SF_FORMAT_AIFF}, {"out.aifc", SF_FORMAT_AIFF}, {"out.wav", SF_FORMAT_WAV},
        {"out.data", SF_FORMAT_WAV},  {"out", SF_FORMAT_WAV},
    };
    for (const auto& [name, type] : cases) {
        SCOPED_TRACE(name);
        // Each case writes a new file. The format read back is the container type combined with
        // float samples.
        ASSERT_EQ(run({"render", in, dir.file(name)}), 0) << err.str();
        EXPECT_EQ(readTestAudio(dir.file(name)).format, type | SF_FORMAT_FLOAT);
    }

    // One symbolic link per case. `type` 0 means the host must refuse the run because the link's
    // final target has an extension the host does not write.
    struct Link {
        const char* name;
        const char* target;  // relative to the link
        const char* written; // the file the link leads to
        int type;            // 0: refused
    };
    // The targets live in "real" and are relative to the link, which sits beside it in the
    // temporary folder.
    std::filesystem::create_directory(dir.file("real"));
    // The cases run in order and their links are kept. chain.wav points to to-aiff.wav, which the
    // first case created, so it is resolved through two links.
    const Link links[] = {
        {"to-aiff.wav", "real/t.aiff", "real/t.aiff", SF_FORMAT_AIFF},
        {"to-wav.aif", "real/t.wav", "real/t.wav", SF_FORMAT_WAV},
        {"chain.wav", "to-aiff.wav", "real/t.aiff", SF_FORMAT_AIFF}, // through another link
        {"to-ogg.wav", "real/t.ogg", "real/t.ogg", 0},
        {"to-flac.aiff", "real/t.flac", "real/t.flac", 0},
    };
    for (const auto& link : links) {
        SCOPED_TRACE(link.name);
        // The host decides the output type from the last target's extension, not from the link's
        // name. to-aiff.wav therefore yields AIFF.
        std::filesystem::create_symlink(link.target, dir.file(link.name));
        const std::string written = dir.file(link.written);
        const int status = run({"render", in, dir.file(link.name)});
        // The link itself must remain a link afterwards: the file it leads to is written, and the
        // name is not replaced.
        EXPECT_TRUE(std::filesystem::is_symlink(dir.file(link.name)));
        if (link.type == 0) {
            EXPECT_EQ(status, 1);
            EXPECT_NE(err.str().find("WAV and AIFF files only"), std::string::npos) << err.str();
            // The refusal names the resolved target. For to-ogg.wav, the message must contain the
            // path of real/t.ogg.
            EXPECT_NE(err.str().find(written), std::string::npos) << err.str();
            EXPECT_EQ(lineCount(err.str()), 1) << err.str();
            // A refused run leaves nothing at the target.
            EXPECT_FALSE(std::filesystem::exists(written));
        } else {
            ASSERT_EQ(status, 0) << err.str();
            EXPECT_EQ(readTestAudio(written).format, link.type | SF_FORMAT_FLOAT);
        }
    }
}

// A first render saves state with gain 0.25. Each later case restores that state, applies a preset
// and then -p, in that order, so the later step wins.
TEST_F(Host, StateThenPresetThenParametersAndStateSaved) {
    const std::string in = input(1, 100);
    // Saved state: gain 0.25.
    ASSERT_EQ(run({"render", "-p", "gain=0.25", "-S", dir.file("s.plist"), in, dir.file("a.wav")}),
              0)
        << err.str();
    // A null error pointer is passed. The asserts below catch a missing or non-dictionary file.
    auto saved = PropertyList::readFromFile(dir.file("s.plist"), nullptr);
    ASSERT_TRUE(saved && saved->dictionary());
    EXPECT_EQ(saved->dictionary()->find("gain")->floatValue(), 0.25f);
    // The saved subtype is the unit's four-character code. It is what lets a state of another unit
    // be recognised and refused.
    EXPECT_EQ(*saved->dictionary()->find("subtype")->integer(), fourCharCode("gain"));

    struct Case {
        std::vector<std::string> options;
        float gain;
    };
    // The cases trace as follows. The state alone gives 0.25. The state then Half gives 0.5.
    // "half" matches the preset regardless of case, and then gain=1.5 overrides it. Preset "0" is
    // Unity, gain 1. mute=ON zeroes the output whatever gain is set.
    const Case cases[] = {
        {{"-s", dir.file("s.plist")}, 0.25f},
        {{"-s", dir.file("s.plist"), "-P", "Half"}, 0.5f},
        {{"-s", dir.file("s.plist"), "--preset", "half", "-p", "gain=1.5"}, 1.5f},
        {{"-P", "0"}, 1.0f},
        {{"-p", "mute=ON", "-p", "gain=0.7"}, 0.0f},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"render"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {in, dir.file("b.wav")});
        // Each case writes b.wav again. Only sample 1 is compared, since the gain is the same for
        // every sample.
        ASSERT_EQ(run(args), 0) << err.str();
        const auto source = readTestAudio(in), result = readTestAudio(dir.file("b.wav"));
        // The last option labels the failing case in the message.
        EXPECT_EQ(result.samples[1], source.samples[1] * c.gain) << c.options.back();
    }
}

TEST_F(Host, ListShowsParametersAndPresets) {
    // list applies -P and -p before printing. "0.5" is Half's gain, and "On or Off" is how a
    // Boolean's range is shown.
    ASSERT_EQ(run({"list", "-P", "Half", "-p", "mute=on"}), 0) << err.str();
    const std::string text = out.str();
    // "0 to 2" is gain's range. Preset rows are the number, two spaces and the name.
    for (const char* expected : {"gain", "Gain", "0.5", "0 to 2", "mute", "Mute", "On or Off",
                                 "0  Unity", "1  Half", "Current preset: Half"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
}

// What edit --log prints of a change can be given back to -p, which then
// sets the value logged: a switch as On or Off, whatever strings the
// plug-in has for its values (this one has none).
TEST_F(Host, LoggedValuesAreTakenBackByParam) {
    // Each case turns a value into edit's log line, cuts out the value text, and passes it back
    // through -p. The value list shows after that must match `listed`.
    struct Case {
        const char* identifier;
        AUValue value;
        const char* listed; // the value list shows after -p
    };
    const Case cases[] = {
        {"gain", 0.0f, "0"},       {"gain", 2.0f, "2"}, {"gain", 0.126607f, "0.126607"},
        {"gain", 1e-05f, "1e-05"}, {"mute", 1.0f, "1"}, {"mute", 0.0f, "0"},
    };
    // lastUnit has to exist before the loop, because the log line is made from the unit's own
    // parameters. list makes one.
    ASSERT_EQ(run({"list"}), 0) << err.str();
    for (const Case& c : cases) {
        const std::string line = parameterLogLine(*lastUnit->parameterTree()->parameterWithAddress(
                                                      std::string(c.identifier) == "gain" ? 0 : 1),
                                                  c.value);
        SCOPED_TRACE(line);
        // The line must start with the identifier and a space, and end in a newline.
        ASSERT_EQ(line.rfind(std::string(c.identifier) + " ", 0), 0u);
        ASSERT_EQ(line.back(), '\n');
        // This keeps what lies between the prefix and the newline. For "gain 0.5\n", size 9 and
        // identifier length 4 give substr(5, 3), which is "0.5".
        const std::string value =
            line.substr(std::strlen(c.identifier) + 1, line.size() - std::strlen(c.identifier) - 2);
        ASSERT_EQ(run({"list", "-p", std::string(c.identifier) + "=" + value}), 0) << err.str();
        std::istringstream rows(out.str());
        std::string row, id, name, shown;
        // Finds the row whose first word is the identifier. Its third word is the value shown.
        while (std::getline(rows, row)) {
            std::istringstream words(row);
            // If no row matches, `shown` holds the last row's third word and the check below
            // fails.
            if (words >> id >> name >> shown && id == c.identifier)
                break;
        }
        // The listed value is the unit's value after -p, printed as list prints it. For example,
        // "1e-05" is not "0.00001".
        EXPECT_EQ(shown, c.listed) << out.str();
    }
}

// The demo writes 6 s of stereo 48 kHz through the Half preset. Standard output names the file and
// the preset in quotes.
TEST_F(Host, DemoRendersBuiltInMaterialAndSaysWhere) {
    ASSERT_EQ(run({"demo", "-P", "Half", dir.file("demo.wav")}), 0) << err.str();
    EXPECT_NE(out.str().find(dir.file("demo.wav")), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("\"Half\""), std::string::npos) << out.str();
    const TestAudio demo = readTestAudio(dir.file("demo.wav"));
    EXPECT_EQ(demo.channels, 2);
    EXPECT_EQ(demo.sampleRate, 48000);
    // 6 × 48000 is 288000 frames.
    EXPECT_EQ(demo.frames(), 6 * 48000);

    // Sustained material: no 100 ms stretch is silent. Transients: some
    // sample-to-sample jumps are large. Both through the unit's gain of 0.5.
    float largestJump = 0;
    // 4800 frames are 100 ms at 48 kHz, so 60 windows cover the 6 s. Only the left channel (even
    // indices) is examined.
    for (int64_t window = 0; window + 4800 <= demo.frames(); window += 4800) {
        float peak = 0;
        for (int64_t i = window; i < window + 4800; ++i)
            peak = std::max(peak, std::abs(demo.samples[i * 2]));
        // Peaks are measured after the halving. 0.02 therefore means 0.04 before the unit.
        EXPECT_GT(peak, 0.02f) << "silent at frame " << window;
    }
    // This is the step from one left sample to the next. 0.2 after halving means a step of 0.4 in
    // the material.
    for (int64_t i = 1; i < demo.frames(); ++i) {
        largestJump =
            std::max(largestJump, std::abs(demo.samples[i * 2] - demo.samples[i * 2 - 2]));
    }
    EXPECT_GT(largestJump, 0.2f);
    // Checks only the positive side. A largest sample of at most 0.5 after halving allows material
    // up to 1.0.
    EXPECT_LE(*std::max_element(demo.samples.begin(), demo.samples.end()), 0.5f);
}

// Each case must fail with one line that starts "auhost: ", with status 1 for a failure found
// while working and 2 for a misused command line. The folder must be left exactly as it was.
TEST_F(Host, BadInputFailsWithOneLineAndNoOutput) {
    const std::string in = input(2, 600);
    // Plain text under a .wav name. garbage.plist is cut off inside a key, so it is not a whole
    // property list.
    std::ofstream(dir.file("garbage.wav")) << "not audio at all";
    std::ofstream(dir.file("garbage.plist")) << "<plist><dict><key>gain";
    // A valid property list whose root is an array, which gives "not a saved state".
    PropertyList(PropertyList::Array{1, 2}).writeToFile(dir.file("array.plist"), nullptr);
    // Has "gain" but no "type", which gives "not a saved state (no type)".
    PropertyList(PropertyList::Dictionary{{"gain", 0.5}})
        .writeToFile(dir.file("bare.plist"), nullptr);
    // Type and manufacturer match the gain unit, so only the subtype tells this state apart, which
    // gives "another audio unit".
    PropertyList(PropertyList::Dictionary{{"type", kAudioUnitType_Effect},
                                          {"subtype", fourCharCode("othr")},
                                          {"manufacturer", fourCharCode("Test")},
                                          {"gain", 0.5}})
        .writeToFile(dir.file("other.plist"), nullptr);
    std::filesystem::create_directory(dir.file("folder"));
    const std::string out = dir.file("out.wav");
    // Taken after every fixture is made, so a leftover temporary or a partly written output shows
    // up as an extra entry.
    const auto before = folderEntries(dir.path());

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    // Output names with formats not written (ogg, MP3, opus, caf, au, w64) are refused before the
    // input is opened. out.opus is named in the message even though the input is also missing.
    const Case cases[] = {
        {{"render", dir.file("missing.wav"), out}, 1, "no such file"},
        {{"render", dir.file("garbage.wav"), out}, 1, "garbage.wav"},
        {{"render", dir.file("folder"), out}, 1, "folder"},
        {{"render", "-P", "Loud", in, out}, 1, "unknown preset 'Loud'"},
        {{"render", "-P", "7", in, out}, 1, "unknown preset '7'"},
        {{"render", "-p", "volume=1", in, out}, 1, "unknown parameter 'volume'"},
        {{"render", "-p", "gain=abc", in, out}, 1, "'gain' takes a number from 0 to 2"},
        {{"render", "-p", "gain=3", in, out}, 1, "not '3'"},
        {{"render", "-p", "gain=nan", in, out}, 1, "not 'nan'"},
        {{"render", "-p", "mute=yes", in, out}, 1, "'mute' takes On or Off"},
        {{"render", "-s", dir.file("garbage.plist"), in, out}, 1, "garbage.plist"},
        {{"render", "-s", dir.file("array.plist"), in, out}, 1, "not a saved state"},
        {{"render", "-s", dir.file("bare.plist"), in, out}, 1, "not a saved state (no type)"},
        {{"render", "-s", dir.file("other.plist"), in, out}, 1, "another audio unit"},
        {{"render", "-s", dir.file("none.plist"), in, out}, 1, "none.plist"},
        {{"render", in, dir.file("out.flac")}, 1, "FLAC"},
        // Names of formats that are not written, refused before the input is read.
        {{"render", in, dir.file("out.ogg")}, 1, "writes 32-bit float WAV and AIFF files only"},
        {{"render", in, dir.file("out.MP3")}, 1, "name a .wav, .aif or .aiff output"},
        {{"render", dir.file("missing.wav"), dir.file("out.opus")}, 1, "out.opus"},
        {{"render", in, dir.file("out.caf")}, 1, "WAV and AIFF"},
        {{"render", in, dir.file("out.au")}, 1, "WAV and AIFF"},
        {{"render", in, dir.file("out.w64")}, 1, "WAV and AIFF"},
        {{"demo", dir.file("out.mp3")}, 1, "WAV and AIFF"},
        {{"render", in, dir.file("no/such/out.wav")}, 1, "no/such/out.wav"},
        {{"render", in, dir.file("folder")}, 1, "folder"},
        {{"render", "-S", dir.file("no/such/state.plist"), in, out}, 1, "cannot save state"},
        {{"render", "-b", "0", in, out}, 2, "block size"},
        {{"render", "-b", "12x", in, out}, 2, "block size"},
        {{"render", "-p", "gain", in, out}, 2, "IDENTIFIER=VALUE"},
        {{"render", "--frobnicate", in, out}, 2, "unknown option"},
        {{"render", in}, 2, "INPUT and OUTPUT"},
        {{"render", "-P"}, 2, "needs a value"},
        {{"transmogrify"}, 2, "unknown command"},
        {{}, 2, "no command"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        // A -S path under a missing folder fails with 1 ("cannot save state"). A malformed -b or a
        // missing operand fails with 2.
        EXPECT_EQ(run(c.args), c.status);
        const std::string message = err.str();
        // rfind at position 0 checks for a prefix only.
        EXPECT_EQ(message.rfind("auhost: ", 0), 0u) << message;
        // Exactly one newline: the one ending the single message.
        EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        // Compared after every case, so no case may leave a temporary behind.
        EXPECT_EQ(folderEntries(dir.path()), before);
    }
}

// 40000 frames in 512-frame calls need 79 calls. With failAfter 59, the first 59 render before the
// failure, so some output has already been written when the run gives up.
TEST_F(Host, FailedRenderKeepsTheEarlierOutput) {
    // The earlier out.wav holds plain text. After the failure it must still hold exactly that.
    const std::string in = input(2, 40000);
    const std::string out = dir.file("out.wav");
    std::ofstream(out) << "earlier result";
    const auto before = folderEntries(dir.path());

    // The unit fails on its 60th render call of 512 frames, when some
    // output has already been written.
    auto failing = [this](std::shared_ptr<NSError>* error) -> std::shared_ptr<AUAudioUnit> {
        lastUnit = AUAudioUnit::instantiate<GainUnit>(kGainDescription, error);
        // Set before runHost sees the unit, so the counting starts from the first render call.
        lastUnit->shared->failAfter = 59;
        return lastUnit;
    };
    // this->out is the fixture's output stream. The local `out` declared above is the output
    // file's path.
    HostEnvironment env{this->out, err, false};
    // -S is also given. A failed render must save no state either, which `before`, taken without
    // s.plist, checks.
    EXPECT_EQ(runHost({"render", "-S", dir.file("s.plist"), in, out}, env, failing), 1);
    // The message carries the status returned by the render block.
    EXPECT_NE(err.str().find("status -4242"), std::string::npos) << err.str();
    EXPECT_EQ(folderEntries(dir.path()), before);
    std::ifstream kept(out);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "earlier result");
}

TEST_F(Host, UnitThatCannotBeMadeOrPrepared) {
    const std::string in = input(3, 100);
    HostEnvironment env{out, err, false};
    // A loader that fails reports through the error pointer and returns null. The host must print
    // that error's text after "cannot create the audio unit: ".
    auto none = [](std::shared_ptr<NSError>* error) -> std::shared_ptr<AUAudioUnit> {
        *error = NSError::errorWithDomain(NSOSStatusErrorDomain, -1, "broken component");
        return nullptr;
    };
    EXPECT_EQ(runHost({"list"}, env, none), 1);
    // The whole message is compared, newline included.
    EXPECT_EQ(err.str(), "auhost: cannot create the audio unit: broken component\n");

    // A unit whose buses carry at most two channels refuses a 3-channel file.
    err.str("");
    auto stereoOnly = [this](std::shared_ptr<NSError>* error) -> std::shared_ptr<AUAudioUnit> {
        lastUnit = AUAudioUnit::instantiate<GainUnit>(kGainDescription, error);
        // The input bus is limited to two channels before the host configures it, so the 3-channel
        // file is refused at 44100 Hz.
        lastUnit->inputBusses()->objectAtIndexedSubscript(0)->setMaximumChannelCount(2);
        return lastUnit;
    };
    EXPECT_EQ(runHost({"render", in, dir.file("out.wav")}, env, stereoOnly), 1);
    EXPECT_NE(err.str().find("does not take 3 channels at 44100 Hz"), std::string::npos)
        << err.str();
    // Refused before any output exists.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.wav")));
}

TEST_F(Host, ProgressOnATerminalUnlessQuiet) {
    const std::string in = input(2, 40000);
    // The third field true marks the error stream as a terminal, which turns on progress lines.
    HostEnvironment terminal{out, err, true};
    ASSERT_EQ(runHost({"render", in, dir.file("out.wav")}, terminal, loader()), 0);
    const std::string shown = err.str();
    // Each progress update starts with a carriage return, so it overwrites the previous one on the
    // same line.
    EXPECT_NE(shown.find("\rrendering"), std::string::npos) << shown;
    EXPECT_NE(shown.find("100%"), std::string::npos) << shown;
    EXPECT_EQ(shown.back(), '\r'); // the line is cleared at the end
    // Progress must never end a line, so the terminal stays on one line throughout.
    EXPECT_EQ(shown.find('\n'), std::string::npos);

    err.str("");
    // -q silences progress even on a terminal.
    ASSERT_EQ(runHost({"render", "-q", in, dir.file("out.wav")}, terminal, loader()), 0);
    EXPECT_EQ(err.str(), "");
}

// Every case names one file twice: through ".", "..", a symbolic link, a hard link, -S equal to
// the input or output, or edit's log and -S both on standard output. Each must be refused with
// status 2 before anything is touched.
TEST_F(Host, RefusesToWriteOverItsOwnFiles) {
    const std::string in = input(1, 500);
    std::ofstream(dir.file("s.plist")) << "kept";
    const auto original = readTestAudio(in);
    std::filesystem::create_directory(dir.file("sub"));
    // link.wav and hard.wav both reach in.wav. s-link.plist reaches s.plist, the state being
    // restored.
    std::filesystem::create_symlink("in.wav", dir.file("link.wav"));
    std::filesystem::create_hard_link(in, dir.file("hard.wav"));
    std::filesystem::create_symlink("s.plist", dir.file("s-link.plist"));
    const std::string out = dir.file("out.wav");
    // Taken after the links exist. Any new entry or removed entry fails the check.
    const auto before = folderEntries(dir.path());

    // The `-S out` case compares names that exist for neither file yet, as the case's comment
    // says. The `sub/..` case reaches out.wav's name by another path.
    const std::vector<std::vector<std::string>> cases = {
        {"render", in, in},
        {"render", in, dir.path() + "/./in.wav"},
        {"render", in, dir.file("sub/../in.wav")},
        {"render", in, dir.file("link.wav")},
        {"render", in, dir.file("hard.wav")},
        {"render", "-S", in, in, out},
        {"render", "-S", dir.file("link.wav"), in, out},
        {"render", "-S", out, in, out}, // neither exists yet
        {"render", "-S", dir.file("sub/../out.wav"), in, out},
        {"render", "-s", dir.file("s.plist"), in, dir.file("s-link.plist")},
        {"demo", "-S", dir.file("demo.wav"), dir.file("demo.wav")},
        // The log of edit goes to the standard output.
        {"edit", "--log", "-S", "-"},
        {"edit", "-S", "/dev/stdout", "--log"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        // Status 2 even for cases found only by looking at the files, and the same message for
        // each.
        EXPECT_EQ(run(args), 2);
        EXPECT_NE(err.str().find("are the same file"), std::string::npos) << err.str();
        EXPECT_EQ(lineCount(err.str()), 1) << err.str();
        EXPECT_EQ(folderEntries(dir.path()), before);
        // The input's samples must be unchanged after every case, including those where the input
        // is the output.
        EXPECT_EQ(readTestAudio(in).samples, original.samples);
    }
    // Restoring and saving one state file reads it first: allowed.
    ASSERT_EQ(run({"render", "-S", dir.file("t.plist"), in, out}), 0) << err.str();
    // t.plist now exists. Restoring it and saving over it in one run is allowed, because it is
    // read before it is written.
    EXPECT_EQ(run({"render", "-s", dir.file("t.plist"), "-S", dir.file("t.plist"), in, out}), 0)
        << err.str();
}

// Symbolic links, chains of them and dangling ones lead to the file that is written. A FIFO
// receives the whole WAV and stays a FIFO. A character device stays a device.
TEST_F(Host, FollowsLinksAndNeverReplacesAFifoOrDevice) {
    const std::string in = input(2, 3000);
    const auto expected = readTestAudio(in);
    // A fatal assertion inside this lambda ends only the lambda, not the test.
    auto halved = [&](const TestAudio& result) {
        ASSERT_EQ(result.samples.size(), expected.samples.size());
        for (std::size_t i = 0; i < expected.samples.size(); ++i)
            ASSERT_EQ(result.samples[i], expected.samples[i] * 0.5f) << i;
    };

    // Links, also dangling ones and chains, lead to the file that is written.
    std::filesystem::create_directory(dir.file("real"));
    // real/a.wav does not exist yet, so a.wav dangles. chain.wav leads to it through a.wav.
    std::filesystem::create_symlink("real/a.wav", dir.file("a.wav"));
    std::filesystem::create_symlink("a.wav", dir.file("chain.wav"));
    ASSERT_EQ(run({"render", "-p", "gain=0.5", in, dir.file("chain.wav")}), 0) << err.str();
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("chain.wav")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("a.wav")));
    // The halved render lands at the end of the chain. Both links remain links.
    halved(readTestAudio(dir.file("real/a.wav")));
    // The state to save likewise.
    std::filesystem::create_symlink("real/s.plist", dir.file("s.plist"));
    // The state goes through s.plist's link to real/s.plist. The output again follows a.wav.
    ASSERT_EQ(run({"render", "-S", dir.file("s.plist"), in, dir.file("a.wav")}), 0) << err.str();
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("s.plist")));
    EXPECT_TRUE(PropertyList::readFromFile(dir.file("real/s.plist"), nullptr));
    // Only the two targets appear in real: no temporaries and no extra files.
    EXPECT_EQ(folderEntries(dir.file("real")), (std::vector<std::string>{"a.wav", "s.plist"}));

    // A FIFO receives the whole file and stays a FIFO.
    const std::string fifo = dir.file("fifo.wav");
    // mkfifo fails if the name exists. It does not exist, because the folder is new for each test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The read end is opened first and non-blocking. An open for writing then finds a reader
    // instead of waiting, and the reads below never wait.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::atomic<bool> done{false};
    int status = -1;
    // The host runs on another thread because its writes into the FIFO block once the pipe is
    // full, until the loop below drains it.
    std::thread host([&] {
        status = run({"render", "-p", "gain=0.5", in, fifo});
        done = true;
    });
    std::string bytes;
    for (;;) {
        // The flag is read before draining, so one last full drain follows the host's finish.
        // Bytes written just before the flag was set are never missed.
        const bool finished = done.load();
        pollfd p{reader, POLLIN, 0};
        ::poll(&p, 1, 20);
        // A non-blocking read returns -1 when the pipe is empty but a writer is open, and 0 when
        // no writer is left. Either ends the inner loop.
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(reader, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, static_cast<std::size_t>(n));
        if (finished)
            break;
    }
    // Joined before the read end is closed. Closing it earlier would make further writes fail.
    host.join();
    ::close(reader);
    EXPECT_EQ(status, 0) << err.str();
    struct stat st;
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    // The name is still a FIFO, not a regular file put in its place.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The bytes are stored as a regular file so the reader can parse them as WAV.
    std::ofstream(dir.file("from-fifo.wav"), std::ios::binary) << bytes;
    halved(readTestAudio(dir.file("from-fifo.wav")));

    // A device node (made where the system lets us) stays a device.
    const std::string device = dir.file("null");
    // Making a device node usually needs privileges, and a mount may refuse its use. When either
    // fails, this part is skipped without a failure.
    if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
        ::access(device.c_str(), W_OK) == 0) {
        // A real open for writing confirms that the node works here before relying on it.
        const int probe = ::open(device.c_str(), O_WRONLY);
        if (probe >= 0) {
            ::close(probe);
            EXPECT_EQ(run({"render", in, device}), 0) << err.str();
            // The state is also written to the device. The checks below require the node to still
            // be a character device afterwards.
            EXPECT_EQ(run({"render", "-S", device, in, dir.file("b.wav")}), 0) << err.str();
            ASSERT_EQ(::stat(device.c_str(), &st), 0);
            EXPECT_TRUE(S_ISCHR(st.st_mode));
        }
    }
}

namespace {

// Copies two bytes in host order, which matches the WAV file's order on a little-endian host.
// Callers check the chunk's size before reading at an offset.
uint16_t u16(const std::string& s, std::size_t at) {
    uint16_t v;
    std::memcpy(&v, s.data() + at, 2);
    return v;
}
// Same as u16 for four bytes.
uint32_t u32(const std::string& s, std::size_t at) {
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}
// A 32-bit float WAV header whose data chunk claims `dataBytes`.
std::string floatWavHeader(int channels, int rate, uint32_t dataBytes) {
    // Builds a 44-byte header: RIFF id and size, WAVE, a 16-byte fmt chunk and the data chunk's
    // header. The samples are not included.
    std::string h = "RIFF";
    // Appends `size` bytes of v, lowest byte first.
    auto put = [&h](uint32_t v, int size) {
        for (int i = 0; i < size; ++i)
            h += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    // An all-ones data size is copied as the RIFF size too, which is the stream-of-unknown-length
    // case. Otherwise 36 counts everything after the RIFF size up to the samples: 4 for WAVE, 24
    // for the fmt chunk, 8 for the data header.
    put(dataBytes == 0xFFFFFFFF ? dataBytes : 36 + dataBytes, 4);
    h += "WAVEfmt ";
    put(16, 4);
    // Format tag 3 is the IEEE float tag that the test below expects for one or two channels.
    put(3, 2);
    put(static_cast<uint32_t>(channels), 2);
    put(static_cast<uint32_t>(rate), 4);
    // Byte rate is rate × channels × 4. For stereo 44.1 kHz that is 352800.
    put(static_cast<uint32_t>(rate * channels * 4), 4);
    // Block align is the bytes per frame: 8 for stereo floats.
    put(static_cast<uint32_t>(channels * 4), 2);
    put(32, 2);
    h += "data";
    // The data size is written as given, even when no samples follow, which lets a cut-short input
    // be made.
    put(dataBytes, 4);
    return h;
}

} // namespace

// The headers strict readers expect of 32-bit float WAV files: for one or two
// channels an 18-byte fmt chunk with cbSize 0, for more WAVE_FORMAT_EXTENSIBLE
// with the input's speakers (or the usual ones for the count), a fact chunk
// and nothing else; sox reads each without a word.
TEST_F(Host, WavHeadersAsStrictReadersExpectThem) {
    // Each case writes an input of some channel count and container, renders at half gain into
    // out.wav, and parses the result's chunks and fields.
    struct Case {
        int channels;
        int format;
        // 0 means the input states no speakers. The expected `mask` then depends on the channel
        // count alone; 0 means none for twelve channels.
        uint32_t speakers; // of the input
        uint32_t mask;
    };
    const Case cases[] = {
        {1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0, 0},
        {2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0, 0},
        {3, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0, 0x7},
        {4, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0, 0x33},
        {6, SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 0, 0x3F},
        {8, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0, 0x63F},
        {12, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0, 0},
        // Speakers the input states are kept.
        {6, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 0x60F, 0x60F}, // 5.1 with side speakers
        {4, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 0xF, 0xF},    // left, right, centre, LFE
    };
    const int64_t frames = 1500;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, mask " + std::to_string(c.mask));
        const std::string in = dir.file("in.audio");
        // writeTestAudio takes the speaker mask the input is to state.
        writeTestAudio(in, {44100, c.channels, c.format, testSignal(c.channels, frames, 44100)},
                       c.speakers);
        const std::string out = dir.file("out.wav");
        ASSERT_EQ(run({"render", "-p", "gain=0.5", in, out}), 0) << err.str();
        EXPECT_EQ(err.str(), "");

        const std::string bytes = fileBytes(out);
        const auto chunks = riffChunks(bytes);
        // Exactly three chunks: fmt, fact and data, in that order and nothing else.
        ASSERT_EQ(chunks.size(), 3u);
        // The RIFF size counts everything after its own 8 bytes.
        EXPECT_EQ(u32(bytes, 4), bytes.size() - 8);
        EXPECT_EQ(chunks[0].first, "fmt ");
        EXPECT_EQ(chunks[1].first, "fact");
        EXPECT_EQ(chunks[2].first, "data");
        const std::string& fmt = chunks[0].second;
        // At least 18 bytes, so the reads at offsets up to 16 stay inside the chunk.
        ASSERT_GE(fmt.size(), 18u);
        // Offsets 2, 4, 8, 12 and 14 hold channels, rate, byte rate, block align and bits. For 6
        // channels, the byte rate is 1058400 and the block align is 24.
        EXPECT_EQ(u16(fmt, 2), c.channels);
        EXPECT_EQ(u32(fmt, 4), 44100u);
        EXPECT_EQ(u32(fmt, 8), 44100u * 4 * c.channels);
        EXPECT_EQ(u16(fmt, 12), 4 * c.channels);
        EXPECT_EQ(u16(fmt, 14), 32);
        if (c.channels <= 2) {
            EXPECT_EQ(fmt.size(), 18u);
            EXPECT_EQ(u16(fmt, 0), 3); // IEEE float
            // cbSize 0 is the two-byte field that makes an 18-byte fmt chunk.
            EXPECT_EQ(u16(fmt, 16), 0);
        } else {
            // The extensible form needs 40 bytes: 18 plus the 22 that cbSize announces.
            ASSERT_GE(fmt.size(), 40u);
            EXPECT_EQ(u16(fmt, 0), 0xFFFE); // extensible
            // Offset 18 holds the valid bits per sample. The speaker mask follows at 20.
            EXPECT_EQ(u16(fmt, 16), 22);
            EXPECT_EQ(u16(fmt, 18), 32);
            EXPECT_EQ(u32(fmt, 20), c.mask);
            // The 16 bytes after the mask are compared whole. The explicit length keeps the zero
            // bytes inside the literal.
            EXPECT_EQ(fmt.substr(24, 16),
                      std::string("\x03\0\0\0\0\0\x10\0\x80\0\0\xaa\0\x38\x9b\x71", 16));
        }
        EXPECT_EQ(chunks[1].second.size(), 4u);
        // The fact chunk holds the frame count, 1500.
        EXPECT_EQ(u32(chunks[1].second, 0), frames);
        // 1500 frames × channels × 4 bytes. For 8 channels that is 48000.
        EXPECT_EQ(chunks[2].second.size(), static_cast<std::size_t>(frames * c.channels * 4));
        // The helper must report nothing for the written file.
        EXPECT_EQ(soxComplaints(out), "");

        const TestAudio source = readTestAudio(in);
        const TestAudio result = readTestAudio(out);
        ASSERT_EQ(result.samples.size(), source.samples.size());
        for (std::size_t i = 0; i < source.samples.size(); ++i)
            ASSERT_EQ(result.samples[i], source.samples[i] * 0.5f) << "sample " << i;
    }
}

// Input that ends before its header says (a file cut short, a stream that
// stops early) is rendered as far as it goes, with one warning line; a
// stream whose header states no real length (a placeholder) is rendered
// whole, without a word, into a plain WAV file (RF64 is for more than 4 GB).
TEST_F(Host, InputOfUnknownOrShortLength) {
    // Each case renders an input whose data ends early, or whose stated length is unknown, from a
    // regular file or through a FIFO. It checks the frame count written and whether exactly one
    // warning was printed.
    const int channels = 2;
    const std::vector<float> signal = testSignal(channels, 48000, 44100);
    // The first `frames` frames of the signal as raw bytes, frames × 2 × 4. For 2501 frames that
    // is 20008 bytes.
    const auto samples = [&](int64_t frames) {
        return std::string(reinterpret_cast<const char*>(signal.data()),
                           static_cast<std::size_t>(frames * channels * 4));
    };
    struct Case {
        const char* name;
        bool fifo;
        std::string bytes; // the input
        int64_t present;
        bool warned;
    };
    // This header claims all 48000 frames, 384000 bytes of data.
    const std::string declared = floatWavHeader(channels, 44100, 48000 * channels * 4);
    // AIFF cut short: its sound data end after 2501 frames.
    writeTestAudio(dir.file("full.aiff"),
                   {44100, channels, SF_FORMAT_AIFF | SF_FORMAT_FLOAT, signal});
    // A complete float AIFF of the same signal, cut below at the sound data.
    const std::string aiff = fileBytes(dir.file("full.aiff"));
    // The sound data start 16 bytes after the "SSND" id: the id, the chunk size, and the offset
    // and block-size fields.
    const std::size_t sound = aiff.find("SSND") + 16;
    // The AIFF cut keeps 2501 frames of bytes after the sound data start. A file cut short and a
    // stream cut short give the same warning.
    const Case cases[] = {
        {"file cut short", false, declared + samples(2501), 2501, true},
        {"AIFF cut short", false, aiff.substr(0, sound + 2501 * channels * 4), 2501, true},
        {"stream cut short", true, declared + samples(2501), 2501, true},
        {"stream of unstated length", true,
         floatWavHeader(channels, 44100, 0xFFFFFFFF) + samples(3000), 3000, false},
        {"whole stream", true, declared + samples(48000), 48000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // FIFO cases use in.fifo and file cases use in.audio, so no FIFO is ever opened as a
        // regular file.
        const std::string in = dir.file(c.fifo ? "in.fifo" : "in.audio");
        std::thread feeder;
        // A writer's open on a FIFO waits for a reader, so the bytes are fed from another thread
        // while the host reads them.
        if (c.fifo) {
            // An earlier FIFO case left in.fifo behind, and mkfifo fails on an existing name.
            std::filesystem::remove(in);
            ASSERT_EQ(mkfifo(in.c_str(), 0600), 0);
            feeder = std::thread([&] { std::ofstream(in, std::ios::binary) << c.bytes; });
        } else {
            std::ofstream(in, std::ios::binary) << c.bytes;
        }
        // run returns once the host has read to the end. The feeder's write then completes and it
        // can be joined.
        const int status = run({"render", in, dir.file("out.wav")});
        if (feeder.joinable())
            feeder.join();
        ASSERT_EQ(status, 0) << err.str();
        if (c.warned) {
            EXPECT_EQ(lineCount(err.str()), 1) << err.str();
            EXPECT_EQ(err.str().rfind("auhost: ", 0), 0u) << err.str();
            // The warning states the frames found and the frames declared, each between spaces.
            EXPECT_NE(err.str().find(" 2501 "), std::string::npos) << err.str();
            EXPECT_NE(err.str().find(" 48000 "), std::string::npos) << err.str();
        } else {
            EXPECT_EQ(err.str(), "");
        }
        const std::string bytes = fileBytes(dir.file("out.wav"));
        // Plain RIFF, not RF64, even when the input's length was unknown.
        EXPECT_EQ(bytes.substr(0, 4), "RIFF");
        // The output holds exactly the frames present: 2501, 3000 or 48000.
        EXPECT_EQ(readTestAudio(dir.file("out.wav")).frames(), c.present);
    }
}

// The next output or state written into a folder removes the temporaries
// that killed runs left there (those whose lock it can take), never a live
// writer's: OUTPUT and -S go through the writer's cleanup (its cases, other
// users' files and names that are not its own included, are in
// AtomicFileWriterTests).
TEST_F(Host, RemovesOnlyAbandonedTemporaryFiles) {
    // Two temporaries named after a process that has ended are put in the output's folder. The
    // test keeps a lock on one of them. The run must delete the unlocked one and leave the locked
    // one alone.
    const std::string in = input(1, 100);
    // A process id no longer running. Both names then point to a dead process, so only the lock
    // can tell them apart.
    const pid_t gone = endedProcessId();
    ASSERT_GT(gone, 0);
    const std::string live = ".auhost-" + std::to_string(gone) + "-Live01";
    // Render output goes to "-" in the second case, so the only file written into out/ is the
    // state.
    for (const auto& args :
         {std::vector<std::string>{"render", in, dir.file("out/out.wav")},
          std::vector<std::string>{"render", "-S", dir.file("out/s.plist"), in, "-"}}) {
        SCOPED_TRACE(args[1]);
        std::filesystem::remove_all(dir.file("out"));
        std::filesystem::create_directory(dir.file("out"));
        std::ofstream(dir.file("out/" + live)) << "x";
        // The file stays open while the run goes. The lock taken through it is what marks this
        // temporary as live.
        const int held = ::open(dir.file("out/" + live).c_str(), O_RDWR);
        ASSERT_GE(held, 0);
        // Lock failure would make the test meaningless, so it stops here.
        ASSERT_EQ(OwnedTemporaryFiles::lock(held), 0);
        std::ofstream(dir.file("out/.auhost-" + std::to_string(gone) + "-a1B2c3"))
            << "left by a killed run";
        ASSERT_EQ(run(args), 0) << err.str();
        ::close(held);
        // What remains is the locked temporary and the one file written. The unlocked temporary is
        // gone.
        EXPECT_EQ(folderEntries(dir.file("out")),
                  (std::vector<std::string>{live, args[1] == "-S" ? "s.plist" : "out.wav"}));
    }
}

// A replaced output or state keeps its permission bits, and other hard
// links keep the old contents: OUTPUT and -S go through the writer (its
// cases, set-id bits and loops of links included, are in
// AtomicFileWriterTests).
TEST_F(Host, ReplacedFilesKeepTheirPermissions) {
    // Both files start as "old" with mode 0640. A hard link shares out.wav's old contents.
    const std::string in = input(1, 500);
    const std::string out = dir.file("priv.wav"), state = dir.file("priv.plist");
    for (const auto& path : {out, state}) {
        std::ofstream(path) << "old";
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    }
    std::filesystem::create_hard_link(out, dir.file("hard.wav"));
    // -q because the expected folder state and the output's contents are what matter here.
    ASSERT_EQ(run({"render", "-q", "-S", state, in, out}), 0) << err.str();
    for (const auto& path : {out, state}) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // Only the permission bits are compared, set-id and sticky bits included: 0640 must
        // survive the replacement.
        EXPECT_EQ(st.st_mode & 07777, 0640u) << path;
    }
    EXPECT_EQ(readTestAudio(out).frames(), 500);
    // hard.wav keeps "old". That shows out.wav was replaced by a new file, not rewritten in place.
    EXPECT_EQ(fileBytes(dir.file("hard.wav")), "old");
}

// A replaced output or state keeps its access control list and other
// extended attributes (that no one gains access by it: in
// AtomicFileWriterTests).
TEST_F(Host, ReplacedFilesKeepTheirAccessControlListAndAttributes) {
    // Each old file gets a user attribute and an ACL before the run. Both must be present and
    // unchanged after the run.
    const std::string in = input(1, 500);
    const std::string out = dir.file("f.wav"), state = dir.file("f.plist");
    // rw- for the owner, nothing for nobody, r-- for the group and others.
    const std::string acl = accessAcl(6, kNobody, 0, 4, 4);
    for (const auto& path : {out, state}) {
        std::ofstream(path) << "old";
        // GTEST_SKIP returns from the test body at once, leaving the loop.
        if (::setxattr(path.c_str(), "user.note", "kept", 4, 0) != 0)
            GTEST_SKIP() << "the file system has no user attributes: " << std::strerror(errno);
        if (::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
            GTEST_SKIP() << "the file system has no access control lists: " << std::strerror(errno);
    }
    // The render replaces out.wav and the state file. Their attributes are then read back.
    ASSERT_EQ(run({"render", "-q", "-S", state, in, out}), 0) << err.str();
    EXPECT_EQ(readTestAudio(out).frames(), 500);
    for (const auto& path : {out, state}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(attributeOf(path, "user.note"), "kept");
        EXPECT_EQ(attributeOf(path, "system.posix_acl_access"), acl);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mode bits read 0644, consistent with the ACL's owner rw-, group r-- and others r--.
        EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
}

// OUTPUT and the state to save go through the writer's checks: what it
// refuses (its cases are in AtomicFileWriterTests) is refused before any
// work, in one line that says why; nothing is rendered or left behind.
// (edit's start-up check: in HostEndToEndTests; snapshot's: in
// SnapshotCommandTests.)
TEST_F(Host, WhatMayNotBeWrittenOrReplacedIsRefusedBeforeAnyWork) {
    // Running as nobody needs root. Without it the test is skipped.
    if (!canBecomeNobody())
        GTEST_SKIP() << "needs root, to run as nobody";
    const std::string in = input(1, 500);
    // 0755 lets nobody pass through the temporary folder to reach the subfolders.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // "own" belongs to nobody. Nobody may create files in it, but ro.wav inside is read-only.
    const std::string own = ownedFolder(dir.file("own"), kNobody, 0755);
    // "rodir" belongs to root with 0755. Nobody cannot create a temporary there, even though it
    // owns f.plist.
    const std::string rodir = ownedFolder(dir.file("rodir"), 0, 0755);
    const std::string readOnly = own + "/ro.wav", inReadOnly = rodir + "/f.plist";
    for (const auto& path : {readOnly, inReadOnly}) {
        std::ofstream(path) << "old";
        // Both old files are made nobody's, so only the mode and the folder's rights stand in the
        // way.
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNoGroup), 0);
    }
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    const auto before = folderEntries(own);
    // The lambda runs in a child as nobody. Its return value, the number of failed runs, becomes
    // the child's exit status.
    const ChildOutcome r = runAsNobody(
        [&] {
            const std::pair<std::vector<std::string>, std::string> runs[] = {
                {{"render", "-q", in, readOnly},
                 "auhost: cannot write '" + readOnly + "': Permission denied\n"},
                {{"render", "-q", "-S", inReadOnly, in, own + "/out.wav"},
                 "auhost: cannot save state: cannot write '" + inReadOnly + "': the folder '" +
                     rodir + "' is not writable (Permission denied)\n"},
            };
            int failures = 0;
            for (const auto& [args, expected] : runs) {
                // Cleared first, so a unit left from an earlier run cannot be mistaken for this
                // run's.
                lastUnit.reset();
                const int status = run(args);
                // A run fails the check on a wrong status, a message that differs in any
                // character, or any render call. All of these are counted and printed.
                if (status != 1 || err.str() != expected ||
                    (lastUnit && lastUnit->shared->calls != 0)) {
                    std::cerr << "status " << status << ": " << err.str();
                    ++failures;
                }
            }
            return failures;
        },
        std::chrono::minutes(2));
    // Exit 0 means every run was refused with the exact message and nothing rendered.
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    EXPECT_EQ(fileBytes(readOnly), "old");
    EXPECT_EQ(fileBytes(inReadOnly), "old");
    // No temporary was left in nobody's folder.
    EXPECT_EQ(folderEntries(own), before);
}

// Links, files and FIFOs that another user put in a sticky folder anyone may
// write are refused as OUTPUT and as the state to save, at every part of the
// path, before any work: nothing reaches the file, folder or FIFO they lead
// to, whatever the system's protected links say.
TEST_F(Host, WhatAnotherUserPlantedInAStickyFolderIsRefusedBeforeAnyWork) {
    // Needs root, because nobody must plant the files and the host must run as root.
    if (!canBecomeNobody())
        GTEST_SKIP() << "needs root, to run as nobody";
    const std::string in = input(1, 500);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // A sticky folder owned by root that anyone may write. Nobody plants its links and files here.
    const std::string sticky = ownedFolder(dir.file("sticky"), 0, 01777);
    // A root-only folder. Nobody cannot reach victim.wav or the FIFO in it, but a run as root
    // could, through nobody's links.
    const std::string hidden = ownedFolder(dir.file("hidden"), 0, 0700);
    const std::string victim = hidden + "/victim.wav", fifo = hidden + "/fifo";
    std::ofstream(victim) << "precious";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string theirFifo = sticky + "/their-fifo.wav";
    // As nobody: a world-writable file, links to the hidden FIFO, to the victim and to the hidden
    // folder, a second link to the victim, and a FIFO of its own.
    const ChildOutcome planted = runAsNobody(
        [&] {
            std::ofstream(sticky + "/theirs.wav") << "theirs";
            // The child's exit status is 0 only if every step succeeded.
            return ::chmod((sticky + "/theirs.wav").c_str(), 0666) == 0 &&
                           ::symlink(fifo.c_str(), (sticky + "/to-fifo.wav").c_str()) == 0 &&
                           ::symlink(victim.c_str(), (sticky + "/to-file.wav").c_str()) == 0 &&
                           ::symlink(hidden.c_str(), (sticky + "/dl").c_str()) == 0 &&
                           ::symlink(victim.c_str(), (sticky + "/second.wav").c_str()) == 0 &&
                           ::mkfifo(theirFifo.c_str(), 0666) == 0
                       ? 0
                       : 1;
        },
        std::chrono::minutes(2));
    ASSERT_TRUE(planted.exitedWith(0)) << planted.describe();
    // chain.wav is root's own link, to nobody's second.wav. The refusal must name second.wav as
    // the link at fault.
    ASSERT_EQ(::symlink("second.wav", (sticky + "/chain.wav").c_str()), 0);
    // Readers, so that a FIFO wrongly opened for writing takes the bytes
    // instead of waiting.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    const int theirReader = ::open(theirFifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_GE(theirReader, 0);
    // Every refusal ends with the sticky folder's path and "Permission denied".
    const std::string where = " in the sticky folder '" + sticky + "' (Permission denied)";
    // Each path is refused for what it is or what it passes through: a link, a folder link inside
    // the path, a link further down a chain, a file, or a FIFO.
    const std::pair<std::string, std::string> cases[] = {
        {sticky + "/to-fifo.wav", "it is another user's link" + where},
        {sticky + "/to-file.wav", "it is another user's link" + where},
        {sticky + "/dl/victim.wav",
         "it passes through '" + sticky + "/dl', another user's link" + where},
        {sticky + "/chain.wav",
         "it leads to '" + sticky + "/second.wav', another user's link" + where},
        {sticky + "/theirs.wav", "it is another user's file" + where},
        {theirFifo, "it is another user's FIFO" + where},
    };
    // Taken after root's chain.wav is made, so the runs must leave the folder exactly so.
    const auto before = folderEntries(sticky);
    for (const auto& [path, why] : cases) {
        SCOPED_TRACE(path);
        const std::string line = "cannot write '" + path + "': " + why + "\n";
        // Each path is tried as OUTPUT and as -S. The two messages differ only by the "cannot save
        // state: " prefix.
        for (const auto& [args, expected] : {std::pair<std::vector<std::string>, std::string>{
                                                 {"render", "-q", in, path}, "auhost: " + line},
                                             {{"render", "-q", "-S", path, in, dir.file("out.wav")},
                                              "auhost: cannot save state: " + line}}) {
            lastUnit.reset();
            EXPECT_EQ(run(args), 1);
            EXPECT_EQ(err.str(), expected);
            // No unit made, or a unit that never rendered: the refusal came before any work.
            EXPECT_TRUE(!lastUnit || lastUnit->shared->calls == 0);
        }
    }
    EXPECT_EQ(fileBytes(victim), "precious");
    EXPECT_EQ(fileBytes(sticky + "/theirs.wav"), "theirs");
    EXPECT_EQ(folderEntries(sticky), before);
    // The -S runs name out.wav as output, yet it must not exist, because they were refused before
    // rendering.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.wav")));
    char byte;
    // With no writer left, read returns 0, or -1 if nothing was ever written. Either way no byte
    // arrived.
    EXPECT_LE(::read(reader, &byte, 1), 0);
    EXPECT_LE(::read(theirReader, &byte, 1), 0);
    ::close(reader);
    ::close(theirReader);
}

// Another user who swaps a file of its own, a link to a root-only file and
// nothing at all under the output's name, as fast as it can, never gets a
// run to write anything but a new file of its own under that name: the file
// the link leads to is never written, and every output that took the name
// is a whole render.
TEST_F(Host, ARaceOfNamesInAStickyFolderNeverWritesAnotherFile) {
    // Needs root for the runs and for switching the forked child to nobody.
    if (!canBecomeNobody())
        GTEST_SKIP() << "needs root, to run as nobody";
    // 64 frames keep each run short, so many runs overlap with the swaps.
    const std::string in = input(1, 64);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string sticky = ownedFolder(dir.file("sticky"), 0, 01777);
    const std::string hidden = ownedFolder(dir.file("hidden"), 0, 0700);
    const std::string victim = hidden + "/victim";
    std::ofstream(victim) << "precious";
    // Root-only mode. The test checks later that it stays 0600.
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    struct stat victimBefore {};
    // The inode and mode recorded here must be unchanged at the end.
    ASSERT_EQ(::stat(victim.c_str(), &victimBefore), 0);
    // The output and the state are each raced on their own name in the sticky folder.
    const std::string out = sticky + "/out.wav", state = sticky + "/out.plist";
    // Another process as nobody swaps names until told to stop (by the
    // file "stop"), at least a few thousand times. (Forked before the runs,
    // with every name made before, so that it needs no memory of its own.)
    const std::string stop = dir.file("stop");
    // Every name the child uses is built before fork, so the child only calls system functions on
    // them.
    const std::string mine = sticky + "/.mine", link = sticky + "/.link";
    // Forked before the runs, so the swaps overlap all 2000 of them.
    const pid_t attacker = ::fork();
    ASSERT_GE(attacker, 0);
    if (attacker == 0) {
        // Groups and group id are dropped before the user id, because once the uid is nobody,
        // setgid would be refused.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNoGroup) != 0 || ::setuid(kNobody) != 0)
            ::_exit(kCannotBecomeNobody);
        // The loop ends only when at least 3000 rounds are done and the stop file exists,
        // whichever comes later.
        for (long swaps = 0; swaps < 3000 || ::access(stop.c_str(), F_OK) != 0; ++swaps) {
            // For each name: create its own empty file, rename it onto the name, rename a link to
            // the victim over it, then unlink it. Results are ignored, so whatever the host holds
            // at that moment only makes a step fail.
            for (const std::string* target : {&out, &state}) {
                const int fd = ::open(mine.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
                if (fd >= 0)
                    ::close(fd);
                ::rename(mine.c_str(), target->c_str());
                ::symlink(victim.c_str(), link.c_str());
                ::rename(link.c_str(), target->c_str());
                ::unlink(target->c_str());
            }
        }
        ::_exit(0);
    }
    // Runs alternate: even ones write the output and odd ones save the state.
    constexpr int kRuns = 2000;
    int written = 0;
    for (int i = 0; i < kRuns; ++i) {
        const bool asState = i % 2 == 1;
        const std::string path = asState ? state : out;
        // A run may fail or succeed depending on what holds the name at that moment. Only what it
        // leaves behind is checked.
        const int status = asState ? run({"render", "-q", "-S", state, in, dir.file("out.wav")})
                                   : run({"render", "-q", in, out});
        // The name was free at the time: the run's own new file took it,
        // whole. It is removed, for the race to go on.
        struct stat st {};
        // A regular file owned by root at the name after a success is the run's own. It is
        // counted, checked for whole contents, and removed so the race goes on.
        if (status == 0 && ::lstat(path.c_str(), &st) == 0 && st.st_uid == 0) {
            ++written;
            EXPECT_TRUE(S_ISREG(st.st_mode));
            // A state written by the run must parse as a property list. An output must hold all 64
            // frames.
            if (asState)
                EXPECT_TRUE(PropertyList::readFromFile(path, nullptr)) << path;
            else
                EXPECT_EQ(readTestAudio(path).frames(), 64);
            ::unlink(path.c_str());
        }
    }
    // Created only after all runs, so the child swaps throughout them.
    std::ofstream(stop) << "";
    int status = -1;
    ASSERT_EQ(::waitpid(attacker, &status, 0), attacker);
    // The child exits 0 on a normal end, or kCannotBecomeNobody if it could not drop root.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    struct stat victimAfter {};
    ASSERT_EQ(::stat(victim.c_str(), &victimAfter), 0);
    EXPECT_EQ(fileBytes(victim), "precious");
    // Same inode and mode: the victim was neither replaced nor re-permissioned. Its bytes are
    // still "precious".
    EXPECT_EQ(victimAfter.st_ino, victimBefore.st_ino);
    EXPECT_EQ(victimAfter.st_mode, victimBefore.st_mode);
    // Nothing of the runs is left: no temporary, no file of root's.
    for (const auto& name : folderEntries(sticky)) {
        struct stat st {};
        ASSERT_EQ(::lstat((sticky + "/" + name).c_str(), &st), 0);
        // Every entry left belongs to nobody: no root-owned temporary or output remains.
        EXPECT_EQ(st.st_uid, kNobody) << name;
    }
    // For information only: how often a run found the name free. Nothing depends on the count.
    std::cerr << written << " of " << kRuns << " runs found the name free\n";
}

// Output for a stream waits in the temporary folder; when that folder cannot
// take it, the message names the folder, not the stream. (WAV is written by
// the host, AIFF through libsndfile.)
TEST_F(Host, AFullTemporaryFolderIsNamedWhenOutputForAStreamWaitsThere) {
    // 40000 stereo float frames, 320000 bytes, well over the 64 kB allowed below.
    const std::string in = input(2, 40000); // 320 kB of samples
    const std::string tmp = dir.file("tmp");
    std::filesystem::create_directory(tmp);
    // The output for the AIFF case is /dev/null reached through a link, a second kind of output
    // written through the temporary folder.
    std::filesystem::create_symlink("/dev/null", dir.file("null.aiff"));
    // Run in a child so the file size limit, the ignored signal and TMPDIR do not outlast the
    // test. Return codes 10 to 12 tell which step failed.
    const ChildOutcome r = runInChild(
        [&] {
            // Files may grow to 64 kB only, as on a full file system.
            const int null = ::open("/dev/null", O_WRONLY);
            // Standard output goes to /dev/null, so the "-" case writes nothing the test runner
            // would see.
            if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0)
                return 10;
            ::signal(SIGXFSZ, SIG_IGN);
            // RLIMIT_FSIZE makes writes past 64 kB fail. With SIGXFSZ ignored, they fail with an
            // error instead of ending the process.
            const rlimit limit{64 * 1024, 64 * 1024};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return 11;
            // TMPDIR points at tmp for this scope, so the waiting output goes there and hits the
            // limit.
            ScopedEnv folder("TMPDIR", tmp);
            const std::pair<std::string, std::string> cases[] = {
                {"-", "standard output"},
                {dir.file("null.aiff"), "'" + dir.file("null.aiff") + "'"}};
            for (const auto& [output, name] : cases) {
                // Status 1, and the message names the destination and the temporary folder with
                // its reason.
                const int status = run({"render", "-q", in, output});
                std::cerr << err.str();
                if (status != 1 || err.str().find("cannot write " + name + ": temporary folder '" +
                                                  tmp + "': ") == std::string::npos)
                    return 12;
            }
            return 0;
        },
        testsupport::kPatience);
    // Exit 0 means both cases gave status 1 and the expected message.
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
}

// A state file's values must pass the same checks as -p. Each refusal is one line naming the
// value, the reason and the file, and writes nothing.
TEST_F(Host, RefusesStateValuesItWouldRefuseOnTheCommandLine) {
    const std::string in = input(1, 200);
    // Writes a state of the right type, subtype and manufacturer. "gain" goes at the top level, or
    // inside a dictionary in the "more" array when `nested`.
    auto stateWith = [&](const std::string& name, PropertyList gain, bool nested = false) {
        PropertyList::Dictionary d{{"type", kAudioUnitType_Effect},
                                   {"subtype", fourCharCode("gain")},
                                   {"manufacturer", fourCharCode("Test")}};
        // The nested form puts "gain" under "more", an array of one dictionary.
        if (nested)
            d.set("more", PropertyList::Array{PropertyList::Dictionary{{"gain", gain}}});
        else
            d.set("gain", gain);
        PropertyList(d).writeToFile(dir.file(name), nullptr);
        return dir.file(name);
    };
    struct Case {
        std::string file;
        std::string says;
    };
    // Infinity and nan name themselves. 1e300 and 2.5 lie above 2, and -1 below 0. Text and data
    // are refused by type. 7, even nested, is still checked.
    const Case cases[] = {
        {stateWith("inf.plist", std::numeric_limits<double>::infinity()), "'gain' is inf"},
        {stateWith("nan.plist", std::nan("")), "'gain' is nan"},
        {stateWith("big.plist", 1e300), "'gain' is 1e+300, outside 0 to 2"},
        {stateWith("high.plist", 2.5), "'gain' is 2.5, outside 0 to 2"},
        {stateWith("low.plist", -1), "'gain' is -1, outside 0 to 2"},
        {stateWith("text.plist", "loud"), "'gain' is a string, not a number"},
        {stateWith("data.plist", PropertyList::Data{1}), "'gain' is data, not a number"},
        {stateWith("deep.plist", 7, true), "'gain' is 7, outside 0 to 2"},
    };
    // Taken after every file is written, so the refused runs must add nothing, not even out.wav.
    const auto before = folderEntries(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(run({"render", "-s", c.file, in, dir.file("out.wav")}), 1);
        EXPECT_NE(err.str().find(c.says), std::string::npos) << err.str();
        // The message names the state file as well as the value.
        EXPECT_NE(err.str().find(c.file), std::string::npos) << err.str();
        EXPECT_EQ(lineCount(err.str()), 1) << err.str();
        EXPECT_EQ(folderEntries(dir.path()), before);
    }
    // In range, true and false included, is restored.
    for (PropertyList fine : {PropertyList(2), PropertyList(0.0), PropertyList(true)}) {
        // 2 and 0.0 are the range's ends. true is taken as a number within it.
        EXPECT_EQ(run({"render", "-s", stateWith("fine.plist", fine), in, dir.file("out.wav")}), 0)
            << err.str();
    }
}

TEST_F(Host, SmallCommandLineFaults) {
    const std::string in = input(1, 200);
    // A value too small for a float is zero, as the unit takes it.
    ASSERT_EQ(run({"render", "-p", "gain=1e-50", in, dir.file("out.wav")}), 0) << err.str();
    // 1e-50 is below float range and becomes 0, so every sample of the output is 0.
    for (float s : readTestAudio(dir.file("out.wav")).samples)
        ASSERT_EQ(s, 0.0f);
    // 1e50 is beyond float range and is refused with status 1, as an out-of-range value.
    EXPECT_EQ(run({"render", "-p", "gain=1e50", in, dir.file("out.wav")}), 1);

    // Zero shows without a sign.
    ASSERT_EQ(run({"list", "-p", "gain=-0"}), 0) << err.str();
    // "-0" is shown as "0". The columns are padded to fixed widths.
    EXPECT_NE(out.str().find("gain      Gain      0       0 to 2"), std::string::npos) << out.str();

    // Long values keep their columns apart.
    ASSERT_EQ(run({"list", "-p", "gain=0.12345678"}), 0) << err.str();
    // A value longer than its column keeps two spaces before the range.
    EXPECT_NE(out.str().find("0.12345678  0 to 2"), std::string::npos) << out.str();

    // Control characters in a value stay on the one line of the message.
    EXPECT_EQ(run({"render", "-p", "gain=0.5\nx", in, dir.file("out.wav")}), 1);
    // The newline in the value is printed escaped, so the message stays one line.
    EXPECT_EQ(lineCount(err.str()), 1) << err.str();
    EXPECT_NE(err.str().find("not '0.5\\nx'"), std::string::npos) << err.str();
    // The explicit length 10 covers "gain=" (5), ESC (1), "[2J" (3) and "\r" (1).
    EXPECT_EQ(run({"render", "-p", std::string("gain=\x1b[2J\r", 10), in, dir.file("out.wav")}), 1);
    // ESC and carriage return appear as \x1b and \r.
    EXPECT_NE(err.str().find("\\x1b[2J\\r"), std::string::npos) << err.str();

    // list saves no state, and says so.
    EXPECT_EQ(run({"list", "-S", dir.file("s.plist")}), 2);
    // list refuses -S with status 2, names the option, and writes no state.
    EXPECT_NE(err.str().find("-S"), std::string::npos) << err.str();
    EXPECT_FALSE(std::filesystem::exists(dir.file("s.plist")));
}

// An option that belongs to another command, or to none, is refused with status 2 before a unit is
// loaded. Nothing goes to standard output and nothing is written. Some messages name the commands
// the option belongs to.
TEST_F(Host, EachCommandRefusesEveryOptionThatIsNotItsOwn) {
    const std::string in = input(1, 200);
    const std::string output = dir.file("out.wav");
    // Taken before any case, so the one case that succeeds must clean up after itself.
    const auto before = folderEntries(dir.path());
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // "-b64" is read as -b with 64 joined, then refused for edit. "-qS" packs two render switches,
    // the second taking the next word.
    const Case cases[] = {
        {{"render", "--automate", "gain", in, output}, "render takes no option --automate"},
        {{"render", "--log", in, output}, "render takes no option --log (an option of edit)"},
        {{"render", "--size", "10x10", in, output}, "render takes no option --size"},
        {{"render", "--scale=2", in, output}, "render takes no option --scale"},
        {{"demo", "--log", output}, "demo takes no option --log"},
        {{"list", "--log"}, "list takes no option --log"},
        {{"list", "-q"}, "list takes no option -q (an option of render and demo)"},
        {{"list", "-b", "64"}, "list takes no option -b"},
        {{"list", "-S", dir.file("s.plist")}, "list takes no option -S"},
        {{"snapshot", "--automate", "gain", dir.file("o.png")},
         "snapshot takes no option --automate"},
        {{"snapshot", "-q", dir.file("o.png")}, "snapshot takes no option -q"},
        {{"edit", "--size", "10x10"}, "edit takes no option --size"},
        {{"edit", "-b64"}, "edit takes no option -b"},
        {{"render", "-qS", dir.file("s.plist"), in, output}, ""}, // both render's: fine
        {{"--version", "-P", "1"}, "--version takes no option -P"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        // Reset for each case, so a unit loaded by the successful case does not count against the
        // next.
        loads = 0;
        // An empty `says` marks the case expected to succeed. Its files are removed so the folder
        // matches `before` again.
        if (c.says.empty()) {
            EXPECT_EQ(run(c.args), 0) << err.str();
            std::filesystem::remove(output);
            std::filesystem::remove(dir.file("s.plist"));
            continue;
        }
        EXPECT_EQ(run(c.args), 2);
        // The message must start with "auhost: " and the stated text.
        EXPECT_EQ(err.str().rfind("auhost: " + c.says, 0), 0u) << err.str();
        EXPECT_EQ(lineCount(err.str()), 1) << err.str();
        EXPECT_EQ(out.str(), "");
        // No unit was made: the refusal came from parsing alone.
        EXPECT_EQ(loads, 0);
        EXPECT_EQ(folderEntries(dir.path()), before);
    }
}

TEST_F(Host, CommandLineConventionsOfSoxLikeTools) {
    const std::string in = input(1, 3000);
    // Each halving run must reproduce half of these samples.
    const auto original = readTestAudio(in);
    // Values joined to short options, after '=' for long ones, and switches
    // together: each render halves the input and calls with 64 frames.
    const std::vector<std::vector<std::string>> halving = {
        {"render", "-PHalf", "-b64", in, dir.file("a.wav")},
        {"render", "--preset=Half", "--block-size=64", in, dir.file("b.wav")},
        {"render", "-pgain=0.5", "-qb", "64", in, dir.file("c.wav")},
        {"render", "--param=gain=0.5", "-qb64", in, dir.file("d.wav")},
    };
    // Each run of `halving` sets 64-frame blocks and halves the input: through the Half preset or
    // gain=0.5, with values joined to short options or after "=".
    for (const auto& args : halving) {
        SCOPED_TRACE(args[1]);
        ASSERT_EQ(run(args), 0) << err.str();
        // Equal, not at most: 3000 frames in 64-frame blocks always include a full 64-frame call.
        EXPECT_EQ(lastUnit->shared->largestCall.load(), 64u);
        const auto result = readTestAudio(args.back());
        ASSERT_EQ(result.samples.size(), original.samples.size());
        // Every 97th sample is checked, which is enough for a uniform gain.
        for (std::size_t i = 0; i < result.samples.size(); i += 97)
            EXPECT_EQ(result.samples[i], original.samples[i] * 0.5f);
    }
    // A value after '=' may be empty or hold '='; a switch takes none.
    EXPECT_EQ(run({"list", "--preset="}), 1);
    // "--preset=" gives an empty value, which is looked up as a preset and not found, so status 1.
    EXPECT_NE(err.str().find("unknown preset ''"), std::string::npos) << err.str();
    // A switch given a value after "=" is a usage error, status 2.
    EXPECT_EQ(run({"render", "--quiet=yes", in, dir.file("e.wav")}), 2);
    EXPECT_NE(err.str().find("option --quiet takes no value"), std::string::npos) << err.str();
    // Options may follow the operands. A trailing -b lacks its value.
    EXPECT_EQ(run({"render", in, dir.file("e.wav"), "-b"}), 2);
    EXPECT_NE(err.str().find("option -b needs a value"), std::string::npos) << err.str();
    EXPECT_EQ(run({"render", "-x", in, dir.file("e.wav")}), 2);
    // The whole message, with the command whose help to see.
    EXPECT_EQ(err.str(), "auhost: unknown option -x (see 'auhost render --help')\n");

    // COMMAND --help: that command's usage and options, status 0, nothing run.
    loads = 0;
    // "--help" after a command prints only that command's usage, status 0, and loads nothing.
    ASSERT_EQ(run({"edit", "--help"}), 0) << err.str();
    EXPECT_EQ(out.str().rfind("usage: auhost edit [options]\n", 0), 0u) << out.str();
    EXPECT_NE(out.str().find("--automate ID"), std::string::npos) << out.str();
    // edit's usage lists its own options only, not render's --block-size.
    EXPECT_EQ(out.str().find("--block-size"), std::string::npos) << out.str();
    // -h wins over the options after it, even an unknown preset, and nothing is run.
    ASSERT_EQ(run({"render", "-h", "-P", "whatever"}), 0) << err.str();
    EXPECT_EQ(out.str().rfind("usage: auhost render [options] INPUT OUTPUT\n", 0), 0u);
    EXPECT_NE(out.str().find("--block-size FRAMES"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("--log"), std::string::npos) << out.str();
    // loads stays 0 across both help runs, and no errors were printed.
    EXPECT_EQ(loads, 0);
    EXPECT_EQ(err.str(), "");
    // The whole usage lists every command and option.
    ASSERT_EQ(run({"help"}), 0);
    // The full usage names every command, the shared options and the form of help.
    for (const char* word : {"render", "demo", "list", "snapshot", "edit", "--version",
                             "--save-state", "--automate", "--scale", "auhost help [COMMAND]"})
        EXPECT_NE(out.str().find(word), std::string::npos) << word;
    // Each command's -S says what it does for that command.
    struct SaveState {
        const char* command;
        const char* says;
        const char* saysNot;
    };
    // Each command's -S line must say when the state is saved, and must not mention the other
    // case.
    for (const SaveState& c : {SaveState{"render", "after rendering", "window"},
                               SaveState{"demo", "after rendering", "window"},
                               SaveState{"edit", "when the window closes", "rendering"}}) {
        SCOPED_TRACE(c.command);
        const std::string usage = commandUsage(c.command);
        // Cut from the option's first mention.
        const std::string line = usage.substr(usage.find("--save-state"));
        // Ends at the first newline followed by two spaces.
        const std::string text = line.substr(0, line.find("\n  ")); // its wrapped lines
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        EXPECT_EQ(text.find(c.saysNot), std::string::npos) << text;
    }
    // help COMMAND is that command's usage; help takes nothing else.
    for (const char* help : {"help", "-h", "--help"}) {
        SCOPED_TRACE(help);
        // "help render", "-h render" and "--help render" all print exactly commandUsage("render").
        ASSERT_EQ(run({help, "render"}), 0) << err.str();
        EXPECT_EQ(out.str(), commandUsage("render"));
    }
    // --version counts as a command for help.
    ASSERT_EQ(run({"help", "--version"}), 0) << err.str();
    EXPECT_EQ(out.str(), commandUsage("--version"));
    for (const char* help : {"help", "-h", "--help"}) {
        SCOPED_TRACE(help);
        // help of help prints help's own usage.
        ASSERT_EQ(run({"help", help}), 0) << err.str();
        EXPECT_EQ(out.str().rfind("usage: auhost help [COMMAND]\n", 0), 0u) << out.str();
    }
    struct Wrong {
        std::vector<std::string> args;
        std::string says;
    };
    // A help error points to "auhost help" itself. It covers an unknown option, an unknown
    // command, or a second command.
    for (const Wrong& w :
         {Wrong{{"help", "--bogus"}, "auhost: unknown option --bogus (see 'auhost help')\n"},
          Wrong{{"--help", "render", "-x"}, "auhost: unknown option -x (see 'auhost help')\n"},
          Wrong{{"help", "bogus"}, "auhost: unknown command 'bogus' (see 'auhost help')\n"},
          Wrong{{"help", "render", "demo"},
                "auhost: help takes at most one command (see 'auhost help')\n"}}) {
        SCOPED_TRACE(w.args[1]);
        // Status 2, the exact message, and nothing on standard output.
        EXPECT_EQ(run(w.args), 2);
        EXPECT_EQ(err.str(), w.says);
        EXPECT_EQ(out.str(), "");
    }

    // An unknown parameter lists those there are.
    EXPECT_EQ(run({"list", "-p", "volume=1"}), 1);
    // An unknown parameter's message lists the unit's parameter identifiers in tree order.
    EXPECT_EQ(err.str(), "auhost: unknown parameter 'volume' (parameters: gain, mute)\n");
}

TEST_F(Host, VersionComesFromTheApplicationsBundleInformation) {
    // A bundle with both keys. The version printed is the short version, then the build in
    // parentheses.
    const std::string app =
        craftBundle(dir.file("Some.app"),
                    {{kCFBundleShortVersionStringKey, "2.5.1"}, {kCFBundleVersionKey, "77"}});
    ASSERT_EQ(run({"--version", "--app", app}), 0) << err.str();
    EXPECT_EQ(out.str(), "auhost 2.5.1 (77)\n");
    // --version reads only the bundle and makes no unit.
    EXPECT_EQ(loads, 0);

    // No short version. The message must name the missing key, and status is 1.
    const std::string bare = craftBundle(dir.file("Bare.app"), {{kCFBundleVersionKey, "77"}});
    EXPECT_EQ(run({"--version", "--app=" + bare}), 1);
    EXPECT_NE(err.str().find("CFBundleShortVersionString"), std::string::npos) << err.str();
    // A bundle that does not exist is named in the message.
    EXPECT_EQ(run({"--version", "--app", dir.file("None.app")}), 1);
    EXPECT_NE(err.str().find("None.app"), std::string::npos) << err.str();
}

// -S is checked before rendering: a missing folder, a path through a regular file, or a folder
// without write rights. Each fails with status 1 after the unit is made but before any render
// call.
TEST_F(Host, TheStatesDestinationIsCheckedBeforeRendering) {
    const std::string in = input(2, 20000);
    std::vector<std::string> destinations = {dir.file("no/such/folder/state.plist"),
                                             dir.file("in.wav/state.plist")};
    // Read and search for the owner only, no write.
    std::filesystem::create_directory(dir.file("locked"));
    std::filesystem::permissions(dir.file("locked"), std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_exec);
    // The superuser passes this check despite the mode, so that case is left out when running as
    // root.
    if (::access(dir.file("locked").c_str(), W_OK) != 0) // not for a superuser
        destinations.push_back(dir.file("locked/state.plist"));
    const auto before = folderEntries(dir.path());
    for (const auto& state : destinations) {
        SCOPED_TRACE(state);
        EXPECT_EQ(run({"render", "-S", state, in, dir.file("out.wav")}), 1);
        EXPECT_EQ(err.str().rfind("auhost: cannot save state: cannot write '" + state + "'", 0), 0u)
            << err.str();
        EXPECT_EQ(lineCount(err.str()), 1) << err.str();
        // The unit exists (the state check comes after loading it), but no render call was made.
        ASSERT_TRUE(lastUnit);
        EXPECT_EQ(lastUnit->shared->calls.load(), 0); // nothing rendered
        EXPECT_EQ(folderEntries(dir.path()), before);
        // Cleared so the next case sees only its own unit.
        lastUnit.reset();
    }
    // Write permission is restored so the temporary folder can be removed.
    std::filesystem::permissions(dir.file("locked"), std::filesystem::perms::owner_all);
    // A FIFO is not opened to be checked (that would wait for a reader).
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    std::string received;
    // The thread's open waits until the host opens the FIFO for writing. Had the host opened it
    // earlier just to check it, that open would wait for a reader instead.
    std::thread reader([&] {
        std::ifstream f(dir.file("fifo"));
        received.assign(std::istreambuf_iterator<char>(f), {});
    });
    // The FIFO is accepted as -S without being opened during the check, and receives the state
    // after the render.
    EXPECT_EQ(run({"render", "-S", dir.file("fifo"), in, dir.file("out.wav")}), 0) << err.str();
    reader.join();
    // The bytes received are the saved property list.
    EXPECT_NE(received.find("<plist"), std::string::npos);
}

// The render's buffers grow with channels times the block size: when the
// memory for them cannot be had, one line says so with both numbers, and
// nothing is written. (In a child process whose address space is limited.)
TEST_F(Host, RunningOutOfMemorySaysWhatCouldNotBeHad) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Tests built with these sanitizers are skipped, since they cannot run under the limit.
    GTEST_SKIP() << "sanitizers do not run under an address space limit";
#endif
    // 1000 channels of 800 frames at 8 kHz, 16-bit: a small file (1.6 MB) whose render buffers are
    // large.
    const std::string in = input(1000, 800, 8000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // Run in a child so the address-space limit does not reach the test process.
    const ChildOutcome child = runInChild(
        [&] {
            // Each of the buffers of 1000 channels by 65536 frames takes 262 MB.
            if (!limitAddressSpace(200 << 20))
                return 98;
            // 200 << 20 bytes is 209715200, less than one buffer of 1000 × 65536 floats (262144000
            // bytes).
            const int status = run({"render", "-q", "-b", "65536", in, dir.file("out.wav")});
            // The message is saved to a file, since the child's memory is not shared with the
            // test.
            std::ofstream(dir.file("said.txt")) << err.str();
            return status;
        },
        testsupport::kPatience);
    const std::string said = fileBytes(dir.file("said.txt"));
    // The child's exit status is the host's status, 1. A return of 98 would mean the limit could
    // not be set.
    EXPECT_TRUE(child.exitedWith(1)) << child.describe();
    EXPECT_EQ(said.rfind("auhost: ", 0), 0u) << said;
    EXPECT_EQ(lineCount(said), 1) << said;
    EXPECT_NE(said.find("1000 channels in blocks of 65536 frames"), std::string::npos) << said;
    // The failed run left no output.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.wav")));
}
