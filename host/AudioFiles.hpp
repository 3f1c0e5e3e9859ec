// Streaming audio file reading and writing with libsndfile.
//
// Samples are interleaved 32-bit floats. An AudioFileWriter writes through an
// OutputFile (see OutputFile.hpp): the output appears only at commit(), a
// writer destroyed without commit() leaves nothing, and however the process
// ends no partial output is left behind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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
    // Reads up to `frames` interleaved frames; returns how many were read (0 at
    // the end), or -1 on a read error (see error()).
    virtual int64_t read(float* interleaved, int64_t frames) = 0;
    virtual std::string error() const { return {}; }
};

class AudioFileReader : public AudioSource {
  public:
    // Opens WAV, AIFF, FLAC or any other format libsndfile reads; null with
    // `error` set when the file is missing, unreadable or not audio.
    static std::unique_ptr<AudioFileReader> open(const std::string& path, std::string* error);
    ~AudioFileReader() override;

    double sampleRate() const override { return sampleRate_; }
    uint32_t channelCount() const override { return channels_; }
    int64_t frameCount() const override { return frames_; }
    int64_t read(float* interleaved, int64_t frames) override;
    std::string error() const override { return error_; }

  private:
    AudioFileReader() = default;
    sf_private_tag* file_ = nullptr;
    double sampleRate_ = 0;
    uint32_t channels_ = 0;
    int64_t frames_ = 0;
    std::string path_;
    std::string error_;
};

class AudioFileWriter {
  public:
    enum class Container { WAV, AIFF };

    // The container for an output path: AIFF for .aif/.aiff/.aifc, none for
    // .flac (which cannot hold 32-bit float samples), WAV for anything else.
    // Returns false with `error` set when the path's type cannot be written.
    static bool containerForPath(const std::string& path, Container* container, std::string* error);

    // Starts a 32-bit float file for `path`; null with `error` set when the
    // output cannot be started. A WAV file expected to pass 4 GB (or of
    // unknown length, expectedFrames < 0) is written in the 64-bit RF64 form.
    static std::unique_ptr<AudioFileWriter> create(const std::string& path, double sampleRate,
                                                   uint32_t channels, int64_t expectedFrames,
                                                   std::string* error);
    ~AudioFileWriter();

    bool write(const float* interleaved, int64_t frames, std::string* error);
    // Finishes the file and puts it in place.
    bool commit(std::string* error);

  private:
    AudioFileWriter() = default;

    sf_private_tag* file_ = nullptr;
    std::unique_ptr<OutputFile> output_;
    std::string path_;
};
