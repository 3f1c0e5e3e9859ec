#include "platform/foundation/AtomicFileWriter.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include <attr/libattr.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/foundation/OwnedTemporaryFiles.hpp"

namespace fs = std::filesystem;

namespace {

std::atomic<bool> unnamedFilesAllowed{true};

// The named temporaries of this process, for removeTemporariesNow(): a slot
// is free (0), being filled (1) or holds a path (2).
struct PendingTemporary {
    std::atomic<int> state{0};
    char path[4096];
};
static_assert(std::atomic<int>::is_always_lock_free);
PendingTemporary pending[16];

int notePending(const std::string& path) {
    if (path.size() >= sizeof pending[0].path)
        return -1;
    for (int i = 0; i < static_cast<int>(std::size(pending)); ++i) {
        int free = 0;
        if (pending[i].state.compare_exchange_strong(free, 1)) {
            std::memcpy(pending[i].path, path.c_str(), path.size() + 1);
            pending[i].state.store(2);
            return i;
        }
    }
    return -1; // the lock still keeps it from others; the next writer removes it
}

void forgetPending(int& slot) {
    if (slot >= 0)
        pending[slot].state.store(0);
    slot = -1;
}

std::string folderOf(const std::string& path) {
    const fs::path p(path);
    return p.has_parent_path() ? p.parent_path().string() : ".";
}

bool noUnnamedFiles(int err) {
    // Kernels without O_TMPFILE see O_DIRECTORY and answer EISDIR; file
    // systems without it answer EOPNOTSUPP.
    return err == EOPNOTSUPP || err == EISDIR || err == EINVAL;
}

// An unnamed file in `folder`, locked; -1 with errno set when there can be
// none. `mode` less the umask, which the system applies.
int openUnnamed(const std::string& folder, mode_t mode) {
    if (!unnamedFilesAllowed.load()) {
        errno = EOPNOTSUPP;
        return -1;
    }
    int fd;
    do {
        fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    // Locked, since it takes a hidden name for a moment when it replaces a
    // file: a cleanup must leave that name alone.
    if (fd >= 0)
        OwnedTemporaryFiles::lock(fd);
    return fd;
}

// A temporary in `folder`: unnamed, else named (and `*named` set).
int openTemporary(const std::string& folder, const std::string& prefix, mode_t mode,
                  std::string* named) {
    int fd = openUnnamed(folder, mode);
    if (fd < 0 && noUnnamedFiles(errno))
        fd = OwnedTemporaryFiles::create(folder, prefix, mode, named);
    return fd;
}

// Gives the unnamed file `fd` the name `name`; 0 or the errno.
int linkUnnamed(int fd, const std::string& name) {
    if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    if (errno != ENOENT && errno != EPERM)
        return errno;
    // Without the capability to link by descriptor, through /proc.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    return errno;
}

// The access control list of a file, as an extended attribute.
constexpr const char* kAccessAcl = "system.posix_acl_access";

// What the system's attribute policy (/etc/xattr.conf) says of the extended
// attribute `name`: skip it, or copy it as one that carries permissions (an
// access control list), else 0. The policy is read once, on first use, which
// the library does not guard.
int attributeAction(const char* name) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    return ::attr_copy_action(name, nullptr);
}

bool carriesAccess(const std::string& name) {
    return attributeAction(name.c_str()) == ATTR_ACTION_PERMISSIONS;
}

// Reads the extended attributes of `path` (no link followed) that a copy
// carries; 0 or the errno. One the process cannot read is one it could not
// set either, and is left out, unless it carries access: then the file
// cannot be replaced without widening who may use it.
int readAttributes(const std::string& path, std::vector<AtomicFileWriter::Attribute>* out) {
    std::string names;
    for (;;) {
        ssize_t n = ::llistxattr(path.c_str(), nullptr, 0);
        if (n < 0)
            return errno == ENOTSUP ? 0 : errno; // a file system without them
        names.resize(static_cast<std::size_t>(n));
        if (n == 0)
            return 0;
        n = ::llistxattr(path.c_str(), names.data(), names.size());
        if (n >= 0) {
            names.resize(static_cast<std::size_t>(n));
            break;
        }
        if (errno != ERANGE) // grown meanwhile: again
            return errno;
    }
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
        const std::string name = names.c_str() + at;
        if (name.empty() || attributeAction(name.c_str()) == ATTR_ACTION_SKIP)
            continue;
        std::string value;
        for (;;) {
            ssize_t n = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
            if (n > 0) {
                value.resize(static_cast<std::size_t>(n));
                n = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
            }
            if (n >= 0) {
                value.resize(static_cast<std::size_t>(n));
                out->emplace_back(name, std::move(value));
                break;
            }
            if (errno == ERANGE)
                continue;
            if (errno != ENODATA && carriesAccess(name))
                return errno;
            break; // removed meanwhile, or not the process's to read
        }
    }
    return 0;
}

// Whether the process has the capability `cap` in effect.
bool hasCapability(int cap) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[CAP_TO_INDEX(cap)].effective & CAP_TO_MASK(cap)) != 0;
}

