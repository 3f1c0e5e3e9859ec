/*
 * Finds and starts the plug-in for a wanted component. The application bundle comes from --app or
 * from beside the running program, and its built-in .appex plug-ins are read in name order. The
 * first plug-in whose bundle information lists a component with the wanted type, subtype and
 * manufacturer is chosen. Its module is then loaded, its entry point run, and its principal object
 * accepted only as an audio unit factory. Each failure fills outError with a one-line message and
 * returns none.
 */
#include "host/PlugInLoading.hpp"

#include <algorithm>
#include <filesystem>
#include <new>
#include <vector>

#include "host/CrashReport.hpp"
#include "platform/coreaudiokit/AUViewController.hpp"
#include "platform/foundation/NSBundle.hpp"
#include "platform/foundation/NSExtension.hpp"

namespace fs = std::filesystem;

namespace {

const char* const kApplicationName = "Vantrel.app";

// Every loading failure uses the same Cocoa domain and code, with only the message differing;
// callers here ignore the returned bool.
bool fail(std::shared_ptr<NSError>* outError, const std::string& message) {
    return setError(outError, NSCocoaErrorDomain, NSFileReadUnknownError, message);
}

// Turns a four-character code into text, high byte first: 0x61624364 gives "abCd".
std::string codeText(OSType code) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8)
        s += static_cast<char>((code >> shift) & 0xff);
    return s;
}

// The inverse of codeText(): only a string of exactly four bytes is accepted ("abc" and "abcde"
// give none). Bytes are read as unsigned char, so a byte above 0x7f adds no sign bits.
std::optional<OSType> codeFrom(const PropertyList* value) {
    if (value == nullptr || value->string() == nullptr || value->string()->size() != 4)
        return std::nullopt;
    OSType code = 0;
    for (unsigned char c : *value->string())
        code = (code << 8) | c;
    return code;
}

// One entry of an extension's component list; version stays 0 and name stays empty when the entry
// lacks them or gives them with the wrong type.
struct Component {
    AudioComponentDescription description;
    uint32_t version = 0;
    std::string name;
};

// The audio components an extension's information registers; empty when it
// is not an audio unit extension.
std::vector<Component> audioComponents(const NSBundle& extension) {
    std::vector<Component> found;
    const PropertyList* ext = extension.objectForInfoDictionaryKey(NSExtensionKey);
    const auto* e = ext ? ext->dictionary() : nullptr;
    const PropertyList* point = e ? e->find(NSExtensionPointIdentifierKey) : nullptr;
    // Only an extension point equal to kAudioUnitExtensionPoint counts. The components are read
    // from an AudioComponents array inside the attributes dictionary.
    if (point == nullptr || point->string() == nullptr ||
        *point->string() != kAudioUnitExtensionPoint) {
        return found;
    }
    const PropertyList* attributes = e->find(NSExtensionAttributesKey);
    const PropertyList* list = attributes && attributes->dictionary()
                                   ? attributes->dictionary()->find("AudioComponents")
                                   : nullptr;
    if (list == nullptr || list->array() == nullptr)
        return found;
    for (const auto& item : *list->array()) {
        const auto* d = item.dictionary();
        // Entries that are not dictionaries, or that lack any of the three codes, are skipped
        // silently rather than failing the scan.
        if (d == nullptr)
            continue;
        auto type = codeFrom(d->find("type"));
        auto subtype = codeFrom(d->find("subtype"));
        auto manufacturer = codeFrom(d->find("manufacturer"));
        if (!type || !subtype || !manufacturer)
            continue;
        Component c;
        // Flags and mask are left zero; matches() compares only the three codes.
        c.description = {*type, *subtype, *manufacturer, 0, 0};
        if (const PropertyList* v = d->find("version"); v && v->integer())
            c.version = static_cast<uint32_t>(*v->integer());
        if (const PropertyList* n = d->find("name"); n && n->string())
            c.name = *n->string();
        found.push_back(c);
    }
    return found;
}

bool matches(const AudioComponentDescription& c, const AudioComponentDescription& wanted) {
    return c.componentType == wanted.componentType &&
           c.componentSubType == wanted.componentSubType &&
           c.componentManufacturer == wanted.componentManufacturer;
}

} // namespace

AudioComponentDescription hostedComponentDescription() {
    return AudioComponentDescription{kAudioUnitType_Effect, fourCharCode("vntl"),
                                     fourCharCode("Vntr"), 0, 0};
}

// The program's folder comes from the /proc/self/exe link. That folder is tried before the one
// above it, and the first directory with the application's name wins; without the link there is no
// default.
std::optional<std::string> defaultApplicationPath() {
    std::error_code ec;
    const fs::path folder = fs::read_symlink("/proc/self/exe", ec).parent_path();
    if (ec)
        return std::nullopt;
    for (const fs::path& candidate :
         {folder / kApplicationName, folder.parent_path() / kApplicationName}) {
        if (fs::is_directory(candidate, ec))
            return candidate.string();
    }
    return std::nullopt;
}

