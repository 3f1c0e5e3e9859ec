// Test code that runs as another user, and the access control lists it meets.
//
//   ChildOutcome r = runAsNobody([&] { return ::open(path, O_RDONLY) < 0 ? 0 : 1; },
//                                std::chrono::minutes(2));
//   if (r.exitedWith(kCannotBecomeNobody)) GTEST_SKIP() << "needs root";
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <sys/types.h>

#include "support/ChildProcess.hpp"

// The unprivileged user and group every Linux system has.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// The exit status of a child that could not become nobody (not run as root).
constexpr int kCannotBecomeNobody = 97;

// Whether runAsNobody() can drop to nobody (the process is root).
bool canBecomeNobody();

// Runs `body` in a child process as nobody (user and group 65534, no
// supplementary groups), under runInChild()'s time limit; the child exits
// with `body`'s result, or kCannotBecomeNobody.
ChildOutcome runAsNobody(const std::function<int()>& body, std::chrono::milliseconds limit);

// The value of a "system.posix_acl_access" attribute: the owner `owner`, the
// named user `user` `userPerms`, the owning group and the mask `groupPerms`,
// others `otherPerms` (each 0 to 7, read 4, write 2, execute 1).
std::string accessAcl(int owner, uid_t user, int userPerms, int groupPerms, int otherPerms);

// Makes the folder `path`, owned by `owner` (user and group of that number)
// with `mode`; a test failure where it cannot. Returns `path`.
std::string ownedFolder(const std::string& path, uid_t owner, mode_t mode);

// The value of the extended attribute `name` of `path` (links not followed);
// empty when it has none.
std::string attributeOf(const std::string& path, const std::string& name);
