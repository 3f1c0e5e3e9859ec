/*
 * Finds, caches and loads bundles. bundleWithPath resolves a folder to its canonical path and
 * keeps one NSBundle per path in a registry that lives for the whole process; the constructor
 * reads Contents/Info.plist once. loadAndReturnError checks the executable named there before
 * openLoadableModule hands it to dlopen. The executable must be a plain file name, must lie inside
 * the allowed folder once links are followed and, when asked, must match the bundle's seal. The
 * handle or the error is recorded under loadMutex_. functionPointerForName looks symbols up only
 * in a loaded module and keeps only those the module itself defines.
 */
#include "platform/foundation/NSBundle.hpp"

#include <dlfcn.h>
#include <link.h>

#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <utility>

#include "platform/foundation/BundleSeal.hpp"
#include "platform/foundation/LoadableModule.hpp"

namespace fs = std::filesystem;

namespace {

// Guards registry() only; each bundle's loading is guarded by its own loadMutex_.
std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}

// Every bundle made so far, by its canonical path; they live as long as the
// process (a loaded executable must not lose its bundle).
std::map<std::string, std::shared_ptr<NSBundle>>& registry() {
    // Allocated with new and never deleted, so no static destructor runs for the map or its
    // bundles at exit.
    static auto* bundles = new std::map<std::string, std::shared_ptr<NSBundle>>();
    return *bundles;
}

// The executable's real path decides: for /x/Foo.app/Contents/MacOS/foo the bundle is /x/Foo.app,
// and for /x/bin/foo it is /x/bin. When /proc/self/exe cannot be read, the current folder is used.
std::string mainBundlePath() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return fs::current_path(ec).string();
    const fs::path macos = exe.parent_path();
    const fs::path contents = macos.parent_path();
    if (macos.filename() == "MacOS" && contents.filename() == "Contents" &&
        contents.parent_path().extension() == ".app") {
        return contents.parent_path().string();
    }
    return macos.string();
}

// A name that stays in its folder: no separator, not "." or "..".
bool isPlainFileName(const std::string& name) {
    // The two-character set holds '/' and the NUL byte, so a name with an embedded NUL is refused
    // too. Such a name would cut the path short when handed to the system.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

// Memory that ran out while a path was looked at is said as such, never
// taken for a missing file.
void throwIfOutOfMemory(const std::error_code& ec) {
    // Any other error stays in `ec` for the caller, who treats it as the path being absent or
    // unusable.
    if (ec == std::errc::not_enough_memory)
        throw std::bad_alloc();
}

// Whether `path` lies inside `folder`, both absolute and without links.
bool liesInside(const std::string& path, const std::string& folder) {
    // The trailing slash keeps siblings apart: with folder "/a/b", "/a/b/x" lies inside but
    // "/a/bc" does not. "/a/b" itself does not either, since the path must be longer than the
    // prefix.
    const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

bool liesAtOrInside(const std::string& path, const std::string& folder) {
    return path == folder || liesInside(path, folder);
}

// The first symbolic link on the way to `path` (absolute) that stands in
// `folder` and leads out of it, and where it leads; none when there is none.
std::optional<std::pair<std::string, std::string>> linkLeadingOut(const fs::path& path,
                                                                  const std::string& folder) {
    // Walks the path one component at a time from the root and resolves each link as it is met. So
    // `at` is always a link-free prefix, and a later ".." climbs from where a link led, not from
    // where it stood.
    fs::path at = "/";
    for (const fs::path& part : path.relative_path()) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            at = at.parent_path();
            continue;
        }
        const fs::path next = at / part;
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(next, ec))) {
            at = next;
            continue;
        }
        // A link that cannot be resolved ends the search with no answer, and the caller then names
        // only the resolved target.
        const fs::path target = fs::canonical(next, ec);
        if (ec)
            return std::nullopt;
        // Only a link that stands in the folder and leads out of it is reported; a link outside
        // the folder that leads in is just followed.
        if (liesAtOrInside(next.string(), folder) && !liesAtOrInside(target.string(), folder))
            return std::make_pair(next.string(), target.string());
        at = target;
    }
    return std::nullopt;
}

} // namespace

