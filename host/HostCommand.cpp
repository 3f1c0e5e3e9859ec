#include "host/HostCommand.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <limits>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

#include "host/AudioFiles.hpp"
#include "host/DemoMaterial.hpp"
#include "host/OutputFile.hpp"
#include "host/StateCheck.hpp"

namespace {

std::atomic<bool> stopRequested{false};

constexpr uint32_t kDefaultBlockSize = 512;
constexpr uint32_t kMaxBlockSize = 65536;
constexpr NSInteger kDemoPresetNumber = 2;
constexpr const char* kDemoOutput = "vantrel-demo.wav";

const char* const kUsage =
    "usage: auhost render [options] INPUT OUTPUT\n"
    "       auhost demo [options] [OUTPUT]\n"
    "       auhost list [options]\n"
    "options:\n"
    "  -P, --preset NUMBER|NAME   choose a factory preset\n"
    "  -p, --param ID=VALUE       set a parameter (repeatable), e.g. grunt=0.5, bypass=On\n"
    "  -b, --block-size FRAMES    frames per render call (default 512)\n"
    "  -s, --state FILE           restore a saved state before the preset and parameters\n"
    "  -S, --save-state FILE      save the unit's state after rendering\n"
    "  -q, --quiet                no progress display\n"
    "      --app PATH             the application bundle holding the plug-in\n"
    "                             (default: Vantrel.app beside auhost)\n";

// A failure with its exit status: 1 for bad input, 2 for a bad command line,
// 130 when interrupted.
struct HostError : std::runtime_error {
    HostError(const std::string& message, int status = 1)
        : std::runtime_error(message), status(status) {}
    int status;
};

struct Options {
    std::string command;
    std::optional<std::string> preset;
    std::vector<std::string> params;
    uint32_t blockSize = kDefaultBlockSize;
    std::optional<std::string> stateIn;
    std::optional<std::string> stateOut;
    bool quiet = false;
    std::optional<std::string> app;
    std::vector<std::string> positional;
};

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

template <class T> std::optional<T> parseWhole(const std::string& text) {
    T value{};
    const char* end = text.data() + text.size();
    auto result = std::from_chars(text.data(), end, value);
    if (text.empty() || result.ec != std::errc() || result.ptr != end)
        return std::nullopt;
    return value;
}

// A number for a parameter; magnitudes too small for a float count as zero,
// as the unit's own parsing takes them.
std::optional<float> parseNumber(const std::string& text) {
    if (auto value = parseWhole<float>(text))
        return value;
    float ignored;
    long double wide = 0;
    const char* end = text.data() + text.size();
    if (text.empty() ||
        std::from_chars(text.data(), end, ignored).ec != std::errc::result_out_of_range) {
        return std::nullopt;
    }
    const auto result = std::from_chars(text.data(), end, wide);
    if (result.ec != std::errc() || result.ptr != end)
        return std::nullopt;
    const float sign = std::signbit(wide) ? -1.0f : 1.0f;
    return sign * (std::fabs(wide) < 1 ? 0.0f : std::numeric_limits<float>::infinity());
}

Options parseOptions(const std::vector<std::string>& args) {
    if (args.empty())
        throw HostError("no command given", 2);
    Options o;
    o.command = args[0];
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size())
                throw HostError("option " + a + " needs a value", 2);
            return args[++i];
        };
        if (a == "-P" || a == "--preset") {
            o.preset = value();
        } else if (a == "-p" || a == "--param") {
            o.params.push_back(value());
        } else if (a == "-b" || a == "--block-size") {
            const std::string& v = value();
            auto n = parseWhole<uint32_t>(v);
            if (!n || *n == 0 || *n > kMaxBlockSize) {
                throw HostError("block size must be a whole number from 1 to " +
                                    std::to_string(kMaxBlockSize) + ", not '" + v + "'",
                                2);
            }
            o.blockSize = *n;
        } else if (a == "-s" || a == "--state") {
            o.stateIn = value();
        } else if (a == "-S" || a == "--save-state") {
            o.stateOut = value();
        } else if (a == "-q" || a == "--quiet") {
            o.quiet = true;
        } else if (a == "--app") {
            o.app = value();
        } else if (a == "--") {
            o.positional.insert(o.positional.end(), args.begin() + static_cast<long>(i) + 1,
                                args.end());
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            throw HostError("unknown option " + a, 2);
        } else {
            o.positional.push_back(a);
        }
    }
    return o;
}

