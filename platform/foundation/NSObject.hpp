// The root class of the object model.
//
// Objects are reference counted through std::shared_ptr and destroyed
// through the virtual destructor. Objects that hand out weak references to
// themselves (views, controls, view controllers) are made with make_shared
// and then sent their initialiser, so shared_from_this() already works
// inside the initialiser:
//
//   auto view = std::make_shared<MyView>();   // fields get their defaults
//   view->initWithFrame(frame);                // platform initialiser, then setup
//
// Messages by name: an object answers a selector (an action such as
// "bypassChanged" or "terminate:") by overriding respondsToSelector and
// performSelector. Target/action and the responder chain are built on these
// two; nothing else in the object model is dynamic.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

using NSInteger = int64_t;
using NSUInteger = uint64_t;

// A selector: the name of a message, e.g. "handleDrag:" or "terminate:".
// The empty selector means none.
struct SEL {
    std::string name;

    SEL() = default;
    SEL(std::string n) : name(std::move(n)) {}
    SEL(const char* n) : name(n ? n : "") {}
    bool empty() const { return name.empty(); }
    friend bool operator==(const SEL&, const SEL&) = default;
};

inline SEL NSSelectorFromString(std::string name) {
    return SEL(std::move(name));
}
inline const std::string& NSStringFromSelector(const SEL& selector) {
    return selector.name;
}

class NSObject : public std::enable_shared_from_this<NSObject> {
  public:
    NSObject() = default;
    virtual ~NSObject() = default;

    // True when performSelector would handle the selector.
    virtual bool respondsToSelector(const SEL& selector) const {
        (void)selector;
        return false;
    }
    // Sends the message named by the selector with one object argument (the
    // sender of an action, or null). Returns false when the object does not
    // answer it; then nothing happened.
    virtual bool performSelector(const SEL& selector, const std::shared_ptr<NSObject>& object) {
        (void)selector;
        (void)object;
        return false;
    }

    // This object as a shared or weak pointer of its own class. Only for
    // objects owned by a shared_ptr (made with make_shared).
    template <class T = NSObject> std::shared_ptr<T> self() {
        return std::static_pointer_cast<T>(shared_from_this());
    }
    template <class T = NSObject> std::weak_ptr<T> weakSelf() {
        return std::static_pointer_cast<T>(shared_from_this());
    }
};
