/*
 * Four thin entry points, each handing one generated lettering constant and its frame to
 * drawLettering, which does all the drawing.
 */
#include "artwork/stylekit/WordLabels.hpp"

namespace artwork {

void drawBypassLabel(CGRect frame) { drawLettering(labels::kBypass, frame); }
void drawChokeLabel(CGRect frame) { drawLettering(labels::kChoke, frame); }
void drawMuteLabel(CGRect frame) { drawLettering(labels::kMute, frame); }
void drawFooterLogotype(CGRect frame) { drawLettering(labels::kVantFooter, frame); }

} // namespace artwork
