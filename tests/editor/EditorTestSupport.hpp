// Shared helpers of the editor tests: the real audio unit made through the
// controller's factory, the controls in address order, parameter access and
// a host-side observer that records what the host is told.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audiounit/VantrelAudioUnit.hpp"
#include "editor/AURotaryControl.hpp"
#include "editor/VantrelAUViewControllerMac.hpp"
#include "platform/appkit/NSButton.hpp"
#include "platform/appkit/NSImageView.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "support/UnitSupport.hpp"

namespace editortest {

// Runs the main queue until nothing is left (a few rounds at most in use).
inline std::size_t drainMainQueue() {
    return DispatchMainQueue::drainUntilEmpty(100);
}

// The unit the controller's factory made, as its own class.
inline std::shared_ptr<VantrelAudioUnit> makeUnit(VantrelAUViewControllerMac& controller) {
    std::shared_ptr<NSError> error;
    auto unit = controller.createAudioUnitWithComponentDescription(effectDescription(), &error);
    EXPECT_TRUE(unit) << (error ? error->localizedDescription() : "");
    return std::dynamic_pointer_cast<VantrelAudioUnit>(unit);
}

inline AUValue value(AUAudioUnit& unit, AUParameterAddress address) {
    return parameter(unit, address)->value();
}

// The six knobs in address order 0 to 5.
inline std::array<std::shared_ptr<AURotaryControl>, 6> knobs(const VantrelAUViewControllerMac& c) {
    return {c.gruntKnob(), c.ruinKnob(), c.wrackKnob(), c.fluxKnob(), c.oozeKnob(), c.levelKnob()};
}

// A controller whose unit came from its factory, with its view loaded and
// the main queue drained: the editor as a host shows it.
struct ConnectedEditor {
    std::shared_ptr<VantrelAUViewControllerMac> controller = VantrelAUViewControllerMac::create();
    std::shared_ptr<VantrelAudioUnit> unit;

    ConnectedEditor() {
        unit = makeUnit(*controller);
        controller->view();
        drainMainQueue();
    }
};

// What the host hears: an observer registered on a tree under its own token.
class HostObserver {
  public:
    struct Call {
        AUParameterAddress address;
        AUValue value;
        std::thread::id thread;
    };

    explicit HostObserver(AUAudioUnit& unit) : tree_(unit.parameterTree()) {
        token_ = tree_->tokenByAddingParameterObserver([this](AUParameterAddress a, AUValue v) {
            std::lock_guard lock(mutex_);
            calls_.push_back({a, v, std::this_thread::get_id()});
        });
    }
    ~HostObserver() { tree_->removeParameterObserver(token_); }

    // Sets a value as the host does, with the host's own token.
    void set(AUParameterAddress address, AUValue v) {
        tree_->parameterWithAddress(address)->setValue(v, token_);
        std::lock_guard lock(mutex_);
        lastSet_[address] = v;
    }
    // The last value the host set at each address it set.
    std::map<AUParameterAddress, AUValue> lastSet() const {
        std::lock_guard lock(mutex_);
        return lastSet_;
    }
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

  private:
    std::shared_ptr<AUParameterTree> tree_;
    AUParameterObserverToken token_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::map<AUParameterAddress, AUValue> lastSet_;
};

// Every test starts and ends with an empty main queue.
class EditorTest : public ::testing::Test {
  protected:
    void SetUp() override { drainMainQueue(); }
    void TearDown() override { drainMainQueue(); }
};

} // namespace editortest
