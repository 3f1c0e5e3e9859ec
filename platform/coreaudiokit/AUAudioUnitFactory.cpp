/*
 * Defines the factory's virtual destructor out of line, as the defaulted one.
 */
#include "platform/coreaudiokit/AUViewController.hpp"

AUAudioUnitFactory::~AUAudioUnitFactory() = default;
