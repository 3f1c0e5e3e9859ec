// Streaming audio file reading and writing.
//
// Samples are interleaved 32-bit floats. Files are read with libsndfile,
// loaded when the first file is read (or AIFF file written). An
// AudioFileWriter writes through an OutputFile (see OutputFile.hpp): the
// output appears only at commit(), a writer destroyed without commit()
// leaves nothing, and however the process ends no partial output is left
// behind.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/OutputFile.hpp"

struct sf_private_tag;

// Where frames come from: an audio file or generated material.
class AudioSource {
  public:
    virtual ~AudioSource() = default;
    virtual double sampleRate() const = 0;
    virtual uint32_t channelCount() const = 0;
    // Total frames, or -1 when unknown.
    virtual int64_t frameCount() const = 0;
    // The frames the source's header promises (more than it holds when the
    // source was cut short), or -1 when it promises none.
    virtual int64_t declaredFrameCount() const { return frameCount(); }
    // The speaker of each channel as the source states it (libsndfile's
    // SF_CHANNEL_MAP_* values), or empty when it states none.
    virtual std::vector<int> channelMap() const { return {}; }
    // Reads up to `frames` interleaved frames; returns how many were read (0 at
    // the end), or -1 on a read error (see error()).
    virtual int64_t read(float* interleaved, int64_t frames) = 0;
    virtual std::string error() const { return {}; }
    // Bytes that followed the frames read but could not be read as audio
    // (known once read() gave 0).
    virtual uint64_t bytesLeftUnread() const { return 0; }
    // How messages name the source.
    virtual std::string name() const { return {}; }
};

class AudioFileReader : public AudioSource {
  public:
    // Opens WAV, AIFF, FLAC or any other format libsndfile reads; "-" is the
    // standard input. From a pipe (or FIFO) only the formats that can be read
    // in one pass are taken: WAV, AIFF, AU, Wave64, Ogg and MPEG; a stream
    // whose header states a placeholder length is read to its end. Null with
    // `error` set when the file is missing, unreadable or not audio, or
    // libsndfile cannot be loaded.
    static std::unique_ptr<AudioFileReader> open(const std::string& path, std::string* error);
    ~AudioFileReader() override;

    double sampleRate() const override { return sampleRate_; }
    uint32_t channelCount() const override { return channels_; }
    int64_t frameCount() const override { return frames_; }
    int64_t declaredFrameCount() const override { return declaredFrames_; }
    std::vector<int> channelMap() const override { return channelMap_; }
    int64_t read(float* interleaved, int64_t frames) override;
    std::string error() const override { return error_; }
    uint64_t bytesLeftUnread() const override { return bytesLeftUnread_; }
    std::string name() const override { return name_; }

  private:
    AudioFileReader() = default;
    void readPastHeaderLength();

    sf_private_tag* file_ = nullptr;
    int fd_ = -1; // file_'s, which closes it
    // A stream whose header states a placeholder length: libsndfile stops
    // after this many frames, and what follows is read on as raw samples.
    int64_t placeholderFrames_ = -1;
    int rawFormat_ = 0;
    int64_t framesRead_ = 0;
    uint64_t bytesLeftUnread_ = 0;
    double sampleRate_ = 0;
    uint32_t channels_ = 0;
    int64_t frames_ = 0;
    int64_t declaredFrames_ = 0;
    std::vector<int> channelMap_;
    std::string name_;
    std::string error_;
};

// The frames of the first data chunk as a WAV (RIFF, RF64) or AIFF header
// read from `fd` declares them, whatever the file holds; -1 when the header
// states no length or is of another kind.
int64_t declaredFramesInHeader(int fd);

class AudioFileWriter {
  public:
    enum class Container { WAV, AIFF };

    // The container for an output path, by the name of the file written (a
    // symbolic link's target, see followLinks()): AIFF for .aif/.aiff/.aifc,
    // none for a name of another audio format (.flac, .ogg, .mp3...), WAV for
    // anything else. Returns false with `error` set when the path's type
    // cannot be written.
    static bool containerForPath(const std::string& path, Container* container, std::string* error);

    // Starts a 32-bit float file for `path` ("-": the standard output); null
    // with `error` set when the output cannot be started. A WAV file of more
    // than two channels states its speakers: those of `channelMap` (as
    // AudioSource::channelMap) when it names them, else the usual ones for
    // the count. (AIFF files state none.) A WAV file is written in the 64-bit RF64 form only when
    // it turns out larger than 4 GB, whatever `expectedFrames` (-1: unknown).
    static std::unique_ptr<AudioFileWriter> create(const std::string& path, double sampleRate,
                                                   uint32_t channels, int64_t expectedFrames,
                                                   const std::vector<int>& channelMap,
                                                   std::string* error);
    ~AudioFileWriter();

    bool write(const float* interleaved, int64_t frames, std::string* error);
    // Completes the file (its header); it is put in place by committing
    // output(), together with other outputs.
    bool finish(std::string* error);
    OutputFile& output() { return *output_; }
    // finish(), then put the file in place.
    bool commit(std::string* error);

  private:
    AudioFileWriter() = default;
    bool finishWav(std::string* error);

    sf_private_tag* file_ = nullptr; // AIFF, through libsndfile
    std::unique_ptr<OutputFile> output_;
    std::string path_;
    // WAV, written here.
    Container container_ = Container::WAV;
    uint32_t channels_ = 0;
    uint32_t sampleRate_ = 0;
    uint32_t channelMask_ = 0;
    bool roomForLargeHeader_ = false;
    uint64_t framesWritten_ = 0;
    std::vector<float> swapped_;
};

// The header of a 32-bit float WAV file of `channels` at `sampleRate` (for
// more than two channels, WAVE_FORMAT_EXTENSIBLE with `channelMask`):
// RIFF, or RF64 when the file passes 4 GB, which needs the room kept for
// its ds64 chunk (a JUNK chunk of the same size until then). `frames`
// none: the placeholder written while the length is unknown, of the same
// size as the final header. Empty when the file passes 4 GB without room.
std::string wavHeader(uint32_t channels, uint32_t sampleRate, uint32_t channelMask,
                      bool roomForLargeHeader, std::optional<uint64_t> frames);

// The speaker mask of a WAV file for libsndfile's channel map, or none (0)
// when the map is empty, names a speaker twice or out of the order WAV
// files keep them in.
uint32_t wavChannelMask(const std::vector<int>& channelMap);
// The usual speakers for a channel count (quad, 5.1, 7.1...), 0 for none.
uint32_t defaultWavChannelMask(uint32_t channels);
