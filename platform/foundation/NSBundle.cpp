#include "platform/foundation/NSBundle.hpp"

#include <dlfcn.h>
#include <link.h>

#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace {

std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}

// Every bundle made so far, by its canonical path; they live as long as the
// process (a loaded executable must not lose its bundle).
std::map<std::string, std::shared_ptr<NSBundle>>& registry() {
    static auto* bundles = new std::map<std::string, std::shared_ptr<NSBundle>>();
    return *bundles;
}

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

} // namespace

NSBundle::NSBundle(std::string path) : path_(std::move(path)) {
    const std::string plist = path_ + "/Contents/Info.plist";
    std::error_code ec;
    if (!fs::exists(plist, ec)) {
        infoError_ = NSError::errorWithDomain(NSCocoaErrorDomain, NSFileNoSuchFileError,
                                              "no bundle information (" + plist + ")");
        return;
    }
    std::shared_ptr<NSError> error;
    auto value = PropertyList::readFromFile(plist, &error);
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
    static const std::shared_ptr<NSBundle> bundle = bundleWithPath(mainBundlePath());
    return bundle;
}

std::shared_ptr<NSBundle> NSBundle::bundleWithPath(const std::string& path) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(path, ec);
    if (ec || !fs::is_directory(canonical, ec))
        return nullptr;
    std::lock_guard lock(registryMutex());
    auto& bundle = registry()[canonical.string()];
    if (!bundle)
        bundle = std::make_shared<NSBundle>(canonical.string());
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
    if (v == nullptr || v->string() == nullptr || v->string()->empty())
        return std::nullopt;
    return path_ + "/Contents/MacOS/" + *v->string();
}

std::string NSBundle::builtInPlugInsPath() const {
    return path_ + "/Contents/PlugIns";
}

bool NSBundle::loadAndReturnError(std::shared_ptr<NSError>* outError) {
    std::lock_guard lock(loadMutex_);
    if (handle_ != nullptr)
        return true;
    if (!loadError_) {
        const auto executable = executablePath();
        std::error_code ec;
        if (!executable) {
            loadError_ = NSError::errorWithDomain(NSCocoaErrorDomain, NSFileNoSuchFileError,
                                                  "the bundle " + path_ + " names no executable (" +
                                                      kCFBundleExecutableKey + ")");
        } else if (!fs::is_regular_file(*executable, ec)) {
            loadError_ =
                NSError::errorWithDomain(NSCocoaErrorDomain, NSFileNoSuchFileError,
                                         "the executable " + *executable + " does not exist");
        } else {
            // Bound at once, so that a missing symbol fails here rather than
            // at its first call; kept to itself, so that modules of different
            // bundles cannot see each other's symbols.
            handle_ = dlopen(executable->c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle_ == nullptr) {
                const char* reason = dlerror();
                loadError_ = NSError::errorWithDomain(
                    NSCocoaErrorDomain, NSFileReadCorruptFileError,
                    "the executable " + *executable + " cannot be loaded" +
                        (reason ? std::string(": ") + reason : std::string()));
            }
        }
    }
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

void* NSBundle::functionPointerForName(const std::string& name) const {
    std::lock_guard lock(loadMutex_);
    if (handle_ == nullptr)
        return nullptr;
    // dlsym also searches the libraries the module uses; keep only what the
    // module itself defines.
    void* symbol = dlsym(handle_, name.c_str());
    link_map* module = nullptr;
    Dl_info where{};
    if (symbol == nullptr || dlinfo(handle_, RTLD_DI_LINKMAP, &module) != 0 ||
        dladdr(symbol, &where) == 0 || where.dli_fname == nullptr || module == nullptr ||
        module->l_name == nullptr || std::string(where.dli_fname) != module->l_name) {
        return nullptr;
    }
    return symbol;
}
