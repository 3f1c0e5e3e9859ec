// Parameters and the parameter tree.
//
// A tree is made once from its parameters and never changes shape. The
// implementor of an audio unit installs four callbacks on the tree:
//   - value observer: called with (parameter, value) for every value set
//     through the tree, on the setter's thread, before any parameter observer;
//   - value provider: answers every read of a parameter's value;
//   - string from value / value from string: display conversion both ways.
// Without a provider, a parameter reports the last value set on it.
//
// Anyone may register parameter observers with tokenByAddingParameterObserver.
// setValue(v, originator) stores v, calls the value observer, then every
// registered observer except the one registered under `originator`, all on the
// calling thread. Registration, removal, setting and reading may happen on
// different threads at once. None of this is meant for the render thread:
// setting a value may take a short lock and copy a small list.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/audiotoolbox/AudioUnitTypes.hpp"

class AUParameter;
class AUParameterTree;

using AUImplementorValueObserver = std::function<void(AUParameter* param, AUValue value)>;
using AUImplementorValueProvider = std::function<AUValue(AUParameter* param)>;
// `value` may be null: then the parameter's current value is meant.
using AUImplementorStringFromValueCallback =
    std::function<std::string(AUParameter* param, const AUValue* value)>;
using AUImplementorValueFromStringCallback =
    std::function<AUValue(AUParameter* param, const std::string& string)>;

using AUParameterObserver = std::function<void(AUParameterAddress address, AUValue value)>;

class AUParameterNode {
  public:
    virtual ~AUParameterNode() = default;
    const std::string& identifier() const { return identifier_; }
    const std::string& displayName() const { return displayName_; }

  protected:
    AUParameterNode(std::string identifier, std::string displayName);

  private:
    std::string identifier_;
    std::string displayName_;
};

class AUParameter : public AUParameterNode {
  public:
    AUParameterAddress address() const { return address_; }
    AUValue minValue() const { return minValue_; }
    AUValue maxValue() const { return maxValue_; }
    AudioUnitParameterUnit unit() const { return unit_; }
    const std::optional<std::string>& unitName() const { return unitName_; }
    AudioUnitParameterOptions flags() const { return flags_; }
    const std::optional<std::vector<std::string>>& valueStrings() const { return valueStrings_; }
    const std::optional<std::vector<AUParameterAddress>>& dependentParameters() const {
        return dependentParameters_;
    }

    // The current value: through the tree's value provider when one is
    // installed, otherwise the last value set.
    AUValue value() const;
    // Stores the value, calls the tree's value observer, then tells every
    // registered parameter observer.
    void setValue(AUValue value);
    // Like setValue, but the observer registered under `originator` is not told.
    void setValue(AUValue value, AUParameterObserverToken originator);

    // Display string of *value, or of the current value when `value` is null,
    // through the tree's callback; without one, the number in its shortest form.
    std::string stringFromValue(const AUValue* value) const;
    // Value of a display string through the tree's callback; without one, the
    // whole string parsed as a number, or the current value when it is not one.
    AUValue valueFromString(const std::string& string) const;

    // The tree this parameter belongs to, if any.
    std::shared_ptr<AUParameterTree> tree() const { return tree_.lock(); }

    // Use AUParameterTree::createParameterWithIdentifier.
    AUParameter(std::string identifier, std::string name, AUParameterAddress address, AUValue min,
                AUValue max, AudioUnitParameterUnit unit, std::optional<std::string> unitName,
                AudioUnitParameterOptions flags,
                std::optional<std::vector<std::string>> valueStrings,
                std::optional<std::vector<AUParameterAddress>> dependentParameters);

  private:
    friend class AUParameterTree;

    AUParameterAddress address_;
    AUValue minValue_;
    AUValue maxValue_;
    AudioUnitParameterUnit unit_;
    std::optional<std::string> unitName_;
    AudioUnitParameterOptions flags_;
    std::optional<std::vector<std::string>> valueStrings_;
    std::optional<std::vector<AUParameterAddress>> dependentParameters_;
    std::atomic<AUValue> value_{0.0f};
    std::weak_ptr<AUParameterTree> tree_;
};

class AUParameterTree : public AUParameterNode,
                        public std::enable_shared_from_this<AUParameterTree> {
  public:
    // A parameter object carrying exactly the given attributes (value 0).
    static std::shared_ptr<AUParameter> createParameterWithIdentifier(
        std::string identifier, std::string name, AUParameterAddress address, AUValue min,
        AUValue max, AudioUnitParameterUnit unit, std::optional<std::string> unitName,
        AudioUnitParameterOptions flags, std::optional<std::vector<std::string>> valueStrings,
        std::optional<std::vector<AUParameterAddress>> dependentParameters);

    // A tree whose children are the given parameters in that order; none when
    // a child is null, already belongs to a tree, or two share an address.
    static std::shared_ptr<AUParameterTree>
    createTreeWithChildren(std::vector<std::shared_ptr<AUParameter>> children);

    const std::vector<std::shared_ptr<AUParameter>>& children() const { return children_; }
    const std::vector<std::shared_ptr<AUParameter>>& allParameters() const { return children_; }
    // The parameter at `address`, or null.
    std::shared_ptr<AUParameter> parameterWithAddress(AUParameterAddress address) const;

    void setImplementorValueObserver(AUImplementorValueObserver observer);
    void setImplementorValueProvider(AUImplementorValueProvider provider);
    void setImplementorStringFromValueCallback(AUImplementorStringFromValueCallback callback);
    void setImplementorValueFromStringCallback(AUImplementorValueFromStringCallback callback);

    // Registers an observer called with (address, value) whenever a value of
    // this tree is set, and returns its token.
    AUParameterObserverToken tokenByAddingParameterObserver(AUParameterObserver observer);
    // Unregisters the observer of `token`; unknown tokens are ignored. An
    // observer call already under way on another thread may still finish.
    void removeParameterObserver(AUParameterObserverToken token);

    AUParameterTree(); // use createTreeWithChildren

  private:
    friend class AUParameter;

    struct Callbacks {
        std::shared_ptr<const AUImplementorValueObserver> valueObserver;
        std::shared_ptr<const AUImplementorValueProvider> valueProvider;
        std::shared_ptr<const AUImplementorStringFromValueCallback> stringFromValue;
        std::shared_ptr<const AUImplementorValueFromStringCallback> valueFromString;
    };
    struct Registration {
        AUParameterObserverToken token;
        std::shared_ptr<const AUParameterObserver> observer;
    };
    using Registrations = std::vector<Registration>;

    Callbacks callbacks() const;
    std::shared_ptr<const Registrations> registrations() const;
    void valueWasSet(AUParameter* param, AUValue value, AUParameterObserverToken originator);

    std::vector<std::shared_ptr<AUParameter>> children_;
    std::unordered_map<AUParameterAddress, std::shared_ptr<AUParameter>> byAddress_;

    mutable std::mutex mutex_; // guards the two fields below (snapshots only)
    Callbacks callbacks_;
    std::shared_ptr<const Registrations> registrations_;
};
