// The effect engine: per channel, two resonators, a sine-table waveshaper, a
// swept notch, a low-pass and a high-pass filter; the wet signal is mixed with
// the dry input and driven through a tanh saturator at the output level.
//
// Threads: allocate, deallocate and reset run on a control thread while no
// render call is running. process() runs on the render thread; it takes no
// lock and allocates nothing. The parameter fields of `modulation` may be
// written from any thread at any time (relaxed atomics).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/FluxKernel.hpp"
#include "engine/IIRKernel.hpp"
#include "engine/ModulationModel.hpp"
#include "platform/coreaudio/CoreAudioTypes.hpp"

class VantrelDSPKernel {
public:
    VantrelDSPKernel() = default;
    VantrelDSPKernel(const VantrelDSPKernel&) = delete;
    VantrelDSPKernel& operator=(const VantrelDSPKernel&) = delete;

    // Builds fresh per-channel kernels (clearing all filter memories) and grows
    // the wet buffer to maxFrames. The modulation record is left as it is.
    void allocate(int64_t channelCount, int64_t maxFrames, double sampleRate);
    // Releases the per-channel kernels and buffers; channelCount becomes 0.
    void deallocate();
    // Clears every filter memory and both oscillator phases.
    void reset();

    // Processes the buffers in place. Layouts: several buffers of one channel
    // each; one buffer of two interleaved channels; one buffer of any other
    // channel count, taken as one channel. A frameCount above the maxFrames of
    // the last allocate is processed in consecutive slices of at most maxFrames
    // frames, each a full render step. Never allocates, never locks.
    void process(AudioBufferList* bufferList, uint32_t frameCount);

    // Sets every channel's filters and waveshaper from `modulation`.
    void updateCoefficients();

    // Runs channel `channel` (contiguous samples, not the wet buffer) through
    // the chain, mix and saturator, in place. Does nothing for a frameCount
    // above the maxFrames of the last allocate.
    void processChannel(int64_t channel, float* buffer, uint32_t frameCount);

    int64_t channelCount = 0;
    double sampleRate = 44100.0;
    std::vector<IIRKernel> reso1;
    std::vector<IIRKernel> reso2;
    std::vector<IIRKernel> reso3;
    std::vector<IIRKernel> hicut;
    std::vector<IIRKernel> locut;
    std::vector<FluxKernel> flux;
    std::unique_ptr<float[]> wetBuf;
    int64_t wetBufSize = 0;
    ModulationModel modulation;

private:
    void processSlice(AudioBufferList* bufferList, uint32_t offset, uint32_t frameCount);
    // Two channels through the chain together, with the same results as two
    // processChannel calls (the parameters are read once for both).
    void processChannelPair(int64_t c0, float* x0, int64_t c1, float* x1, uint32_t frameCount);
    // The filters and waveshaper of `count` channels (1 or 2), over their wet
    // signals wet[i] of `frames` frames (at most maxFrames_), in place.
    void runChain(const int64_t* channels, float* const* wet, int count, int64_t frames);

    // The settings that follow from the parameters alone, as last worked out,
    // with the inputs they came from (bit patterns): a call whose inputs are
    // unchanged takes them from here instead of repeating the trigonometry.
    // allocate clears them.
    struct CosMemo {
        uint32_t angle = 0;
        float value = 1.0f;  // cos(+0)
        float of(float x);
    };
    struct CutMemo {
        uint64_t frequency = 0;
        uint64_t q = 0;
        uint64_t sampleRate = 0;
        bool valid = false;
        std::array<float, 5> coefficients{};
    };
    CosMemo cosG_, cosW_;
    CutMemo lowPass_, highPass_;

    // maxFrames of the last allocate: the largest slice processed at once.
    int64_t maxFrames_ = 0;
    // Working space made with the wet buffer, 3 x wetBufSize samples: the
    // second channel's wet signal, then the two gathered channels of an
    // interleaved buffer.
    std::unique_ptr<float[]> scratch_;
};

// Clips every sample to -100 .. 100 and sets samples that are not numbers to 0.
void sanitize(float* samples, int64_t count);
