/*
 * Supports tests about file access by an unprivileged user. runAsNobody drops to user and group
 * 65534 in a child process. accessAcl builds the binary value of a POSIX access ACL from
 * little-endian fields. ownedFolder and attributeOf make a folder with a given owner and read an
 * extended attribute.
 */
#include "support/OtherUser.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

bool canBecomeNobody() {
    return ::geteuid() == 0;
}

ChildOutcome runAsNobody(const std::function<int()>& body, std::chrono::milliseconds limit) {
    return runInChild(
        [&] {
            // setgroups and setgid need root, which setuid gives up, so they come first.
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNoGroup) != 0 || ::setuid(kNobody) != 0 ||
                ::geteuid() != kNobody)
                return kCannotBecomeNobody;
            return body();
        },
        limit);
}

namespace {

// The on-disk form: a version, then entries of tag, permissions and id, in
// the order of their tags (little-endian).
void put(std::string& out, std::uint32_t value, int bytes) {
    // Byte i holds bits 8i to 8i+7, so the value 2 over 4 bytes gives 02 00 00 00.
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

void entry(std::string& out, std::uint16_t tag, int perms, std::uint32_t id) {
    put(out, tag, 2);
    put(out, static_cast<std::uint32_t>(perms), 2);
    put(out, id, 4);
}

} // namespace

std::string accessAcl(int owner, uid_t user, int userPerms, int groupPerms, int otherPerms) {
    constexpr std::uint32_t kNone = 0xffffffff;
    std::string acl;
    // A 4-byte version, then five 8-byte entries in increasing tag order: 44 bytes in all.
    put(acl, 2, 4);
    entry(acl, 0x01, owner, kNone);      // owner
    entry(acl, 0x02, userPerms, user);   // named user
    entry(acl, 0x04, groupPerms, kNone); // owning group
    entry(acl, 0x10, groupPerms, kNone); // mask
    entry(acl, 0x20, otherPerms, kNone); // others
    return acl;
}

std::string ownedFolder(const std::string& path, uid_t owner, mode_t mode) {
    // mkdir's mode is reduced by the umask, so chmod sets the mode exactly, after chown, which may
    // clear set-id bits.
    if (::mkdir(path.c_str(), 0700) != 0 || ::chown(path.c_str(), owner, owner) != 0 ||
        ::chmod(path.c_str(), mode) != 0)
        ADD_FAILURE() << path << ": " << std::strerror(errno);
    return path;
}

std::string attributeOf(const std::string& path, const std::string& name) {
    std::string value(65536, '\0');
    const ssize_t n = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    // A missing attribute, or one over 64 KiB, makes lgetxattr return -1, and both give an empty
    // string.
    value.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return value;
}
