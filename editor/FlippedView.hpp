// The editor's root view: a plain view whose origin is at the top left, y
// growing downwards, so every control frame is given from the top.
#pragma once

#include "platform/appkit/NSView.hpp"

class FlippedView : public NSView {
  public:
    bool isFlipped() const override { return true; }
};
