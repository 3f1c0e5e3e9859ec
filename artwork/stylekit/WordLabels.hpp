// The word labels bypass, choke and mute, and the footer logotype vantrel:
// white outline letters upright on a straight baseline, stretched to fill
// their frame. Drawn into the current (flipped) graphics context.
#pragma once

#include "artwork/knobs/Lettering.hpp"

namespace artwork {

void drawBypassLabel(CGRect frame);
void drawChokeLabel(CGRect frame);
void drawMuteLabel(CGRect frame);
void drawFooterLogotype(CGRect frame);

// Their constants (WordLabelPaths.cpp, generated).
namespace labels {
extern const LetteredDrawing kBypass;
extern const LetteredDrawing kChoke;
extern const LetteredDrawing kMute;
extern const LetteredDrawing kVantFooter;
} // namespace labels

} // namespace artwork
