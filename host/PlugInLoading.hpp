// How the host finds and starts its plug-in, as the system does for an
// audio unit extension:
//
//   1. the application bundle: --app PATH, else Vantrel.app beside auhost
//      (in auhost's folder or the one above it, as in the build tree);
//   2. the bundle's built-in plug-ins (Contents/PlugIns/*.appex), scanned
//      for an audio unit extension whose bundle information lists the
//      wanted component (type, subtype and manufacturer);
//   3. that extension's module, which must lie inside the application
//      bundle once links are followed and match the seal of its bundle
//      (Contents/_CodeSignature/CodeResources), loaded into the process for
//      good;
//   4. its extension entry, which makes the principal object named by its
//      bundle information; the object must be an audio unit factory.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/audiotoolbox/AudioUnitTypes.hpp"
#include "platform/coreaudiokit/AUViewController.hpp"
#include "platform/foundation/NSError.hpp"
#include "platform/foundation/NSObject.hpp"

class NSBundle;

// The extension point of audio unit extensions.
inline constexpr const char* kAudioUnitExtensionPoint = "com.apple.AudioUnit-UI";

// A started plug-in.
struct HostedPlugIn {
    std::shared_ptr<NSBundle> extension;
    // The principal object; `factory` is the same object seen as the factory.
    std::shared_ptr<NSObject> principalObject;
    std::shared_ptr<AUAudioUnitFactory> factory;
    // The component as the bundle information registers it.
    AudioComponentDescription componentDescription;
    uint32_t componentVersion = 0;
    std::string componentName;
};

// The component auhost drives: the effect aufx / vntl / Vntr, the codes that
// saved states carry.
AudioComponentDescription hostedComponentDescription();

// The application bundle beside the running program, or none.
std::optional<std::string> defaultApplicationPath();

// The application bundle at `path` (from --app or defaultApplicationPath()),
// its information read; null with the error set, whose description is one
// line, when there is no path or it names no readable application bundle.
std::shared_ptr<NSBundle> openApplicationBundle(const std::optional<std::string>& path,
                                                std::shared_ptr<NSError>* outError);

// Finds, loads and starts the plug-in of `wanted` in the application bundle
// at `appPath` (none: defaultApplicationPath()). None with the error set,
// whose description is one line, when any step fails.
std::optional<HostedPlugIn> loadPlugIn(const std::optional<std::string>& appPath,
                                       const AudioComponentDescription& wanted,
                                       std::shared_ptr<NSError>* outError);
