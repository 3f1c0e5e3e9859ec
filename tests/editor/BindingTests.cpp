// The two-way binding of the editor's controls and the unit's parameters:
// the level taper, the three roads of a change with the thread of each step,
// and the regressions of the binding's mends (one registration per
// controller; no cross-talk after a second factory call).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "tests/editor/EditorTestSupport.hpp"

using namespace editortest;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class Binding : public EditorTest {
  protected:
    ConnectedEditor editor;
    VantrelAUViewControllerMac& c = *editor.controller;
    VantrelAudioUnit& unit = *editor.unit;

    // A change made on another thread, as a host's would be.
    void setOnHostThread(HostObserver& host, AUParameterAddress address, AUValue v) {
        std::thread([&] { host.set(address, v); }).join();
    }
};

TEST_F(Binding, VolumeMovesTheLevelKnobThroughTheTaper) {
    const std::pair<float, float> cases[] = {
        {0.3162f, 0.58499f}, {0.0f, 0.0f}, {1.0f, 1.0f}, {0.5f, 0.74036f}, {0.1f, 0.27875f}};
    HostObserver host(unit);
    for (const auto& [volume, position] : cases) {
        c.levelKnob()->_value = -1; // so every case is a change
        setOnHostThread(host, 5, volume);
        drainMainQueue();
        EXPECT_NEAR(c.levelKnob()->value(), position, 5e-6) << volume;
    }
}

TEST_F(Binding, LevelKnobSetsVolumeThroughTheTaper) {
    const std::pair<float, float> cases[] = {
        {0.5f, 0.24025f}, {0.25f, 0.08648f}, {0.0f, 0.0f}, {1.0f, 1.0f}};
    for (const auto& [position, volume] : cases) {
        c.levelKnob()->_value = -1;
        c.levelKnob()->setValue(position);
        EXPECT_NEAR(value(unit, 5), volume, 5e-6) << position;
    }
    EXPECT_EQ(value(unit, 5), 1.0f); // the ends map exactly
    c.levelKnob()->setValue(0.0f);
    EXPECT_EQ(value(unit, 5), 0.0f);
}

TEST_F(Binding, FirstConnectionAtTheDefaults) {
    // Made by the fixture: the five linear knobs stay at 0, the level knob
    // shows Volume's default and the buttons are off.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(knobs(c)[i]->value(), 0.0f) << i;
    EXPECT_NEAR(c.levelKnob()->value(), 0.58499f, 5e-6);
    EXPECT_EQ(c.levelKnob()->value(), std::log10(0.3162f * 9.0f + 1.0f));
    EXPECT_NEAR(value(unit, 5), 0.3162f, 1e-6); // written back through the taper
    EXPECT_EQ(c.bypassButton()->state(), NSControlStateValueOff);
    EXPECT_EQ(c.chokeButton()->state(), NSControlStateValueOff);
    for (AUParameterAddress a : {0, 1, 2, 3, 4, 6, 7})
        EXPECT_EQ(value(unit, a), 0.0f) << a;
}

TEST_F(Binding, HostBypassAndChokeSetTheButtonsAboveOneHalf) {
    const std::pair<float, NSControlStateValue> cases[] = {
        {0.5f, NSControlStateValueOff}, {0.50001f, NSControlStateValueOn},
        {1.0f, NSControlStateValueOn},  {kNaN, NSControlStateValueOff},
        {0.0f, NSControlStateValueOff}, {2.0f, NSControlStateValueOn}};
    HostObserver host(unit);
    for (const auto& [v, state] : cases) {
        for (AUParameterAddress a : {6, 7}) {
            host.set(a, v);
            drainMainQueue();
            const auto& button = a == 6 ? c.bypassButton() : c.chokeButton();
            EXPECT_EQ(button->state(), state) << a << " " << v;
        }
    }
    // Nothing is written back for a button.
    for (const auto& call : host.calls())
        ADD_FAILURE() << "written back: " << call.address << " " << call.value;
}

TEST_F(Binding, ButtonsSetOneWhenOnElseZero) {
    const std::pair<NSControlStateValue, float> cases[] = {{NSControlStateValueOn, 1.0f},
                                                           {NSControlStateValueMixed, 0.0f},
                                                           {NSControlStateValueOn, 1.0f},
                                                           {NSControlStateValueOff, 0.0f}};
    for (const auto& [state, v] : cases) {
        c.bypassButton()->setState(state);
        c.chokeButton()->setState(state);
        EXPECT_EQ(DispatchMainQueue::pendingCount(), 0u); // setState sends nothing
        ASSERT_TRUE(c.performSelector("bypassChanged", nullptr));
        ASSERT_TRUE(c.performSelector("chokeChanged", nullptr));
        EXPECT_EQ(value(unit, 6), v) << state;
        EXPECT_EQ(value(unit, 7), v) << state;
    }
}

