// Bundles: a folder holding a program or a plug-in with its information.
//
// The layout is the platform's:
//
//   Name.app/Contents/Info.plist             the bundle information
//   Name.app/Contents/MacOS/<executable>      the executable (CFBundleExecutable)
//   Name.app/Contents/PlugIns/                built-in plug-ins (e.g. Name.appex)
//
// A bundle object is made once per folder and kept for the life of the
// process: asking twice for the same path gives the same object. Its
// information is read when the object is made. Loading the executable
// (a shared module) maps it into the process for good; it is never unloaded.
//
// All members may be used from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/NSError.hpp"
#include "platform/foundation/NSObject.hpp"
#include "platform/foundation/PropertyList.hpp"

class NSBundle : public NSObject {
  public:
    // The bundle of the running program: the .app folder when the executable
    // lies in its Contents/MacOS, else the folder holding the executable.
    static std::shared_ptr<NSBundle> mainBundle();
    // The bundle at `path` (a folder), or null when there is no such folder.
    // Throws std::bad_alloc when memory runs out while it is looked at.
    static std::shared_ptr<NSBundle> bundleWithPath(const std::string& path);

    // The folder, as an absolute path without symbolic links.
    const std::string& bundlePath() const { return path_; }

    // The contents of Contents/Info.plist; null when the file is missing or
    // is not a property list holding a dictionary.
    const PropertyList::Dictionary* infoDictionary() const;
    // Why infoDictionary() is null (null when it is not).
    std::shared_ptr<NSError> infoDictionaryError() const { return infoError_; }
    // The value of a key of the information, or null.
    const PropertyList* objectForInfoDictionaryKey(const std::string& key) const;
    // CFBundleIdentifier, or empty.
    std::string bundleIdentifier() const;

    // Contents/MacOS/<CFBundleExecutable>; none without a CFBundleExecutable
    // string that is a plain file name (no "/", not "." or "..").
    std::optional<std::string> executablePath() const;
    // Contents/PlugIns (whether or not it exists).
    std::string builtInPlugInsPath() const;

    // How the executable is loaded.
    struct Loading {
        // The folder the executable must lie in once symbolic links are
        // followed (links that stay inside are fine); empty: the bundle's
        // own folder. A host loading a built-in plug-in gives the
        // application bundle's folder.
        std::string within;
        // The executable must match the bundle's seal (BundleSeal.hpp):
        // a module damaged or changed after it was built, or a bundle
        // without a readable seal, is refused before anything of the
        // module runs.
        bool sealed = true;
    };

    // Loads the executable into the process (once; later calls only report
    // the outcome of the first). False with the error set when there is no
    // executable or it cannot be loaded. The executable is named by a file
    // name in Contents/MacOS; it must lie inside `how.within`, be a whole
    // shared object for this machine and match the bundle's seal (see
    // LoadableModule.hpp); anything else is refused before the system loader
    // sees it. A module that does not match its seal, or has none, is
    // refused with an error that says so whole (without naming the
    // executable's path): "its module does not match the bundle's seal
    // (...); build or install it again".
    bool loadAndReturnError(std::shared_ptr<NSError>* outError, const Loading& how);
    bool loadAndReturnError(std::shared_ptr<NSError>* outError) {
        return loadAndReturnError(outError, Loading{});
    }
    bool load() { return loadAndReturnError(nullptr); }
    bool isLoaded() const;

    // The address of a function that the loaded executable itself exports
    // (not one of the libraries it uses), or null.
    void* functionPointerForName(const std::string& name) const;

    // Use bundleWithPath. `path` is canonical; `givenPath` is the path it
    // was first asked for by (empty: the same), to name the links on it.
    explicit NSBundle(std::string path, std::string givenPath = {});

  private:
    std::string path_;
    std::string givenPath_;
    std::optional<PropertyList::Dictionary> info_;
    std::shared_ptr<NSError> infoError_;
    mutable std::mutex loadMutex_;
    void* handle_ = nullptr;
    std::shared_ptr<NSError> loadError_;
};

// Keys of the bundle information.
inline constexpr const char* kCFBundleIdentifierKey = "CFBundleIdentifier";
inline constexpr const char* kCFBundleNameKey = "CFBundleName";
inline constexpr const char* kCFBundleExecutableKey = "CFBundleExecutable";
inline constexpr const char* kCFBundlePackageTypeKey = "CFBundlePackageType";
inline constexpr const char* kCFBundleShortVersionStringKey = "CFBundleShortVersionString";
inline constexpr const char* kCFBundleVersionKey = "CFBundleVersion";