std::string presetList(AUAudioUnit& unit) {
    std::string s;
    for (const auto& p : unit.factoryPresets()) {
        s += (s.empty() ? "" : ", ") + std::to_string(p->number()) + " " + p->name();
    }
    return s.empty() ? "none" : s;
}

std::shared_ptr<AUAudioUnitPreset> findFactoryPreset(AUAudioUnit& unit, const std::string& wanted) {
    const auto presets = unit.factoryPresets();
    if (auto number = parseWhole<NSInteger>(wanted)) {
        for (const auto& p : presets) {
            if (p && p->number() == *number)
                return p;
        }
    } else {
        for (const auto& p : presets) {
            if (p && p->name() == wanted)
                return p;
        }
        for (const auto& p : presets) {
            if (p && lower(p->name()) == lower(wanted))
                return p;
        }
    }
    throw HostError("unknown preset '" + wanted + "' (factory presets: " + presetList(unit) + ")");
}

std::string formatNumber(AUValue v) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << v;
    return s.str();
}

void setParameter(AUAudioUnit& unit, const std::string& assignment) {
    const auto eq = assignment.find('=');
    if (eq == std::string::npos || eq == 0) {
        throw HostError("a parameter is set as IDENTIFIER=VALUE, not '" + assignment + "'", 2);
    }
    const std::string id = assignment.substr(0, eq);
    const std::string text = assignment.substr(eq + 1);
    auto tree = unit.parameterTree();
    std::shared_ptr<AUParameter> param;
    std::string known;
    if (tree) {
        for (const auto& p : tree->allParameters()) {
            if (p->identifier() == id)
                param = p;
            known += (known.empty() ? "" : ", ") + p->identifier();
        }
    }
    if (!param) {
        throw HostError("unknown parameter '" + id +
                        "' (parameters: " + (known.empty() ? "none" : known) + ")");
    }
    if (param->unit() == kAudioUnitParameterUnit_Boolean) {
        const std::string l = lower(text);
        if (l != "on" && l != "off") {
            throw HostError("parameter '" + id + "' takes On or Off, not '" + text + "'");
        }
    } else {
        auto number = parseNumber(text);
        if (!number || !std::isfinite(*number) || *number < param->minValue() ||
            *number > param->maxValue()) {
            throw HostError("parameter '" + id + "' takes a number from " +
                            formatNumber(param->minValue()) + " to " +
                            formatNumber(param->maxValue()) + ", not '" + text + "'");
        }
    }
    // The unit's own parsing decides the value.
    param->setValue(param->valueFromString(text));
}

void restoreState(AUAudioUnit& unit, const std::string& path) {
    std::shared_ptr<NSError> error;
    auto value = PropertyList::readFromFile(path, &error);
    if (!value)
        throw HostError("cannot restore state: " + error->localizedDescription());
    const auto* state = value->dictionary();
    if (state == nullptr) {
        throw HostError("cannot restore state: '" + path + "' is not a saved state");
    }
    const auto& d = unit.componentDescription();
    const std::pair<const char*, OSType> keys[] = {{"type", d.componentType},
                                                   {"subtype", d.componentSubType},
                                                   {"manufacturer", d.componentManufacturer}};
    for (const auto& [key, expected] : keys) {
        const PropertyList* v = state->find(key);
        if (v == nullptr || v->integer() == nullptr) {
            throw HostError("cannot restore state: '" + path + "' is not a saved state (no " + key +
                            ")");
        }
        if (*v->integer() != static_cast<int64_t>(expected)) {
            throw HostError("cannot restore state: '" + path + "' was saved by another audio unit");
        }
    }
    StateCheck check;
    std::string problem = check.check(unit, *state);
    if (problem.empty()) {
        unit.setFullState(*state);
        problem = check.confirm(unit);
    }
    if (!problem.empty())
        throw HostError("cannot restore state from '" + path + "': " + problem);
}