TEST_F(Binding, ObservedAddressesOutsideTheTreeChangeNothing) {
    const auto before = c.gruntKnob()->value();
    for (AUParameterAddress a :
         {AUParameterAddress{8}, AUParameterAddress{1000}, ~AUParameterAddress{0}})
        c.updateControl(a, 0.9f);
    EXPECT_EQ(c.gruntKnob()->value(), before);
    EXPECT_EQ(c.bypassButton()->state(), NSControlStateValueOff);
}

// Road 1: a knob turned in the editor (main thread) sets the parameter with
// the editor's token; the host is told, the editor's observer is not.
TEST_F(Binding, RoadOneTurnedKnob) {
    HostObserver host(unit);
    const auto mainThread = std::this_thread::get_id();
    c.gruntKnob()->setValue(0.6f);
    EXPECT_EQ(value(unit, 0), 0.6f);
    const auto calls = host.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].address, 0u);
    EXPECT_EQ(calls[0].value, 0.6f);
    EXPECT_EQ(calls[0].thread, mainThread);
    EXPECT_EQ(DispatchMainQueue::pendingCount(), 0u); // the editor's own observer stayed quiet
}

// Road 2: a click flips the button and sends the action; the value follows.
TEST_F(Binding, RoadTwoClickedButton) {
    HostObserver host(unit);
    c.chokeButton()->performClick(nullptr);
    EXPECT_EQ(c.chokeButton()->state(), NSControlStateValueOn);
    EXPECT_EQ(value(unit, 7), 1.0f);
    c.chokeButton()->performClick(nullptr);
    EXPECT_EQ(value(unit, 7), 0.0f);
    ASSERT_EQ(host.calls().size(), 2u);
    EXPECT_EQ(DispatchMainQueue::pendingCount(), 0u);
}

// Road 3: a change from outside (on the host's thread) reaches the knob on
// the main queue, and the editor writes the knob's value back once.
TEST_F(Binding, RoadThreeHostChangesMoveTheKnobAndAreWrittenBackOnce) {
    struct Case {
        const char* name;
        float shown;
        std::vector<float> hostValues;
        float knobAfter;
        std::vector<float> writtenBack;
    };
    const Case cases[] = {
        {"a new value", 0.2f, {0.7f}, 0.7f, {0.7f}},
        {"above the range", 0.2f, {1.5f}, 1.0f, {1.0f}},
        {"below the range", 0.2f, {-0.5f}, 0.0f, {0.0f}},
        {"not a number", 0.2f, {kNaN}, 0.0f, {0.0f}},
        {"the value shown", 0.2f, {0.2f}, 0.2f, {}},
        {"two before the queue runs", 0.2f, {0.3f, 0.4f}, 0.4f, {0.3f, 0.4f}},
    };
    const auto mainThread = std::this_thread::get_id();
    for (const Case& k : cases) {
        c.gruntKnob()->setValue(k.shown);
        HostObserver host(unit);
        std::thread([&] {
            for (float v : k.hostValues)
                host.set(0, v);
        }).join();
        EXPECT_EQ(DispatchMainQueue::pendingCount(), k.hostValues.size()) << k.name;
        EXPECT_EQ(c.gruntKnob()->value(), k.shown) << k.name << ": moved off the main queue";
        EXPECT_EQ(drainMainQueue(), k.hostValues.size()) << k.name;
        EXPECT_EQ(c.gruntKnob()->value(), k.knobAfter) << k.name;
        std::vector<float> written;
        for (const auto& call : host.calls()) {
            EXPECT_EQ(call.thread, mainThread) << k.name;
            written.push_back(call.value);
        }
        EXPECT_EQ(written, k.writtenBack) << k.name;
        EXPECT_EQ(value(unit, 0), k.knobAfter) << k.name;
    }
}

