// Parameter observers registered, removed and called from different threads
// at once. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/audiotoolbox/AUParameters.hpp"

TEST(AUParameterTreeThreading, RegisteringWhileSettingIsSafe) {
    auto tree =
        AUParameterTree::createTreeWithChildren({AUParameterTree::createParameterWithIdentifier(
            "p", "P", 0, 0, 1, kAudioUnitParameterUnit_Generic, std::nullopt, 0, std::nullopt,
            std::nullopt)});
    // Atomics hold the implementor's value because the setter thread writes it while the reader
    // thread reads it.
    std::atomic<AUValue> stored{0};
    tree->setImplementorValueObserver([&](AUParameter*, AUValue v) { stored.store(v); });
    tree->setImplementorValueProvider([&](AUParameter*) { return stored.load(); });

    std::atomic<int> steadyCalls{0};
    auto steady = tree->tokenByAddingParameterObserver(
        [&](AUParameterAddress, AUValue) { steadyCalls.fetch_add(1); });

    constexpr int kSets = 2000;
    std::atomic<bool> done{false};
    // Each of the kSets calls passes a null token, so every observer registered at that moment is
    // called.
    std::thread setter([&] {
        auto p = tree->parameterWithAddress(0);
        for (int i = 0; i < kSets; ++i)
            p->setValue(static_cast<AUValue>(i), nullptr);
        done = true;
    });
    // Registers and removes a throwaway observer in a loop for as long as the setter runs, so the
    // observer list keeps changing while calls are under way.
    std::thread registrar([&] {
        while (!done) {
            // A call already under way may finish after removal, so the
            // observer owns what it touches.
            auto hits = std::make_shared<std::atomic<int>>(0);
            auto token = tree->tokenByAddingParameterObserver(
                [hits](AUParameterAddress, AUValue) { hits->fetch_add(1); });
            tree->removeParameterObserver(token);
        }
    });
    std::thread reader([&] {
        auto p = tree->parameterWithAddress(0);
        while (!done)
            (void)p->value();
    });
    setter.join();
    registrar.join();
    reader.join();

    // The steady observer, registered before any thread started, must hear every set exactly once
    // despite the churn.
    EXPECT_EQ(steadyCalls.load(), kSets);
    // The last set wrote kSets - 1, and the provider reads it back from stored.
    EXPECT_EQ(tree->parameterWithAddress(0)->value(), static_cast<AUValue>(kSets - 1));
    tree->removeParameterObserver(steady);
}
