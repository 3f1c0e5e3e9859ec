#include "host/AudioFiles.hpp"

#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/CommandLine.hpp"
#include "platform/foundation/RuntimeLibrary.hpp"

namespace {

// ---- libsndfile, loaded on first use ------------------------------------

// libsndfile and its codecs are loaded when a file is first read (or an AIFF
// file written), not when the host starts: the commands that touch no audio
// file, and WAV output, do without them. Its functions are reached through
// this table, loaded once and kept for the life of the process.
struct SndFile {
    decltype(&sf_open_fd) openFd;
    decltype(&sf_close) close;
    decltype(&sf_readf_float) readfFloat;
    decltype(&sf_writef_float) writefFloat;
    decltype(&sf_error) error;
    decltype(&sf_strerror) strerror;
    decltype(&sf_error_number) errorNumber;
    decltype(&sf_command) command;
};

const char* const kSndFileLibraryName = "libsndfile.so.1";

// The table, or null with `why` set when the library cannot be loaded.
const SndFile* loadSndFile(std::string* why) {
    static SndFile sndfile;
    RuntimeLibrary library(kSndFileLibraryName);
    if (library.find("sf_open_fd", &sndfile.openFd) && library.find("sf_close", &sndfile.close) &&
        library.find("sf_readf_float", &sndfile.readfFloat) &&
        library.find("sf_writef_float", &sndfile.writefFloat) &&
        library.find("sf_error", &sndfile.error) &&
        library.find("sf_strerror", &sndfile.strerror) &&
        library.find("sf_error_number", &sndfile.errorNumber) &&
        library.find("sf_command", &sndfile.command))
        return &sndfile;
    *why = "cannot load the audio file library: " + library.problem();
    return nullptr;
}

// libsndfile, or null with `error` set to why it cannot be had.
const SndFile* sndfile(std::string* error) {
    static std::string why;
    static const SndFile* const loaded = loadSndFile(&why);
    if (!loaded)
        *error = why;
    return loaded;
}

// libsndfile once it is loaded (after sndfile() gave it).
const SndFile& loadedSndFile() {
    std::string unused;
    return *sndfile(&unused);
}

// ---- little helpers for RIFF and AIFF headers ---------------------------

uint32_t le32(const unsigned char* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t le64(const unsigned char* p) {
    return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32;
}
uint32_t be32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

void put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}
void put64(std::string& s, uint64_t v) {
    put32(s, static_cast<uint32_t>(v));
    put32(s, static_cast<uint32_t>(v >> 32));
}

// Bytes of one sample of a libsndfile format, as its header counts them.
int64_t sampleBytes(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return 1;
    case SF_FORMAT_PCM_16:
        return 2;
    case SF_FORMAT_PCM_24:
        return 3;
    case SF_FORMAT_DOUBLE:
        return 8;
    default:
        return 4;
    }
}

// libsndfile's own word for a length that a stream does not give: what is
// left of the largest file it counts (SF_COUNT_MAX) past the header, or
// SF_COUNT_MAX itself. No header states a length near that.
bool lengthUnknown(int64_t frames, int channels, int format) {
    return frames < 0 || frames == SF_COUNT_MAX ||
           static_cast<double>(frames) * channels * sampleBytes(format) >= 0x1p62;
}

// A writer that streams a file of unknown length to a pipe cannot go back to
// its header, so it states a length there that says nothing. These are the
// placeholders that writers are known to use (data bytes, a frame count
// rounded down to whole frames as the writers do):
//   - WAV: 0x7ffff000 bytes (sox); 0xffffffff bytes (ffmpeg starts every
//     chunk with -1 as its size and fills it in only where it can seek).
//   - AIFF: 0x7f000000 bytes (sox); 0 frames (libsndfile 1.2).
//   - AU: 0xffffffff bytes, the format's own "size unknown".
// Any other length is the writer's word, also a large one, so that what
// follows the data (a LIST or id3 chunk, a pad byte) is never taken for
// samples. RF64 (its ds64 chunk) and Wave64 exist to state true sizes: theirs
// are always taken. (libsndfile keeps no length of a piped Wave64 stream: it
// gives one of lengthUnknown's, and the stream is read to its end.)
bool placeholderLength(int64_t frames, int channels, int format) {
    if (lengthUnknown(frames, channels, format))
        return true;
    const int64_t frameBytes = static_cast<int64_t>(channels) * sampleBytes(format);
    auto states = [&](int64_t bytes) { return frames == bytes / frameBytes; };
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
        return states(0x7ffff000) || states(0xffffffff);
    case SF_FORMAT_AIFF:
        return states(0x7f000000) || frames == 0 || states(0xffffffff);
    case SF_FORMAT_AU:
        return states(0xffffffff);
    default:
        return false;
    }
}

