// The audio unit view controller base and the factory interface by which a
// host asks a plug-in's principal object for an audio unit.
#pragma once

#include <memory>

#include "platform/appkit/NSViewController.hpp"
#include "platform/audiotoolbox/AUAudioUnit.hpp"
#include "platform/foundation/NSError.hpp"

class AUAudioUnitFactory {
  public:
    virtual ~AUAudioUnitFactory();
    // A new audio unit for the description, or null with *outError set
    // (when outError is not null). May be called on any thread.
    virtual std::shared_ptr<AUAudioUnit>
    createAudioUnitWithComponentDescription(const AudioComponentDescription& desc,
                                            std::shared_ptr<NSError>* outError) = 0;
};

class AUViewController : public NSViewController {
  public:
    ~AUViewController() override;
};
