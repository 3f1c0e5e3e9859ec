/*
 * Dispatches the auhost commands. runHost clears what an earlier run recorded for crash reports.
 * runCommand then parses and runs one command, turning every exception into one line on err and an
 * exit status. After that, the standard output is finished and checked before the session, and
 * with it the plug-in, is torn down under the TearingDown phase. list and --version are
 * implemented here. A second runHost overload wraps an AudioUnitLoader in a factory, so tests can
 * run units without a bundle.
 */
#include "host/HostCommand.hpp"

#include <algorithm>
#include <iomanip>
#include <new>
#include <optional>
#include <ostream>

#include "host/CrashReport.hpp"
#include "host/EditorWindow.hpp"
#include "host/FileRendering.hpp"
#include "host/HostSession.hpp"
#include "host/OutputFile.hpp"
#include "host/SnapshotCommand.hpp"
#include "host/StandardOutput.hpp"
#include "platform/foundation/NSBundle.hpp"

namespace {

// Settings are applied first, so the listing shows the values and the current preset that -s, -P
// and -p produce.
void commandList(HostSession& session) {
    const Options& o = session.options;
    HostEnvironment& env = session.env;
    if (!o.positional.empty())
        throw HostError("list takes no file names", 2);
    auto unit = session.createUnit();
    applySettings(*unit, o);

    const HostPhaseScope listing(HostPhase::Listing, PhaseCode::PlugIn);
    std::ostream& out = env.out;
    out << "Parameters:\n";
    if (auto tree = unit->parameterTree()) {
        // Columns as wide as their longest entry, two spaces apart.
        struct Row {
            std::string identifier, name, value, range;
        };
        std::vector<Row> rows;
        // Minimum widths for the identifier, name and value columns; the range column comes last
        // and is not padded.
        std::size_t widths[3] = {8, 8, 6};
        for (const auto& p : tree->allParameters()) {
            // A switch shows its range as "On or Off", the words setParameter accepts for it.
            const bool onOff = p->unit() == kAudioUnitParameterUnit_Boolean;
            const AUValue value = p->value() + 0.0f; // zero without a sign
            rows.push_back(
                {p->identifier(), p->displayName(), p->stringFromValue(&value),
                 onOff ? "On or Off"
                       : formatNumber(p->minValue()) + " to " + formatNumber(p->maxValue())});
            widths[0] = std::max(widths[0], rows.back().identifier.size());
            widths[1] = std::max(widths[1], rows.back().name.size());
            widths[2] = std::max(widths[2], rows.back().value.size());
        }
        for (const auto& r : rows) {
            out << "  " << std::left << std::setw(static_cast<int>(widths[0] + 2)) << r.identifier
                << std::setw(static_cast<int>(widths[1] + 2)) << r.name
                << std::setw(static_cast<int>(widths[2] + 2)) << r.value << r.range << "\n";
        }
    }
    out << "Factory presets:\n";
    for (const auto& p : unit->factoryPresets()) {
        // Preset numbers are right-aligned in two columns; std::right undoes the std::left left on
        // the stream by the rows above.
        out << "  " << std::right << std::setw(2) << p->number() << "  " << p->name() << "\n";
    }
    if (auto current = unit->currentPreset())
        out << "Current preset: " << current->name() << "\n";
}

// The version of the application bundle, from its information.
void commandVersion(HostSession& session) {
    const Options& o = session.options;
    if (!o.positional.empty())
        throw HostError("--version takes no file names", 2);
    // Falls back to the default application path when no bundle is named.
    const auto path = o.app ? o.app : defaultApplicationPath();
    std::shared_ptr<NSError> error;
    auto app = openApplicationBundle(path, &error);
    if (!app)
        throw HostError(error->localizedDescription());
    auto text = [&](const char* key) {
        const PropertyList* v = app->objectForInfoDictionaryKey(key);
        // A key that is missing, not a string or empty fails, naming the bundle path and the key.
        if (v == nullptr || v->string() == nullptr || v->string()->empty())
            throw HostError(*path + " gives no " + key);
        return *v->string();
    };
    session.env.out << "auhost " << text(kCFBundleShortVersionStringKey) << " ("
                    << text(kCFBundleVersionKey) << ")\n";
}

// Units from a loader, seen as a plug-in's factory (tests without a bundle).
class LoaderFactory : public NSObject, public AUAudioUnitFactory {
  public:
    // Holds the loader by reference. That is sound in runHost, where the session holding this
    // factory is reset before the call returns.
    explicit LoaderFactory(const AudioUnitLoader& loader) : loader_(loader) {}
    std::shared_ptr<AUAudioUnit>
    createAudioUnitWithComponentDescription(const AudioComponentDescription&,
                                            std::shared_ptr<NSError>* outError) override {
        // The component description is ignored; each call asks the loader for a new unit.
        return loader_(outError);
    }

