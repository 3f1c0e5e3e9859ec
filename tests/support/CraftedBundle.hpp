// Bundles made by tests: Name.ext/Contents/Info.plist and, optionally, an
// executable copied into Contents/MacOS.
//
//   craftBundle(dir.file("Good.appex"), info, "/path/to/module");
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/PropertyList.hpp"

// Makes the folder with Contents/Info.plist holding `info`; copies
// `executable` (when given) to Contents/MacOS under the name the information
// gives as CFBundleExecutable, else under its own file name, and seals the
// bundle with it as the build seals its bundles (BundleSeal.hpp) when it is a
// whole shared object (one that is not is left without a seal). Returns
// `path`.
std::string craftBundle(const std::string& path, const PropertyList::Dictionary& info,
                        const std::optional<std::string>& executable = std::nullopt);
// The same with raw text for Info.plist (for malformed information).
std::string craftBundleWithInfoText(const std::string& path, const std::string& infoText);