bool readsInOnePass(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_AU:
    case SF_FORMAT_W64:
    case SF_FORMAT_OGG:
    case SF_FORMAT_MPEG:
        return true;
    default:
        return false;
    }
}

const char* const kPipeFormats = "only WAV, AIFF, AU, Wave64, Ogg and MPEG audio can come "
                                 "through a pipe; FLAC, CAF and the others need a file name";

std::string formatName(int format) {
    SF_FORMAT_INFO info{};
    info.format = format & SF_FORMAT_TYPEMASK;
    if (loadedSndFile().command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name)
        return info.name;
    return "this format";
}

} // namespace

// ---- reading ------------------------------------------------------------

int64_t declaredFramesInHeader(int fd) {
    unsigned char h[65536];
    ssize_t n;
    do {
        n = ::pread(fd, h, sizeof h, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 12)
        return -1;
    const auto size = static_cast<std::size_t>(n);
    const bool riff = std::memcmp(h, "RIFF", 4) == 0;
    const bool rf64 = std::memcmp(h, "RF64", 4) == 0 || std::memcmp(h, "BW64", 4) == 0;
    if ((riff || rf64) && std::memcmp(h + 8, "WAVE", 4) == 0) {
        uint64_t dataSize64 = 0;
        uint32_t blockAlign = 0;
        for (std::size_t at = 12; at + 8 <= size;) {
            const uint32_t length = le32(h + at + 4);
            const unsigned char* body = h + at + 8;
            if (std::memcmp(h + at, "ds64", 4) == 0 && at + 8 + 16 <= size) {
                dataSize64 = le64(body + 8);
            } else if (std::memcmp(h + at, "fmt ", 4) == 0 && at + 8 + 14 <= size) {
                blockAlign = body[12] | body[13] << 8;
            } else if (std::memcmp(h + at, "data", 4) == 0) {
                const uint64_t bytes = rf64 && length == 0xFFFFFFFF ? dataSize64 : length;
                if (blockAlign == 0 || bytes == 0 || (!rf64 && length == 0xFFFFFFFF))
                    return -1;
                return static_cast<int64_t>(bytes / blockAlign);
            }
            at += 8 + static_cast<std::size_t>(length) + (length & 1);
        }
        return -1;
    }
    if (std::memcmp(h, "FORM", 4) == 0 &&
        (std::memcmp(h + 8, "AIFF", 4) == 0 || std::memcmp(h + 8, "AIFC", 4) == 0)) {
        for (std::size_t at = 12; at + 8 <= size;) {
            const uint32_t length = be32(h + at + 4);
            if (std::memcmp(h + at, "COMM", 4) == 0 && at + 8 + 6 <= size)
                return be32(h + at + 10);
            at += 8 + static_cast<std::size_t>(length) + (length & 1);
        }
    }
    return -1;
}

std::unique_ptr<AudioFileReader> AudioFileReader::open(const std::string& path,
                                                       std::string* error) {
    const bool standardInput = path == "-";
    const std::string name = standardInput ? "standard input" : "'" + path + "'";
    int fd;
    if (standardInput) {
        fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    } else {
        do {
            fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) {
        *error = "cannot read " + name + ": " +
                 (errno == ENOENT ? std::string("no such file") : std::strerror(errno));
        return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        *error = "cannot read " + name + ": it is a folder";
        return nullptr;
    }
    std::string why;
    const SndFile* sf = sndfile(&why);
    if (!sf) {
        ::close(fd);
        *error = why; // the library is at fault, not the file
        return nullptr;
    }
    const bool seekable = ::lseek(fd, 0, SEEK_CUR) >= 0;
    SF_INFO info{};
    // libsndfile owns the descriptor from here: it closes it with the file,
    // and also when it refuses the file, whatever it is told.
    SNDFILE* file = sf->openFd(fd, SFM_READ, &info, SF_TRUE);
    if (file == nullptr) {
        *error = "cannot read " + name + ": " + sf->strerror(nullptr);
        if (!seekable)
            *error += " (" + std::string(kPipeFormats) + ")";
        return nullptr;
    }
    auto reader = std::unique_ptr<AudioFileReader>(new AudioFileReader());
    reader->file_ = file;
    reader->fd_ = fd;
    if (!seekable && !readsInOnePass(info.format)) {
        *error = "cannot read " + name + ": it is " + formatName(info.format) + "; " + kPipeFormats;
        return nullptr;
    }
    if (info.channels <= 0 || info.samplerate <= 0) {
        *error = "cannot read " + name + ": no channels or no sample rate";
        return nullptr;
    }
    reader->sampleRate_ = info.samplerate;
    reader->channels_ = static_cast<uint32_t>(info.channels);
    reader->name_ = name;
    if (seekable) {
        // What the file holds; its header may promise more.
        reader->frames_ = info.frames;
        const int64_t declared = declaredFramesInHeader(fd);
        reader->declaredFrames_ =
            declared > info.frames && !placeholderLength(declared, info.channels, info.format)
                ? declared
                : info.frames;
    } else {
        // Only what the header promises, which may be a placeholder.
        const bool placeholder = placeholderLength(info.frames, info.channels, info.format);
        reader->frames_ = placeholder ? -1 : info.frames;
        reader->declaredFrames_ = reader->frames_;
        // libsndfile takes a placeholder at its word and would stop there
        // (where it knows no length, it reads to the end by itself).
        if (placeholder && !lengthUnknown(info.frames, info.channels, info.format)) {
            reader->placeholderFrames_ = info.frames;
            const bool swapped =
                sf->command(file, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_TRUE;
            const bool little = (std::endian::native == std::endian::little) != swapped;
            reader->rawFormat_ = SF_FORMAT_RAW | (info.format & SF_FORMAT_SUBMASK) |
                                 (little ? SF_ENDIAN_LITTLE : SF_ENDIAN_BIG);
        }
    }
    std::vector<int> map(static_cast<std::size_t>(info.channels));
    if (sf->command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                    static_cast<int>(map.size() * sizeof(int))) == SF_TRUE) {
        reader->channelMap_ = std::move(map);
    }
    return reader;
}

AudioFileReader::~AudioFileReader() {
    if (file_ != nullptr)
        loadedSndFile().close(file_);
}

int64_t AudioFileReader::read(float* interleaved, int64_t frames) {
    const SndFile& sf = loadedSndFile();
    // libsndfile reads all it is asked for and drops what passes the
    // header's length: past a placeholder, that would be audio lost.
    const int64_t asked =
        placeholderFrames_ >= 0 ? std::min(frames, placeholderFrames_ - framesRead_) : frames;
    sf_count_t n = asked > 0 ? sf.readfFloat(file_, interleaved, asked) : 0;
    if (n < asked && sf.error(file_) != SF_ERR_NO_ERROR) {
        error_ = "cannot read " + name_ + ": " + sf.strerror(file_);
        return -1;
    }
    framesRead_ += n;
    if (framesRead_ == placeholderFrames_) {
        placeholderFrames_ = -1;
        readPastHeaderLength();
        const int64_t more = read(interleaved + n * channels_, frames - n);
        if (more < 0)
            return -1;
        n += more;
    }
    return n;
}

// The samples that follow the length a stream's header states continue
// where libsndfile stopped: they are read on as raw samples of the same
// kind. Samples of a kind that cannot be read raw are counted and skipped.
void AudioFileReader::readPastHeaderLength() {
    const SndFile& sf = loadedSndFile();
    SF_INFO info{};
    info.samplerate = static_cast<int>(sampleRate_);
    info.channels = static_cast<int>(channels_);
    info.format = rawFormat_;
    // A second descriptor of the same stream, read on from where the first
    // stopped; libsndfile owns it as it owns the first.
    const int rest = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (rest >= 0) {
        if (SNDFILE* raw = sf.openFd(rest, SFM_READ, &info, SF_TRUE)) {
            sf.close(file_);
            file_ = raw;
            fd_ = rest;
            return;
        }
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got > 0)
            bytesLeftUnread_ += static_cast<uint64_t>(got);
        else if (got == 0 || errno != EINTR)
            return;
    }
}

// ---- WAV speakers -------------------------------------------------------

uint32_t wavChannelMask(const std::vector<int>& channelMap) {
    uint32_t mask = 0;
    uint32_t previous = 0;
    for (int speaker : channelMap) {
        uint32_t bit = 0;
        switch (speaker) {
        case SF_CHANNEL_MAP_LEFT:
        case SF_CHANNEL_MAP_FRONT_LEFT:
            bit = 0x1;
            break;
        case SF_CHANNEL_MAP_RIGHT:
        case SF_CHANNEL_MAP_FRONT_RIGHT:
            bit = 0x2;
            break;
        case SF_CHANNEL_MAP_MONO:
        case SF_CHANNEL_MAP_CENTER:
        case SF_CHANNEL_MAP_FRONT_CENTER:
            bit = 0x4;
            break;
        case SF_CHANNEL_MAP_LFE:
            bit = 0x8;
            break;
        case SF_CHANNEL_MAP_REAR_LEFT:
            bit = 0x10;
            break;
        case SF_CHANNEL_MAP_REAR_RIGHT:
            bit = 0x20;
            break;
        case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
            bit = 0x40;
            break;
        case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
            bit = 0x80;
            break;
        case SF_CHANNEL_MAP_REAR_CENTER:
            bit = 0x100;
            break;
        case SF_CHANNEL_MAP_SIDE_LEFT:
            bit = 0x200;
            break;
        case SF_CHANNEL_MAP_SIDE_RIGHT:
            bit = 0x400;
            break;
        case SF_CHANNEL_MAP_TOP_CENTER:
            bit = 0x800;
            break;
        case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
            bit = 0x1000;
            break;
        case SF_CHANNEL_MAP_TOP_FRONT_CENTER:
            bit = 0x2000;
            break;
        case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
            bit = 0x4000;
            break;
        case SF_CHANNEL_MAP_TOP_REAR_LEFT:
            bit = 0x8000;
            break;
        case SF_CHANNEL_MAP_TOP_REAR_CENTER:
            bit = 0x10000;
            break;
        case SF_CHANNEL_MAP_TOP_REAR_RIGHT:
            bit = 0x20000;
            break;
        default:
            return 0;
        }
        // A WAV file keeps its speakers in the order of their bits.
        if (bit <= previous)
            return 0;
        previous = bit;
        mask |= bit;
    }
    return mask;
}

uint32_t defaultWavChannelMask(uint32_t channels) {
    switch (channels) {
    case 1:
        return 0x4; // centre
    case 2:
        return 0x3; // left, right
    case 3:
        return 0x7; // left, right, centre
    case 4:
        return 0x33; // quad: front and back left and right
    case 5:
        return 0x37; // 5.0: quad and centre
    case 6:
        return 0x3F; // 5.1
    case 7:
        return 0x13F; // 6.1: 5.1 and back centre
    case 8:
        return 0x63F; // 7.1: 5.1 and side left and right
    default:
        return 0;
    }
}

// ---- writing ------------------------------------------------------------

namespace {

// A WAV file's header: RIFF (or RF64 past 4 GB), a JUNK chunk that holds the
// place of RF64's ds64 when the length was not known in advance, a "fmt "
// chunk of 18 bytes (IEEE float, cbSize 0) for one or two channels or
// WAVE_FORMAT_EXTENSIBLE with the speaker mask for more, the "fact" chunk
// that non-PCM files carry, and the data chunk's header. The extensible fmt
// chunk ends in two zero bytes after its 22-byte extension (42 bytes, not
// 40): a widespread reader looks for a second cbSize after the extension of
// a float file and warns when the chunk has none; the others skip the
// chunk's remainder.
constexpr uint32_t kJunkBytes = 8 + 28;

uint32_t fmtBytes(uint32_t channels) {
    return channels <= 2 ? 18 : 42;
}

uint64_t wavHeaderBytes(uint32_t channels, bool roomForLargeHeader) {
    return 12 + (roomForLargeHeader ? kJunkBytes : 0) + 8 + fmtBytes(channels) + 12 + 8;
}

} // namespace

std::string wavHeader(uint32_t channels, uint32_t sampleRate, uint32_t mask,
                      bool roomForLargeHeader, std::optional<uint64_t> frames) {
    const uint64_t dataBytes = frames.value_or(0) * channels * 4;
    const uint64_t riffBytes = wavHeaderBytes(channels, roomForLargeHeader) - 8 + dataBytes;
    const bool large = riffBytes > 0xFFFFFFFF;
    if (large && !roomForLargeHeader)
        return {};
    std::string h;
    h += large ? "RF64" : "RIFF";
    put32(h, large ? 0xFFFFFFFF : static_cast<uint32_t>(riffBytes));
    h += "WAVE";
    if (roomForLargeHeader) {
        h += large ? "ds64" : "JUNK";
        put32(h, kJunkBytes - 8);
        put64(h, large ? riffBytes : 0);
        put64(h, large ? dataBytes : 0);
        put64(h, large ? *frames : 0);
        put32(h, 0); // no table
    }
    h += "fmt ";
    put32(h, fmtBytes(channels));
    put16(h, channels <= 2 ? 0x0003 : 0xFFFE); // IEEE float, or extensible
    put16(h, channels);
    put32(h, sampleRate);
    put32(h, sampleRate * channels * 4);
    put16(h, channels * 4);
    put16(h, 32);
    if (channels <= 2) {
        put16(h, 0);
    } else {
        put16(h, 22);
        put16(h, 32);
        put32(h, mask);
        // The IEEE float sub-format.
        static const unsigned char guid[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                               0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
        h.append(reinterpret_cast<const char*>(guid), sizeof guid);
        put16(h, 0);
    }
    h += "fact";
    put32(h, 4);
    put32(h, large ? 0xFFFFFFFF : static_cast<uint32_t>(frames.value_or(0)));
    h += "data";
    put32(h, large ? 0xFFFFFFFF : static_cast<uint32_t>(dataBytes));
    return h;
}

bool AudioFileWriter::containerForPath(const std::string& path, Container* container,
                                       std::string* error) {
    // The kind of file is that of the file written: a symbolic link's
    // target, whatever the link is called. ("-" is the standard output.)
    const std::string written = path == "-" ? path : followLinks(path);
    const std::string ext = lower(std::filesystem::path(written).extension().string());
    if (ext == ".aif" || ext == ".aiff" || ext == ".aifc") {
        *container = Container::AIFF;
        return true;
    }
    // Names that promise another kind of audio file would get a WAV file
    // under a misleading name.
    static const char* const otherAudio[] = {
        ".flac", ".ogg",  ".oga",   ".opus", ".spx", ".mp3", ".mp2", ".mpga", ".m4a", ".aac",
        ".wma",  ".caf",  ".au",    ".snd",  ".w64", ".voc", ".sd2", ".paf",  ".iff", ".svx",
        ".8svx", ".sf",   ".ircam", ".nist", ".sph", ".avr", ".htk", ".pvf",  ".xi",  ".mat",
        ".mat4", ".mat5", ".wv",    ".ape",  ".mpc", ".raw", ".sds", ".amr",  ".gsm", ".vox"};
    if (std::find(std::begin(otherAudio), std::end(otherAudio), ext) != std::end(otherAudio)) {
        const std::string leadsTo = written == path ? "" : " (a link to '" + written + "')";
        *error = "cannot write '" + path + "'" + leadsTo +
                 ": auhost writes 32-bit float WAV and AIFF files " +
                 "only" + (ext == ".flac" ? " (FLAC holds no 32-bit float samples)" : "") +
                 "; name a .wav, .aif or .aiff output";
        return false;
    }
    *container = Container::WAV;
    return true;
}

std::unique_ptr<AudioFileWriter> AudioFileWriter::create(const std::string& path, double sampleRate,
                                                         uint32_t channels, int64_t expectedFrames,
                                                         const std::vector<int>& channelMap,
                                                         std::string* error) {
    Container container;
    if (!containerForPath(path, &container, error))
        return nullptr;
    auto writer = std::unique_ptr<AudioFileWriter>(new AudioFileWriter());
    writer->path_ = path;
    writer->container_ = container;
    writer->channels_ = channels;
    writer->sampleRate_ = static_cast<uint32_t>(sampleRate);
    if (channels == 0 || channels * 4 > 0xFFFF) {
        *error = "cannot write '" + path + "': a WAV file holds at most 16383 channels";
        return nullptr;
    }
    // A WAV header states the bytes of a second in 32 bits.
    const uint64_t bytesPerSecond = static_cast<uint64_t>(writer->sampleRate_) * channels * 4;
    if (container == Container::WAV && bytesPerSecond > 0xFFFFFFFF) {
        *error = "cannot write '" + path + "': a WAV header cannot state " +
                 std::to_string(channels) + " channels at " + std::to_string(writer->sampleRate_) +
                 " Hz (at most " + std::to_string(0xFFFFFFFFull / 4 / writer->sampleRate_) +
                 " channels at that rate)";
        return nullptr;
    }
    writer->output_ = OutputFile::open(path, error);
    if (!writer->output_)
        return nullptr;

    if (container == Container::AIFF) {
        std::string why;
        const SndFile* sf = sndfile(&why);
        if (!sf) {
            *error = why; // the library is at fault, not the file
            return nullptr; // the output file discards itself
        }
        SF_INFO info{};
        info.samplerate = static_cast<int>(sampleRate);
        info.channels = static_cast<int>(channels);
        info.format = SF_FORMAT_AIFF | SF_FORMAT_FLOAT;
        // libsndfile closes the descriptor it is given when it refuses the
        // file, whatever it is told: it gets one of its own.
        const int fd = ::fcntl(writer->output_->fd(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            *error = "cannot write " + writer->output_->name() + ": " + std::strerror(errno);
            return nullptr;
        }
        writer->file_ = sf->openFd(fd, SFM_WRITE, &info, SF_TRUE);
        if (writer->file_ == nullptr) {
            *error = writer->output_->failure(sf->strerror(nullptr));
            return nullptr; // the output file discards itself
        }
        sf->command(writer->file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
        return writer;
    }

    // WAV is written here: libsndfile's float WAV header lacks the fmt
    // chunk's cbSize (strict readers warn), carries a PEAK chunk, and its
    // RF64 files keep their RF64 form below 4 GB. The header is written
    // last, when the length is known; a file that may pass 4 GB keeps room
    // for the RF64 header.
    if (channels > 2) {
        const uint32_t stated = channelMap.size() == channels ? wavChannelMask(channelMap) : 0;
        writer->channelMask_ = stated != 0 ? stated : defaultWavChannelMask(channels);
    }
    const double bytes = 4.0 * channels * static_cast<double>(expectedFrames);
    writer->roomForLargeHeader_ = expectedFrames < 0 || bytes > 0xFFFFFFFF - 65536.0;
    const std::string placeholder = wavHeader(channels, writer->sampleRate_, writer->channelMask_,
                                              writer->roomForLargeHeader_, std::nullopt);
    if (!writer->output_->writeAll(placeholder.data(), placeholder.size(), error))
        return nullptr;
    return writer;
}

AudioFileWriter::~AudioFileWriter() {
    if (file_ != nullptr)
        loadedSndFile().close(file_);
}

bool AudioFileWriter::write(const float* interleaved, int64_t frames, std::string* error) {
    if (container_ == Container::AIFF) {
        const SndFile& sf = loadedSndFile();
        if (sf.writefFloat(file_, interleaved, frames) != frames) {
            *error = output_->failure(sf.strerror(file_));
            return false;
        }
        return true;
    }
    const std::size_t count = static_cast<std::size_t>(frames) * channels_;
    const void* bytes = interleaved;
    if constexpr (std::endian::native == std::endian::big) {
        // WAV samples are little-endian.
        swapped_.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            uint32_t v;
            std::memcpy(&v, interleaved + i, 4);
            v = (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24);
            std::memcpy(&swapped_[i], &v, 4);
        }
        bytes = swapped_.data();
    }
    if (!output_->writeAll(bytes, count * sizeof(float), error))
        return false;
    framesWritten_ += static_cast<uint64_t>(frames);
    return true;
}

bool AudioFileWriter::finishWav(std::string* error) {
    const std::string header =
        wavHeader(channels_, sampleRate_, channelMask_, roomForLargeHeader_, framesWritten_);
    if (header.empty()) {
        *error = "cannot write " + output_->name() + ": longer than its input promised";
        return false;
    }
    if (::lseek(output_->fd(), 0, SEEK_SET) != 0) {
        *error = "cannot write " + output_->name() + ": " + std::strerror(errno);
        return false;
    }
    return output_->writeAll(header.data(), header.size(), error);
}

bool AudioFileWriter::finish(std::string* error) {
    if (container_ == Container::WAV)
        return finishWav(error);
    const SndFile& sf = loadedSndFile();
    const int closed = sf.close(file_);
    file_ = nullptr;
    if (closed != 0) {
        *error = output_->failure(sf.errorNumber(closed));
        return false;
    }
    return true;
}

bool AudioFileWriter::commit(std::string* error) {
    return finish(error) && output_->commit(error);
}
