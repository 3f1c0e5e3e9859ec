// A bundle's seal: what its modules were when the bundle was built.
//
// The seal is an XML property list at Contents/_CodeSignature/CodeResources
// of the bundle that holds the modules (a plug-in's own bundle for its
// executable; the application's for a library in its Contents/Frameworks).
// It records, for each module loaded from the bundle, its path relative to
// the bundle and its sealed digest (LoadableModule.hpp):
//
//   <dict>
//     <key>digest</key>  <string>SHA-256 of the loadable segments ...</string>
//     <key>modules</key>
//     <dict>
//       <key>Contents/MacOS/Plug-In</key>  <data>(32 bytes)</data>
//     </dict>
//   </dict>
//
// The build writes it once the modules are linked, and it is installed with
// them. A module is then loaded only when it matches its seal, so damage to
// the bytes it maps is refused before anything of it runs.
#pragma once

#include <string>
#include <vector>

#include "platform/foundation/LoadableModule.hpp"

// Where a bundle's seal lies, relative to the bundle.
inline constexpr const char* kBundleSealPath = "Contents/_CodeSignature/CodeResources";

// What the seal of `bundle` (a folder) records for `module` (a path relative
// to the bundle, such as "Contents/MacOS/Plug-In"): its digest, or why there
// is none as a whole clause that ends with what to do (a missing seal, an
// unreadable one, one that does not list the module).
ModuleSeal bundleSealFor(const std::string& bundle, const std::string& module);

// Writes the seal of `bundle`, recording each of `modules` (paths relative to
// the bundle) with its sealed digest. False with `outProblem` set when a
// module cannot be read or is not a whole shared object, or the seal cannot
// be written; nothing is written then.
bool writeBundleSeal(const std::string& bundle, const std::vector<std::string>& modules,
                     std::string* outProblem);