void saveState(AUAudioUnit& unit, const std::string& path) {
    auto state = unit.fullState().value_or(PropertyList::Dictionary{});
    const std::string xml = PropertyList(std::move(state)).toXML();
    std::string error;
    auto file = OutputFile::open(path, &error);
    if (!file || !file->writeAll(xml.data(), xml.size(), &error))
        throw HostError("cannot save state: " + error);
    ::fsync(file->fd()); // a state is small: on disk before it takes the name
    if (!file->commit(&error))
        throw HostError("cannot save state: " + error);
}

// Refuses a command that would write over one of its own files: the output
// and the saved state may be no input and not each other. (Restoring and
// saving one state file is fine: it is read first.)
void checkDistinctFiles(const Options& o, const std::optional<std::string>& input,
                        const std::string& output) {
    struct Named {
        const char* role;
        std::optional<std::string> path;
        bool written;
    };
    const Named files[] = {{"INPUT", input, false},
                           {"OUTPUT", output, true},
                           {"the state to restore (-s)", o.stateIn, false},
                           {"the state to save (-S)", o.stateOut, true}};
    for (std::size_t i = 0; i < std::size(files); ++i) {
        for (std::size_t j = i + 1; j < std::size(files); ++j) {
            const Named& a = files[i];
            const Named& b = files[j];
            const bool stateInAndOut = i == 2 && j == 3;
            if (!a.path || !b.path || (!a.written && !b.written) || stateInAndOut)
                continue;
            if (sameFile(*a.path, *b.path)) {
                throw HostError(std::string(a.role) + " '" + *a.path + "' and " + b.role + " '" +
                                    *b.path + "' are the same file",
                                2);
            }
        }
    }
}

std::shared_ptr<AUAudioUnit> createUnit(const AudioUnitLoader& loader) {
    std::shared_ptr<NSError> error;
    auto unit = loader(&error);
    if (!unit) {
        throw HostError("cannot create the audio unit" +
                        (error ? ": " + error->localizedDescription() : std::string()));
    }
    return unit;
}

// State, then preset, then parameters: later choices win.
void applySettings(AUAudioUnit& unit, const Options& o,
                   std::optional<std::string> defaultPreset = std::nullopt) {
    if (o.stateIn)
        restoreState(unit, *o.stateIn);
    if (auto preset = o.preset ? o.preset : defaultPreset) {
        unit.setCurrentPreset(findFactoryPreset(unit, *preset));
    }
    for (const auto& p : o.params)
        setParameter(unit, p);
}

void prepareToRender(AUAudioUnit& unit, const AudioSource& source, uint32_t blockSize) {
    unit.setMaximumFramesToRender(blockSize);
    auto format = AVAudioFormat::createStandardFormatWithSampleRate(source.sampleRate(),
                                                                    source.channelCount());
    if (!format)
        throw HostError("unsupported audio format");
    for (auto busses : {unit.inputBusses(), unit.outputBusses()}) {
        auto bus = busses ? busses->objectAtIndexedSubscript(0) : nullptr;
        if (!bus)
            throw HostError("the audio unit is not an effect with an input and an output");
        std::shared_ptr<NSError> error;
        if (!bus->setFormat(format, &error)) {
            throw HostError("the audio unit does not take " +
                            std::to_string(source.channelCount()) + " channels at " +
                            formatNumber(static_cast<AUValue>(source.sampleRate())) +
                            " Hz: " + error->localizedDescription());
        }
    }
    std::shared_ptr<NSError> error;
    if (!unit.allocateRenderResourcesAndReturnError(&error)) {
        throw HostError("the audio unit cannot prepare to render: " +
                        (error ? error->localizedDescription() : std::string("no reason given")));
    }
}

