// Parameter values written from other threads while the render thread
// processes: the shared fields are relaxed atomics, so this is race-free.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "tests/engine/EngineTestSupport.hpp"

namespace {

// Two writer threads keep applying factory presets and flipping bypass while this thread renders
// 400 blocks of 256 frames, and every output sample must stay finite and within [-1, 1].
TEST(ParameterThreading, WritersRaceTheRenderThreadSafely) {
    auto kernel = std::make_shared<VantrelDSPKernel>();
    kernel->allocate(2, 256, 48000);
    std::atomic<bool> done{false};

    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([kernel, &done, w] {
            const auto presets = factorySettings();
            // Each writer starts at its own preset index (0 or 1), so the two threads apply
            // different presets at the same moment.
            std::size_t i = static_cast<std::size_t>(w);
            while (!done.load(std::memory_order_relaxed)) {
                apply(*kernel, presets[i++ % presets.size()]);
                // Bypass is on for one index in seven, so renders see both paths.
                kernel->modulation.bypass.store(i % 7 == 0, std::memory_order_relaxed);
                std::this_thread::yield();
            }
        });
    }

    std::vector<std::vector<float>> x(2);
    for (int call = 0; call < 400; ++call) {
        // The check below reads x after process, so the buffers are refilled with fresh input
        // before each call.
        x[0] = testSignal(256, 1);
        x[1] = testSignal(256, 2);
        auto list = planarList(x, 256);
        kernel->process(list.get(), 256);
        for (const auto& channel : x)
            for (float v : channel) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1);
    }
    // The writers' loops end only once this is set, and join waits for them to finish.
    done = true;
    for (auto& t : writers) t.join();
}

}  // namespace
