#include "platform/foundation/AtomicFileWriter.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include <attr/libattr.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/foundation/OwnedTemporaryFiles.hpp"

namespace {

std::atomic<bool> unnamedFilesAllowed{true};

// The named temporaries of this process, for removeTemporariesNow(): a slot
// is free (0), being filled (1) or holds a folder and a name in it (2).
struct PendingTemporary {
    std::atomic<int> state{0};
    int folder = -1;
    char name[256];
};
static_assert(std::atomic<int>::is_always_lock_free);
PendingTemporary pending[16];

int notePending(int folderFd, const std::string& name) {
    if (name.size() >= sizeof pending[0].name)
        return -1;
    for (int i = 0; i < static_cast<int>(std::size(pending)); ++i) {
        int free = 0;
        if (pending[i].state.compare_exchange_strong(free, 1)) {
            pending[i].folder = folderFd;
            std::memcpy(pending[i].name, name.c_str(), name.size() + 1);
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

// A descriptor, closed at the end of its scope.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

// The path through which the system reopens what a descriptor (also a path
// one) refers to: the same file, not a name.
std::string viaDescriptor(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Whether the process may access what `fd` refers to with `mode` (W_OK...),
// by its effective ids; 0 or the errno.
int accessible(int fd, int mode) {
    if (::faccessat(fd, "", mode, AT_EACCESS | AT_EMPTY_PATH) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A system without faccessat2.
    return ::faccessat(AT_FDCWD, viaDescriptor(fd).c_str(), mode, AT_EACCESS) == 0 ? 0 : errno;
}

bool noUnnamedFiles(int err) {
    // Kernels without O_TMPFILE see O_DIRECTORY and answer EISDIR; file
    // systems without it answer EOPNOTSUPP.
    return err == EOPNOTSUPP || err == EISDIR || err == EINVAL;
}

// An unnamed file in the folder `folderFd`, locked; -1 with errno set when
// there can be none. `mode` less the umask, which the system applies.
int openUnnamed(int folderFd, mode_t mode) {
    if (!unnamedFilesAllowed.load()) {
        errno = EOPNOTSUPP;
        return -1;
    }
    int fd;
    do {
        fd = ::openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    // Locked, since it takes a hidden name for a moment when it replaces a
    // file: a cleanup must leave that name alone.
    if (fd >= 0)
        OwnedTemporaryFiles::lock(fd);
    return fd;
}

// A temporary in the folder `folderFd`: unnamed, else named (and `*named`
// set to its name there).
int openTemporary(int folderFd, const std::string& prefix, mode_t mode, std::string* named) {
    int fd = openUnnamed(folderFd, mode);
    if (fd < 0 && noUnnamedFiles(errno))
        fd = OwnedTemporaryFiles::create(folderFd, prefix, mode, named);
    return fd;
}

// Gives the unnamed file `fd` the name `name` in the folder `folderFd`; 0 or
// the errno.
int linkUnnamed(int fd, int folderFd, const std::string& name) {
    if (::linkat(fd, "", folderFd, name.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    if (errno != ENOENT && errno != EPERM)
        return errno;
    // Without the capability to link by descriptor, through /proc.
    if (::linkat(AT_FDCWD, viaDescriptor(fd).c_str(), folderFd, name.c_str(), AT_SYMLINK_FOLLOW) ==
        0)
        return 0;
    return errno;
}

// Renames `from` over `to`, both in the folder `folderFd`; with `noReplace`,
// only where `to` does not exist (where the file system cannot say, as a
// plain rename). 0 or the errno.
int renameIn(int folderFd, const std::string& from, const std::string& to, bool noReplace) {
    if (noReplace) {
        if (::renameat2(folderFd, from.c_str(), folderFd, to.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        if (errno != EINVAL && errno != ENOSYS)
            return errno;
    }
    return ::renameat(folderFd, from.c_str(), folderFd, to.c_str()) == 0 ? 0 : errno;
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

// Reads the extended attributes of the file `fd` (a path descriptor) that a
// copy carries; 0 or the errno. One the process cannot read is one it could not
// set either, and is left out, unless it carries access: then the file
// cannot be replaced without widening who may use it.
int readAttributes(int fd, std::vector<AtomicFileWriter::Attribute>* out) {
    // Through the system's link to the descriptor's file: the file, not a name.
    const std::string path = viaDescriptor(fd);
    std::string names;
    for (;;) {
        ssize_t n = ::listxattr(path.c_str(), nullptr, 0);
        if (n < 0)
            return errno == ENOTSUP ? 0 : errno; // a file system without them
        names.resize(static_cast<std::size_t>(n));
        if (n == 0)
            return 0;
        n = ::listxattr(path.c_str(), names.data(), names.size());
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
            ssize_t n = ::getxattr(path.c_str(), name.c_str(), nullptr, 0);
            if (n > 0) {
                value.resize(static_cast<std::size_t>(n));
                n = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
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

// Whether statx reports `attribute` (STATX_ATTR_...) of the file `fd`.
bool hasFileAttribute(int fd, std::uint64_t attribute) {
    struct statx sx {};
    return ::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, 0, &sx) == 0 &&
           (sx.stx_attributes_mask & attribute) != 0 && (sx.stx_attributes & attribute) != 0;
}

// Why the file `fd`, which is `what` ("the file", "the folder 'd'"), takes no
// change of its name or contents: "... is immutable" or "... is
// append-only"; empty when it takes them.
std::string unchangeable(int fd, const std::string& what) {
    if (hasFileAttribute(fd, STATX_ATTR_IMMUTABLE))
        return what + " is immutable";
    if (hasFileAttribute(fd, STATX_ATTR_APPEND))
        return what + " is append-only";
    return {};
}

// Where a path leads for writing.
struct Place {
    Descriptor folder; // the final folder, a path descriptor (none for a file
                       // reached only through the system's own links)
    struct stat folderStat {};
    std::string folderShown; // how messages name it
    std::string name;        // the last part of the path, in that folder
    std::string shown;       // the path, its links followed, as messages name it
    Descriptor file;         // a path descriptor of what is there; none when nothing is
    struct stat fileStat {};
};

// Whether the folder `folder` is sticky and anyone may write it: there,
// another user may put files and links that only its owner, the folder's
// owner or a superuser may remove.
bool sharedSticky(const struct stat& folder) {
    return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

// Whether `owner`'s file in the folder `folder` was put there by another
// user than the process and the folder's owner, in a sticky folder anyone
// may write.
bool plantedByAnother(uid_t owner, const struct stat& folder) {
    return sharedSticky(folder) && owner != ::geteuid() && owner != folder.st_uid;
}

std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string shownFolder(const std::string& folder) {
    return folder.empty() ? "." : folder;
}

// Puts the parts of `path` in front of `parts` (empty ones and "." left
// out); `*folderOnly` is set when the path ends as only a folder can ("/",
// "/.", "/.."), else left.
void pushParts(std::deque<std::string>& parts, const std::string& path, bool* folderOnly) {
    std::vector<std::string> found;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(at, end - at);
        if (!part.empty() && part != ".")
            found.push_back(part);
        at = end + 1;
    }
    const std::size_t slash = path.find_last_of('/');
    const std::string tail = slash == std::string::npos ? path : path.substr(slash + 1);
    if (folderOnly != nullptr && (tail.empty() || tail == "." || tail == ".."))
        *folderOnly = true;
    parts.insert(parts.begin(), found.begin(), found.end());
}

std::string readLink(int fd) {
    std::string text(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(fd, "", text.data(), text.size());
        if (n < 0)
            return {};
        if (static_cast<std::size_t>(n) < text.size()) {
            text.resize(static_cast<std::size_t>(n));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

bool onProc(int fd) {
    struct statfs fs {};
    return ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// As many links as the system itself follows.
constexpr int kMaxLinks = 40;

// Resolves `path` for writing into `place`, a part at a time from the
// current folder (or the root), through path descriptors; 0, or the errno
// with `*reason` set when the errno alone does not say why. `*links` counts
// the links followed. `place->shown` is the path reached, also on failure.
int resolve(const std::string& path, Place* place, std::string* reason, int* links) {
    if (path.empty())
        return ENOENT;
    const bool absolute = path[0] == '/';
    Descriptor folder(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return errno;
    std::string shown = absolute ? "/" : "";
    const int linksBefore = *links;
    std::deque<std::string> parts;
    bool folderOnly = false;
    pushParts(parts, path, &folderOnly);
    const auto refuse = [&](const std::string& what, const std::string& where, int err) {
        *reason = (*links == linksBefore ? std::string("it is") : "it leads to '" + where + "',") +
                  " another user's " + what + " in the sticky folder '" + shownFolder(shown) + "'";
        place->shown = where;
        return err;
    };
    while (!parts.empty()) {
        const std::string part = parts.front();
        parts.pop_front();
        const bool last = parts.empty();
        const std::string here = joined(shown, part);
        place->shown = here;
        Descriptor at(::openat(folder.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (at.get() < 0 && errno == ENOENT && last) {
            // Nothing there yet: a new file.
            place->name = part;
            place->folderShown = shownFolder(shown);
            if (::fstat(folder.get(), &place->folderStat) != 0)
                return errno;
            place->folder = std::move(folder);
            return folderOnly ? EISDIR : 0;
        }
        if (at.get() < 0 || ::fstat(at.get(), &st) != 0)
            return errno;
        struct stat here_folder {};
        if (::fstat(folder.get(), &here_folder) != 0)
            return errno;
        if (S_ISLNK(st.st_mode)) {
            if (*links >= kMaxLinks)
                return ELOOP;
            if (onProc(folder.get())) {
                // The system's own links to what a process has open
                // (/proc/self/fd/N, behind /dev/stdout): only the system
                // can follow them, to what may have no name at all (a pipe,
                // a removed file).
                ++*links;
                Descriptor to(::openat(folder.get(), part.c_str(), O_PATH | O_CLOEXEC));
                if (to.get() < 0 || ::fstat(to.get(), &st) != 0)
                    return errno;
                if (S_ISDIR(st.st_mode)) {
                    if (last)
                        return EISDIR;
                    folder = std::move(to);
                    shown = here;
                    continue;
                }
                if (!last)
                    return ENOTDIR;
                if (S_ISREG(st.st_mode)) {
                    // A file is replaced under its own name, when its link
                    // names it and that name leads back to it.
                    const std::string named = readLink(at.get());
                    Place own;
                    std::string ignored;
                    if (!named.empty() && named[0] == '/' &&
                        resolve(named, &own, &ignored, links) == 0 && own.file.get() >= 0 &&
                        own.fileStat.st_dev == st.st_dev && own.fileStat.st_ino == st.st_ino) {
                        *place = std::move(own);
                        return 0;
                    }
                }
                place->file = std::move(to);
                place->fileStat = st;
                place->shown = here;
                return 0;
            }
            // In a sticky folder that anyone may write (/tmp), a link that
            // neither this user nor the folder's owner made may have been
            // put there to send the file elsewhere.
            if (plantedByAnother(st.st_uid, here_folder)) {
                if (last)
                    return refuse("link", here, EACCES);
                *reason = "it passes through '" + here +
                          "', another user's link in the sticky folder '" + shownFolder(shown) +
                          "'";
                return EACCES;
            }
            ++*links;
            const std::string to = readLink(at.get());
            if (to.empty())
                return ENOENT;
            if (to[0] == '/') {
                folder = Descriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (folder.get() < 0)
                    return errno;
                shown = "/";
            }
            pushParts(parts, to, last ? &folderOnly : nullptr);
            continue;
        }
        if (!last) {
            if (!S_ISDIR(st.st_mode))
                return ENOTDIR;
            folder = std::move(at);
            shown = here;
            continue;
        }
        if (S_ISDIR(st.st_mode))
            return EISDIR;
        if (folderOnly)
            return ENOTDIR;
        // Another user's file or FIFO there: its owner could read what is
        // written, or be sent it, as the system's protected files refuse.
        if ((S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) &&
            plantedByAnother(st.st_uid, here_folder))
            return refuse(S_ISREG(st.st_mode) ? "file" : "FIFO", here, EACCES);
        place->name = part;
        place->folderShown = shownFolder(shown);
        place->folderStat = here_folder;
        place->folder = std::move(folder);
        place->file = std::move(at);
        place->fileStat = st;
        return 0;
    }
    // The path names the folder it starts from ("/", ".").
    return EISDIR;
}

// Whether the file `place` holds (`fileStat`) may be written in place of what
// is there, in its folder: 0, or the errno with `*reason` set when the errno
// alone does not say why. What the system would refuse only at the end (the
// rename) is refused here, before any work.
int checkReplaceable(const Place& place, std::string* reason) {
    const std::string named = "'" + place.folderShown + "'";
    const bool exists = place.file.get() >= 0;
    if (exists && S_ISREG(place.fileStat.st_mode)) {
        if (std::string why = unchangeable(place.file.get(), "the file"); !why.empty()) {
            *reason = why;
            return EPERM;
        }
        // A file the process could not open for writing (ACLs included).
        if (const int err = accessible(place.file.get(), W_OK); err != 0)
            return err;
    }
    if (std::string why = unchangeable(place.folder.get(), "the folder " + named); !why.empty()) {
        *reason = why;
        return EPERM;
    }
    if (const int err = accessible(place.folder.get(), W_OK | X_OK); err != 0) {
        if (err == EACCES || err == EPERM || err == EROFS)
            *reason = "the folder " + named + " is not writable";
        return err;
    }
    if (!exists)
        return 0;
    // In a sticky folder, only the file's owner, the folder's owner or a
    // process that may act as any owner may rename over a file.
    const uid_t me = ::geteuid();
    if ((place.folderStat.st_mode & S_ISVTX) != 0 && place.fileStat.st_uid != me &&
        place.folderStat.st_uid != me && !hasCapability(CAP_FOWNER)) {
        *reason = "only its owner may replace it in the sticky folder " + named;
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
    Place place;
    std::string why;
    int links = 0;
    const int failed = resolve(path, &place, &why, &links);
    if (err != nullptr)
        *err = failed;
    if (reason != nullptr)
        *reason = failed != 0 ? why : std::string();
    // Where nothing was followed, the path is the one given.
    return place.shown.empty() || (failed != 0 && links == 0) ? path : place.shown;
}

int AtomicFileWriter::takeStream() {
    return std::exchange(streamFd_, -1);
}

std::unique_ptr<AtomicFileWriter> AtomicFileWriter::begin(const std::string& path,
                                                          const std::string& prefix, int* err,
                                                          std::string* reason, Streams streams) {
    auto writer = std::unique_ptr<AtomicFileWriter>(new AtomicFileWriter());
    std::string why;
    const auto fail = [&](int e) -> std::unique_ptr<AtomicFileWriter> {
        *err = e;
        if (reason != nullptr)
            *reason = why;
        return nullptr;
    };
    *err = 0;
    if (reason != nullptr)
        reason->clear();
    writer->prefix_ = prefix;
    Place place;
    int links = 0;
    if (const int e = resolve(path, &place, &why, &links); e != 0)
        return fail(e);
    writer->target_ = place.shown;
    const bool exists = place.file.get() >= 0;
    const struct stat& old = place.fileStat;
    const bool unnamed = exists && place.folder.get() < 0; // reached through /proc only
    if (exists && (unnamed || !S_ISREG(old.st_mode)) && streams != Streams::Replace) {
        // Written where it is, through its descriptor: the same file, not a
        // name that may lead elsewhere by now.
        writer->stream_ = true;
        writer->streamIsFile_ = S_ISREG(old.st_mode);
        if (streams == Streams::Check) {
            if (const int e = accessible(place.file.get(), W_OK); e != 0)
                return fail(e);
            return writer;
        }
        // An interruption while it waits (a FIFO for its reader) ends it:
        // the caller decides what an interruption means.
        const int fd =
            ::open(viaDescriptor(place.file.get()).c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return fail(errno);
        writer->streamFd_ = fd;
        return writer;
    }
    if (unnamed)
        return fail(ENOENT); // no name to be replaced under
    // A file that replaces another is private until it is complete; a new
    // one is made as any other the process creates.
    writer->replacing_ = exists && S_ISREG(old.st_mode);
    if (const int e = checkReplaceable(place, &why); e != 0)
        return fail(e);
    if (writer->replacing_) {
        if (const int e = readAttributes(place.file.get(), &writer->attributes_); e != 0)
            return fail(e);
    }
    writer->existed_ = exists;
    writer->oldFd_ = place.file.release();
    writer->oldDevice_ = old.st_dev;
    writer->oldInode_ = old.st_ino;
    writer->name_ = place.name;
    writer->folderShown_ = place.folderShown;
    writer->folderFd_ = place.folder.release();
    OwnedTemporaryFiles::removeAbandoned(writer->folderFd_, prefix);
    writer->fd_ = openTemporary(writer->folderFd_, prefix, writer->replacing_ ? 0600 : 0666,
                                &writer->namedTemp_);
    if (writer->fd_ < 0)
        return fail(errno);
    if (!writer->namedTemp_.empty())
        writer->pendingSlot_ = notePending(writer->folderFd_, writer->namedTemp_);
    if (writer->replacing_) {
        writer->oldOwner_ = old.st_uid;
        writer->oldGroup_ = old.st_gid;
        writer->oldMode_ = old.st_mode & 07777;
        if (const int e = tryAttributes(writer->fd_, &writer->attributes_, &why); e != 0)
            return fail(e);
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
    if (folderFd_ >= 0)
        ::close(folderFd_);
    if (streamFd_ >= 0)
        ::close(streamFd_);
}

void AtomicFileWriter::discard() {
    if (!namedTemp_.empty()) {
        ::unlinkat(folderFd_, namedTemp_.c_str(), 0);
        namedTemp_.clear();
    }
    forgetPending(pendingSlot_);
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (oldFd_ >= 0)
        ::close(oldFd_);
    oldFd_ = -1;
}

int AtomicFileWriter::write(const void* bytes, std::size_t size) {
    return fd_ < 0 ? EBADF : writeFully(fd_, bytes, size);
}

int AtomicFileWriter::checkName(std::string* reason) {
    Descriptor named(::openat(folderFd_, name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat now {};
    if (named.get() < 0 || ::fstat(named.get(), &now) != 0) {
        if (errno != ENOENT)
            return errno;
        existed_ = false; // removed meanwhile: a new name
        return 0;
    }
    // The file decided on is held open, so its inode number is its own.
    if (existed_ && now.st_dev == oldDevice_ && now.st_ino == oldInode_)
        return 0;
    // Another file took the name meanwhile (another writer's, say): it is
    // replaced only as begin() would have replaced it.
    struct stat folder {};
    if (::fstat(folderFd_, &folder) != 0)
        return errno;
    const std::string where = " in the sticky folder '" + folderShown_ + "'";
    if (!S_ISREG(now.st_mode)) {
        *reason = "'" + name_ + "' was replaced by " +
                  (S_ISLNK(now.st_mode) ? "a link" : "something else") + " while it was written";
        return EEXIST;
    }
    if (plantedByAnother(now.st_uid, folder)) {
        *reason = "it is another user's file" + where;
        return EACCES;
    }
    const uid_t me = ::geteuid();
    if ((folder.st_mode & S_ISVTX) != 0 && now.st_uid != me && folder.st_uid != me &&
        !hasCapability(CAP_FOWNER)) {
        *reason = "only its owner may replace it" + where;
        return EPERM;
    }
    if (oldFd_ >= 0)
        ::close(oldFd_);
    oldFd_ = named.release();
    existed_ = true;
    oldDevice_ = now.st_dev;
    oldInode_ = now.st_ino;
    return 0;
}

int AtomicFileWriter::place(std::string* reason) {
    // The name is looked at once more just before it is taken: a name that
    // changed is taken by the rules begin() applies, or refused.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (const int err = checkName(reason); err != 0)
            return err;
        int err;
        if (!namedTemp_.empty()) {
            err = renameIn(folderFd_, namedTemp_, name_, !existed_);
            if (err == 0)
                namedTemp_.clear();
        } else if (!existed_) {
            err = linkUnnamed(fd_, folderFd_, name_);
        } else {
            // An existing name is replaced by renaming a hidden link over
            // it, which exists only for that moment.
            const std::string hidden = OwnedTemporaryFiles::name(prefix_);
            int slot = notePending(folderFd_, hidden);
            err = linkUnnamed(fd_, folderFd_, hidden);
            if (err == 0 && (err = renameIn(folderFd_, hidden, name_, false)) != 0)
                ::unlinkat(folderFd_, hidden.c_str(), 0);
            forgetPending(slot);
        }
        if (err != EEXIST)
            return err;
        // A name appeared meanwhile (or a hidden name was taken): again.
    }
    return EEXIST;
}

int AtomicFileWriter::commit(std::string* reason) {
    if (fd_ < 0)
        return EBADF;
    std::string why;
    // Where the replaced file's owner, mode or attributes cannot be kept, it
    // stays.
    int err = replacing_ ? keepMetadata() : 0;
    if (err == 0)
        err = place(&why);
    discard();
    if (reason != nullptr)
        *reason = err != 0 ? why : std::string();
    return err;
}

void AtomicFileWriter::removeTemporariesNow() noexcept {
    for (auto& p : pending) {
        if (p.state.load() == 2)
            ::unlinkat(p.folder, p.name, 0);
    }
}

int AtomicFileWriter::openScratch(const std::string& folder, const std::string& prefix) {
    const int folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return -1;
    std::string named;
    const int fd = openTemporary(folderFd, prefix, 0600, &named);
    const int saved = errno;
    if (fd >= 0 && !named.empty())
        ::unlinkat(folderFd, named.c_str(), 0);
    ::close(folderFd);
    errno = saved;
    return fd;
}

void AtomicFileWriter::setUnnamedFilesAllowed(bool allowed) {
    unnamedFilesAllowed.store(allowed);
}