NSBundle::NSBundle(std::string path, std::string givenPath)
    : path_(std::move(path)), givenPath_(givenPath.empty() ? path_ : std::move(givenPath)) {
    // Each failure below leaves info_ empty and sets infoError_, so infoDictionary() returns null
    // and infoDictionaryError() gives the reason.
    const std::string plist = path_ + "/Contents/Info.plist";
    std::error_code ec;
    const bool exists = fs::exists(plist, ec);
    // Without this, running out of memory inside exists() would be reported as a missing
    // Info.plist.
    throwIfOutOfMemory(ec);
    if (!exists) {
        infoError_ = NSError::errorWithDomain(NSCocoaErrorDomain, NSFileNoSuchFileError,
                                              "no bundle information (" + plist + ")");
        return;
    }
    std::shared_ptr<NSError> error;
    auto value = PropertyList::readFromFile(plist, &error, PropertyList::FileKind::Regular);
    if (!value) {
        infoError_ = error;
    } else if (value->dictionary() == nullptr) {
        infoError_ = NSError::errorWithDomain(NSCocoaErrorDomain, NSFileReadCorruptFileError,
                                              plist + " does not hold a dictionary");
    } else {
        info_ = *value->dictionary();
    }
}

std::shared_ptr<NSBundle> NSBundle::mainBundle() {
    // Made on the first call, once even with several threads, and returned for the rest of the
    // process; null when the main bundle path is not a folder.
    static const std::shared_ptr<NSBundle> bundle = bundleWithPath(mainBundlePath());
    return bundle;
}

std::shared_ptr<NSBundle> NSBundle::bundleWithPath(const std::string& path) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(path, ec);
    throwIfOutOfMemory(ec);
    // Any error from canonical (a missing path, a link loop, no permission) returns null, the same
    // as a path that is not a folder.
    const bool folder = !ec && fs::is_directory(canonical, ec);
    throwIfOutOfMemory(ec);
    if (!folder)
        return nullptr;
    std::lock_guard lock(registryMutex());
    // operator[] inserts an empty slot for a new path, and the bundle is made under the lock, so
    // two threads asking for one folder get one object. Because the key is canonical, "/x/A.app"
    // and a link to it share a bundle, which keeps the first caller's given path.
    auto& bundle = registry()[canonical.string()];
    if (!bundle)
        bundle = std::make_shared<NSBundle>(canonical.string(), fs::absolute(path, ec).string());
    return bundle;
}

const PropertyList::Dictionary* NSBundle::infoDictionary() const {
    return info_ ? &*info_ : nullptr;
}

const PropertyList* NSBundle::objectForInfoDictionaryKey(const std::string& key) const {
    return info_ ? info_->find(key) : nullptr;
}

std::string NSBundle::bundleIdentifier() const {
    const PropertyList* v = objectForInfoDictionaryKey(kCFBundleIdentifierKey);
    return v && v->string() ? *v->string() : std::string();
}

std::optional<std::string> NSBundle::executablePath() const {
    const PropertyList* v = objectForInfoDictionaryKey(kCFBundleExecutableKey);
    // The same rule that loading applies, so this never names a file outside Contents/MacOS; it
    // does not check that the file exists.
    if (v == nullptr || v->string() == nullptr || !isPlainFileName(*v->string()))
        return std::nullopt;
    return path_ + "/Contents/MacOS/" + *v->string();
}

std::string NSBundle::builtInPlugInsPath() const {
    return path_ + "/Contents/PlugIns";
}

