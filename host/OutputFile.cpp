#include "host/OutputFile.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/foundation/OwnedTemporaryFiles.hpp"

namespace fs = std::filesystem;

namespace {

// The hidden named file being written, for removePartialOutputNow(). One
// output is written at a time.
char pendingPath[4096];
volatile std::sig_atomic_t pendingSet = 0;
volatile std::sig_atomic_t committed = 0;

// Temporary files of auhost are named ".auhost-PID-XXXXXX".
constexpr const char* kTemporaryPrefix = "auhost";

void setPending(const std::string& path) {
    pendingSet = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (path.size() >= sizeof pendingPath)
        return;
    std::memcpy(pendingPath, path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pendingSet = 1;
}

void clearPending() {
    pendingSet = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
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

// An unnamed file in `folder`; -1 with errno set when there can be none.
int openUnnamed(const std::string& folder) {
    int fd;
    do {
        fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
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

bool writeAllTo(int fd, const char* p, std::size_t left) {
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::string followLinks(const std::string& path) {
    fs::path p(path);
    // As many links as the system itself follows; a longer chain is left for
    // opening to report.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        std::error_code ec;
        const fs::path link = fs::read_symlink(p, ec);
        if (ec)
            break;
        p = link.is_absolute() ? link : p.parent_path() / link;
    }
    return p.string();
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    const bool existsA = ::stat(a.c_str(), &sa) == 0;
    const bool existsB = ::stat(b.c_str(), &sb) == 0;
    if (existsA || existsB)
        return existsA && existsB && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    std::error_code ec;
    const fs::path ra = fs::weakly_canonical(fs::absolute(followLinks(a), ec), ec);
    const fs::path rb = fs::weakly_canonical(fs::absolute(followLinks(b), ec), ec);
    return ra == rb;
}

void removePartialOutputNow() noexcept {
    if (pendingSet) {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        ::unlink(pendingPath);
    }
}

namespace {

// An unnamed scratch file for the bytes of a stream; -1 with errno set.
int openScratch() {
    std::error_code ec;
    std::string folder = fs::temp_directory_path(ec).string();
    if (ec)
        folder = "/tmp";
    int fd = openUnnamed(folder);
    if (fd < 0 && noUnnamedFiles(errno)) {
        OwnedTemporaryFiles::removeAbandoned(folder, kTemporaryPrefix);
        std::string name;
        fd = OwnedTemporaryFiles::create(folder, kTemporaryPrefix, &name);
        if (fd >= 0)
            ::unlink(name.c_str());
    }
    return fd;
}

} // namespace

std::unique_ptr<OutputFile> OutputFile::open(const std::string& path, std::string* error) {
    auto out = std::unique_ptr<OutputFile>(new OutputFile());
    out->name_ = path == "-" ? "standard output" : "'" + path + "'";
    if (path == "-") {
        // The standard output, never a file named "-".
        out->streamFd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    } else {
        // The file as the system reaches it, through every link, also the
        // system's own links to open descriptors (/dev/stdout, /dev/fd/N),
        // which may lead to a pipe that has no path.
        struct stat st;
        if (::stat(path.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                *error = "cannot write " + out->name_ + ": it is a folder";
                return nullptr;
            }
            if (S_ISREG(st.st_mode)) {
                // Replaced under its own name, which links lead to.
                out->target_ = followLinks(path);
                struct stat named;
                if (::stat(out->target_.c_str(), &named) != 0 || named.st_dev != st.st_dev ||
                    named.st_ino != st.st_ino) {
                    // A file without a name of its own (one that was removed
                    // while open): written where it is.
                    out->target_.clear();
                    out->truncateStream_ = true;
                    out->streamFd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
                }
            } else {
                // A pipe, a FIFO or a device: written, never replaced.
                out->streamFd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            }
            if (out->target_.empty() && out->streamFd_ < 0) {
                out->fail(error, errno);
                return nullptr;
            }
        } else {
            out->target_ = followLinks(path);
        }
    }
    if (out->target_.empty()) {
        if (out->streamFd_ < 0 || (out->fd_ = openScratch()) < 0) {
            out->fail(error, errno);
            return nullptr;
        }
        return out;
    }

    const std::string folder = folderOf(out->target_);
    // What a killed auhost left behind in this folder goes first.
    OwnedTemporaryFiles::removeAbandoned(folder, kTemporaryPrefix);
    out->fd_ = openUnnamed(folder);
    if (out->fd_ < 0 && noUnnamedFiles(errno)) {
        std::string name;
        out->fd_ = OwnedTemporaryFiles::create(folder, kTemporaryPrefix, &name);
        if (out->fd_ >= 0) {
            setPending(name);
            out->namedTemp_ = name;
            // Ordinary file permissions (the file is made private).
            const mode_t mask = ::umask(0);
            ::umask(mask);
            ::fchmod(out->fd_, 0666 & ~mask);
        }
    }
    if (out->fd_ < 0) {
        out->fail(error, errno);
        return nullptr;
    }
    return out;
}

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::fail(std::string* error, int err) {
    *error = "cannot write " + name_ + ": " + std::strerror(err);
    discard();
    return false;
}

void OutputFile::discard() {
    if (!namedTemp_.empty()) {
        ::unlink(namedTemp_.c_str());
        namedTemp_.clear();
        clearPending();
    }
    if (fd_ >= 0)
        ::close(fd_);
    if (streamFd_ >= 0)
        ::close(streamFd_);
    fd_ = streamFd_ = -1;
}

bool OutputFile::writeAll(const void* bytes, std::size_t size, std::string* error) {
    if (!writeAllTo(fd_, static_cast<const char*>(bytes), size))
        return fail(error, errno);
    return true;
}

bool OutputFile::commit(std::string* error) {
    return commitOutputs({this}, error);
}

bool OutputFile::deliver(std::string* error) {
    if (streamFd_ < 0)
        return true;
    if (::lseek(fd_, 0, SEEK_SET) != 0 || (truncateStream_ && ::ftruncate(streamFd_, 0) != 0))
        return fail(error, errno);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || !writeAllTo(streamFd_, buffer, static_cast<std::size_t>(n)))
            return fail(error, errno);
        if (n == 0)
            break;
    }
    const int closed = ::close(streamFd_);
    streamFd_ = -1;
    if (closed != 0)
        return fail(error, errno);
    return true;
}

bool OutputFile::place(std::string* error) {
    if (target_.empty()) {
        discard(); // a stream: sent already
        return true;
    }
    if (!namedTemp_.empty()) {
        if (std::rename(namedTemp_.c_str(), target_.c_str()) != 0)
            return fail(error, errno);
        clearPending();
        namedTemp_.clear();
        discard();
        return true;
    }
    // A new name takes the file at once; an existing one is replaced by
    // renaming a hidden link over it, which exists only for that moment.
    int err = linkUnnamed(fd_, target_);
    if (err == EEXIST) {
        for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
            const std::string name = OwnedTemporaryFiles::name(folderOf(target_), kTemporaryPrefix);
            setPending(name);
            err = linkUnnamed(fd_, name);
            if (err == 0 && std::rename(name.c_str(), target_.c_str()) != 0) {
                err = errno;
                ::unlink(name.c_str());
            }
            clearPending();
        }
    }
    if (err != 0)
        return fail(error, err);
    discard();
    return true;
}

bool commitOutputs(std::initializer_list<OutputFile*> files, std::string* error) {
    for (OutputFile* file : files) {
        if (file != nullptr && !file->deliver(error))
            return false;
    }
    committed = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    for (OutputFile* file : files) {
        if (file != nullptr && !file->place(error))
            return false;
    }
    return true;
}

bool outputsCommitted() noexcept {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return committed != 0;
}

void forgetOutputsCommitted() noexcept {
    committed = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}
