#include "host/OutputFile.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/CrashReport.hpp"

namespace fs = std::filesystem;

namespace {

volatile std::sig_atomic_t committed = 0;
volatile std::sig_atomic_t started = 0;

// Temporary files of auhost are named ".auhost-PID-XXXXXX".
constexpr const char* kTemporaryPrefix = "auhost";

} // namespace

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
    AtomicFileWriter::removeTemporariesNow();
}

std::unique_ptr<OutputFile> OutputFile::open(const std::string& path, std::string* error) {
    auto out = std::unique_ptr<OutputFile>(new OutputFile());
    started = 1;
    out->name_ = path == "-" ? "standard output" : "'" + path + "'";
    bool replace = false;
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
                struct stat named;
                replace = ::stat(followLinks(path).c_str(), &named) == 0 &&
                          named.st_dev == st.st_dev && named.st_ino == st.st_ino;
                if (!replace) {
                    // A file without a name of its own (one that was removed
                    // while open): written where it is.
                    out->truncateStream_ = true;
                    out->streamFd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
                }
            } else {
                // A pipe, a FIFO or a device: written, never replaced.
                out->streamFd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            }
        } else if (errno == ENOENT) {
            replace = true; // a new file, or a dangling link's target
        } else {
            out->fail(error, errno); // a loop of links, a folder out of reach...
            return nullptr;
        }
    }
    if (replace) {
        int err = 0;
        std::string reason;
        out->file_ = AtomicFileWriter::begin(path, kTemporaryPrefix, &err, &reason);
        if (!out->file_) {
            out->fail(error, err, reason);
            return nullptr;
        }
        return out;
    }
    if (out->streamFd_ < 0) {
        out->fail(error, errno);
        return nullptr;
    }
    std::error_code ec;
    out->scratchFolder_ = fs::temp_directory_path(ec).string();
    if (ec)
        out->scratchFolder_ = "/tmp";
    out->scratchFd_ = AtomicFileWriter::openScratch(out->scratchFolder_, kTemporaryPrefix);
    if (out->scratchFd_ < 0) {
        out->fail(error, errno);
        return nullptr;
    }
    return out;
}

OutputFile::~OutputFile() {
    discard();
}

std::string OutputFile::failure(const std::string& why) const {
    // A stream's bytes wait in the temporary folder: until they are sent,
    // failures are the folder's.
    const std::string where =
        scratchFolder_.empty() ? std::string() : "temporary folder '" + scratchFolder_ + "': ";
    return "cannot write " + name_ + ": " + where + why;
}

bool OutputFile::fail(std::string* error, int err, const std::string& reason) {
    *error =
        failure(reason.empty() ? std::strerror(err) : reason + " (" + std::strerror(err) + ")");
    discard();
    return false;
}

void OutputFile::discard() {
    file_.reset();
    if (scratchFd_ >= 0)
        ::close(scratchFd_);
    if (streamFd_ >= 0)
        ::close(streamFd_);
    scratchFd_ = streamFd_ = -1;
}

bool OutputFile::writeAll(const void* bytes, std::size_t size, std::string* error) {
    const int err = writeFully(fd(), bytes, size);
    return err == 0 || fail(error, err);
}

bool OutputFile::commit(std::string* error) {
    return commitOutputs({this}, error);
}

bool OutputFile::deliver(std::string* error) {
    if (streamFd_ < 0)
        return true;
    // From here on, failures are the stream's.
    scratchFolder_.clear();
    if (::lseek(scratchFd_, 0, SEEK_SET) != 0 ||
        (truncateStream_ && ::ftruncate(streamFd_, 0) != 0))
        return fail(error, errno);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(scratchFd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(error, errno);
        if (n == 0)
            break;
        if (const int err = writeFully(streamFd_, buffer, static_cast<std::size_t>(n)); err != 0)
            return fail(error, err);
    }
    const int closed = ::close(streamFd_);
    streamFd_ = -1;
    if (closed != 0)
        return fail(error, errno);
    return true;
}

bool OutputFile::place(std::string* error) {
    if (!file_) {
        discard(); // a stream: sent already
        return true;
    }
    const int err = file_->commit();
    return err == 0 || fail(error, err);
}

bool commitOutputs(std::initializer_list<OutputFile*> files, std::string* error) {
    const HostPhaseScope committing(HostPhase::CommittingOutput, PhaseCode::Host);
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

bool outputsStarted() noexcept {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return started != 0;
}

void forgetOutputsCommitted() noexcept {
    committed = 0;
    started = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}
