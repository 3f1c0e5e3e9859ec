// Archives that objects are decoded from. The stand-in has no archive
// format: a coder only says whether decoding succeeds, so that the decoding
// initialisers (initWithCoder) exist and their failure path can be taken.
#pragma once

#include <memory>

#include "platform/foundation/NSObject.hpp"

class NSCoder : public NSObject {
  public:
    // A coder whose decoding succeeds (an empty archive) or fails.
    explicit NSCoder(bool decodingSucceeds = true) : succeeds_(decodingSucceeds) {}

    // False when the archive cannot be decoded: initWithCoder then fails.
    bool decodingSucceeds() const { return succeeds_; }

  private:
    bool succeeds_;
};