bool NSBundle::loadAndReturnError(std::shared_ptr<NSError>* outError, const Loading& how) {
    // Held for the whole attempt, so concurrent callers wait and then see the first caller's
    // handle or error.
    std::lock_guard lock(loadMutex_);
    if (handle_ != nullptr)
        return true;
    // A failed attempt stays in loadError_ and is never retried: later calls return that error
    // whatever `how` they pass.
    if (!loadError_) {
        const PropertyList* name = objectForInfoDictionaryKey(kCFBundleExecutableKey);
        auto refuse = [&](int64_t code, const std::string& message) {
            loadError_ = NSError::errorWithDomain(NSCocoaErrorDomain, code, message);
        };
        std::error_code ec;
        const std::string& folder = how.within.empty() ? path_ : how.within;
        // Made canonical so that liesInside can compare it, prefix by prefix, with the canonical
        // executable path.
        const std::string within = fs::canonical(folder, ec).string();
        if (ec) {
            refuse(NSFileNoSuchFileError,
                   "the folder " + folder + " to load from cannot be found: " + ec.message());
        } else if (name == nullptr || name->string() == nullptr || name->string()->empty()) {
            refuse(NSFileNoSuchFileError,
                   "the bundle " + path_ + " names no executable (" + kCFBundleExecutableKey + ")");
        } else if (!isPlainFileName(*name->string())) {
            // The module comes from the bundle and nowhere else.
            refuse(NSFileReadUnknownError, "the bundle " + path_ + " names its executable '" +
                                               *name->string() + "' (" + kCFBundleExecutableKey +
                                               "), but it must be a file name in Contents/MacOS");
        } else {
            const std::string executable = path_ + "/Contents/MacOS/" + *name->string();
            // canonical follows every link on the way, including links in the bundle's own
            // folders. Its error code chooses which of the messages below is given.
            const fs::path resolved = fs::canonical(executable, ec);
            if (ec == std::errc::too_many_symbolic_link_levels) {
                refuse(NSFileReadUnknownError,
                       "the executable " + executable + " leads into a loop of symbolic links");
            } else if (ec == std::errc::no_such_file_or_directory) {
                refuse(NSFileNoSuchFileError, "the executable " + executable + " does not exist");
            } else if (ec) {
                refuse(NSFileReadUnknownError,
                       "the executable " + executable + " cannot be reached: " + ec.message());
            } else if (!liesInside(resolved.string(), within)) {
                // Links anywhere on the way count: the bundle's own folders
                // as much as the executable's name. The refusal names the
                // link that leads out.
                const std::string given = givenPath_ + "/Contents/MacOS/" + *name->string();
                // Built from the path the bundle was first asked for, so the message shows the
                // links the caller went through, which the canonical paths no longer contain.
                const auto link = linkLeadingOut(given, within);
                refuse(NSFileReadUnknownError,
                       link ? "the executable " + given + " leads outside " + within +
                                  ": the link " + link->first + " leads to " + link->second
                            : "the executable " + given + " leads outside " + within +
                                  (resolved.string() != given ? " (to " + resolved.string() + ")"
                                                              : std::string()));
            } else {
                // Bound at once, so that a missing symbol fails here rather
                // than at its first call; kept to itself, so that modules of
                // different bundles cannot see each other's symbols.
                // The seal names the executable by its place in the bundle,
                // wherever links on the way lead.
                std::optional<ModuleSeal> seal;
                // With sealed off, no seal is looked up and openLoadableModule checks only the
                // file's structure.
                if (how.sealed)
                    seal = bundleSealFor(path_, "Contents/MacOS/" + *name->string());
                std::string reason;
                ModuleRefusal refusal = ModuleRefusal::NotRefused;
                // The canonical path is passed, so the file checked against `within` is the one
                // the loader is given.
                handle_ = openLoadableModule(resolved, RTLD_NOW | RTLD_LOCAL, &reason,
                                             seal ? &*seal : nullptr, &refusal);
                if (handle_ == nullptr) {
                    // A missing seal's problem is already a whole clause and is used as it stands.
                    // Every other refusal is prefixed with the module or executable path, and all
                    // of them take the corrupt-file code.
                    refuse(NSFileReadCorruptFileError,
                           refusal == ModuleRefusal::SealMismatch ? "its module " + reason
                           : refusal == ModuleRefusal::NoSeal
                               ? reason
                               : "the executable " + executable + " cannot be loaded: " + reason);
                }
            }
        }
    }
    // Reached both after a fresh attempt and when an earlier attempt, failed or not, already
    // decided the outcome.
    if (handle_ != nullptr)
        return true;
    if (outError != nullptr)
        *outError = loadError_;
    return false;
}

bool NSBundle::isLoaded() const {
    std::lock_guard lock(loadMutex_);
    return handle_ != nullptr;
}

// Also takes loadMutex_, so it never reads handle_ while a load is in progress.
void* NSBundle::functionPointerForName(const std::string& name) const {
    std::lock_guard lock(loadMutex_);
    if (handle_ == nullptr)
        return nullptr;
    // dlsym also searches the libraries the module uses; keep only what the
    // module itself defines.
    void* symbol = dlsym(handle_, name.c_str());
    link_map* module = nullptr;
    Dl_info where{};
    // The symbol is kept only when the file dladdr finds it in is the one named by the module's
    // link map. For a name the module takes from a library it uses, the two file names differ and
    // null is returned.
    if (symbol == nullptr || dlinfo(handle_, RTLD_DI_LINKMAP, &module) != 0 ||
        dladdr(symbol, &where) == 0 || where.dli_fname == nullptr || module == nullptr ||
        module->l_name == nullptr || std::string(where.dli_fname) != module->l_name) {
        return nullptr;
    }
    return symbol;
}