// Whether statx reports `attribute` (STATX_ATTR_...) of `path`.
bool hasFileAttribute(const std::string& path, std::uint64_t attribute) {
    struct statx sx {};
    return ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, 0, &sx) == 0 &&
           (sx.stx_attributes_mask & attribute) != 0 && (sx.stx_attributes & attribute) != 0;
}

// Whether the file `target` (`old`, when it exists) may be written in place
// of what is there, in `folder`: 0, or the errno with `*reason` set when the
// errno alone does not say why. What the system would refuse only at the
// end (the rename) is refused here, before any work.
int checkReplaceable(const std::string& target, const std::string& folder, const struct stat* old,
                     std::string* reason) {
    const std::string named = "'" + folder + "'";
    // A file the process could not open for writing (ACLs included).
    if (old != nullptr && S_ISREG(old->st_mode) &&
        ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return errno;
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        const int err = errno;
        if (err == EACCES || err == EPERM || err == EROFS)
            *reason = "the folder " + named + " is not writable";
        return err;
    }
    if (old == nullptr)
        return 0;
    // In a sticky folder, only the file's owner, the folder's owner or a
    // process that may act as any owner may rename over a file.
    struct stat dir;
    if (::stat(folder.c_str(), &dir) != 0)
        return errno;
    const uid_t me = ::geteuid();
    if ((dir.st_mode & S_ISVTX) != 0 && old->st_uid != me && dir.st_uid != me &&
        !hasCapability(CAP_FOWNER)) {
        *reason = "only its owner may replace it in the sticky folder " + named;
        return EPERM;
    }
    if (hasFileAttribute(target, STATX_ATTR_APPEND)) {
        *reason = "the file is append-only";
        return EPERM;
    }
    if (hasFileAttribute(folder, STATX_ATTR_APPEND)) {
        *reason = "the folder " + named + " is append-only";
        return EPERM;
    }
    return 0;
}

// Tries `attributes` on the new, still empty file `fd`, so that what cannot
// be carried over is known before any work. Those the process may not set are
// dropped, unless they carry access; 0 or the errno, with `*reason` set.
int tryAttributes(int fd, std::vector<AtomicFileWriter::Attribute>* attributes,
                  std::string* reason) {
    for (auto it = attributes->begin(); it != attributes->end();) {
        const auto& [name, value] = *it;
        if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) == 0) {
            ++it;
            continue;
        }
        const int err = errno;
        if (carriesAccess(name)) {
            *reason = "its access control list cannot be carried over";
            return err;
        }
        if (err != EPERM && err != EACCES && err != ENOTSUP && err != EINVAL) {
            *reason = "its attribute '" + name + "' cannot be carried over";
            return err;
        }
        it = attributes->erase(it);
    }
    // Private again until it is complete: the list is given back at the end.
    if (::fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP) {
        *reason = "its access control list cannot be carried over";
        return errno;
    }
    if (::fchmod(fd, 0600) != 0)
        return errno;
    return 0;
}

} // namespace

int writeFully(int fd, const void* bytes, std::size_t size) {
    const char* p = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

std::string followLinks(const std::string& path, int* err, std::string* reason) {
    fs::path p(path);
    // As many links as the system itself follows.
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return p.string();
        // In a sticky folder that anyone may write (/tmp), a link that
        // neither this user nor the folder's owner made may have been put
        // there to send the file elsewhere: it is not followed, as the
        // system's protected links are not.
        const fs::path parent = p.has_parent_path() ? p.parent_path() : fs::path(".");
        struct stat dir;
        if (::stat(parent.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) != 0 &&
            (dir.st_mode & S_IWOTH) != 0 && st.st_uid != ::geteuid() && st.st_uid != dir.st_uid) {
            if (err != nullptr)
                *err = EACCES;
            if (reason != nullptr)
                *reason = (hops == 0 ? "it is" : "it leads to '" + p.string() + "',") +
                          std::string(" another user's link in the sticky folder '") +
                          parent.string() + "'";
            return p.string();
        }
        std::error_code ec;
        const fs::path link = fs::read_symlink(p, ec);
        if (ec)
            return p.string();
        p = link.is_absolute() ? link : p.parent_path() / link;
    }
    if (err != nullptr)
        *err = ELOOP;
    return p.string();
}

