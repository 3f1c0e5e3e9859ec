// The render path must neither allocate nor lock: whatever the layout, the
// parameter values or the frame count.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "support/AllocCounter.hpp"
#include "support/LockCounter.hpp"
#include "tests/engine/EngineTestSupport.hpp"

namespace {

// Checks the counters themselves: one new and one new[] give two allocations and two
// deallocations, and a lock_guard plus a shared_lock give two acquisitions.
TEST(RealtimeInstruments, SeeAllocationsAndLocksOnThisThread) {
    AllocCounter allocs;
    LockCounter locks;
    // The volatile pointers keep the compiler from removing the new/delete pairs, which would
    // leave nothing to count.
    int* volatile p = new int(3);
    delete p;
    auto* volatile a = new float[8];
    delete[] a;
    std::mutex m;
    { std::lock_guard<std::mutex> hold(m); }
    std::shared_mutex s;
    { std::shared_lock<std::shared_mutex> hold(s); }
    EXPECT_EQ(allocs.allocations(), 2u);
    EXPECT_EQ(allocs.deallocations(), 2u);
    EXPECT_EQ(locks.acquisitions(), 2u);
}

// Work done on another thread must not show in counters made on this one. The join ensures that
// work has happened before the checks.
TEST(RealtimeInstruments, LeaveOtherThreadsOut) {
    AllocCounter allocs;
    LockCounter locks;
    std::thread([] {
        std::mutex m;
        std::lock_guard<std::mutex> hold(m);
        int* volatile p = new int(1);
        delete p;
    }).join();
    // Starting the thread may allocate here; the thread's own work is not counted.
    EXPECT_LE(allocs.allocations(), 1u);
    EXPECT_EQ(locks.acquisitions(), 0u);
}

// The engine's shared fields are lock-free atomics: writers never block the render thread.
static_assert(std::atomic<float>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// A buffer list shape for process: `buffers` entries of `channelsPerBuffer` channels each.
// missingData nulls the first buffer's data pointer.
struct Layout {
    const char* name;
    uint32_t buffers;
    uint32_t channelsPerBuffer;
    bool missingData;
};

// Every combination of 7 layouts, the factory presets plus 5 extra settings, 1 to 3 kernel
// channels and 5 frame counts must render with no allocation or lock counted around process.
TEST(Realtime, ProcessNeitherAllocatesNorLocks) {
    constexpr uint32_t kMax = 128;
    const Layout layouts[] = {
        {"planar stereo", 2, 1, false}, {"planar, one buffer missing", 3, 1, true},
        {"interleaved", 1, 2, false},   {"mono", 1, 1, false},
        {"one buffer of four", 1, 4, false}, {"interleaved without data", 1, 2, true},
        {"no buffers", 0, 1, false},
    };
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    std::vector<Settings> settings = factorySettings();
    // Beyond the presets come a setting with only a name, bypass at mid values, NaNs, infinities
    // and values far outside any range.
    settings.push_back({"zero"});
    settings.push_back({"bypass", 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, true, true});
    settings.push_back({"not numbers", kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, false, true});
    settings.push_back({"infinities", kInf, -kInf, kInf, kInf, -kInf, kInf, false, true});
    settings.push_back({"far out of range", -40, 1e30f, 7, -3, 1e20f, 40, false, false});

    // There are 6144 floats, shared by all buffers. Buffer b starts at b × channelsPerBuffer × 384
    // floats, so buffers never overlap.
    std::vector<float> storage(4 * 3 * kMax * 4);
    for (const Layout& layout : layouts) {
        for (const Settings& s : settings) {
            for (int64_t channels : {1, 2, 3}) {
                auto k = std::make_unique<VantrelDSPKernel>();
                k->allocate(channels, kMax, 44100);
                apply(*k, s);
                // The owner is sized for at least one buffer, so the "no buffers" layout still has
                // a list. mNumberBuffers is then set to the real count, 0 there.
                AudioBufferListOwner list(layout.buffers == 0 ? 1 : layout.buffers);
                list->mNumberBuffers = layout.buffers;
                for (uint32_t b = 0; b < layout.buffers; ++b) {
                    float* data = storage.data() + b * layout.channelsPerBuffer * kMax * 3;
                    list.setBuffer(b, layout.channelsPerBuffer, data, 3 * kMax);
                }
                if (layout.missingData) list[0].mData = nullptr;

                // The frame counts include zero and 3 × kMax, which is three times what allocate
                // was given, and an odd 77.
                for (uint32_t frames : {kMax, 1u, 0u, 3 * kMax, 77u}) {
                    // The input is built before the counters exist, so its own allocation falls
                    // outside the counted span.
                    const std::vector<float> in = testSignal(storage.size(), frames + 1);
                    std::copy(in.begin(), in.end(), storage.begin());
                    AllocCounter allocs;
                    LockCounter locks;
                    k->process(list.get(), frames);
                    // Both counts are read before the asserts, since building their failure
                    // messages may itself allocate.
                    const uint64_t a = allocs.allocations(), l = locks.acquisitions();
                    ASSERT_EQ(a, 0u) << layout.name << ", " << s.name << ", " << channels
                                     << " channels, " << frames << " frames";
                    ASSERT_EQ(l, 0u) << layout.name << ", " << s.name << ", " << channels
                                     << " channels, " << frames << " frames";
                }
            }
        }
    }
}

}  // namespace
