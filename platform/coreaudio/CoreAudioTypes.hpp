// Core audio value types shared by the engine, the audio unit and the host.
//
// AudioBufferList is a variable-length record: a buffer count followed by that
// many AudioBuffer entries. The declaration holds one entry; a list of N
// buffers is allocated with room for N (see AudioBufferListOwner below).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

using OSStatus = int32_t;
using AUAudioFrameCount = uint32_t;

struct AudioBuffer {
    uint32_t mNumberChannels;  // interleaved channels in this buffer
    uint32_t mDataByteSize;    // size of mData in bytes
    void* mData;               // samples; may be null
};

struct AudioBufferList {
    uint32_t mNumberBuffers;
    AudioBuffer mBuffers[1];  // really mNumberBuffers entries
};

// Bytes needed for a list of `numberBuffers` buffers (at least one entry).
constexpr std::size_t audioBufferListByteSize(uint32_t numberBuffers) {
    return offsetof(AudioBufferList, mBuffers) +
           sizeof(AudioBuffer) * (numberBuffers == 0 ? 1u : numberBuffers);
}

// Owns a zero-filled AudioBufferList with room for `numberBuffers` buffers,
// mNumberBuffers set to that count and every buffer empty (no data). It does
// not own the sample memory the buffers point at. Move-only.
//
//   AudioBufferListOwner list(2);
//   list.setBuffer(0, 1, left.data(), frames);
//   list.setBuffer(1, 1, right.data(), frames);
//   kernel->process(list.get(), frames);
class AudioBufferListOwner {
public:
    explicit AudioBufferListOwner(uint32_t numberBuffers)
        : list_(static_cast<AudioBufferList*>(
              std::calloc(1, audioBufferListByteSize(numberBuffers)))),
          capacity_(numberBuffers) {
        if (list_ == nullptr) throw std::bad_alloc();
        list_->mNumberBuffers = numberBuffers;
    }
    ~AudioBufferListOwner() { std::free(list_); }

    AudioBufferListOwner(AudioBufferListOwner&& other) noexcept
        : list_(std::exchange(other.list_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}
    AudioBufferListOwner& operator=(AudioBufferListOwner&& other) noexcept {
        if (this != &other) {
            std::free(list_);
            list_ = std::exchange(other.list_, nullptr);
            capacity_ = std::exchange(other.capacity_, 0);
        }
        return *this;
    }
    AudioBufferListOwner(const AudioBufferListOwner&) = delete;
    AudioBufferListOwner& operator=(const AudioBufferListOwner&) = delete;

    AudioBufferList* get() const { return list_; }
    AudioBufferList* operator->() const { return list_; }
    // Number of buffer entries the allocation has room for.
    uint32_t capacity() const { return capacity_; }
    AudioBuffer& operator[](uint32_t index) const { return list_->mBuffers[index]; }

    // Points buffer `index` at `frames` frames of `channels` interleaved floats.
    void setBuffer(uint32_t index, uint32_t channels, float* data, uint32_t frames) const {
        AudioBuffer& b = list_->mBuffers[index];
        b.mNumberChannels = channels;
        b.mDataByteSize = static_cast<uint32_t>(sizeof(float) * channels * frames);
        b.mData = data;
    }

private:
    AudioBufferList* list_;
    uint32_t capacity_;
};