std::unique_ptr<AtomicFileWriter> AtomicFileWriter::begin(const std::string& path,
                                                          const std::string& prefix, int* err,
                                                          std::string* reason) {
    auto writer = std::unique_ptr<AtomicFileWriter>(new AtomicFileWriter());
    std::string why;
    *err = 0;
    if (reason != nullptr)
        reason->clear();
    writer->prefix_ = prefix;
    writer->target_ = followLinks(path, err, &why);
    if (*err != 0) {
        if (reason != nullptr)
            *reason = why;
        return nullptr;
    }
    struct stat old;
    const bool exists = ::stat(writer->target_.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) {
        *err = errno;
        return nullptr;
    }
    if (exists && S_ISDIR(old.st_mode)) {
        *err = EISDIR;
        return nullptr;
    }
    const std::string folder = folderOf(writer->target_);
    // A file that replaces another is private until it is complete; a new
    // one is made as any other the process creates.
    writer->replacing_ = exists && S_ISREG(old.st_mode);
    if ((*err = checkReplaceable(writer->target_, folder, exists ? &old : nullptr, &why)) == 0 &&
        writer->replacing_)
        *err = readAttributes(writer->target_, &writer->attributes_);
    if (*err == 0) {
        OwnedTemporaryFiles::removeAbandoned(folder, prefix);
        writer->fd_ =
            openTemporary(folder, prefix, writer->replacing_ ? 0600 : 0666, &writer->namedTemp_);
        if (writer->fd_ < 0)
            *err = errno;
    }
    if (*err == 0 && !writer->namedTemp_.empty())
        writer->pendingSlot_ = notePending(writer->namedTemp_);
    if (*err == 0 && writer->replacing_) {
        writer->oldOwner_ = old.st_uid;
        writer->oldGroup_ = old.st_gid;
        writer->oldMode_ = old.st_mode & 07777;
        *err = tryAttributes(writer->fd_, &writer->attributes_, &why);
    }
    if (*err != 0) {
        if (reason != nullptr)
            *reason = why;
        return nullptr;
    }
    return writer;
}

// Owner and group first (a change of owner clears the set-id bits), then the
// mode, after the last write (which clears them too), then the attributes
// (also those a write or a change of owner removes); an access control list
// sets the permission bits it holds, and a chmod after it would rewrite its
// mask, so only bits it cannot hold (set-id) are set again after it.
int AtomicFileWriter::keepMetadata() {
    struct stat mine;
    if (::fstat(fd_, &mine) != 0)
        return errno;
    bool ownerKept = mine.st_uid == oldOwner_;
    bool groupKept = mine.st_gid == oldGroup_;
    if (!ownerKept || !groupKept) {
        if (::fchown(fd_, oldOwner_, oldGroup_) == 0) {
            ownerKept = groupKept = true;
        } else if (!groupKept && ::fchown(fd_, static_cast<uid_t>(-1), oldGroup_) == 0) {
            groupKept = true;
        }
    }
    // The set-id bits only along with the owner or group they belong to.
    mode_t mode = oldMode_;
    if (!ownerKept)
        mode &= ~S_ISUID;
    if (!groupKept)
        mode &= ~S_ISGID;
    if (::fchmod(fd_, mode) != 0)
        return errno;
    for (const auto& [name, value] : attributes_) {
        if (::fsetxattr(fd_, name.c_str(), value.data(), value.size(), 0) != 0)
            return errno;
    }
    if (::fstat(fd_, &mine) != 0)
        return errno;
    if ((mine.st_mode & 07777) != mode && ::fchmod(fd_, mode) != 0)
        return errno;
    return 0;
}

AtomicFileWriter::~AtomicFileWriter() {
    discard();
}

void AtomicFileWriter::discard() {
    if (!namedTemp_.empty()) {
        ::unlink(namedTemp_.c_str());
        namedTemp_.clear();
    }
    forgetPending(pendingSlot_);
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

int AtomicFileWriter::write(const void* bytes, std::size_t size) {
    return fd_ < 0 ? EBADF : writeFully(fd_, bytes, size);
}

int AtomicFileWriter::commit() {
    if (fd_ < 0)
        return EBADF;
    // Where the replaced file's owner, mode or attributes cannot be kept, it
    // stays.
    int err = replacing_ ? keepMetadata() : 0;
    if (err == 0 && !namedTemp_.empty()) {
        if (std::rename(namedTemp_.c_str(), target_.c_str()) == 0)
            namedTemp_.clear();
        else
            err = errno;
    } else if (err == 0) {
        // A new name takes the file at once; an existing one is replaced by
        // renaming a hidden link over it, which exists only for that moment.
        err = linkUnnamed(fd_, target_);
        const std::string folder = folderOf(target_);
        for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
            const std::string name = OwnedTemporaryFiles::name(folder, prefix_);
            int slot = notePending(name);
            err = linkUnnamed(fd_, name);
            if (err == 0 && std::rename(name.c_str(), target_.c_str()) != 0) {
                err = errno;
                ::unlink(name.c_str());
            }
            forgetPending(slot);
        }
    }
    discard();
    return err;
}

void AtomicFileWriter::removeTemporariesNow() noexcept {
    for (auto& p : pending) {
        if (p.state.load() == 2)
            ::unlink(p.path);
    }
}

int AtomicFileWriter::openScratch(const std::string& folder, const std::string& prefix) {
    std::string named;
    const int fd = openTemporary(folder, prefix, 0600, &named);
    if (fd >= 0 && !named.empty())
        ::unlink(named.c_str());
    return fd;
}

void AtomicFileWriter::setUnnamedFilesAllowed(bool allowed) {
    unnamedFilesAllowed.store(allowed);
}