class Progress {
  public:
    Progress(std::ostream& err, bool enabled, int64_t total)
        : err_(err), enabled_(enabled && total > 0), total_(total) {}
    ~Progress() {
        if (shown_)
            err_ << "\r" << std::string(24, ' ') << "\r" << std::flush;
    }
    void update(int64_t done) {
        if (!enabled_)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (shown_ && done < total_ && now - last_ < std::chrono::milliseconds(100))
            return;
        last_ = now;
        shown_ = true;
        const int percent = static_cast<int>(std::min<int64_t>(100, done * 100 / total_));
        err_ << "\rrendering " << std::setw(3) << percent << "%" << std::flush;
    }

  private:
    std::ostream& err_;
    bool enabled_;
    int64_t total_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_;
};

// The staged input of one render call, handed out by the pull-input block.
struct PullContext {
    std::vector<std::vector<float>>* channels;
    AUAudioFrameCount frames = 0;
};

// Streams the source through the unit into the writer; memory stays the same
// whatever the length. The file is read and written in chunks of whole render
// blocks (at least kChunkFrames frames) to keep system calls few, and each
// chunk is rendered block by block. Returns the frames rendered.
constexpr uint32_t kChunkFrames = 16384;

int64_t renderStream(AUAudioUnit& unit, AudioSource& source, AudioFileWriter& writer,
                     uint32_t blockSize, Progress& progress) {
    const uint32_t channels = source.channelCount();
    const uint32_t chunk = std::max(1u, kChunkFrames / blockSize) * blockSize;
    std::vector<float> interleavedIn(static_cast<std::size_t>(chunk) * channels);
    std::vector<float> interleavedOut(interleavedIn.size());
    std::vector<std::vector<float>> inputs(channels, std::vector<float>(blockSize));
    std::vector<std::vector<float>> outputs(channels, std::vector<float>(blockSize));
    AudioBufferListOwner list(channels);

    PullContext context{&inputs};
    const AURenderPullInputBlock pull =
        [&context](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount frames,
                   NSInteger bus, AudioBufferList* data) -> AUAudioUnitStatus {
        if (bus != 0 || data == nullptr)
            return kAudioUnitErr_NoConnection;
        if (frames > context.frames)
            return kAudioUnitErr_TooManyFramesToProcess;
        auto& in = *context.channels;
        const uint32_t n =
            std::min<uint32_t>(data->mNumberBuffers, static_cast<uint32_t>(in.size()));
        for (uint32_t c = 0; c < n; ++c) {
            AudioBuffer& b = data->mBuffers[c];
            if (b.mData == nullptr) {
                b.mData = in[c].data();
            } else if (b.mData != in[c].data()) {
                std::memcpy(b.mData, in[c].data(), sizeof(float) * frames);
            }
            b.mNumberChannels = 1;
            b.mDataByteSize = static_cast<uint32_t>(sizeof(float) * frames);
        }
        return noErr;
    };
    const AURenderBlock render = unit.renderBlock();

    AudioTimeStamp timestamp{};
    timestamp.mFlags = kAudioTimeStampSampleTimeValid;
    int64_t done = 0;
    for (;;) {
        if (stopRequested.load())
            throw HostError("interrupted", 130);
        const int64_t read = source.read(interleavedIn.data(), chunk);
        if (read < 0)
            throw HostError(source.error());
        if (read == 0)
            break;
        for (int64_t offset = 0; offset < read; offset += blockSize) {
            const auto frames =
                static_cast<AUAudioFrameCount>(std::min<int64_t>(blockSize, read - offset));
            const float* in = interleavedIn.data() + offset * channels;
            for (uint32_t c = 0; c < channels; ++c) {
                float* dst = inputs[c].data();
                for (AUAudioFrameCount i = 0; i < frames; ++i)
                    dst[i] = in[i * channels + c];
                list.setBuffer(c, 1, outputs[c].data(), frames);
            }
            list->mNumberBuffers = channels;
            context.frames = frames;
            timestamp.mSampleTime = static_cast<double>(done + offset);
            AudioUnitRenderActionFlags flags = 0;
            const AUAudioUnitStatus status =
                render(&flags, &timestamp, frames, 0, list.get(), pull);
            if (status != noErr) {
                throw HostError("the audio unit failed to render (status " +
                                std::to_string(status) + ")");
            }
            float* out = interleavedOut.data() + offset * channels;
            for (uint32_t c = 0; c < channels; ++c) {
                const auto* src = static_cast<const float*>(list[c].mData);
                if (src == nullptr)
                    src = outputs[c].data();
                for (AUAudioFrameCount i = 0; i < frames; ++i)
                    out[i * channels + c] = src[i];
            }
        }
        std::string error;
        if (!writer.write(interleavedOut.data(), read, &error))
            throw HostError(error);
        done += read;
        progress.update(done);
    }
    return done;
}

