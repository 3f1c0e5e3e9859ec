/*
 * Reads and writes a bundle's seal, a property list that maps each module path to its sealed
 * digest, under a fixed string naming the digest kind. bundleSealFor does not fail outright: it
 * returns a ModuleSeal whose problem, when set, says why there is no digest, and it fills the
 * digest only after every check passes. writeBundleSeal computes every module's digest before
 * writing anything, so one unreadable module leaves no seal written.
 */
#include "platform/foundation/BundleSeal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/foundation/NSError.hpp"
#include "platform/foundation/PropertyList.hpp"

namespace {

// What the seal's digests are of: a seal made another way is not read as
// one of these.
const char* const kDigestKind = "SHA-256 of the loadable segments (ELF header, program headers "
                                "and segments; e_shoff, e_shnum and e_shstrndx as zero)";

// Appended to every problem bundleSealFor reports, so each one ends by saying what to do.
const char* const kAgain = "; build or install it again";

} // namespace

ModuleSeal bundleSealFor(const std::string& bundle, const std::string& module) {
    ModuleSeal seal;
    const std::string path = bundle + "/" + kBundleSealPath;
    std::shared_ptr<NSError> error;
    // A FIFO or a device in its place is refused, never waited on.
    const auto read = PropertyList::readFromFile(path, &error, PropertyList::FileKind::Regular);
    if (!read) {
        // Only a missing file gets its own message. Any other read failure shows the error's
        // description, or the path when no error was given.
        seal.problem = error && error->code() == NSFileNoSuchFileError
                           ? "the bundle has no seal (" + path + " is missing)" + kAgain
                           : "the bundle's seal cannot be read (" +
                                 (error ? error->localizedDescription() : path) + ")" + kAgain;
        return seal;
    }
    const PropertyList::Dictionary* top = read->dictionary();
    const PropertyList* kind = top ? top->find("digest") : nullptr;
    const PropertyList* modules = top ? top->find("modules") : nullptr;
    if (kind == nullptr || kind->string() == nullptr || modules == nullptr ||
        modules->dictionary() == nullptr) {
        seal.problem = "the bundle's seal cannot be read (" + path +
                       " is not a seal: it has no digest kind and modules)" + kAgain;
        return seal;
    }
    // A seal made with another digest scheme is refused instead of compared, since its digests
    // could never match.
    if (*kind->string() != kDigestKind) {
        seal.problem = "the bundle's seal cannot be read (" + path +
                       " holds digests of another kind: " + *kind->string() + ")" + kAgain;
        return seal;
    }
    const PropertyList* digest = modules->dictionary()->find(module);
    if (digest == nullptr) {
        seal.problem = "the bundle's seal does not list " + module + " (" + path + ")" + kAgain;
        return seal;
    }
    // The length check guards the copy below, which puts every byte of the data into the
    // fixed-size digest.
    if (digest->data() == nullptr || digest->data()->size() != seal.digest.size()) {
        seal.problem = "the bundle's seal cannot be read (" + path + ": the digest of " + module +
                       " is not " + std::to_string(seal.digest.size()) + " bytes of data)" + kAgain;
        return seal;
    }
    std::copy(digest->data()->begin(), digest->data()->end(), seal.digest.begin());
    return seal;
}

bool writeBundleSeal(const std::string& bundle, const std::vector<std::string>& modules,
                     std::string* outProblem) {
    auto fail = [&](const std::string& problem) {
        if (outProblem != nullptr)
            *outProblem = problem;
        return false;
    };
    PropertyList::Dictionary digests;
    for (const std::string& module : modules) {
        const std::string path = bundle + "/" + module;
        // The file is opened without blocking, so a FIFO is not waited on. sealedModuleDigest then
        // refuses anything but a regular file.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return fail(path + ": " + std::strerror(errno));
        ModuleDigest digest{};
        const std::string problem = sealedModuleDigest(fd, digest);
        ::close(fd);
        if (!problem.empty())
            return fail(path + ": " + problem);
        digests.set(module, PropertyList::Data(digest.begin(), digest.end()));
    }
    const std::string sealPath = bundle + "/" + kBundleSealPath;
    const std::string parent = sealPath.substr(0, sealPath.rfind('/'));
    // mkdir makes only the last folder, so the bundle's Contents folder must already exist. An
    // existing folder is accepted, so a seal can be written again.
    if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST)
        return fail(parent + ": " + std::strerror(errno));
    std::shared_ptr<NSError> error;
    if (!PropertyList(PropertyList::Dictionary{{"digest", kDigestKind}, {"modules", digests}})
             .writeToFile(sealPath, &error)) {
        return fail(error ? error->localizedDescription() : sealPath);
    }
    return true;
}