  private:
    const AudioUnitLoader& loader_;
};

// auhost help [COMMAND]: the whole usage, or that command's (help's own for
// help, -h or --help).
std::string help(const std::vector<std::string>& args) {
    auto isHelp = [](const std::string& a) { return a == "help" || a == "-h" || a == "--help"; };
    // Every argument after the first that starts with '-' and is neither a command with a usage
    // nor a spelling of help is refused as an unknown option. A lone "-" is not treated as an
    // option.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i].size() > 1 && args[i][0] == '-' && commandUsage(args[i]).empty() &&
            !isHelp(args[i]))
            throw HostError("unknown option " + args[i], 2);
    }
    // For example, "help render list" fails with status 2.
    if (args.size() > 2)
        throw HostError(args[0] + " takes at most one command", 2);
    if (args.size() == 1)
        return hostUsage();
    if (isHelp(args[1])) {
        return "usage: auhost help [COMMAND]\n"
               "show the usage of all commands, or of one with its options\n";
    }
    std::string usage = commandUsage(args[1]);
    if (usage.empty())
        throw HostError("unknown command '" + args[1] + "'", 2);
    return usage;
}

// Runs the command, saying in one line how it failed; the session it used is
// left in `session`, for the caller to tear down.
int runCommand(const std::vector<std::string>& args, HostEnvironment& env,
               const PlugInLoader& loader, std::optional<Options>& options,
               std::optional<HostSession>& session) {
    try {
        // Help is answered before option parsing, so its arguments never reach parseOptions.
        if (!args.empty() && (args[0] == "help" || args[0] == "-h" || args[0] == "--help")) {
            env.out << help(args);
            return 0;
        }
        // The options are kept in the caller's optional, so runHost can still read the command
        // after the session has ended.
        const Options& o = options.emplace(parseOptions(args));
        if (o.help) {
            env.out << commandUsage(o.command);
            return 0;
        }
        // The session lives in the caller's optional, so it is torn down there even when the
        // command throws.
        HostSession& s = session.emplace(o, env, loader);
        if (o.command == "--version") {
            commandVersion(s);
        } else if (o.command == "render") {
            commandRender(s);
        } else if (o.command == "demo") {
            commandDemo(s);
        } else if (o.command == "list") {
            commandList(s);
        } else if (o.command == "snapshot") {
            commandSnapshot(s);
        } else if (o.command == "edit") {
            commandEdit(s);
        } else {
            throw HostError("unknown command '" + o.command + "'", 2);
        }
        return 0;
    } catch (const HostError& e) {
        std::string see;
        // A command-line error points at a usage. For "auhost render x", args[0] is a known
        // command, giving " (see 'auhost render --help')".
        if (e.status == 2) {
            see = !args.empty() && !commandUsage(args[0]).empty()
                      ? " (see 'auhost " + args[0] + " --help')"
                      : " (see 'auhost help')";
        }
        env.err << "auhost: " << oneLine(e.what()) << see << "\n";
        return e.status;
    } catch (const std::bad_alloc&) {
        env.err << "auhost: not enough memory\n";
        return 1;
    } catch (const std::exception& e) {
        env.err << "auhost: " << oneLine(e.what()) << "\n";
        return 1;
    }
}

// Sends the standard output's last text; false with `error` set when any of
// its text could not be written.
bool finishStandardOutput(HostEnvironment& env, std::string* error) {
    env.out.flush();
    // When the standard output is buffered, its buffer decides success; otherwise the stream's
    // state does.
    if (env.outBuffer != nullptr)
        return env.outBuffer->finish(error);
    if (!env.out)
        *error = "cannot write standard output";
    return static_cast<bool>(env.out);
}

} // namespace

int runHost(const std::vector<std::string>& args, HostEnvironment& env,
            const PlugInLoader& loader) {
    // Clears what a previous run recorded, so each call starts fresh.
    forgetOutputsCommitted();
    setCrashReportOutputWritten(false);
    std::optional<Options> options;
    std::optional<HostSession> session;
    int status = runCommand(args, env, loader, options, session);
    // All of the text is out, or the command fails saying so, before the
    // plug-in is torn down: a crash there loses none of it.
    std::string error;
    // A write failure only turns a success into status 1; a failed command has already written its
    // one line.
    if (!finishStandardOutput(env, &error) && status == 0) {
        env.err << "auhost: " << oneLine(error) << "\n";
        status = 1;
    }
    if (session) {
        // Every command that succeeds has written its output by now; edit
        // has none but its log and the state, which counts once committed.
        setCrashReportOutputWritten(status == 0 && (options->command != "edit" || options->log));
        const HostPhaseScope tearingDown(HostPhase::TearingDown, PhaseCode::PlugIn);
        session.reset();
    }
    return status;
}

int runHost(const std::vector<std::string>& args, HostEnvironment& env,
            const AudioUnitLoader& loader) {
    // The bundle path is ignored; each load wraps the same loader in a new LoaderFactory.
    const PlugInLoader plugIn = [&loader](const std::optional<std::string>&,
                                          std::shared_ptr<NSError>*) {
        auto factory = std::make_shared<LoaderFactory>(loader);
        return std::optional<HostedPlugIn>(
            HostedPlugIn{nullptr, factory, factory, AudioComponentDescription{}, 0, ""});
    };
    return runHost(args, env, plugIn);
}
