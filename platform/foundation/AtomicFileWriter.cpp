#include "platform/foundation/AtomicFileWriter.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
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

// Gives the new file `fd` the owner, group and permission bits of `old`, as
// far as the process may. The set-id bits go only with the owner or group
// they belong to.
void keepOwnerAndMode(int fd, const struct stat& old) {
    struct stat mine;
    if (::fstat(fd, &mine) != 0)
        return;
    bool ownerKept = mine.st_uid == old.st_uid;
    bool groupKept = mine.st_gid == old.st_gid;
    if (!ownerKept || !groupKept) {
        if (::fchown(fd, old.st_uid, old.st_gid) == 0) {
            ownerKept = groupKept = true;
        } else if (!groupKept && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0) {
            groupKept = true;
        }
    }
    mode_t mode = old.st_mode & 07777;
    if (!ownerKept)
        mode &= ~S_ISUID;
    if (!groupKept)
        mode &= ~S_ISGID;
    ::fchmod(fd, mode);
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

std::string followLinks(const std::string& path, int* err) {
    fs::path p(path);
    // As many links as the system itself follows.
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return p.string();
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
                                                          const std::string& prefix, int* err) {
    auto writer = std::unique_ptr<AtomicFileWriter>(new AtomicFileWriter());
    *err = 0;
    writer->prefix_ = prefix;
    writer->target_ = followLinks(path, err);
    if (*err != 0)
        return nullptr;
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
    OwnedTemporaryFiles::removeAbandoned(folder, prefix);
    // A file that replaces another is private until it has the other's
    // owner; a new one is made as any other the process creates.
    const bool replacing = exists && S_ISREG(old.st_mode);
    writer->fd_ = openTemporary(folder, prefix, replacing ? 0600 : 0666, &writer->namedTemp_);
    if (writer->fd_ < 0) {
        *err = errno;
        return nullptr;
    }
    if (!writer->namedTemp_.empty())
        writer->pendingSlot_ = notePending(writer->namedTemp_);
    if (replacing)
        keepOwnerAndMode(writer->fd_, old);
    return writer;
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
    int err = 0;
    if (!namedTemp_.empty()) {
        if (std::rename(namedTemp_.c_str(), target_.c_str()) == 0)
            namedTemp_.clear();
        else
            err = errno;
    } else {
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
