/*
 * Builds bundle folders on disk for tests. craftBundle writes Info.plist from a dictionary and can
 * copy an executable in and seal it, while craftBundleWithInfoText writes raw text.
 */
#include "support/CraftedBundle.hpp"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/foundation/BundleSeal.hpp"

namespace fs = std::filesystem;

std::string craftBundle(const std::string& path, const PropertyList::Dictionary& info,
                        const std::optional<std::string>& executable) {
    fs::create_directories(fs::path(path) / "Contents");
    // Throwing here means a test never continues against a half-made bundle.
    if (!PropertyList(info).writeToFile(path + "/Contents/Info.plist", nullptr))
        throw std::runtime_error("cannot write the information of " + path);
    if (executable) {
        const PropertyList* name = info.find("CFBundleExecutable");
        // CFBundleExecutable is used only when it is present and is a string. Otherwise the
        // source's file name is used, so /tmp/libx.so becomes Contents/MacOS/libx.so.
        const std::string file =
            name && name->string() ? *name->string() : fs::path(*executable).filename().string();
        fs::create_directories(fs::path(path) / "Contents" / "MacOS");
        fs::copy_file(*executable, fs::path(path) / "Contents" / "MacOS" / file,
                      fs::copy_options::overwrite_existing);
        // The seal names the copied file by its path relative to the bundle folder.
        writeBundleSeal(path, {"Contents/MacOS/" + file}, nullptr);
    }
    return path;
}

std::string craftBundleWithInfoText(const std::string& path, const std::string& infoText) {
    fs::create_directories(fs::path(path) / "Contents");
    // Binary mode writes infoText byte for byte, so malformed text reaches the reader exactly as
    // given.
    std::ofstream(path + "/Contents/Info.plist", std::ios::binary) << infoText;
    return path;
}
