/*
 * Each draw operation forwards to one artwork routine. The neo overlay is the knob face, the
 * underlays are the knob captions, the footer is the logotype, and bypass, choke and mute are the
 * word labels. Each image operation hands its static draw function to drawingImage, except
 * imageOfNeoUnderlay, which makes an empty image directly. The images keep only a frame and a
 * function pointer, so rendering them later needs no other state.
 */
#include "artwork/stylekit/KnobsStyleKit.hpp"

#include "artwork/knobs/KnobCaptions.hpp"
#include "artwork/knobs/KnobFace.hpp"
#include "artwork/stylekit/WordLabels.hpp"

std::shared_ptr<NSImage> KnobsStyleKit::drawingImage(CGRect frame, void (*draw)(CGRect)) {
    // The handler keeps the frame; only its size matters. Whatever rectangle
    // the image is drawn to, the drawing fills the image's own bounds.
    return NSImage::imageWithSize(CGSizeMake(frame.size.width, frame.size.height), true,
                                  [frame, draw](CGRect) {
                                      // For example, a frame of (20, 30, 100, 100) makes a 100 by
                                      // 100 image, and every render calls draw with (0, 0, 100,
                                      // 100).
                                      draw(CGRectMake(0, 0, frame.size.width, frame.size.height));
                                      return true;
                                  });
}

// Drawings

void KnobsStyleKit::drawNeoUnderlay(CGRect) {}

void KnobsStyleKit::drawNeoOverlay(CGRect frame) {
    // The application's logo uses this drawing through imageOfNeoOverlay.
    artwork::drawKnobFace(frame);
}

void KnobsStyleKit::drawVantFooter(CGRect frame) { artwork::drawFooterLogotype(frame); }

// Each named knob's underlay is its caption alone.
void KnobsStyleKit::drawGruntUnderlay(CGRect frame) { artwork::drawGruntCaption(frame); }

void KnobsStyleKit::drawWrackUnderlay(CGRect frame) { artwork::drawWrackCaption(frame); }

void KnobsStyleKit::drawLevelUnderlay(CGRect frame) { artwork::drawLevelCaption(frame); }

void KnobsStyleKit::drawOozeUnderlay(CGRect frame) { artwork::drawOozeCaption(frame); }

void KnobsStyleKit::drawFluxUnderlay(CGRect frame) { artwork::drawFluxCaption(frame); }

void KnobsStyleKit::drawRuinUnderlay(CGRect frame) { artwork::drawRuinCaption(frame); }

// Bypass, choke and mute map to the matching word labels.
void KnobsStyleKit::drawBypass(CGRect frame) { artwork::drawBypassLabel(frame); }

void KnobsStyleKit::drawChoke(CGRect frame) { artwork::drawChokeLabel(frame); }

void KnobsStyleKit::drawMute(CGRect frame) { artwork::drawMuteLabel(frame); }

// Generated images

std::shared_ptr<NSImage> KnobsStyleKit::imageOfRadioOff(CGRect frame) {
    // Only a static member can pass as the plain function pointer that drawingImage takes.
    return drawingImage(frame, drawRadioOff);
}

std::shared_ptr<NSImage> KnobsStyleKit::imageOfRadioOn(CGRect frame) {
    return drawingImage(frame, drawRadioOn);
}

std::shared_ptr<NSImage> KnobsStyleKit::imageOfClose(CGRect frame) {
    return drawingImage(frame, drawClose);
}

std::shared_ptr<NSImage> KnobsStyleKit::imageOfRecoff(CGRect frame) {
    return drawingImage(frame, drawRecoff);
}

// Only the frame's size is used; the image renders as nothing and still reports success.
std::shared_ptr<NSImage> KnobsStyleKit::imageOfNeoUnderlay(CGRect frame) {
    // An empty picture: the handler draws nothing and keeps nothing.
    return NSImage::imageWithSize(CGSizeMake(frame.size.width, frame.size.height), true,
                                  [](CGRect) { return true; });
}

std::shared_ptr<NSImage> KnobsStyleKit::imageOfNeoOverlay(CGRect frame) {
    return drawingImage(frame, drawNeoOverlay);
}

std::shared_ptr<NSImage> KnobsStyleKit::imageOfVantFooter(CGRect frame) {
    return drawingImage(frame, drawVantFooter);
}

std::shared_ptr<NSImage> KnobsStyleKit::imageOfGruntUnderlay(CGRect frame) {
    return drawingImage(frame, drawGruntUnderlay);
}

std::shared_ptr<NSImage> KnobsStyleKit::imageOfWrackUnderlay(CGRect frame) {
    return drawingImage(frame, drawWrackUnderlay);
}

std::shared_ptr<NSImage> KnobsStyleKit::imageOfLevelUnderlay(CGRect frame) {
    return drawingImage(frame, drawLevelUnderlay);
}

std::shared_ptr<NSImage> KnobsStyleKit::imageOfOozeUnderlay(CGRect frame) {
    return drawingImage(frame, drawOozeUnderlay);
}

std::shared_ptr<NSImage> KnobsStyleKit::imageOfFluxUnderlay(CGRect frame) {
    return drawingImage(frame, drawFluxUnderlay);
}

std::shared_ptr<NSImage> KnobsStyleKit::imageOfRuinUnderlay(CGRect frame) {
    return drawingImage(frame, drawRuinUnderlay);
}

std::shared_ptr<NSImage> KnobsStyleKit::imageOfBypass(CGRect frame) {
    return drawingImage(frame, drawBypass);
}

std::shared_ptr<NSImage> KnobsStyleKit::imageOfChoke(CGRect frame) {
    return drawingImage(frame, drawChoke);
}

std::shared_ptr<NSImage> KnobsStyleKit::imageOfMute(CGRect frame) {
    return drawingImage(frame, drawMute);
}