TEST_F(Binding, RoadThreeChangesTheUnitMakesItself) {
    HostObserver host(unit);
    std::thread([&] {
        for (const auto& preset : unit.factoryPresets()) {
            if (preset->name() == "Bad Attitude")
                unit.setCurrentPreset(preset);
        }
        unit.setShouldBypassEffect(true);
    }).join();
    drainMainQueue();
    for (int a = 0; a < 5; ++a)
        EXPECT_EQ(knobs(c)[a]->value(), value(unit, a)) << a;
    EXPECT_NEAR(c.levelKnob()->value(), std::log10(value(unit, 5) * 9 + 1), 1e-6);
    EXPECT_EQ(c.bypassButton()->state(), NSControlStateValueOn);
    EXPECT_EQ(c.chokeButton()->state(),
              value(unit, 7) > 0.5f ? NSControlStateValueOn : NSControlStateValueOff);
    EXPECT_EQ(DispatchMainQueue::pendingCount(), 0u);
}

TEST_F(Binding, TasksOfAGoneControllerDoNothing) {
    HostObserver host(unit);
    auto knob = c.gruntKnob();
    host.set(0, 0.9f);
    std::weak_ptr<VantrelAUViewControllerMac> weak = editor.controller;
    editor.controller.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(drainMainQueue(), 1u);
    EXPECT_EQ(knob->value(), 0.0f);
    host.set(0, 0.4f); // the registration stays; its tasks do nothing
    EXPECT_EQ(drainMainQueue(), 1u);
    EXPECT_EQ(knob->value(), 0.0f);
    EXPECT_TRUE(host.calls().empty());
}

// ---- mends ----

// The view loads between the factory call and its queued connection, so the
// controller connects twice. With two registrations, two host writes queued
// before the main queue runs would bounce between the controls and the tree
// for ever; with one, a single drain settles everything.
TEST_F(EditorTest, OneRegistrationPerController) {
    auto controller = VantrelAUViewControllerMac::create();
    auto unit = makeUnit(*controller);
    controller->view(); // connects; the factory's task is still queued
    HostObserver host(*unit);
    host.set(0, 0.3f);
    host.set(0, 0.4f);
    DispatchMainQueue::drain();
    EXPECT_EQ(DispatchMainQueue::pendingCount(), 0u);
    EXPECT_EQ(controller->gruntKnob()->value(), 0.4f);
    EXPECT_EQ(value(*unit, 0), 0.4f);

    // A further connection re-synchronises the controls and registers nothing:
    // a knob turned afterwards queues nothing back to the editor.
    controller->gruntKnob()->_value = 0.9f;
    controller->connectParameters();
    EXPECT_EQ(controller->gruntKnob()->value(), 0.4f);
    host.clear();
    controller->gruntKnob()->setValue(0.55f);
    EXPECT_EQ(DispatchMainQueue::pendingCount(), 0u);
    EXPECT_EQ(host.calls().size(), 1u);
}

// After a second factory call the editor shows the second unit only: a
// change on the first moves no control and writes nothing to the second,
// whether its task was queued before or after the new connection, and the
// first tree no longer reports to the editor at all.
TEST_F(EditorTest, NoCrossTalkAfterASecondFactoryCall) {
    for (bool changeBeforeSecondCall : {true, false}) {
        ConnectedEditor editor;
        auto first = editor.unit;
        HostObserver firstHost(*first);
        if (changeBeforeSecondCall)
            firstHost.set(0, 0.8f); // queued while still connected to the first
        auto second = makeUnit(*editor.controller);
        HostObserver secondHost(*second);
        if (!changeBeforeSecondCall)
            firstHost.set(0, 0.8f); // queued before the new connection runs
        drainMainQueue();
        auto& c = *editor.controller;
        EXPECT_EQ(c.gruntKnob()->value(), 0.0f) << changeBeforeSecondCall;
        EXPECT_EQ(value(*second, 0), 0.0f) << changeBeforeSecondCall;
        for (const auto& call : secondHost.calls())
            EXPECT_EQ(call.address, 5u) << "only the level knob's first sync may write";

        firstHost.set(1, 0.6f);
        EXPECT_EQ(DispatchMainQueue::pendingCount(), 0u) << "still registered on the first tree";
        drainMainQueue();
        EXPECT_EQ(c.ruinKnob()->value(), 0.0f);
        // The second unit is fully bound.
        secondHost.set(1, 0.25f);
        drainMainQueue();
        EXPECT_EQ(c.ruinKnob()->value(), 0.25f);
        c.oozeKnob()->setValue(0.5f);
        EXPECT_EQ(value(*second, 4), 0.5f);
        EXPECT_EQ(value(*first, 4), 0.0f);
    }
}

} // namespace
