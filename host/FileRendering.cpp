/*
 * Implements auhost render and auhost demo. Each command first checks its file arguments (no
 * clashes between files, no audio to a terminal, an output type that is written) and only then
 * opens its source. renderToFile then makes the unit, sets its bus formats, allocates render
 * resources and applies the settings. It checks the -S destination, creates the writer and streams
 * the audio through renderStream. The audio file and any saved state are committed together by
 * commitOutputs only after the writer has finished. The unit is returned so demo can report the
 * preset in effect.
 */
#include "host/FileRendering.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <new>
#include <ostream>

#include "host/AudioFiles.hpp"
#include "host/CrashReport.hpp"
#include "host/DemoMaterial.hpp"
#include "host/HostCommand.hpp"
#include "host/OutputFile.hpp"

namespace {

// The factory preset demo applies when neither -P nor -s is given; it is passed on as the text
// "2", which findFactoryPreset looks up as a preset number.
constexpr NSInteger kDemoPresetNumber = 2;
// The output used when demo is given no OUTPUT; it is a relative name, so it lands in the current
// directory.
constexpr const char* kDemoOutput = "vantrel-demo.wav";

// Refuses a command that would write over one of its own files: the output
// and the saved state may be no input and not each other. (Restoring and
// saving one state file is fine: it is read first.)
void checkDistinctFiles(const Options& o, const std::optional<std::string>& input,
                        const std::string& output) {
    // One file taking part in the command: its role for messages, its path with "-" replaced by a
    // device path, and whether the command writes it.
    struct Named {
        const char* role;
        std::optional<std::string> path;
        bool written;
    };
    // "-" is the standard input as INPUT or the state to restore, the
    // standard output as OUTPUT or the state to save.
    auto stream = [](const std::optional<std::string>& path, const char* standard) {
        // Turns "-" into /dev/stdin or /dev/stdout so that sameFile can compare it with a real
        // path. For example, OUTPUT "-" and -S /dev/stdout then collide.
        return path && *path == "-" ? std::optional<std::string>(standard) : path;
    };
    // The order matters: indices 2 and 3 are the state to restore and the state to save, which the
    // stateInAndOut test below relies on.
    const Named files[] = {{"INPUT", stream(input, "/dev/stdin"), false},
                           {"OUTPUT", stream(output, "/dev/stdout"), true},
                           {"the state to restore (-s)", stream(o.stateIn, "/dev/stdin"), false},
                           {"the state to save (-S)", stream(o.stateOut, "/dev/stdout"), true}};
    // The values as typed, kept for the messages and for spotting two "-" inputs.
    const std::optional<std::string> given[] = {input, output, o.stateIn, o.stateOut};
    for (std::size_t i = 0; i < std::size(files); ++i) {
        for (std::size_t j = i + 1; j < std::size(files); ++j) {
            const Named& a = files[i];
            const Named& b = files[j];
            const bool stateInAndOut = i == 2 && j == 3;
            // Only the standard input cannot be read twice.
            const bool bothStandardInput = given[i] == "-" && given[j] == "-" && !a.written &&
                                           !b.written;
            // A pair is compared only when both paths are given and at least one of them is
            // written, or when both are "-" read as input. For example, INPUT "-" with -s "-" is
            // refused, while reading one real file twice is allowed.
            if (!a.path || !b.path || (!a.written && !b.written && !bothStandardInput) ||
                stateInAndOut)
                continue;
            // A clash is reported with status 2, as a command-line error.
            if (sameFile(*a.path, *b.path)) {
                throw HostError(std::string(a.role) + " '" + *given[i] + "' and " + b.role + " '" +
                                    *given[j] + "' are the same file",
                                2);
            }
        }
    }
}

// Refuses an output of a type that is not written, before any work.
void checkOutputType(const std::string& output) {
    AudioFileWriter::Container container;
    std::string error;
    // Decided from the path alone, before the input is opened or the unit is made, so a wrong
    // extension costs no work.
    if (!AudioFileWriter::containerForPath(output, &container, &error))
        throw HostError(error);
}

// Sets the block size, gives both bus 0s the source's rate and channel count, and allocates render
// resources. That order is kept, because formats and the maximum frame count are set before
// allocation.
void prepareToRender(AUAudioUnit& unit, const AudioSource& source, uint32_t blockSize) {
    const HostPhaseScope preparing(HostPhase::PreparingToRender, PhaseCode::PlugIn);
    // renderStream never asks for more than blockSize frames in one call, so this is the largest
    // render the unit must handle.
    unit.setMaximumFramesToRender(blockSize);
    // The standard format is deinterleaved 32-bit float. This matches renderStream, which hands
    // the unit one buffer per channel.
    auto format = AVAudioFormat::createStandardFormatWithSampleRate(source.sampleRate(),
                                                                    source.channelCount());
    if (!format)
        throw HostError("unsupported audio format");
    // Input and output get the same format. A unit without a bus 0 on either side is refused as
    // not being an effect.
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

// A one-line percentage on err, redrawn in place with a carriage return and erased again when the
// object is destroyed.
class Progress {
  public:
    Progress(std::ostream& err, bool enabled, int64_t total)
        : err_(err), enabled_(enabled && total > 0), total_(total) {}
    ~Progress() {
        // Blanks 24 columns, which covers the widest line, "rendering 100%".
        if (shown_)
            err_ << "\r" << std::string(24, ' ') << "\r" << std::flush;
    }
    void update(int64_t done) {
        if (!enabled_)
            return;
        const auto now = std::chrono::steady_clock::now();
        // Redraws at most every 100 ms, but the first update and the final one (done reaching the
        // total) are always drawn.
        if (shown_ && done < total_ && now - last_ < std::chrono::milliseconds(100))
            return;
        last_ = now;
        shown_ = true;
        // For example, 8192 of 48000 frames gives 17. The min caps the figure at 100 when the
        // source yields more frames than it declared.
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
    // Points at renderStream's per-channel input blocks. frames is how many frames of them are
    // filled for the render call under way.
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
    const HostPhaseScope rendering(HostPhase::Rendering, PhaseCode::Host);
    const uint32_t channels = source.channelCount();
    // A whole number of blocks close to kChunkFrames. Block size 512 gives 32 × 512 = 16384, 5000
    // gives 3 × 5000 = 15000, and 20000 gives one block of 20000.
    const uint32_t chunk = std::max(1u, kChunkFrames / blockSize) * blockSize;
    // The interleaved buffers hold one chunk as the file has it; inputs and outputs below hold one
    // block per channel for a single render call.
    std::vector<float> interleavedIn(static_cast<std::size_t>(chunk) * channels);
    std::vector<float> interleavedOut(interleavedIn.size());
    std::vector<std::vector<float>> inputs(channels, std::vector<float>(blockSize));
    std::vector<std::vector<float>> outputs(channels, std::vector<float>(blockSize));
    AudioBufferListOwner list(channels);

    PullContext context{&inputs};
    const AURenderPullInputBlock pull =
        [&context](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount frames,
                   NSInteger bus, AudioBufferList* data) -> AUAudioUnitStatus {
        // Only bus 0 is connected; a null buffer list is treated the same way.
        if (bus != 0 || data == nullptr)
            return kAudioUnitErr_NoConnection;
        // The unit may pull no more than the frames staged for this call.
        if (frames > context.frames)
            return kAudioUnitErr_TooManyFramesToProcess;
        auto& in = *context.channels;
        // Fills only as many buffers as both the unit's list and the source's channels provide.
        const uint32_t n =
            std::min<uint32_t>(data->mNumberBuffers, static_cast<uint32_t>(in.size()));
        for (uint32_t c = 0; c < n; ++c) {
            AudioBuffer& b = data->mBuffers[c];
            // A null mData asks the host for its memory, so the unit is given the staged block
            // itself; a buffer of the unit's own gets a copy instead.
            if (b.mData == nullptr) {
                b.mData = in[c].data();
            } else if (b.mData != in[c].data()) {
                std::memcpy(b.mData, in[c].data(), sizeof(float) * frames);
            }
            // Each buffer carries one mono channel whose size is the requested frame count.
            b.mNumberChannels = 1;
            b.mDataByteSize = static_cast<uint32_t>(sizeof(float) * frames);
        }
        return noErr;
    };
    const AURenderBlock render = unit.renderBlock();

    AudioTimeStamp timestamp{};
    // Only the sample time is valid; it counts frames from the start of the stream.
    timestamp.mFlags = kAudioTimeStampSampleTimeValid;
    int64_t done = 0;
    for (;;) {
        const int64_t read = source.read(interleavedIn.data(), chunk);
        if (read < 0)
            throw HostError(source.error());
        if (read == 0)
            break;
        // The last block of a chunk may be short: reading 1000 frames with blocks of 512 renders
        // 512 and then 488.
        for (int64_t offset = 0; offset < read; offset += blockSize) {
            const auto frames =
                static_cast<AUAudioFrameCount>(std::min<int64_t>(blockSize, read - offset));
            const float* in = interleavedIn.data() + offset * channels;
            // Deinterleaves channel c of this block into its input block and describes its output
            // buffer for this block's frame count.
            for (uint32_t c = 0; c < channels; ++c) {
                float* dst = inputs[c].data();
                for (AUAudioFrameCount i = 0; i < frames; ++i)
                    dst[i] = in[i * channels + c];
                list.setBuffer(c, 1, outputs[c].data(), frames);
            }
            list->mNumberBuffers = channels;
            context.frames = frames;
            // The frames rendered before this block. For example, with 16384 frames done and an
            // offset of 512, it is 16896.
            timestamp.mSampleTime = static_cast<double>(done + offset);
            AudioUnitRenderActionFlags flags = 0;
            AUAudioUnitStatus status;
            {
                // Marks the render call alone as the plug-in's code; the rest of the loop runs
                // under the host's code.
                const HostPhaseScope inPlugIn(HostPhase::Rendering, PhaseCode::PlugIn);
                status = render(&flags, &timestamp, frames, 0, list.get(), pull);
            }
            if (status != noErr) {
                throw HostError("the audio unit failed to render (status " +
                                std::to_string(status) + ")");
            }
            float* out = interleavedOut.data() + offset * channels;
            for (uint32_t c = 0; c < channels; ++c) {
                // The unit may leave the output in a buffer of its own; a null pointer means the
                // host's output block holds it.
                const auto* src = static_cast<const float*>(list[c].mData);
                if (src == nullptr)
                    src = outputs[c].data();
                for (AUAudioFrameCount i = 0; i < frames; ++i)
                    out[i * channels + c] = src[i];
            }
        }
        std::string error;
        // The whole chunk is written at once, after all of its blocks.
        if (!writer.write(interleavedOut.data(), read, &error))
            throw HostError(error);
        done += read;
        progress.update(done);
    }
    return done;
}

// Renders `source` into `outputPath`; the output appears only when all went well.
std::shared_ptr<AUAudioUnit> renderToFile(HostSession& session, AudioSource& source,
                                          const std::string& outputPath,
                                          std::optional<std::string> defaultPreset) {
    const Options& o = session.options;
    HostEnvironment& env = session.env;
    std::string error;
    // The unit is also kept by the session, which outlives this call.
    auto unit = session.createUnit();
    std::unique_ptr<AudioFileWriter> writer;
    int64_t rendered;
    try {
        prepareToRender(*unit, source, o.blockSize);
        applySettings(*unit, o, defaultPreset);

        // Both destinations are tried before any work (one output at a time).
        if (o.stateOut)
            checkStateDestination(*o.stateOut);
        writer = AudioFileWriter::create(outputPath, source.sampleRate(), source.channelCount(),
                                         source.frameCount(), source.channelMap(), &error);
        if (!writer)
            throw HostError(error);
        Progress progress(env.err, env.showProgress && !o.quiet, source.frameCount());
        rendered = renderStream(*unit, source, *writer, o.blockSize, progress);
    } catch (const std::bad_alloc&) {
        // Buffers grow with channels and the block size.
        throw HostError("not enough memory to render " + std::to_string(source.channelCount()) +
                        " channels in blocks of " + std::to_string(o.blockSize) +
                        " frames (a smaller -b needs less)");
    }
    // A source shorter than its header says is still rendered and committed, with a warning.
    if (const int64_t declared = source.declaredFrameCount(); rendered < declared) {
        env.err << "auhost: warning: " << oneLine(source.name()) << " ends after " << rendered
                << " of the " << declared << " frames its header declares; rendered those "
                << rendered << "\n";
    }
    if (const uint64_t unread = source.bytesLeftUnread(); unread > 0) {
        env.err << "auhost: warning: " << oneLine(source.name()) << " carries " << unread
                << " more bytes after the " << rendered
                << " frames rendered, which cannot be read as its audio\n";
    }
    std::unique_ptr<OutputFile> state;
    // The state is taken after the render, so it is the unit's state as the render left it.
    if (o.stateOut)
        state = prepareState(*unit, *o.stateOut);
    // Any failure leaves both outputs uncommitted. An error that names the state file is marked as
    // a failure to save the state.
    if (!writer->finish(&error) || !commitOutputs({state.get(), &writer->output()}, &error))
        throw HostError(state && error.find(state->name()) != std::string::npos
                            ? "cannot save state: " + error
                            : error);
    {
        const HostPhaseScope ending(HostPhase::Rendering, PhaseCode::PlugIn);
        // Resources are freed only after the outputs are committed, under the plug-in's phase.
        unit->deallocateRenderResources();
    }
    return unit;
}

} // namespace

// Checks the arguments in order (count, distinct files, not a terminal, output type) before the
// input is opened, then renders with no default preset.
void commandRender(HostSession& session) {
    const Options& o = session.options;
    if (o.positional.size() != 2)
        throw HostError("render needs INPUT and OUTPUT", 2);
    checkDistinctFiles(o, o.positional[0], o.positional[1]);
    checkNotTerminal(session, o.positional[1], "audio");
    checkOutputType(o.positional[1]);
    std::string error;
    auto reader = AudioFileReader::open(o.positional[0], &error);
    if (!reader)
        throw HostError(error);
    renderToFile(session, *reader, o.positional[1], std::nullopt);
}

void commandDemo(HostSession& session) {
    const Options& o = session.options;
    HostEnvironment& env = session.env;
    if (o.positional.size() > 1)
        throw HostError("demo takes at most one OUTPUT", 2);
    const std::string output = o.positional.empty() ? kDemoOutput : o.positional[0];
    checkDistinctFiles(o, std::nullopt, output);
    checkNotTerminal(session, output, "audio");
    checkOutputType(output);
    DemoMaterial demo;
    std::optional<std::string> defaultPreset = std::to_string(kDemoPresetNumber);
    // The demo preset applies only when no state is restored, so it never overrides -s; a -P still
    // wins over both.
    auto unit = renderToFile(session, demo, output, o.stateIn ? std::nullopt : defaultPreset);
    auto preset = unit->currentPreset();
    std::error_code ec;
    // The error_code form does not throw. If it fails, the message falls back to the name as
    // given.
    const auto where = std::filesystem::absolute(output, ec);
    // The standard output may carry the file: then the message goes with
    // the other messages.
    const bool outputIsStream = output == "-" || o.stateOut == "-";
    std::ostream& message = outputIsStream ? env.err : env.out;
    message << "Rendered " << std::fixed << std::setprecision(1) << DemoMaterial::kSeconds
            << " s of demo material (sustained tones and sharp transients)";
    // The preset is named when -P chose it or when no state was restored. With -s and no -P, the
    // state's source is named instead; if the unit reports no preset and there is no -s, neither
    // is mentioned.
    if (preset && (o.preset || !o.stateIn)) {
        message << " through the preset \"" << preset->name() << "\"";
    } else if (o.stateIn) {
        message << " with the state from "
                << (*o.stateIn == "-" ? "the standard input" : *o.stateIn);
    }
    message << " into "
            << (output == "-" ? "the standard output"
                : ec          ? output
                              : where.string())
            << "\n";
}
