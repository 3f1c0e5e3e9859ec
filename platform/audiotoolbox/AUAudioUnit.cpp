/*
 * Implements the audio unit base class: bus creation and format checks, render-resource allocation
 * against channel capabilities, a cached render block, and user presets kept as property-list
 * files. Buses and bus arrays hold the unit weakly, and setFormat asks the owner whether resources
 * are allocated. Allocation copies maximumFramesToRender into the shared RenderState and then sets
 * its allocated flag with release ordering; the render block reads that flag with acquire ordering
 * before calling the unit's internal block. Preset names become file names by percent escaping,
 * and a file counts as a preset only when decoding and re-encoding give back its exact name.
 */
#include "platform/audiotoolbox/AUAudioUnit.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Appended to every preset file name; presetNameOfFile ignores files that do not end with it.
constexpr const char* kPresetExtension = ".aupreset";
// Longest file name most Linux file systems take.
constexpr std::size_t kMaxFileNameBytes = 255;

// The bool-returning callers return its result directly.
bool osError(std::shared_ptr<NSError>* outError, OSStatus status, std::string message) {
    return setError(outError, NSOSStatusErrorDomain, status, std::move(message));
}

// A four-character code as itself when it is plain letters and digits,
// otherwise as eight hex digits, so it is always a safe file-name part.
std::string codeName(OSType code) {
    std::string s;
    // Reads the bytes from the most significant down, so the characters come out in the order the
    // code is written.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((code >> shift) & 0xff);
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!plain) {
            char hex[9];
            // Prints the whole code, not just the offending byte: a code whose third byte is a
            // space, such as 0x41422043, becomes "41422043" rather than a mix of letters and hex.
            std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(code));
            return hex;
        }
        s += c;
    }
    return s;
}

bool needsEscape(unsigned char c, bool first) {
    // '%' is escaped so the decoder can treat every '%' as the start of an escape. Only a leading
    // '.' is escaped, so no name becomes "." or ".." or a hidden file; later dots stay as they
    // are.
    return c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == '%' || (first && c == '.');
}