// Renders `source` into `outputPath`; the output appears only when all went well.
std::shared_ptr<AUAudioUnit> renderToFile(const Options& o, AudioSource& source,
                                          const std::string& outputPath, HostEnvironment& env,
                                          const AudioUnitLoader& loader,
                                          std::optional<std::string> defaultPreset) {
    AudioFileWriter::Container container;
    std::string error;
    if (!AudioFileWriter::containerForPath(outputPath, &container, &error))
        throw HostError(error);
    auto unit = createUnit(loader);
    prepareToRender(*unit, source, o.blockSize);
    applySettings(*unit, o, defaultPreset);

    auto writer = AudioFileWriter::create(outputPath, source.sampleRate(), source.channelCount(),
                                          source.frameCount(), &error);
    if (!writer)
        throw HostError(error);
    {
        Progress progress(env.err, env.showProgress && !o.quiet, source.frameCount());
        renderStream(*unit, source, *writer, o.blockSize, progress);
    }
    if (o.stateOut)
        saveState(*unit, *o.stateOut);
    if (!writer->commit(&error))
        throw HostError(error);
    unit->deallocateRenderResources();
    return unit;
}

void commandRender(const Options& o, HostEnvironment& env, const AudioUnitLoader& loader) {
    if (o.positional.size() != 2)
        throw HostError("render needs INPUT and OUTPUT", 2);
    checkDistinctFiles(o, o.positional[0], o.positional[1]);
    std::string error;
    auto reader = AudioFileReader::open(o.positional[0], &error);
    if (!reader)
        throw HostError(error);
    renderToFile(o, *reader, o.positional[1], env, loader, std::nullopt);
}

void commandDemo(const Options& o, HostEnvironment& env, const AudioUnitLoader& loader) {
    if (o.positional.size() > 1)
        throw HostError("demo takes at most one OUTPUT", 2);
    const std::string output = o.positional.empty() ? kDemoOutput : o.positional[0];
    checkDistinctFiles(o, std::nullopt, output);
    DemoMaterial demo;
    std::optional<std::string> defaultPreset = std::to_string(kDemoPresetNumber);
    auto unit =
        renderToFile(o, demo, output, env, loader, o.stateIn ? std::nullopt : defaultPreset);
    auto preset = unit->currentPreset();
    std::error_code ec;
    const auto where = std::filesystem::absolute(output, ec);
    env.out << "Rendered " << std::fixed << std::setprecision(1) << DemoMaterial::kSeconds
            << " s of demo material (sustained tones and sharp transients)";
    if (preset && (o.preset || !o.stateIn)) {
        env.out << " through the preset \"" << preset->name() << "\"";
    } else if (o.stateIn) {
        env.out << " with the state from " << *o.stateIn;
    }
    env.out << " into " << (ec ? output : where.string()) << "\n";
}

