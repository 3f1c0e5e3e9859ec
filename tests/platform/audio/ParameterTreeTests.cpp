/*
 * Checks the parameter tree through its public calls: parameters are built and gathered into a
 * tree by address, and values pass through the implementor's provider and observer once those are
 * installed. Observers hear each change after the implementor, except the one whose token the
 * setter passes. String conversion uses the installed callbacks or falls back to plain decimal
 * text. TreeFixture's callbacks keep values in a two-slot array and log calls in order, so tests
 * compare whole call sequences, and installStore must run before reads and writes go through that
 * array.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/audiotoolbox/AUParameters.hpp"

namespace {

// Builds a readable, writable parameter ranging from 0 to 1 and named after its identifier, with
// no unit name, value strings or dependent parameters.
std::shared_ptr<AUParameter>
makeParameter(const std::string& id, AUParameterAddress address,
              AudioUnitParameterUnit unit = kAudioUnitParameterUnit_Generic) {
    return AUParameterTree::createParameterWithIdentifier(
        id, id + " name", address, 0.0f, 1.0f, unit, std::nullopt,
        kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable, std::nullopt,
        std::nullopt);
}

// One logged callback; the defaulted equality lets tests compare whole logs at once.
struct Call {
    std::string who;
    AUParameterAddress address;
    AUValue value;
    bool operator==(const Call&) const = default;
};

// A two-parameter tree whose implementor callbacks keep values in `store`
// and log every call in order.
struct TreeFixture : ::testing::Test {
    std::shared_ptr<AUParameterTree> tree =
        AUParameterTree::createTreeWithChildren({makeParameter("a", 10), makeParameter("b", 20)});
    AUValue store[2] = {0.25f, 0.75f};
    std::vector<Call> calls;

    // Maps address 10 to store index 0 and any other address, here only 20, to index 1.
    static int slot(AUParameter* p) { return p->address() == 10 ? 0 : 1; }

    void installStore() {
        tree->setImplementorValueObserver([this](AUParameter* p, AUValue v) {
            store[slot(p)] = v;
            calls.push_back({"implementor", p->address(), v});
        });
        tree->setImplementorValueProvider([this](AUParameter* p) { return store[slot(p)]; });
    }
    // setValue takes the returned token to skip this observer, and removeParameterObserver takes
    // it to remove the observer.
    AUParameterObserverToken observe(const std::string& who) {
        return tree->tokenByAddingParameterObserver([this, who](AUParameterAddress a, AUValue v) {
            calls.push_back({who, a, v});
        });
    }
};

} // namespace

TEST(AUParameterTree, CreatesParametersAndTreesAsGiven) {
    auto p = AUParameterTree::createParameterWithIdentifier(
        "gain", "Gain", 5, -1.0f, 2.0f, kAudioUnitParameterUnit_LinearGain, std::string("x"),
        kAudioUnitParameterFlag_IsReadable, std::vector<std::string>{"lo", "hi"},
        std::vector<AUParameterAddress>{1, 2});
    EXPECT_EQ(p->identifier(), "gain");
    EXPECT_EQ(p->displayName(), "Gain");
    EXPECT_EQ(p->address(), 5u);
    EXPECT_EQ(p->minValue(), -1.0f);
    EXPECT_EQ(p->maxValue(), 2.0f);
    EXPECT_EQ(p->unit(), kAudioUnitParameterUnit_LinearGain);
    EXPECT_EQ(p->unitName(), "x");
    EXPECT_EQ(p->flags(), kAudioUnitParameterFlag_IsReadable);
    EXPECT_EQ(p->valueStrings()->at(1), "hi");
    EXPECT_EQ(p->dependentParameters()->size(), 2u);

    // Before joining a tree a parameter just keeps what is set.
    p->setValue(0.6f);
    EXPECT_EQ(p->value(), 0.6f);

    auto q = makeParameter("q", 1);
    auto tree = AUParameterTree::createTreeWithChildren({q, p});
    ASSERT_NE(tree, nullptr);
    // Children keep the order they were given, and p->tree() now points at this tree, which is why
    // p is refused for a second tree below.
    EXPECT_EQ(tree->children().front(), q);
    EXPECT_EQ(tree->parameterWithAddress(5), p);
    EXPECT_EQ(tree->parameterWithAddress(6), nullptr);
    EXPECT_EQ(p->tree(), tree);

    // Refused: a parameter of another tree, a shared address, a null child.
    EXPECT_EQ(AUParameterTree::createTreeWithChildren({p}), nullptr);
    EXPECT_EQ(
        AUParameterTree::createTreeWithChildren({makeParameter("x", 3), makeParameter("y", 3)}),
        nullptr);
    EXPECT_EQ(AUParameterTree::createTreeWithChildren({nullptr}), nullptr);
}

TEST_F(TreeFixture, ValuesGoThroughTheImplementorCallbacks) {
    auto a = tree->parameterWithAddress(10);
    a->setValue(0.1f); // no callbacks yet: the parameter keeps the value itself
    EXPECT_EQ(a->value(), 0.1f);

    installStore();
    // The 0.1 kept before is no longer seen: reads now come from store[0], which still holds 0.25.
    EXPECT_EQ(a->value(), 0.25f); // read through the provider
    a->setValue(0.5f);
    EXPECT_EQ(store[0], 0.5f);
    store[0] = 0.9f;
    EXPECT_EQ(a->value(), 0.9f);
}

TEST_F(TreeFixture, ObserversHearAfterTheImplementorExceptTheOriginator) {
    installStore();
    auto first = observe("first");
    auto second = observe("second");
    EXPECT_NE(first, nullptr);
    EXPECT_NE(first, second);

    tree->parameterWithAddress(20)->setValue(0.3f);
    // With no token, the implementor hears first, then each observer in the order it was
    // registered.
    EXPECT_EQ(calls, (std::vector<Call>{
                         {"implementor", 20, 0.3f}, {"first", 20, 0.3f}, {"second", 20, 0.3f}}));

    calls.clear();
    // The token of first skips only that observer; the implementor is still told.
    tree->parameterWithAddress(10)->setValue(0.4f, first);
    EXPECT_EQ(calls, (std::vector<Call>{{"implementor", 10, 0.4f}, {"second", 10, 0.4f}}));

    calls.clear();
    tree->removeParameterObserver(second);
    // Removing an arbitrary token must change nothing; afterwards only the implementor hears,
    // because first is skipped and second is gone.
    tree->removeParameterObserver(reinterpret_cast<AUParameterObserverToken>(0x1234567));
    tree->parameterWithAddress(10)->setValue(0.5f, first);
    EXPECT_EQ(calls, (std::vector<Call>{{"implementor", 10, 0.5f}}));
}

TEST_F(TreeFixture, ObserverMayChangeRegistrationsWhileBeingCalled) {
    AUParameterObserverToken self = nullptr;
    int heard = 0;
    // The observer removes itself and adds another while it is being called. The first set reaches
    // only this observer, the added one hears from the second set on, and heard stays at 1.
    self = tree->tokenByAddingParameterObserver([&](AUParameterAddress, AUValue) {
        ++heard;
        tree->removeParameterObserver(self);
        observe("added");
    });
    tree->parameterWithAddress(10)->setValue(1.0f);
    tree->parameterWithAddress(10)->setValue(2.0f);
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(calls, (std::vector<Call>{{"added", 10, 2.0f}}));
}

TEST_F(TreeFixture, StringConversionsUseTheCallbacksOrPlainNumbers) {
    installStore();
    auto a = tree->parameterWithAddress(10);
    // Without callbacks: shortest decimal form, and whole-string parsing.
    EXPECT_EQ(a->stringFromValue(nullptr), "0.25");
    const AUValue v = 0.1f;
    EXPECT_EQ(a->stringFromValue(&v), "0.1");
    EXPECT_EQ(a->valueFromString("0.75"), 0.75f);
    // Empty, space-padded or non-numeric text is refused, and the current 0.25 comes back instead.
    for (const char* bad : {"", " 1", "1 ", "abc"})
        EXPECT_EQ(a->valueFromString(bad), 0.25f) << bad;

    tree->setImplementorStringFromValueCallback([](AUParameter* p, const AUValue* value) {
        return p->identifier() + (value ? "=" + std::to_string(*value) : "=current");
    });
    tree->setImplementorValueFromStringCallback(
        [](AUParameter*, const std::string& s) { return static_cast<AUValue>(s.size()); });
    EXPECT_EQ(a->stringFromValue(nullptr), "a=current");
    // std::to_string prints six decimals, so 0.1f shows as 0.100000; a null value pointer reaches
    // the callback as null, giving "a=current" above.
    EXPECT_EQ(a->stringFromValue(&v), "a=0.100000");
    EXPECT_EQ(a->valueFromString("four"), 4.0f);
}

// Once the tree is destroyed, tree() turns null and the surviving parameter goes back to keeping
// its own value.
TEST(AUParameterTree, ParametersOutliveTheirTree) {
    auto p = makeParameter("p", 1);
    {
        auto tree = AUParameterTree::createTreeWithChildren({p});
        tree->setImplementorValueProvider([](AUParameter*) { return 7.0f; });
        EXPECT_EQ(p->value(), 7.0f);
    }
    EXPECT_EQ(p->tree(), nullptr);
    p->setValue(0.5f); // no tree to tell: the value is simply kept
    EXPECT_EQ(p->value(), 0.5f);
}
