// Where the host's audio unit comes from. For now the effect is built into
// the host and constructed directly; this is the one place that knows.
#pragma once

#include <memory>

#include "platform/audiotoolbox/AUAudioUnit.hpp"

// A new instance of the hosted audio unit; null with the error set when it
// cannot be made.
std::shared_ptr<AUAudioUnit> loadHostedAudioUnit(std::shared_ptr<NSError>* outError);
