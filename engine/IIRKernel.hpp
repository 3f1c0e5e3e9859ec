// Two-pole two-zero recursive filter over blocks of samples, with an optional
// soft-clipping "squash" stage made of an 11-point interpolated table.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

class IIRKernel {
public:
    // Working buffers hold maxFrames + 2 samples: the two carried samples, then
    // the block. They are made here, once; processing never allocates.
    explicit IIRKernel(int64_t maxFrames);

    // Filters the first count samples in place (at most the constructor's
    // maxFrames; samples past that are left as they were). The filter memory
    // carries over to the next call; carried values that are not finite are
    // stored as 0, so a blow-up does not outlive its block.
    void process(float* samples, int64_t count);

    // a.process(aSamples, count) and b.process(bSamples, count) with identical
    // results, the two recursions interleaved so that their latencies overlap
    // (two channels of one filter role).
    static void processPair(IIRKernel& a, float* aSamples, IIRKernel& b, float* bSamples,
                            int64_t count);

    // A block may also be filtered in consecutive pieces, several kernels side
    // by side: filterPieces() for each piece, squash() on each filtered piece,
    // and endBlock() once the whole block is through. Between pieces the
    // memory is carried exactly (a non-finite value is cleared only by
    // endBlock), so this gives the samples and carries of one process() call
    // over the block.
    //
    // kernels[i] filters samples[i][0 .. count) in place, without the squash
    // stage; the kernels must be distinct, and count must not exceed any
    // kernel's maxFrames - 2 (inBuf holds the piece's feed-forward sums). The
    // recursions run interleaved, so their latencies overlap: the more kernels
    // in one call, the cheaper each.
    static void filterPieces(IIRKernel* const* kernels, float* const* samples, int lanes,
                             int64_t count);
    // The squash stage, if squeeze is on, over count outputs of filterPieces.
    void squash(float* samples, int64_t count) const;
    // Closes a block filtered in pieces: carried values that are not finite become 0.
    void endBlock();

    // Frequency setters (64-bit arithmetic, coefficients rounded to 32 bits).
    // A frequency above 0.45 x sampleRate is capped there.
    void notch(double frequency, double q);
    void lowPass(double frequency, double q);
    void highPass(double frequency, double q);

    // Band-pass resonance: zeros at 0 and Nyquist, poles at radius/±angle.
    void setResonator(float gain, float radius, float angle);

    // Takes the coefficients and the squash stage (curve and switch) of another
    // kernel; the memory, sample rate and buffers stay as they are.
    void copySettings(const IIRKernel& other);

    // Rebuilds the squash curve so that inputs -|inRange| .. |inRange| span the
    // table and map onto -|outRange| .. |outRange|.
    void setSquash(float inRange, float outRange);

    // b0, b1, b2, a1, a2; the owner may write them directly.
    std::array<float, 5> coefficients{};
    // The last two inputs / outputs (before squash) of the previous block, older first.
    std::array<float, 2> carryIn{};
    std::array<float, 2> carryOut{};
    std::vector<float> inBuf;
    std::vector<float> outBuf;
    // Capacity of inBuf and outBuf: the constructor's maxFrames + 2.
    const int64_t maxFrames;
    double sampleRate = 44100.0;
    bool squeeze = false;
    float squashF = 1.0f;
    float squashG = 5.0f;
    std::array<float, 11> squashTable{-0.99f, -0.95f, -0.88f, -0.8f, -0.7f, 0.0f,
                                      0.7f,   0.8f,   0.88f,  0.95f, 0.99f};

private:
    // Fills the working buffers for a block; returns the samples to filter.
    int64_t load(const float* samples, int64_t count);
    // Stores the carries and writes the (squashed) outputs back.
    void unload(float* samples, int64_t n);
    // The feed-forward part of count outputs, b0*x[k] + b1*x[k-1] + b2*x[k-2]
    // into inBuf, and the last two inputs into carryIn.
    void feedForward(const float* samples, int64_t count);
    void setFromCookbook(double b0, double b1, double b2, double a1, double a2);
};
