// Checks of a saved state that the host restores from a file.
//
// A unit takes what its state holds as it stands, so the host looks first:
// every entry named after one of the unit's parameters, at any depth of the
// state, must be a number within that parameter's range (a file may hold
// values that the command line would refuse), and every entry that the unit
// itself saves as a dictionary must be one. After restoring, every such
// value must read back from the parameter: a unit that ignored the state,
// e.g. because of a wrong entry beside the values, is not rendered silently.
#pragma once

#include <string>
#include <vector>

#include "platform/audiotoolbox/AUAudioUnit.hpp"

class StateCheck {
  public:
    // Empty when every parameter entry of `state` is fit for `unit`;
    // otherwise what is wrong, naming the entry and its value. `state` must
    // outlive confirm().
    std::string check(AUAudioUnit& unit, const PropertyList::Dictionary& state);
    // After unit.setFullState(state): empty when the unit took every value
    // that check() found; otherwise what it did not take.
    std::string confirm(AUAudioUnit& unit) const;

  private:
    struct Entry {
        std::string identifier;
        float value;
        const PropertyList::Dictionary* holder;
    };
    std::vector<Entry> entries_;
};
