// The root class of the object model: objects are reference counted through
// std::shared_ptr and destroyed through this virtual destructor.
#pragma once

class NSObject {
  public:
    NSObject() = default;
    virtual ~NSObject() = default;
};
