#include "platform/foundation/OwnedTemporaryFiles.hpp"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kSuffixLength = 6;

std::string randomSuffix() {
    static std::mutex mutex;
    static std::mt19937 random{std::random_device{}()};
    std::lock_guard<std::mutex> lock(mutex);
    std::string s;
    for (std::size_t i = 0; i < kSuffixLength; ++i)
        s += kLetters[random() % (sizeof kLetters - 1)];
    return s;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Whether `entry` is ".PREFIX-PID-XXXXXX".
bool isOurs(const char* entry, const std::string& prefix) {
    const std::size_t length = std::strlen(entry);
    const std::size_t head = prefix.size() + 2; // "." PREFIX "-"
    if (length < head + 2 + kSuffixLength || entry[0] != '.' ||
        std::strncmp(entry + 1, prefix.c_str(), prefix.size()) != 0 || entry[head - 1] != '-' ||
        entry[length - kSuffixLength - 1] != '-') {
        return false;
    }
    for (std::size_t i = length - kSuffixLength; i < length; ++i) {
        if (std::strchr(kLetters, entry[i]) == nullptr)
            return false;
    }
    const char* first = entry + head;
    const char* last = entry + length - kSuffixLength - 1;
    if (*first == '0')
        return false;
    for (const char* c = first; c != last; ++c) {
        if (!isDigit(*c))
            return false;
    }
    return true;
}

// Takes a lock of `type` on all of `fd` without waiting; 0 or the errno.
int lockWhole(int fd, short type) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &l) == 0)
        return 0;
    return errno == EACCES ? EAGAIN : errno;
}

bool sameInode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

namespace OwnedTemporaryFiles {

std::string name(const std::string& prefix) {
    return "." + prefix + "-" + std::to_string(::getpid()) + "-" + randomSuffix();
}

int lock(int fd) {
    return lockWhole(fd, F_WRLCK);
}

int create(int folderFd, const std::string& prefix, mode_t mode, std::string* path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = name(prefix);
        const int fd = ::openat(folderFd, candidate.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0) {
            if (errno != EEXIST && errno != EINTR)
                return -1;
            continue;
        }
        // Until the lock is held, a cleanup may take the file for abandoned
        // and remove it: it is ours only when locked and still under its name.
        // (Where the file system has no locks, no cleanup can take one either.)
        const int locked = lock(fd);
        struct stat opened, named;
        if (locked != EAGAIN && ::fstat(fd, &opened) == 0 &&
            ::fstatat(folderFd, candidate.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameInode(opened, named)) {
            *path = std::move(candidate);
            return fd;
        }
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

void removeAbandoned(const std::string& folder, const std::string& prefix) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    removeAbandoned(fd, prefix);
    ::close(fd);
}

void removeAbandoned(int folderFd, const std::string& prefix) {
    const int readable = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable < 0)
        return;
    DIR* dir = ::fdopendir(readable);
    if (dir == nullptr) {
        ::close(readable);
        return;
    }
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (!isOurs(entry->d_name, prefix))
            continue;
        const int fd = ::openat(dirFd, entry->d_name,
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Removed only while locked here, and only if the name still leads to
        // the file locked: a writer that has just renamed its file into place
        // and let go of it must keep it. Only the user's own: a file of
        // another user is never ours to remove, whatever its name.
        struct stat opened, named;
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid() &&
            lockWhole(fd, F_RDLCK) == 0 &&
            ::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameInode(opened, named)) {
            ::unlinkat(dirFd, entry->d_name, 0);
        }
        ::close(fd);
    }
    ::closedir(dir);
}

} // namespace OwnedTemporaryFiles
