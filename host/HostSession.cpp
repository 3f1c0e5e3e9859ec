/*
 * HostSession loads the plug-in when the first unit is made, creates units and keeps each one it
 * makes. The free functions here apply the command-line settings to a unit in a fixed order
 * (state, then preset, then parameters) and save a unit's state through OutputFile. Restoring a
 * state requires a dictionary whose type, subtype and manufacturer match this unit's. StateCheck
 * then vets the state before setFullState and confirms the result after it. Failures throw
 * HostError, with status 2 for a malformed assignment or a terminal output.
 */
#include "host/HostSession.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "host/CrashReport.hpp"
#include "host/HostCommand.hpp"
#include "host/OutputFile.hpp"
#include "host/StateCheck.hpp"

// Loaded once and cached; after a failure plugIn_ stays empty, so a later call tries again.
const HostedPlugIn& HostSession::plugIn() {
    if (!plugIn_) {
        std::shared_ptr<NSError> error;
        plugIn_ = loader_(options.app, &error);
        if (!plugIn_) {
            throw HostError(error ? error->localizedDescription()
                                  : std::string("cannot load the plug-in"));
        }
    }
    return *plugIn_;
}

std::shared_ptr<AUAudioUnit> HostSession::createUnit() {
    const HostedPlugIn& p = plugIn();
    // Creating the unit runs under the plug-in's phase, after loading has been done outside it.
    const HostPhaseScope making(HostPhase::MakingUnit, PhaseCode::PlugIn);
    std::shared_ptr<NSError> error;
    auto unit = p.factory->createAudioUnitWithComponentDescription(p.componentDescription, &error);
    if (!unit) {
        throw HostError("cannot create the audio unit" +
                        (error ? ": " + error->localizedDescription() : std::string()));
    }
    // The version under which the component is registered.
    if (p.componentVersion != 0)
        unit->setComponentVersion(p.componentVersion);
    // Units are kept in units_, so each lives until the session is destroyed.
    units_.push_back(unit);
    return unit;
}

namespace {

std::string presetList(AUAudioUnit& unit) {
    std::string s;
    for (const auto& p : unit.factoryPresets()) {
        // For example, presets 1 and 2 give "1 NAME, 2 NAME"; a unit without factory presets gives
        // "none".
        s += (s.empty() ? "" : ", ") + std::to_string(p->number()) + " " + p->name();
    }
    return s.empty() ? "none" : s;
}

std::shared_ptr<AUAudioUnitPreset> findFactoryPreset(AUAudioUnit& unit, const std::string& wanted) {
    const auto presets = unit.factoryPresets();
    // A whole number matches only by preset number and is never tried as a name. Other text
    // matches an exact name first, then a name equal in lower case.
    if (auto number = parseWhole<NSInteger>(wanted)) {
        for (const auto& p : presets) {
            if (p && p->number() == *number)
                return p;
        }
    } else {
        for (const auto& p : presets) {
            if (p && p->name() == wanted)
                return p;
        }
        for (const auto& p : presets) {
            if (p && lower(p->name()) == lower(wanted))
                return p;
        }
    }
    throw HostError("unknown preset '" + wanted + "' (factory presets: " + presetList(unit) + ")");
}

void setParameter(AUAudioUnit& unit, const std::string& assignment) {
    // Splits at the first '=', so the value may itself contain '='. An '=' at position 0 means an
    // empty identifier.
    const auto eq = assignment.find('=');
    if (eq == std::string::npos || eq == 0) {
        throw HostError("a parameter is set as IDENTIFIER=VALUE, not '" + assignment + "'", 2);
    }
    const std::string id = assignment.substr(0, eq);
    const std::string text = assignment.substr(eq + 1);
    const auto param = findParameter(unit, id);
    if (param->unit() == kAudioUnitParameterUnit_Boolean) {
        // A switch takes On or Off in any case.
        const std::string l = lower(text);
        if (l != "on" && l != "off") {
            throw HostError("parameter '" + id + "' takes On or Off, not '" + text + "'");
        }
    } else {
        auto number = parseNumber(text);
        // A number must be finite and within the parameter's inclusive range, so NaN and
        // infinities are refused.
        if (!number || !std::isfinite(*number) || *number < param->minValue() ||
            *number > param->maxValue()) {
            throw HostError("parameter '" + id + "' takes a number from " +
                            formatNumber(param->minValue()) + " to " +
                            formatNumber(param->maxValue()) + ", not '" + text + "'");
        }
    }
    // The unit's own parsing decides the value.
    param->setValue(param->valueFromString(text));
}

// "-" is the standard input.
void restoreState(AUAudioUnit& unit, const std::string& given) {
    const bool standardInput = given == "-";
    const std::string stdinPath = "/dev/stdin";
    std::shared_ptr<NSError> error;
    std::optional<PropertyList> value;
    {
        const HostPhaseScope reading(HostPhase::ApplyingSettings, PhaseCode::Host);
        // Reading the file counts as the host's work; "-" is read through /dev/stdin.
        value = PropertyList::readFromFile(standardInput ? stdinPath : given, &error);
    }
    // Messages name the standard input as such.
    const std::string name = standardInput ? "standard input" : "'" + given + "'";
    if (!value) {
        std::string why = error->localizedDescription();
        // Rewrites a message that begins with the device path so that it names the standard input
        // instead.
        if (standardInput && why.starts_with(stdinPath))
            why = "standard input" + why.substr(stdinPath.size());
        throw HostError("cannot restore state: " + why);
    }
    const auto* state = value->dictionary();
    if (state == nullptr) {
        throw HostError("cannot restore state: " + name + " is not a saved state");
    }
    const auto& d = unit.componentDescription();
    const std::pair<const char*, OSType> keys[] = {{"type", d.componentType},
                                                   {"subtype", d.componentSubType},
                                                   {"manufacturer", d.componentManufacturer}};
    // All three keys must be integers equal to this unit's component description, compared as
    // int64_t.
    for (const auto& [key, expected] : keys) {
        const PropertyList* v = state->find(key);
        if (v == nullptr || v->integer() == nullptr) {
            throw HostError("cannot restore state: " + name + " is not a saved state (no " + key +
                            ")");
        }
        if (*v->integer() != static_cast<int64_t>(expected)) {
            throw HostError("cannot restore state: " + name + " was saved by another audio unit");
        }
    }
    StateCheck check;
    // StateCheck vets the state before it is applied and confirms it afterwards; either finding
    // fails the restore.
    std::string problem = check.check(unit, *state);
    if (problem.empty()) {
        unit.setFullState(*state);
        problem = check.confirm(unit);
    }
    if (!problem.empty())
        throw HostError("cannot restore state from " + name + ": " + problem);
}

} // namespace