void commandList(const Options& o, HostEnvironment& env, const AudioUnitLoader& loader) {
    if (!o.positional.empty())
        throw HostError("list takes no file names", 2);
    if (o.stateOut)
        throw HostError("list saves no state (-S)", 2);
    auto unit = createUnit(loader);
    applySettings(*unit, o);

    std::ostream& out = env.out;
    out << "Parameters:\n";
    if (auto tree = unit->parameterTree()) {
        // Columns as wide as their longest entry, two spaces apart.
        struct Row {
            std::string identifier, name, value, range;
        };
        std::vector<Row> rows;
        std::size_t widths[3] = {8, 8, 6};
        for (const auto& p : tree->allParameters()) {
            const bool onOff = p->unit() == kAudioUnitParameterUnit_Boolean;
            const AUValue value = p->value() + 0.0f; // zero without a sign
            rows.push_back(
                {p->identifier(), p->displayName(), p->stringFromValue(&value),
                 onOff ? "On or Off"
                       : formatNumber(p->minValue()) + " to " + formatNumber(p->maxValue())});
            widths[0] = std::max(widths[0], rows.back().identifier.size());
            widths[1] = std::max(widths[1], rows.back().name.size());
            widths[2] = std::max(widths[2], rows.back().value.size());
        }
        for (const auto& r : rows) {
            out << "  " << std::left << std::setw(static_cast<int>(widths[0] + 2)) << r.identifier
                << std::setw(static_cast<int>(widths[1] + 2)) << r.name
                << std::setw(static_cast<int>(widths[2] + 2)) << r.value << r.range << "\n";
        }
    }
    out << "Factory presets:\n";
    for (const auto& p : unit->factoryPresets()) {
        out << "  " << std::right << std::setw(2) << p->number() << "  " << p->name() << "\n";
    }
    if (auto current = unit->currentPreset())
        out << "Current preset: " << current->name() << "\n";
}

// A message as one line: control characters (from file names or values) are
// written as escapes.
std::string oneLine(const std::string& message) {
    std::string s;
    for (const char ch : message) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n') {
            s += "\\n";
        } else if (c == '\r') {
            s += "\\r";
        } else if (c == '\t') {
            s += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            s += hex;
        } else {
            s += ch;
        }
    }
    return s;
}

} // namespace

void requestHostStop() {
    stopRequested.store(true);
}

namespace {

// Runs the command with the units of the loader that `unitsFor` gives for
// its options.
int runCommand(const std::vector<std::string>& args, HostEnvironment& env,
               const std::function<AudioUnitLoader(const Options&)>& unitsFor) {
    stopRequested.store(false);
    try {
        if (!args.empty() && (args[0] == "help" || args[0] == "-h" || args[0] == "--help")) {
            env.out << kUsage;
            return 0;
        }
        const Options o = parseOptions(args);
        const AudioUnitLoader loader = unitsFor(o);
        if (o.command == "render") {
            commandRender(o, env, loader);
        } else if (o.command == "demo") {
            commandDemo(o, env, loader);
        } else if (o.command == "list") {
            commandList(o, env, loader);
        } else {
            throw HostError("unknown command '" + o.command + "'", 2);
        }
        return 0;
    } catch (const HostError& e) {
        env.err << "auhost: " << oneLine(e.what()) << (e.status == 2 ? " (see 'auhost help')" : "")
                << "\n";
        return e.status;
    } catch (const std::exception& e) {
        env.err << "auhost: " << oneLine(e.what()) << "\n";
        return 1;
    }
}

} // namespace

int runHost(const std::vector<std::string>& args, HostEnvironment& env,
            const PlugInLoader& plugIns) {
    return runCommand(args, env, [&plugIns](const Options& o) -> AudioUnitLoader {
        return [&plugIns, app = o.app](std::shared_ptr<NSError>* outError) {
            std::shared_ptr<NSError> error;
            auto plugIn = plugIns(app, &error);
            if (!plugIn) {
                throw HostError(error ? error->localizedDescription()
                                      : std::string("cannot load the plug-in"));
            }
            auto unit = plugIn->factory->createAudioUnitWithComponentDescription(
                plugIn->componentDescription, outError);
            // The version under which the component is registered.
            if (unit && plugIn->componentVersion != 0)
                unit->setComponentVersion(plugIn->componentVersion);
            return unit;
        };
    });
}

int runHost(const std::vector<std::string>& args, HostEnvironment& env,
            const AudioUnitLoader& loader) {
    return runCommand(args, env, [&loader](const Options&) { return loader; });
}
