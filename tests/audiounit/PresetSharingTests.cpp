// Its own program, so that the shared factory presets are first asked for
// here, by several threads at the same moment.
#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "UnitFixture.hpp"
#include "audiounit/FactoryPresets.hpp"

TEST(AudioUnitFactoryPresetSharing, ConcurrentFirstUseMakesEachPresetOnce) {
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::vector<std::vector<std::shared_ptr<AUAudioUnitPreset>>> seen(kThreads);
    std::vector<std::shared_ptr<AUAudioUnitPreset>> current(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            // Half the threads make a unit first (which takes preset 0), the
            // others read the list first, so both first uses race.
            if (t % 2 == 0) {
                auto unit = AUAudioUnit::instantiate<VantrelAudioUnit>(effectDescription(), nullptr);
                current[t] = unit->currentPreset();
                seen[t] = unit->factoryPresets();
            } else {
                seen[t] = allFactoryPresets();
                auto unit = AUAudioUnit::instantiate<VantrelAudioUnit>(effectDescription(), nullptr);
                current[t] = unit->currentPreset();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    ASSERT_EQ(seen[0].size(), 6u);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(seen[t], seen[0]) << "thread " << t;
        EXPECT_EQ(current[t], seen[0][0]) << "thread " << t;
    }
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(seen[0][i]->number(), i);
}
