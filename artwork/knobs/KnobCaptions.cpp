/*
 * Each function fills one caption's white letters through drawLettering, which snaps the caption's
 * group rectangle from frame and fills the letters in turn.
 */
#include "artwork/knobs/KnobCaptions.hpp"

namespace artwork {

void drawGruntCaption(CGRect frame) { drawLettering(captions::kGruntCaption, frame); }
void drawWrackCaption(CGRect frame) { drawLettering(captions::kWrackCaption, frame); }
void drawLevelCaption(CGRect frame) { drawLettering(captions::kLevelCaption, frame); }
void drawOozeCaption(CGRect frame) { drawLettering(captions::kOozeCaption, frame); }
void drawFluxCaption(CGRect frame) { drawLettering(captions::kFluxCaption, frame); }
void drawRuinCaption(CGRect frame) { drawLettering(captions::kRuinCaption, frame); }

} // namespace artwork