// Preset name to file name: the name with unsafe bytes as %XX, plus the
// extension. Empty when the name is empty or the result would be too long.
std::string presetFileName(const std::string& name) {
    if (name.empty())
        return {};
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (needsEscape(c, i == 0)) {
            char hex[4];
            // Writes a literal '%' and two uppercase hex digits, so '/' (0x2F) becomes "%2F". The
            // uppercase form matters because presetNameOfFile re-encodes and compares.
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += kPresetExtension;
    // The limit counts escaped bytes plus the 9-byte extension, so at most 246 plain bytes fit. A
    // name of 100 slashes becomes 300 bytes before the extension and is refused.
    if (out.size() > kMaxFileNameBytes)
        return {};
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// File name to preset name; none for files that are not presets written by
// presetFileName.
std::optional<std::string> presetNameOfFile(const std::string& file) {
    const std::string ext = kPresetExtension;
    // The '<=' also rejects a file named exactly ".aupreset", which would decode to an empty name.
    if (file.size() <= ext.size() || file.compare(file.size() - ext.size(), ext.size(), ext) != 0) {
        return std::nullopt;
    }
    const std::string stem = file.substr(0, file.size() - ext.size());
    std::string name;
    for (std::size_t i = 0; i < stem.size(); ++i) {
        if (stem[i] != '%') {
            name += stem[i];
            continue;
        }
        // A '%' needs two characters after it: for the stem "a%4", i is 1 and i + 2 is 3, which is
        // not below the size 3, so the file is refused.
        if (i + 2 >= stem.size())
            return std::nullopt;
        const int hi = hexDigit(stem[i + 1]);
        const int lo = hexDigit(stem[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // Any byte value can come out here, including ones that never needed escaping; the
        // round-trip check below catches those.
        name += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // Gives one file per name. "%41.aupreset" decodes to "A" but re-encodes as "A.aupreset", and
    // ".x.aupreset" re-encodes as "%2Ex.aupreset"; both are refused. Lowercase escapes are refused
    // the same way. Save, delete and load can therefore find every file that userPresets lists.
    if (presetFileName(name) != file)
        return std::nullopt; // only canonical names
    return name;
}

std::string dataHome() {
    // XDG_DATA_HOME is used only when it is an absolute path; otherwise the fallback below is
    // used.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    std::string base;
    if (home != nullptr && home[0] == '/') {
        base = home;
    } else if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        base = pw->pw_dir;
    } else {
        base = "/tmp";
    }
    return base + "/.local/share";
}

} // namespace

// ---- buses --------------------------------------------------------------

std::shared_ptr<AUAudioUnitBus>
AUAudioUnitBus::createWithFormat(std::shared_ptr<AVAudioFormat> format,
                                 std::shared_ptr<NSError>* outError) {
    // The new bus has no owner yet, so only a null format or too many channels can make setFormat
    // refuse it.
    auto bus = std::make_shared<AUAudioUnitBus>();
    if (!bus->setFormat(std::move(format), outError))
        return nullptr;
    return bus;
}

bool AUAudioUnitBus::setFormat(std::shared_ptr<AVAudioFormat> format,
                               std::shared_ptr<NSError>* outError) {
    if (!format)
        return osError(outError, kAudioUnitErr_FormatNotSupported, "no audio format");
    if (format->channelCount() > maximumChannelCount_) {
        return osError(outError, kAudioUnitErr_FormatNotSupported,
                       "the bus carries at most " + std::to_string(maximumChannelCount_) +
                           " channels, not " + std::to_string(format->channelCount()));
    }
    // With no owner, or once the unit is gone, the change is allowed. On every refusal the old
    // format stays.
    if (auto owner = owner_.lock(); owner && owner->renderResourcesAllocated()) {
        return osError(outError, kAudioUnitErr_Initialized,
                       "a bus format cannot change while render resources are allocated");
    }
    format_ = std::move(format);
    return true;
}

std::shared_ptr<AUAudioUnitBusArray>
AUAudioUnitBusArray::createWithAudioUnit(AUAudioUnit* audioUnit, AUAudioUnitBusType busType,
                                         std::vector<std::shared_ptr<AUAudioUnitBus>> busses) {
    auto array = std::make_shared<AUAudioUnitBusArray>();
    array->busType_ = busType;
    // weak_from_this is empty when the unit is not yet owned by a shared_ptr. Its buses then have
    // no owner, so setFormat cannot see the allocation state.
    if (audioUnit != nullptr)
        array->owner_ = audioUnit->weak_from_this();
    // Null entries keep their place and are counted by count(), but they are not stamped. Indices
    // are vector positions, so a null at 0 makes the next bus index 1.
    for (std::size_t i = 0; i < busses.size(); ++i) {
        if (!busses[i])
            continue;
        // Buses are changed in place, so a bus put into two arrays keeps the index, type and owner
        // of the last one.
        busses[i]->index_ = i;
        busses[i]->busType_ = busType;
        busses[i]->owner_ = array->owner_;
    }
    array->busses_ = std::move(busses);
    return array;
}

std::shared_ptr<AUAudioUnitBus>
AUAudioUnitBusArray::objectAtIndexedSubscript(NSUInteger index) const {
    return index < busses_.size() ? busses_[index] : nullptr;
}

// ---- audio unit ---------------------------------------------------------

// What the render block needs of the unit, shared so that the block never
// holds the unit itself.
struct AUAudioUnit::RenderState {
    // The render block reads both fields on its own thread; maximumFrames is always stored before
    // allocated, so the release/acquire pair on allocated also makes the limit visible.
    std::atomic<bool> allocated{false};
    std::atomic<AUAudioFrameCount> maximumFrames{0};
};

// Made in the constructor, so renderState_ is never null.
AUAudioUnit::AUAudioUnit() : renderState_(std::make_shared<RenderState>()) {}
AUAudioUnit::~AUAudioUnit() = default;

bool AUAudioUnit::initWithComponentDescription(
    const AudioComponentDescription& componentDescription, AudioComponentInstantiationOptions,
    std::shared_ptr<NSError>* outError) {
    // Only the type is checked; subtype and manufacturer may be zero.
    if (componentDescription.componentType == 0) {
        return osError(outError, kAudio_ParamError, "the component description has no type");
    }
    componentDescription_ = componentDescription;
    inputBusses_ = AUAudioUnitBusArray::createWithAudioUnit(this, AUAudioUnitBusType::Input, {});
    outputBusses_ = AUAudioUnitBusArray::createWithAudioUnit(this, AUAudioUnitBusType::Output, {});
    return true;
}

std::shared_ptr<AUAudioUnitBusArray> AUAudioUnit::inputBusses() {
    return inputBusses_;
}
std::shared_ptr<AUAudioUnitBusArray> AUAudioUnit::outputBusses() {
    return outputBusses_;
}
std::shared_ptr<AUParameterTree> AUAudioUnit::parameterTree() {
    return parameterTree_;
}
void AUAudioUnit::setParameterTree(std::shared_ptr<AUParameterTree> tree) {
    parameterTree_ = std::move(tree);
}
std::vector<int32_t> AUAudioUnit::channelCapabilities() {
    return {};
}

void AUAudioUnit::setMaximumFramesToRender(AUAudioFrameCount frames) {
    // Ignored while allocated, because the render block checks against the copy taken at
    // allocation; a new value takes effect only after deallocating and allocating again.
    if (!renderResourcesAllocated())
        maximumFramesToRender_ = frames;
}

bool AUAudioUnit::renderResourcesAllocated() const {
    return renderState_->allocated.load(std::memory_order_acquire);
}

namespace {

// Whether `count` channels fit one side of a capability pair, given the
// other side's count.
bool fits(int32_t capability, int32_t otherCapability, int64_t count, int64_t otherCount) {
    // A pair (-1, -1) needs equal counts: 2 in and 2 out fits, 2 in and 1 out does not. A -1
    // facing any other value accepts any count on this side.
    if (capability == -1)
        return otherCapability == -1 ? count == otherCount : true;
    if (capability == -2)
        return true;
    // -N allows 0 up to N channels, so -8 accepts 0..8; -2 was handled above, so N is above 2
    // here.
    if (capability < -2)
        return count <= -static_cast<int64_t>(capability);
    return count == capability;
}

} // namespace

bool AUAudioUnit::allocateRenderResourcesAndReturnError(std::shared_ptr<NSError>* outError) {
    // A side with no array or no buses counts as 0 channels.
    int64_t channels[2] = {0, 0};
    std::shared_ptr<AUAudioUnitBusArray> arrays[2] = {inputBusses(), outputBusses()};
    for (int side = 0; side < 2; ++side) {
        if (!arrays[side])
            continue;
        for (NSUInteger i = 0; i < arrays[side]->count(); ++i) {
            auto bus = arrays[side]->objectAtIndexedSubscript(i);
            if (!bus || !bus->format()) {
                return osError(outError, kAudioUnitErr_FormatNotSupported,
                               std::string(side == 0 ? "input" : "output") + " bus " +
                                   std::to_string(i) + " has no format");
            }
            // Only bus 0 of each side enters the capability check; the other buses only need a
            // format.
            if (i == 0)
                channels[side] = bus->format()->channelCount();
        }
    }
    const std::vector<int32_t> caps = channelCapabilities();
    if (!caps.empty()) {
        bool ok = false;
        // Tests one (input, output) pair at a time and stops at the first that fits; an odd
        // trailing entry is ignored. Each side is tested against the other's entry so that -1 can
        // see its partner. Caps {1, 2} with 1 in and 2 out passes both calls.
        for (std::size_t i = 0; i + 1 < caps.size() && !ok; i += 2) {
            ok = fits(caps[i], caps[i + 1], channels[0], channels[1]) &&
                 fits(caps[i + 1], caps[i], channels[1], channels[0]);
        }
        if (!ok) {
            return osError(outError, kAudioUnitErr_FormatNotSupported,
                           "the unit does not take " + std::to_string(channels[0]) + " input and " +
                               std::to_string(channels[1]) + " output channels");
        }
    }
    // Stored before the release store of allocated, so a render thread that sees allocated also
    // sees this limit.
    renderState_->maximumFrames.store(maximumFramesToRender_, std::memory_order_relaxed);
    renderState_->allocated.store(true, std::memory_order_release);
    return true;
}

void AUAudioUnit::deallocateRenderResources() {
    // Only clears the flag; the stored frame limit stays, but the render block refuses before
    // reading it.
    renderState_->allocated.store(false, std::memory_order_release);
}

AURenderBlock AUAudioUnit::renderBlock() {
    // Built on the first call and cached; internalRenderBlock is asked only then, and later calls
    // return the same block.
    if (!renderBlock_) {
        // Captures the shared RenderState instead of the unit, so holding the block does not keep
        // the unit alive.
        renderBlock_ = [state = renderState_, internal = internalRenderBlock()](
                           AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
                           AUAudioFrameCount frameCount, NSInteger outputBusNumber,
                           AudioBufferList* outputData,
                           const AURenderPullInputBlock& pullInputBlock) -> AUAudioUnitStatus {
            if (!state->allocated.load(std::memory_order_acquire) || !internal) {
                return kAudioUnitErr_Uninitialized;
            }
            // With 512 allocated, a call for 513 frames is refused and one for 512 goes through.
            if (frameCount > state->maximumFrames.load(std::memory_order_relaxed)) {
                return kAudioUnitErr_TooManyFramesToProcess;
            }
            // The null argument is the render-event list.
            return internal(actionFlags, timestamp, frameCount, outputBusNumber, outputData,
                            nullptr, pullInputBlock);
        };
    }
    return renderBlock_;
}

// ---- state and presets ----------------------------------------------------

std::optional<PropertyList::Dictionary> AUAudioUnit::fullState() {
    PropertyList::Dictionary state;
    // The component codes and version are stored as integers. "name" is the current preset's name,
    // or "Untitled" without one.
    state.set("type", componentDescription_.componentType);
    state.set("subtype", componentDescription_.componentSubType);
    state.set("manufacturer", componentDescription_.componentManufacturer);
    state.set("version", componentVersion_);
    auto preset = currentPreset();
    state.set("name", preset ? preset->name() : std::string("Untitled"));
    return state;
}

// The base ignores the state; subclasses restore their own entries.
void AUAudioUnit::setFullState(const std::optional<PropertyList::Dictionary>&) {}

std::string AUAudioUnit::userPresetsDirectory() const {
    const auto& d = componentDescription_;
    // codeName keeps each part free of path separators, so the folder stays directly under
    // audio-unit-presets.
    return dataHome() + "/audio-unit-presets/" + codeName(d.componentManufacturer) + "-" +
           codeName(d.componentType) + "-" + codeName(d.componentSubType);
}

std::vector<std::shared_ptr<AUAudioUnitPreset>> AUAudioUnit::userPresets() {
    std::vector<std::string> names;
    // Without user-preset support the list is empty. A directory error, such as a missing folder,
    // quietly ends the loop with the names read so far.
    if (supportsUserPresets()) {
        std::error_code ec;
        for (fs::directory_iterator it(userPresetsDirectory(), ec), end; !ec && it != end;
             it.increment(ec)) {
            if (!it->is_regular_file(ec))
                continue;
            if (auto name = presetNameOfFile(it->path().filename().string())) {
                names.push_back(std::move(*name));
            }
        }
    }
    // Sorted by byte order, so the numbers stay the same across calls while the folder is
    // unchanged: "Bass" and "Lead" get -1 and -2.
    std::sort(names.begin(), names.end());
    std::vector<std::shared_ptr<AUAudioUnitPreset>> presets;
    NSInteger number = -1;
    for (auto& name : names) {
        auto preset = AUAudioUnitPreset::create();
        preset->setNumber(number--);
        preset->setName(std::move(name));
        presets.push_back(std::move(preset));
    }
    return presets;
}

namespace {

// The file of a user preset, or empty with the error set.
std::string userPresetPath(AUAudioUnit& unit, const std::shared_ptr<AUAudioUnitPreset>& preset,
                           std::shared_ptr<NSError>* outError) {
    if (!unit.supportsUserPresets()) {
        osError(outError, kAudioUnitErr_InvalidProperty, "the unit does not support user presets");
        return {};
    }
    // Only the sign of the number is checked; the name alone picks the file.
    if (!preset || preset->number() >= 0) {
        osError(outError, kAudioUnitErr_InvalidPropertyValue,
                "a user preset needs a negative number");
        return {};
    }
    // Empty both for an empty name and for a name whose escaped form is too long; the message
    // below tells which.
    const std::string file = presetFileName(preset->name());
    if (file.empty()) {
        osError(outError, kAudioUnitErr_InvalidPropertyValue,
                preset->name().empty() ? "a user preset needs a name"
                                       : "the preset name is too long");
        return {};
    }
    // Whether the file exists is not checked here; each caller handles that itself.
    return unit.userPresetsDirectory() + "/" + file;
}

} // namespace

bool AUAudioUnit::saveUserPreset(const std::shared_ptr<AUAudioUnitPreset>& preset,
                                 std::shared_ptr<NSError>* outError) {
    const std::string path = userPresetPath(*this, preset, outError);
    if (path.empty())
        return false;
    std::error_code ec;
    // A folder that already exists leaves ec clear.
    fs::create_directories(userPresetsDirectory(), ec);
    if (ec) {
        return setError(outError, NSCocoaErrorDomain, NSFileWriteUnknownError,
                        userPresetsDirectory() + ": " + ec.message());
    }
    // A fullState of nullopt gives a file holding only "name". The preset's name replaces whatever
    // "name" fullState gave.
    PropertyList::Dictionary state = fullState().value_or(PropertyList::Dictionary{});
    state.set("name", preset->name());
    return PropertyList(std::move(state)).writeToFile(path, outError);
}

bool AUAudioUnit::deleteUserPreset(const std::shared_ptr<AUAudioUnitPreset>& preset,
                                   std::shared_ptr<NSError>* outError) {
    const std::string path = userPresetPath(*this, preset, outError);
    if (path.empty())
        return false;
    std::error_code ec;
    // remove returns false without an error when the file does not exist, which is reported as
    // NSFileNoSuchFileError; a set ec is reported as a write error.
    if (!fs::remove(path, ec)) {
        return setError(outError, NSCocoaErrorDomain,
                        ec ? NSFileWriteUnknownError : NSFileNoSuchFileError,
                        "no user preset named \"" + preset->name() + "\"" +
                            (ec ? ": " + ec.message() : std::string()));
    }
    return true;
}

std::optional<PropertyList::Dictionary>
AUAudioUnit::presetStateFor(const std::shared_ptr<AUAudioUnitPreset>& preset,
                            std::shared_ptr<NSError>* outError) {
    const std::string path = userPresetPath(*this, preset, outError);
    if (path.empty())
        return std::nullopt;
    // Read failures are reported by readFromFile through outError.
    auto value = PropertyList::readFromFile(path, outError);
    if (!value)
        return std::nullopt;
    // Only a dictionary at the top level is accepted; it is copied out.
    if (const auto* dict = value->dictionary())
        return *dict;
    setError(outError, NSCocoaErrorDomain, NSFileReadCorruptFileError,
             path + ": the preset is not a dictionary");
    return std::nullopt;
}