std::shared_ptr<AUParameter> findParameter(AUAudioUnit& unit, const std::string& identifier) {
    // Words a user may take from the editor's captions for a parameter of
    // another name.
    static const std::pair<const char*, const char*> kCaptions[] = {{"level", "volume"}};
    auto tree = unit.parameterTree();
    std::vector<std::string> known;
    for (const auto& p :
         tree ? tree->allParameters() : std::vector<std::shared_ptr<AUParameter>>{}) {
        if (p->identifier() == identifier)
            return p;
        known.push_back(p->identifier());
    }
    std::string list;
    for (const auto& k : known)
        list += (list.empty() ? "" : ", ") + k;
    // The hint is added only when the identifier given is "level" in any case and a "volume"
    // parameter exists.
    for (const auto& [caption, id] : kCaptions) {
        if (lower(identifier) == caption &&
            std::find(known.begin(), known.end(), id) != known.end())
            list += std::string("; the ") + caption + " knob's parameter is '" + id + "'";
    }
    throw HostError("unknown parameter '" + identifier +
                    "' (parameters: " + (list.empty() ? "none" : list) + ")");
}

void checkNotTerminal(const HostSession& session, const std::string& output,
                      const std::string& what) {
    // Refuses "-" or any path that is the same file as the standard output, but only when that
    // output is a terminal.
    if (session.env.outIsTerminal && (output == "-" || sameFile(output, "/dev/stdout"))) {
        throw HostError(what + " is not written to a terminal; name a file or pipe it to a program",
                        2);
    }
}

void checkStateDestination(const std::string& path) {
    // Started as the saved state will be, and discarded; a FIFO or a device
    // is only written to at the end: opening it now could block, or end a
    // reader's input early, so it is only checked.
    std::string error;
    if (!OutputFile::check(path, &error))
        throw HostError("cannot save state: " + error);
}

std::unique_ptr<OutputFile> prepareState(AUAudioUnit& unit, const std::string& path) {
    const HostPhaseScope saving(HostPhase::SavingState, PhaseCode::Host);
    PropertyList::Dictionary state;
    {
        const HostPhaseScope asking(HostPhase::SavingState, PhaseCode::PlugIn);
        // A unit that reports no state is saved as an empty dictionary.
        state = unit.fullState().value_or(PropertyList::Dictionary{});
    }
    const std::string xml = PropertyList(std::move(state)).toXML();
    std::string error;
    auto file = OutputFile::open(path, &error);
    if (!file || !file->writeAll(xml.data(), xml.size(), &error))
        throw HostError("cannot save state: " + error);
    ::fsync(file->fd()); // a state is small: on disk before it takes the name
    // The file is written but not committed; saveState or commitOutputs gives it its name.
    return file;
}

void saveState(AUAudioUnit& unit, const std::string& path) {
    auto file = prepareState(unit, path);
    std::string error;
    if (!file->commit(&error))
        throw HostError("cannot save state: " + error);
}

// The state is restored first, a preset is applied over it, and each -p over both, so -p wins.
// defaultPreset counts only when no -P is given.
void applySettings(AUAudioUnit& unit, const Options& o, std::optional<std::string> defaultPreset) {
    const HostPhaseScope applying(HostPhase::ApplyingSettings, PhaseCode::PlugIn);
    if (o.stateIn)
        restoreState(unit, *o.stateIn);
    if (auto preset = o.preset ? o.preset : defaultPreset) {
        unit.setCurrentPreset(findFactoryPreset(unit, *preset));
    }
    for (const auto& p : o.params)
        setParameter(unit, p);
}
