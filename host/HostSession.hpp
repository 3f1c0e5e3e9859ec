// What every auhost command works with: its options, its output streams, the
// plug-in (started once per command) and the settings it applies to a unit.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/CommandLine.hpp"
#include "host/PlugInLoading.hpp"
#include "platform/audiotoolbox/AUAudioUnit.hpp"

struct HostEnvironment;
class OutputFile;

// Where the plug-in comes from: given the --app option (none: the default
// place), the started plug-in, or none with the error set.
using PlugInLoader = std::function<std::optional<HostedPlugIn>(
    const std::optional<std::string>& appPath, std::shared_ptr<NSError>* outError)>;

class HostSession {
  public:
    HostSession(const Options& options, HostEnvironment& env, const PlugInLoader& loader)
        : options(options), env(env), loader_(loader) {}

    const Options& options;
    HostEnvironment& env;

    // The plug-in, started at the first call. Throws HostError (one line
    // saying why) when it cannot be loaded.
    const HostedPlugIn& plugIn();
    // A new audio unit from the plug-in's factory, with the version under
    // which its component is registered. Throws HostError. The session keeps
    // it until it ends: the unit is torn down with the plug-in, after the
    // command (see runHost()).
    std::shared_ptr<AUAudioUnit> createUnit();

  private:
    const PlugInLoader& loader_;
    std::optional<HostedPlugIn> plugIn_;
    // Torn down before the plug-in that made them.
    std::vector<std::shared_ptr<AUAudioUnit>> units_;
};

// The unit's parameter of that identifier. Throws HostError, listing the
// identifiers there are, when it has none.
std::shared_ptr<AUParameter> findParameter(AUAudioUnit& unit, const std::string& identifier);
// State, then preset, then parameters: later choices win. Throws HostError.
void applySettings(AUAudioUnit& unit, const Options& o,
                   std::optional<std::string> defaultPreset = std::nullopt);
// Refuses (status 2) to write `what` ("audio", "a picture") to the standard
// output when that is a terminal, as "-" or by another name of it: its bytes
// would only garble the screen. A pipe or a file is fine.
void checkNotTerminal(const HostSession& session, const std::string& output,
                      const std::string& what);
// Throws HostError when no state could be saved to `path`, as saveState
// would find it: checked before the work whose state is saved.
void checkStateDestination(const std::string& path);
// Writes the unit's full state to `path`. Throws HostError.
void saveState(AUAudioUnit& unit, const std::string& path);
// Writes the unit's full state for `path`, to be committed (see
// OutputFile.hpp). Throws HostError.
std::unique_ptr<OutputFile> prepareState(AUAudioUnit& unit, const std::string& path);
