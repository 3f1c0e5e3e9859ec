/*
 * Keeps parameter values and tells interested parties when they change. A tree is built once from
 * parameters, and each parameter keeps a weak back-reference to that tree. A parameter's value,
 * its string conversions and its change notifications go through the tree's implementor callbacks
 * when those are installed. Otherwise they fall back to the parameter's own atomic value and to
 * plain number formatting. Callbacks and observer lists are held as shared snapshots that are
 * swapped under one mutex and called outside it, so setters, readers and registrations can run on
 * different threads at once.
 */
#include "platform/audiotoolbox/AUParameters.hpp"

#include <charconv>
#include <cstdint>
#include <unordered_set>

namespace {

// Issues process-wide unique, non-null observer tokens.
AUParameterObserverToken nextObserverToken() {
    // Starts at 0 and returns the value before the increment plus one, so the first token is 1,
    // the second is 2, and so on.
    static std::atomic<uintptr_t> counter{0};
    return reinterpret_cast<AUParameterObserverToken>(counter.fetch_add(1) + 1);
}

} // namespace

AUParameterNode::AUParameterNode(std::string identifier, std::string displayName)
    : identifier_(std::move(identifier)), displayName_(std::move(displayName)) {}

// ---- AUParameter ----------------------------------------------------------

AUParameter::AUParameter(std::string identifier, std::string name, AUParameterAddress address,
                         AUValue min, AUValue max, AudioUnitParameterUnit unit,
                         std::optional<std::string> unitName, AudioUnitParameterOptions flags,
                         std::optional<std::vector<std::string>> valueStrings,
                         std::optional<std::vector<AUParameterAddress>> dependentParameters)
    : AUParameterNode(std::move(identifier), std::move(name)), address_(address), minValue_(min),
      maxValue_(max), unit_(unit), unitName_(std::move(unitName)), flags_(flags),
      valueStrings_(std::move(valueStrings)), dependentParameters_(std::move(dependentParameters)) {
}

AUValue AUParameter::value() const {
    // The provider is called on every read. callbacks() returns copies taken under the lock, so
    // the provider runs without the lock held.
    if (auto tree = tree_.lock()) {
        auto callbacks = tree->callbacks();
        if (callbacks.valueProvider && *callbacks.valueProvider) {
            return (*callbacks.valueProvider)(const_cast<AUParameter*>(this));
        }
    }
    // This is used when the parameter has no tree, the tree is gone, or no provider is installed.
    return value_.load(std::memory_order_relaxed);
}

void AUParameter::setValue(AUValue value) {
    setValue(value, nullptr);
}

void AUParameter::setValue(AUValue value, AUParameterObserverToken originator) {
    // The value is stored before anyone is notified, so an observer that reads value() without a
    // provider already sees the new value. With no live tree, the store is the only effect.
    value_.store(value, std::memory_order_relaxed);
    if (auto tree = tree_.lock())
        tree->valueWasSet(this, value, originator);
}

std::string AUParameter::stringFromValue(const AUValue* value) const {
    if (auto tree = tree_.lock()) {
        auto callbacks = tree->callbacks();
        if (callbacks.stringFromValue && *callbacks.stringFromValue) {
            return (*callbacks.stringFromValue)(const_cast<AUParameter*>(this), value);
        }
    }
    // When `value` is null, value() supplies the number, and value() may itself go through the
    // provider.
    const AUValue v = value != nullptr ? *value : this->value();
    char buffer[64];
    // to_chars without a precision gives the shortest text that reads back to the same float, for
    // example 0.5f becomes "0.5". 64 chars is ample for that.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, result.ptr);
}

AUValue AUParameter::valueFromString(const std::string& string) const {
    if (auto tree = tree_.lock()) {
        auto callbacks = tree->callbacks();
        if (callbacks.valueFromString && *callbacks.valueFromString) {
            return (*callbacks.valueFromString)(const_cast<AUParameter*>(this), string);
        }
    }
    AUValue parsed = 0;
    const char* end = string.data() + string.size();
    auto result = std::from_chars(string.data(), end, parsed);
    // The whole string must be a number. "0.25" gives 0.25, but "0.25dB", " 1", "+1" and
    // out-of-range text all fail, because from_chars neither skips spaces nor accepts a leading
    // plus. A failure gives the current value.
    if (string.empty() || result.ec != std::errc() || result.ptr != end)
        return value();
    return parsed;
}

// ---- AUParameterTree -------------------------------------------------------

AUParameterTree::AUParameterTree()
    : AUParameterNode("", ""), registrations_(std::make_shared<const Registrations>()) {}

