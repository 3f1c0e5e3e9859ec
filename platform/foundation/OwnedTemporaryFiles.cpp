#include "platform/foundation/OwnedTemporaryFiles.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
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

std::string withSlash(const std::string& folder) {
    if (folder.empty())
        return "./";
    return folder.back() == '/' ? folder : folder + "/";
}

// The process id in `entry` when it is ".PREFIX-PID-XXXXXX"; 0 otherwise.
pid_t ownerOf(const char* entry, const std::string& prefix) {
    const std::size_t length = std::strlen(entry);
    const std::size_t head = prefix.size() + 2; // "." PREFIX "-"
    if (length < head + 2 + kSuffixLength || entry[0] != '.' ||
        std::strncmp(entry + 1, prefix.c_str(), prefix.size()) != 0 || entry[head - 1] != '-' ||
        entry[length - kSuffixLength - 1] != '-') {
        return 0;
    }
    for (std::size_t i = length - kSuffixLength; i < length; ++i) {
        if (std::strchr(kLetters, entry[i]) == nullptr)
            return 0;
    }
    const char* first = entry + head;
    const char* last = entry + length - kSuffixLength - 1;
    pid_t pid = 0;
    const auto result = std::from_chars(first, last, pid);
    if (result.ec != std::errc() || result.ptr != last || pid <= 0 || *first == '0')
        return 0;
    return pid;
}

bool processIsGone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

namespace OwnedTemporaryFiles {

std::string name(const std::string& folder, const std::string& prefix) {
    return withSlash(folder) + "." + prefix + "-" + std::to_string(::getpid()) + "-" +
           randomSuffix();
}

int create(const std::string& folder, const std::string& prefix, std::string* path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = name(folder, prefix);
        const int fd =
            ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            *path = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST && errno != EINTR)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

void removeAbandoned(const std::string& folder, const std::string& prefix) {
    const std::string base = withSlash(folder);
    DIR* dir = ::opendir(base.c_str());
    if (dir == nullptr)
        return;
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t pid = ownerOf(entry->d_name, prefix);
        if (pid == 0 || pid == ::getpid() || !processIsGone(pid))
            continue;
        struct stat st;
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(dir);
}

} // namespace OwnedTemporaryFiles
