#include "host/AudioFiles.hpp"

#include <sndfile.h>

#include <cstring>
#include <filesystem>

#include "host/CommandLine.hpp"

// ---- reading ------------------------------------------------------------

std::unique_ptr<AudioFileReader> AudioFileReader::open(const std::string& path,
                                                       std::string* error) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        *error = "cannot read '" + path + "': no such file";
        return nullptr;
    }
    if (std::filesystem::is_directory(path, ec)) {
        *error = "cannot read '" + path + "': it is a folder";
        return nullptr;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        *error = "cannot read '" + path + "': " + sf_strerror(nullptr);
        return nullptr;
    }
    if (info.channels <= 0 || info.samplerate <= 0) {
        sf_close(file);
        *error = "cannot read '" + path + "': no channels or no sample rate";
        return nullptr;
    }
    auto reader = std::unique_ptr<AudioFileReader>(new AudioFileReader());
    reader->file_ = file;
    reader->sampleRate_ = info.samplerate;
    reader->channels_ = static_cast<uint32_t>(info.channels);
    reader->frames_ = info.frames;
    reader->path_ = path;
    return reader;
}

AudioFileReader::~AudioFileReader() {
    if (file_ != nullptr)
        sf_close(file_);
}

int64_t AudioFileReader::read(float* interleaved, int64_t frames) {
    const sf_count_t n = sf_readf_float(file_, interleaved, frames);
    if (n < frames && sf_error(file_) != SF_ERR_NO_ERROR) {
        error_ = "cannot read '" + path_ + "': " + sf_strerror(file_);
        return -1;
    }
    return n;
}

// ---- writing ------------------------------------------------------------

bool AudioFileWriter::containerForPath(const std::string& path, Container* container,
                                       std::string* error) {
    const std::string ext = lower(std::filesystem::path(path).extension().string());
    if (ext == ".flac") {
        *error = "cannot write '" + path +
                 "': FLAC holds no 32-bit float samples; name a .wav or .aiff output";
        return false;
    }
    *container =
        (ext == ".aif" || ext == ".aiff" || ext == ".aifc") ? Container::AIFF : Container::WAV;
    return true;
}

std::unique_ptr<AudioFileWriter> AudioFileWriter::create(const std::string& path, double sampleRate,
                                                         uint32_t channels, int64_t expectedFrames,
                                                         std::string* error) {
    Container container;
    if (!containerForPath(path, &container, error))
        return nullptr;
    auto writer = std::unique_ptr<AudioFileWriter>(new AudioFileWriter());
    writer->path_ = path;
    writer->output_ = OutputFile::open(path, error);
    if (!writer->output_)
        return nullptr;

    SF_INFO info{};
    info.samplerate = static_cast<int>(sampleRate);
    info.channels = static_cast<int>(channels);
    // Plain WAV holds at most 4 GB of samples; longer renders use RF64.
    const double bytes = 4.0 * channels * static_cast<double>(expectedFrames);
    const bool large = expectedFrames < 0 || bytes > 4.0e9;
    const int type = container == Container::AIFF ? SF_FORMAT_AIFF
                     : large                      ? SF_FORMAT_RF64
                                                  : SF_FORMAT_WAV;
    info.format = type | SF_FORMAT_FLOAT;
    writer->file_ = sf_open_fd(writer->output_->fd(), SFM_WRITE, &info, SF_FALSE);
    if (writer->file_ == nullptr) {
        *error = "cannot write '" + path + "': " + sf_strerror(nullptr);
        return nullptr; // the output file discards itself
    }
    return writer;
}

AudioFileWriter::~AudioFileWriter() {
    if (file_ != nullptr)
        sf_close(file_);
}

bool AudioFileWriter::write(const float* interleaved, int64_t frames, std::string* error) {
    if (sf_writef_float(file_, interleaved, frames) != frames) {
        *error = "cannot write '" + path_ + "': " + sf_strerror(file_);
        return false;
    }
    return true;
}

bool AudioFileWriter::commit(std::string* error) {
    const int closed = sf_close(file_);
    file_ = nullptr;
    if (closed != 0) {
        *error = "cannot write '" + path_ + "': " + sf_error_number(closed);
        output_.reset();
        return false;
    }
    return output_->commit(error);
}