std::shared_ptr<AUParameter> AUParameterTree::createParameterWithIdentifier(
    std::string identifier, std::string name, AUParameterAddress address, AUValue min, AUValue max,
    AudioUnitParameterUnit unit, std::optional<std::string> unitName,
    AudioUnitParameterOptions flags, std::optional<std::vector<std::string>> valueStrings,
    std::optional<std::vector<AUParameterAddress>> dependentParameters) {
    // The new parameter has value 0 and no tree until it is passed to createTreeWithChildren.
    return std::make_shared<AUParameter>(std::move(identifier), std::move(name), address, min, max,
                                         unit, std::move(unitName), flags, std::move(valueStrings),
                                         std::move(dependentParameters));
}

std::shared_ptr<AUParameterTree>
AUParameterTree::createTreeWithChildren(std::vector<std::shared_ptr<AUParameter>> children) {
    // Every child is checked before any is attached, so a rejected call leaves all the given
    // parameters unchanged. A parameter whose earlier tree was destroyed has an expired
    // back-reference and may join a new tree. An empty vector gives a tree with no children.
    std::unordered_set<AUParameterAddress> addresses;
    for (const auto& child : children) {
        if (!child || !child->tree_.expired() || !addresses.insert(child->address()).second) {
            return nullptr;
        }
    }
    auto tree = std::make_shared<AUParameterTree>();
    for (const auto& child : children) {
        // The back-reference is weak while the tree holds the children strongly, so the two do not
        // keep each other alive.
        child->tree_ = tree;
        tree->byAddress_.emplace(child->address(), child);
    }
    tree->children_ = std::move(children);
    return tree;
}

std::shared_ptr<AUParameter>
AUParameterTree::parameterWithAddress(AUParameterAddress address) const {
    auto it = byAddress_.find(address);
    return it == byAddress_.end() ? nullptr : it->second;
}

template <class F> static std::shared_ptr<const F> share(F f) {
    // An empty std::function becomes a null pointer, so passing one clears the callback. The const
    // shared wrapper lets a snapshot taken earlier keep calling the old callback after it is
    // replaced.
    return f ? std::make_shared<const F>(std::move(f)) : nullptr;
}

void AUParameterTree::setImplementorValueObserver(AUImplementorValueObserver observer) {
    // The callback is wrapped before locking, so the allocation happens outside the lock.
    auto shared = share(std::move(observer));
    std::lock_guard lock(mutex_);
    callbacks_.valueObserver = std::move(shared);
}

void AUParameterTree::setImplementorValueProvider(AUImplementorValueProvider provider) {
    auto shared = share(std::move(provider));
    std::lock_guard lock(mutex_);
    callbacks_.valueProvider = std::move(shared);
}

void AUParameterTree::setImplementorStringFromValueCallback(
    AUImplementorStringFromValueCallback callback) {
    auto shared = share(std::move(callback));
    std::lock_guard lock(mutex_);
    callbacks_.stringFromValue = std::move(shared);
}

void AUParameterTree::setImplementorValueFromStringCallback(
    AUImplementorValueFromStringCallback callback) {
    auto shared = share(std::move(callback));
    std::lock_guard lock(mutex_);
    callbacks_.valueFromString = std::move(shared);
}

AUParameterObserverToken
AUParameterTree::tokenByAddingParameterObserver(AUParameterObserver observer) {
    const AUParameterObserverToken token = nextObserverToken();
    auto shared = share(std::move(observer));
    std::lock_guard lock(mutex_);
    // Copy-on-write: a new list is built from the current one and swapped in. Notifications
    // already iterating an older snapshot are not disturbed. An empty observer is stored as null
    // and is skipped when values are set.
    auto next = std::make_shared<Registrations>(*registrations_);
    next->push_back({token, std::move(shared)});
    registrations_ = std::move(next);
    return token;
}

void AUParameterTree::removeParameterObserver(AUParameterObserverToken token) {
    std::lock_guard lock(mutex_);
    // The list is rebuilt without every entry carrying `token`. An unknown token produces a copy
    // with the same entries.
    auto next = std::make_shared<Registrations>();
    next->reserve(registrations_->size());
    for (const auto& r : *registrations_) {
        if (r.token != token)
            next->push_back(r);
    }
    registrations_ = std::move(next);
}

AUParameterTree::Callbacks AUParameterTree::callbacks() const {
    std::lock_guard lock(mutex_);
    return callbacks_;
}

std::shared_ptr<const AUParameterTree::Registrations> AUParameterTree::registrations() const {
    std::lock_guard lock(mutex_);
    return registrations_;
}

void AUParameterTree::valueWasSet(AUParameter* param, AUValue value,
                                  AUParameterObserverToken originator) {
    // Snapshots are taken under the lock and called outside it, so an
    // observer may register or remove observers, or set values, itself.
    const auto observer = callbacks().valueObserver;
    // The implementor's observer comes first and is never filtered by `originator`.
    if (observer && *observer)
        (*observer)(param, value);
    const auto registered = registrations();
    for (const auto& r : *registered) {
        // A null originator filters nobody, which is what the one-argument setValue passes.
        if (originator != nullptr && r.token == originator)
            continue;
        if (r.observer && *r.observer)
            (*r.observer)(param->address(), value);
    }
}
