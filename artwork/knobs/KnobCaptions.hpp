// The six knob captions: grunt, wrack, level, ooze, flux and ruin in white
// outline letters standing on an arc over the top of a knob drawn in the
// same square frame. Drawn into the current (flipped) graphics context.
#pragma once

#include "artwork/knobs/Lettering.hpp"

namespace artwork {

void drawGruntCaption(CGRect frame);
void drawWrackCaption(CGRect frame);
void drawLevelCaption(CGRect frame);
void drawOozeCaption(CGRect frame);
void drawFluxCaption(CGRect frame);
void drawRuinCaption(CGRect frame);

// Their constants (KnobCaptionPaths.cpp, generated).
namespace captions {
extern const LetteredDrawing kGruntCaption;
extern const LetteredDrawing kWrackCaption;
extern const LetteredDrawing kLevelCaption;
extern const LetteredDrawing kOozeCaption;
extern const LetteredDrawing kFluxCaption;
extern const LetteredDrawing kRuinCaption;
} // namespace captions

} // namespace artwork