std::shared_ptr<NSBundle> openApplicationBundle(const std::optional<std::string>& path,
                                                std::shared_ptr<NSError>* outError) {
    // No path at all means that no default bundle was found, so the message points to --app.
    if (!path) {
        fail(outError, std::string("no ") + kApplicationName +
                           " beside auhost or in the folder above it (give one with --app PATH)");
        return nullptr;
    }
    auto app = NSBundle::bundleWithPath(*path);
    if (!app) {
        fail(outError, "no application bundle at " + *path);
        return nullptr;
    }
    // A bundle object can exist for a folder whose information cannot be read; such a bundle is
    // refused, quoting the reading error.
    if (app->infoDictionary() == nullptr) {
        fail(outError, *path + " is not an application bundle: " +
                           app->infoDictionaryError()->localizedDescription());
        return nullptr;
    }
    return app;
}

std::optional<HostedPlugIn> loadPlugIn(const std::optional<std::string>& appPath,
                                       const AudioComponentDescription& wanted,
                                       std::shared_ptr<NSError>* outError) {
    // A path given with --app is used as it is; only without one is the default looked up.
    auto app = openApplicationBundle(appPath ? appPath : defaultApplicationPath(), outError);
    if (!app)
        return std::nullopt;

    // The built-in plug-ins in name order, so the choice does not depend on
    // the file system's order.
    std::vector<fs::path> candidates;
    std::error_code ec;
    // Iteration stops at the first error. Any error other than lack of memory just ends the list,
    // leading to the "no audio unit extension" message below.
    for (fs::directory_iterator it(app->builtInPlugInsPath(), ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().extension() == ".appex")
            candidates.push_back(it->path());
    }
    // Memory that ran out is said as such, not taken for a bundle without
    // plug-ins.
    if (ec == std::errc::not_enough_memory)
        throw std::bad_alloc();
    // All candidates share one folder, so path order is name order.
    std::sort(candidates.begin(), candidates.end());

    std::shared_ptr<NSBundle> extension;
    Component component;
    std::string unreadable; // the first extension whose information could not be read
    for (const auto& candidate : candidates) {
        auto bundle = NSBundle::bundleWithPath(candidate.string());
        if (!bundle)
            continue;
        // A plug-in whose information cannot be read does not stop the scan. The first such
        // message is kept and reported, in place of the general one, only when no plug-in matches.
        if (bundle->infoDictionary() == nullptr) {
            if (unreadable.empty()) {
                unreadable = "the plug-in " + candidate.filename().string() +
                             " has no readable bundle information: " +
                             bundle->infoDictionaryError()->localizedDescription();
            }
            continue;
        }
        // The first matching component of the first matching extension is taken; later components
        // and plug-ins are not examined.
        for (const auto& c : audioComponents(*bundle)) {
            if (matches(c.description, wanted)) {
                extension = bundle;
                component = c;
                break;
            }
        }
        if (extension)
            break;
    }
    // The wanted codes as text joined by spaces, e.g. "abCd wxyz PQRS", for the failure message.
    const std::string wantedText = codeText(wanted.componentType) + " " +
                                   codeText(wanted.componentSubType) + " " +
                                   codeText(wanted.componentManufacturer);
    if (!extension) {
        fail(outError, !unreadable.empty()
                           ? unreadable
                           : app->bundlePath() +
                                 " has no audio unit extension with the component " + wantedText);
        return std::nullopt;
    }

    const std::string name = fs::path(extension->bundlePath()).filename().string();
    // The plug-in's name goes to the crash report before any of its code runs; the phase scope
    // lasts through loading and starting, until return.
    setCrashReportPlugInName(name);
    const HostPhaseScope loading(HostPhase::Loading, PhaseCode::PlugIn);
    // The module must lie inside the application bundle, wherever links on
    // the way lead, and match its bundle's seal, so that a damaged one is
    // refused before any of it runs.
    std::shared_ptr<NSError> error;
    if (!extension->loadAndReturnError(&error, {app->bundlePath(), true})) {
        fail(outError, "cannot load the plug-in " + name + ": " + error->localizedDescription());
        return std::nullopt;
    }
    auto entry = reinterpret_cast<NSExtensionMainFunction>(
        extension->functionPointerForName(NSExtensionMainSymbolName));
    if (entry == nullptr) {
        fail(outError,
             "the plug-in " + name + " has no extension entry (" + NSExtensionMainSymbolName + ")");
        return std::nullopt;
    }
    NSExtensionLaunch launch;
    launch.bundle = extension;
    // A nonzero result and a missing principal object both count as not starting; the launch error
    // is quoted when the entry gave one.
    if (entry(&launch) != 0 || !launch.principalObject) {
        fail(outError, "the plug-in " + name + " did not start: " +
                           (launch.error ? launch.error->localizedDescription()
                                         : std::string("no reason given")));
        return std::nullopt;
    }
    // The result holds the same object twice: once as the principal object and once, through this
    // cast, as the factory.
    auto factory = std::dynamic_pointer_cast<AUAudioUnitFactory>(launch.principalObject);
    if (!factory) {
        fail(outError, "the principal object of the plug-in " + name + " (" +
                           NSExtensionPrincipalClassName(*extension) +
                           ") is not an audio unit factory");
        return std::nullopt;
    }
    return HostedPlugIn{extension,         launch.principalObject, factory, component.description,
                        component.version, component.name};
}
