#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/foundation/AtomicFileWriter.hpp"
#include "platform/foundation/OwnedTemporaryFiles.hpp"
#include "support/ChildProcess.hpp"
#include "support/OtherUser.hpp"
#include "support/TempDir.hpp"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// 0 when `text` replaced `path` whole, else the errno (and `*reason`).
int replace(const std::string& path, const std::string& text, std::string* reason = nullptr) {
    int err = 0;
    auto file = AtomicFileWriter::begin(path, "test", &err, reason);
    if (!file)
        return err;
    if ((err = file->write(text.data(), text.size())) != 0)
        return err;
    return file->commit();
}

// The same umask for the whole test, the old one back at its end.
class ScopedUmask {
  public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

  private:
    mode_t old_;
};

// Every case, with an unnamed temporary and with a named one (as on file
// systems without unnamed files).
class AtomicFileWriterTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override { AtomicFileWriter::setUnnamedFilesAllowed(GetParam()); }
    void TearDown() override { AtomicFileWriter::setUnnamedFilesAllowed(true); }
    TempDir dir;
};

} // namespace

TEST_P(AtomicFileWriterTest, KeepsModeOwnerAndGroupOfAReplacedFileAndTheUmaskForANewOne) {
    ScopedUmask mask(027);
    struct Case {
        const char* name;
        mode_t mode; // none: the file is new
    };
    const Case cases[] = {{"new", 0}, {"private", 0600}, {"shared", 0664}, {"readonly", 0444}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.mode == 0444 && ::geteuid() != 0)
            continue; // refused: only a superuser may write it
        const std::string path = dir.file(c.name);
        if (c.mode != 0) {
            writeText(path, "old");
            ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        }
        ASSERT_EQ(replace(path, "new contents"), 0);
        EXPECT_EQ(fileBytes(path), "new contents");
        EXPECT_EQ(statOf(path).st_mode & 07777, c.mode != 0 ? c.mode : 0640);
    }

    // Owner and group where the process may set them, and the set-id bits
    // only along with them.
    if (::geteuid() != 0)
        GTEST_SKIP() << "setting another owner needs root";
    const std::string owned = dir.file("owned");
    writeText(owned, "old");
    ASSERT_EQ(::chown(owned.c_str(), 4242, 4343), 0);
    ASSERT_EQ(::chmod(owned.c_str(), 06750), 0);
    ASSERT_EQ(replace(owned, "new"), 0);
    const struct stat st = statOf(owned);
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(st.st_gid, 4343u);
    EXPECT_EQ(st.st_mode & 07777, 06750u);
}

TEST_P(AtomicFileWriterTest, FollowsLinksKeepsHardLinksOldAndRefusesLoops) {
    fs::create_directory(dir.file("real"));
    writeText(dir.file("real/a"), "old");
    fs::create_symlink("real/a", dir.file("link"));
    fs::create_symlink("link", dir.file("chain"));
    fs::create_hard_link(dir.file("real/a"), dir.file("hard"));
    fs::create_symlink("real/new", dir.file("dangling"));

    ASSERT_EQ(replace(dir.file("chain"), "new"), 0);
    EXPECT_TRUE(fs::is_symlink(dir.file("chain")));
    EXPECT_TRUE(fs::is_symlink(dir.file("link")));
    EXPECT_EQ(fileBytes(dir.file("real/a")), "new");
    EXPECT_EQ(fileBytes(dir.file("hard")), "old"); // the old file, still linked there
    ASSERT_EQ(replace(dir.file("dangling"), "made"), 0);
    EXPECT_EQ(fileBytes(dir.file("real/new")), "made");
    EXPECT_EQ(entries(dir.file("real")), (std::vector<std::string>{"a", "new"}));

    fs::create_symlink("l2", dir.file("l1"));
    fs::create_symlink("l1", dir.file("l2"));
    const auto before = entries(dir.path());
    EXPECT_EQ(replace(dir.file("l1"), "x"), ELOOP);
    EXPECT_EQ(entries(dir.path()), before);
    EXPECT_TRUE(fs::is_symlink(dir.file("l1")));
    EXPECT_TRUE(fs::is_symlink(dir.file("l2")));
}

TEST_P(AtomicFileWriterTest, NothingChangesUntilCommitAndNothingIsLeftBehind) {
    writeText(dir.file("a"), "old");
    int err = 0;
    {
        auto file = AtomicFileWriter::begin(dir.file("a"), "test", &err);
        ASSERT_TRUE(file) << err;
        ASSERT_EQ(file->write("partial", 7), 0);
        EXPECT_EQ(fileBytes(dir.file("a")), "old");
    } // dropped without commit
    EXPECT_EQ(fileBytes(dir.file("a")), "old");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"a"});

    EXPECT_EQ(replace(dir.file("no/such/folder"), "x"), ENOENT);
    EXPECT_EQ(replace(dir.path(), "x"), EISDIR);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"a"});
}

// The access control list and the other extended attributes of a replaced
// file are carried over, so no one gains access; a list inherited from the
// folder's default is not added to a file that had none.
TEST_P(AtomicFileWriterTest, KeepsTheAccessControlListAndExtendedAttributes) {
    const std::string path = dir.file("f");
    writeText(path, "old");
    if (::setxattr(path.c_str(), "user.note", "kept", 4, 0) != 0)
        GTEST_SKIP() << "the file system has no user attributes: " << std::strerror(errno);
    // rw- for the owner, nothing for nobody, r-- for the group and others.
    const std::string acl = accessAcl(6, kNobody, 0, 4, 4);
    if (::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "the file system has no access control lists: " << std::strerror(errno);
    ASSERT_EQ(statOf(path).st_mode & 07777, 0644u);

    ASSERT_EQ(replace(path, "new"), 0);
    EXPECT_EQ(fileBytes(path), "new");
    EXPECT_EQ(attributeOf(path, "user.note"), "kept");
    EXPECT_EQ(attributeOf(path, "system.posix_acl_access"), acl);
    EXPECT_EQ(statOf(path).st_mode & 07777, 0644u);
    if (canBecomeNobody()) {
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        const ChildOutcome r = runAsNobody(
            [&] { return ::open(path.c_str(), O_RDONLY) < 0 && errno == EACCES ? 0 : 1; },
            std::chrono::minutes(2));
        EXPECT_TRUE(r.exitedWith(0)) << "nobody may read it: " << r.describe();
    }

    // A folder whose default list grants nobody everything.
    const std::string inherits = dir.file("inherits");
    ASSERT_EQ(::mkdir(inherits.c_str(), 0700), 0);
    const std::string grant = accessAcl(7, kNobody, 7, 0, 0);
    ASSERT_EQ(
        ::setxattr(inherits.c_str(), "system.posix_acl_default", grant.data(), grant.size(), 0), 0);
    const std::string plain = inherits + "/plain";
    {
        ScopedUmask mask(077);
        const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    ASSERT_EQ(::removexattr(plain.c_str(), "system.posix_acl_access"), 0);
    ASSERT_EQ(::chmod(plain.c_str(), 0600), 0);
    ASSERT_EQ(replace(plain, "new"), 0);
    EXPECT_EQ(attributeOf(plain, "system.posix_acl_access"), "");
    EXPECT_EQ(statOf(plain).st_mode & 07777, 0600u);
}

// The name is taken at commit() only as begin() would have taken it: a
// file of the writer's own that took it meanwhile (another writer's output)
// is replaced; a link that took it is refused, and nothing reaches the file
// it leads to; a name that went away is given anew.
TEST_P(AtomicFileWriterTest, ANameThatChangesBeforeCommitIsTakenByTheSameRulesOrRefused) {
    const std::string path = dir.file("out"), victim = dir.file("victim");
    writeText(victim, "precious");
    const auto started = [&](const std::string& before) {
        if (!before.empty())
            writeText(path, before);
        int err = 0;
        auto file = AtomicFileWriter::begin(path, "test", &err);
        EXPECT_TRUE(file) << std::strerror(err);
        if (file)
            EXPECT_EQ(file->write("new", 3), 0);
        return file;
    };
    {
        auto file = started("old");
        ASSERT_TRUE(file);
        ASSERT_EQ(::unlink(path.c_str()), 0);
        writeText(path, "another writer's");
        EXPECT_EQ(file->commit(), 0);
        EXPECT_EQ(fileBytes(path), "new");
    }
    {
        auto file = started("");
        ASSERT_TRUE(file);
        ASSERT_EQ(::unlink(path.c_str()), 0);
        EXPECT_EQ(file->commit(), 0);
        EXPECT_EQ(fileBytes(path), "new");
    }
    for (const std::string& before : {std::string("old"), std::string()}) {
        SCOPED_TRACE(before.empty() ? "a new name" : "a replaced file");
        ::unlink(path.c_str());
        auto file = started(before);
        ASSERT_TRUE(file);
        ::unlink(path.c_str());
        ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
        std::string reason;
        EXPECT_EQ(file->commit(&reason), EEXIST);
        EXPECT_EQ(reason, "'out' was replaced by a link while it was written");
        EXPECT_TRUE(S_ISLNK(statOf(path).st_mode));
        EXPECT_EQ(fileBytes(victim), "precious");
        EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"out", "victim"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Temporaries, AtomicFileWriterTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Unnamed" : "Named"; });

// A temporary is abandoned only when no one holds its lock: its writer may
// live where its process id means nothing (another machine, another
// container), or the id may belong to some other process by now.
TEST(OwnedTemporaryFiles, CleanupRemovesOnlyFilesWhoseLockItCanTake) {
    TempDir dir;
    const pid_t gone = endedProcessId();
    ASSERT_GT(gone, 0);
    const std::string dead = std::to_string(gone);
    const std::string living = std::to_string(::getppid());

    // Live writers: their process ids say nothing of them.
    std::vector<int> held;
    for (const std::string& name : {".test-" + dead + "-Live01", ".test-" + living + "-Live02"}) {
        const int fd = ::open(dir.file(name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(OwnedTemporaryFiles::lock(fd), 0);
        held.push_back(fd);
    }
    // Not ours, whatever they hold.
    writeText(dir.file("elsewhere"), "kept");
    const std::vector<std::string> others = {
        ".test-abcdEFGH", ".test-" + dead + "-a1B2c", "test-" + dead + "-a1B2c3",
        ".test-0" + dead + "-a1B2c3", ".other-" + dead + "-a1B2c3"};
    for (const auto& name : others)
        writeText(dir.file(name), "x");
    fs::create_directory(dir.file(".test-" + dead + "-folder"));
    fs::create_symlink("elsewhere", dir.file(".test-" + dead + "-symlnk"));
    ASSERT_EQ(::mkfifo(dir.file(".test-" + dead + "-fifo00").c_str(), 0600), 0);
    const auto kept = entries(dir.path());
    // Abandoned: no one holds their lock, whatever their process id.
    writeText(dir.file(".test-" + dead + "-Gone01"), "left by a killed writer");
    writeText(dir.file(".test-" + living + "-Gone02"), "left by a killed writer");

    OwnedTemporaryFiles::removeAbandoned(dir.path(), "test");
    EXPECT_EQ(entries(dir.path()), kept);
    EXPECT_EQ(fileBytes(dir.file("elsewhere")), "kept");

    // Once their writers end, they are abandoned too.
    for (int fd : held)
        ::close(fd);
    OwnedTemporaryFiles::removeAbandoned(dir.path(), "test");
    EXPECT_FALSE(fs::exists(dir.file(".test-" + dead + "-Live01")));
    EXPECT_FALSE(fs::exists(dir.file(".test-" + living + "-Live02")));
}

// A writer's named temporary lives through the cleanups of other writers into
// its folder, in another process as in its own.
TEST(OwnedTemporaryFiles, AWritersNamedTemporarySurvivesOtherWritersCleanups) {
    TempDir dir;
    AtomicFileWriter::setUnnamedFilesAllowed(false);
    int err = 0;
    auto first = AtomicFileWriter::begin(dir.file("a"), "test", &err);
    ASSERT_TRUE(first) << err;
    ASSERT_EQ(first->write("first", 5), 0);
    ASSERT_EQ(entries(dir.path()).size(), 1u);

    EXPECT_EQ(replace(dir.file("b"), "second"), 0);
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(replace(dir.file("c"), "third"));
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    AtomicFileWriter::setUnnamedFilesAllowed(true);

    EXPECT_EQ(first->commit(), 0);
    EXPECT_EQ(fileBytes(dir.file("a")), "first");
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"a", "b", "c"}));
}

namespace {

// A folder under `dir` that nobody owns, with `mode`.
std::string nobodysFolder(const TempDir& dir, const std::string& name, mode_t mode) {
    return ownedFolder(dir.file(name), kNobody, mode);
}

// Creates `path` with `text`, owned by `owner`, with `mode`.
void ownedFile(const std::string& path, const std::string& text, uid_t owner, mode_t mode) {
    writeText(path, text);
    if (::chown(path.c_str(), owner, owner) != 0 || ::chmod(path.c_str(), mode) != 0)
        ADD_FAILURE() << path << ": " << std::strerror(errno);
}

} // namespace

// As the file's owner without privileges, the set-id bits (which the system
// clears on a write) and every other mode bit stay as they were.
TEST(AtomicFileWriterAsAUser, KeepsEveryModeBitOfTheUsersOwnFile) {
    if (!canBecomeNobody())
        GTEST_SKIP() << "needs root, to run as nobody";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string folder = nobodysFolder(dir, "own", 0755);
    const mode_t modes[] = {0644, 0640, 04644, 02674, 06764};
    for (const mode_t mode : modes)
        ownedFile(folder + "/" + std::to_string(mode), "old", kNobody, mode);
    for (const bool unnamed : {true, false}) {
        const ChildOutcome r = runAsNobody(
            [&] {
                AtomicFileWriter::setUnnamedFilesAllowed(unnamed);
                int failures = 0;
                for (const mode_t mode : modes) {
                    const std::string path = folder + "/" + std::to_string(mode);
                    struct stat st {};
                    if (replace(path, "new") != 0 || ::stat(path.c_str(), &st) != 0 ||
                        (st.st_mode & 07777) != mode || fileBytes(path) != "new") {
                        std::fprintf(stderr, "%o came back %o\n", unsigned(mode),
                                     unsigned(st.st_mode & 07777));
                        ++failures;
                    }
                }
                return failures;
            },
            std::chrono::minutes(2));
        EXPECT_TRUE(r.exitedWith(0)) << (unnamed ? "unnamed: " : "named: ") << r.describe();
    }
}

// What may not be written, or replaced in its folder, is refused by begin(),
// with the reason, and nothing in the folder changes.
TEST(AtomicFileWriterAsAUser, RefusesBeforeAnyWorkWhatMayNotBeWrittenOrReplaced) {
    if (!canBecomeNobody())
        GTEST_SKIP() << "needs root, to run as nobody";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string own = nobodysFolder(dir, "own", 0755);
    const std::string sticky = dir.file("sticky");
    ASSERT_EQ(::mkdir(sticky.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    const std::string rodir = dir.file("rodir");
    ASSERT_EQ(::mkdir(rodir.c_str(), 0755), 0);
    struct Case {
        const char* name;
        std::string path;
        uid_t owner;
        mode_t mode;
        int err;
        std::string reason;
    };
    const Case cases[] = {
        {"a read-only file of the user's own", own + "/ro", kNobody, 0444, EACCES, ""},
        {"another user's file in a sticky folder", sticky + "/theirs", 0, 0666, EPERM,
         "only its owner may replace it in the sticky folder '" + sticky + "'"},
        {"the user's file in a folder the user cannot write", rodir + "/f", kNobody, 0644, EACCES,
         "the folder '" + rodir + "' is not writable"},
        {"a new file there", rodir + "/new", 0, 0, EACCES,
         "the folder '" + rodir + "' is not writable"},
    };
    for (const Case& c : cases) {
        if (c.mode != 0)
            ownedFile(c.path, "old", c.owner, c.mode);
    }
    const std::vector<std::vector<std::string>> before = {entries(own), entries(sticky),
                                                          entries(rodir)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildOutcome r = runAsNobody(
            [&] {
                std::string reason = "unset";
                const int err = replace(c.path, "new", &reason);
                if (err != c.err || reason != c.reason) {
                    std::fprintf(stderr, "%s (%s)\n", reason.c_str(), std::strerror(err));
                    return 1;
                }
                return 0;
            },
            std::chrono::minutes(2));
        EXPECT_TRUE(r.exitedWith(0)) << r.describe();
        if (c.mode != 0) {
            EXPECT_EQ(fileBytes(c.path), "old");
        }
    }
    EXPECT_EQ(
        (std::vector<std::vector<std::string>>{entries(own), entries(sticky), entries(rodir)}),
        before);

    // With the capability to act as any owner, the sticky folder's file is
    // replaced.
    ASSERT_EQ(replace(sticky + "/theirs", "new"), 0);
    EXPECT_EQ(fileBytes(sticky + "/theirs"), "new");
    EXPECT_EQ(statOf(sticky + "/theirs").st_uid, 0u);
}

// In a sticky folder anyone may write, a link that another user put there
// is not followed, so it cannot send the file somewhere else; links of the
// writer's own or of the folder's owner are.
TEST(AtomicFileWriterAsAUser, AnotherUsersLinkInAStickyFolderIsNotFollowed) {
    if (!canBecomeNobody())
        GTEST_SKIP() << "needs root, to run as nobody";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string sticky = dir.file("sticky");
    ASSERT_EQ(::mkdir(sticky.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    const std::string victim = dir.file("victim");
    writeText(victim, "precious");
    const std::string planted = sticky + "/out.wav";
    const ChildOutcome made =
        runAsNobody([&] { return ::symlink(victim.c_str(), planted.c_str()) == 0 ? 0 : 1; },
                    std::chrono::minutes(2));
    ASSERT_TRUE(made.exitedWith(0)) << made.describe();

    std::string reason;
    EXPECT_EQ(replace(planted, "audio", &reason), EACCES);
    EXPECT_EQ(reason, "it is another user's link in the sticky folder '" + sticky + "'");
    EXPECT_EQ(fileBytes(victim), "precious");
    EXPECT_TRUE(S_ISLNK(statOf(planted).st_mode));
    EXPECT_EQ(entries(sticky), (std::vector<std::string>{"out.wav"}));

    // The folder's owner's own link is followed.
    const std::string own = sticky + "/own.wav";
    ASSERT_EQ(::symlink(victim.c_str(), own.c_str()), 0);
    EXPECT_EQ(replace(own, "mine"), 0);
    EXPECT_EQ(fileBytes(victim), "mine");
}

// A cleanup run by one user leaves another user's files alone, even in a
// folder where it could remove them, whatever their names say.
TEST(AtomicFileWriterAsAUser, CleanupRemovesOnlyTheUsersOwnFiles) {
    if (!canBecomeNobody())
        GTEST_SKIP() << "needs root, to run as nobody";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string shared = dir.file("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    ownedFile(shared + "/.test-777-rootsX", "root's", 0, 0644);
    ownedFile(shared + "/.test-777-nobody", "left by a killed writer", kNobody, 0644);
    const ChildOutcome r =
        runAsNobody([&] { return replace(shared + "/out", "new"); }, std::chrono::minutes(2));
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    EXPECT_EQ(entries(shared), (std::vector<std::string>{".test-777-rootsX", "out"}));
    EXPECT_EQ(fileBytes(shared + "/.test-777-rootsX"), "root's");
}

// A file or folder that takes no removal (append-only or immutable) cannot be
// renamed over, even by a superuser: refused before any work, with the
// reason.
TEST(AtomicFileWriterRefusals, AppendOnlyAndImmutableFilesAndFoldersAreRefusedBeforeAnyWork) {
    const auto setFlag = [](const std::string& path, int flag, bool on) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        int flags = 0;
        bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | flag) : (flags & ~flag);
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        if (fd >= 0)
            ::close(fd);
        return done;
    };
    struct Case {
        int flag;
        const char* says;
    };
    for (const Case c : {Case{FS_APPEND_FL, "append-only"}, Case{FS_IMMUTABLE_FL, "immutable"}}) {
        SCOPED_TRACE(c.says);
        TempDir dir;
        const std::string file = dir.file("log"), folder = dir.file("folder");
        writeText(file, "old");
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        writeText(folder + "/f", "old");
        if (!setFlag(file, c.flag, true))
            GTEST_SKIP() << "cannot make a file " << c.says << " here: " << std::strerror(errno);
        ASSERT_TRUE(setFlag(folder, c.flag, true));
        std::string reason;
        EXPECT_EQ(replace(file, "new", &reason), EPERM);
        EXPECT_EQ(reason, std::string("the file is ") + c.says);
        EXPECT_EQ(replace(folder + "/f", "new", &reason), EPERM);
        EXPECT_EQ(reason, "the folder '" + folder + "' is " + c.says);
        EXPECT_TRUE(setFlag(file, c.flag, false));
        EXPECT_TRUE(setFlag(folder, c.flag, false));
        EXPECT_EQ(fileBytes(file), "old");
        EXPECT_EQ(fileBytes(folder + "/f"), "old");
        EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"folder", "log"}));
        EXPECT_EQ(entries(folder), std::vector<std::string>{"f"});
    }
}

namespace {

// As begin() with `streams`, then written and committed when it is a file;
// 0 or the errno, with `*reason`. A stream is only opened (and closed).
int writeThrough(const std::string& path, AtomicFileWriter::Streams streams, std::string* reason) {
    int err = 0;
    auto file = AtomicFileWriter::begin(path, "test", &err, reason, streams);
    if (!file)
        return err;
    if (file->isStream()) {
        const int fd = file->takeStream();
        if (fd >= 0)
            ::close(fd);
        return 0;
    }
    if ((err = file->write("new", 3)) != 0)
        return err;
    return file->commit(reason);
}

// Runs `body` as nobody, which must return 0; a test failure otherwise.
void asNobody(const std::function<int()>& body) {
    const ChildOutcome r = runAsNobody(body, std::chrono::minutes(2));
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
}

} // namespace

// What another user put in a sticky folder anyone may write is refused at
// every part of the path, as the system's protected links, files and FIFOs
// are whatever their setting: a link (to a FIFO, to a file elsewhere, to a
// folder as a middle part, at the end of a chain), a file and a FIFO. Even
// a superuser's writer does not follow or open them, and nothing changes.
TEST(AtomicFileWriterAsAUser, WhatAnotherUserPutInAStickyFolderIsRefusedAtEveryPart) {
    if (!canBecomeNobody())
        GTEST_SKIP() << "needs root, to run as nobody";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string sticky = ownedFolder(dir.file("sticky"), 0, 01777);
    // Root's own, out of nobody's reach.
    const std::string hidden = ownedFolder(dir.file("hidden"), 0, 0700);
    const std::string victim = hidden + "/victim", fifo = hidden + "/fifo";
    writeText(victim, "precious");
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A reader, so that a FIFO wrongly opened for writing does not wait.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::string theirs = sticky + "/theirs.wav", theirFifo = sticky + "/fifo.wav";
    asNobody([&] {
        int fd = ::open(theirs.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        return ::symlink(fifo.c_str(), (sticky + "/to-fifo.wav").c_str()) == 0 &&
                       ::symlink(victim.c_str(), (sticky + "/to-file.wav").c_str()) == 0 &&
                       ::symlink(hidden.c_str(), (sticky + "/to-folder").c_str()) == 0 &&
                       ::symlink(victim.c_str(), (sticky + "/second").c_str()) == 0 && fd >= 0 &&
                       ::write(fd, "theirs", 6) == 6 && ::close(fd) == 0 &&
                       ::fchmodat(AT_FDCWD, theirs.c_str(), 0666, 0) == 0 &&
                       ::mkfifo(theirFifo.c_str(), 0666) == 0
                   ? 0
                   : 1;
    });
    // The first link of a chain is the folder owner's own.
    ASSERT_EQ(::symlink("second", (sticky + "/chain.wav").c_str()), 0);
    const int theirReader = ::open(theirFifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(theirReader, 0);
    const std::string in = "in the sticky folder '" + sticky + "'";
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {sticky + "/to-fifo.wav", "it is another user's link " + in},
        {sticky + "/to-file.wav", "it is another user's link " + in},
        {sticky + "/to-folder/victim",
         "it passes through '" + sticky + "/to-folder', another user's link " + in},
        {sticky + "/chain.wav", "it leads to '" + sticky + "/second', another user's link " + in},
        {theirs, "it is another user's file " + in},
        {theirFifo, "it is another user's FIFO " + in},
    };
    const auto before = entries(sticky);
    using Streams = AtomicFileWriter::Streams;
    for (const Case& c : cases) {
        for (const Streams streams : {Streams::Replace, Streams::Open, Streams::Check}) {
            SCOPED_TRACE(c.path + " as " + std::to_string(static_cast<int>(streams)));
            std::string reason;
            EXPECT_EQ(writeThrough(c.path, streams, &reason), EACCES);
            EXPECT_EQ(reason, c.reason);
        }
    }
    EXPECT_EQ(fileBytes(victim), "precious");
    EXPECT_EQ(fileBytes(theirs), "theirs");
    EXPECT_EQ(statOf(theirs).st_uid, kNobody);
    EXPECT_TRUE(S_ISFIFO(statOf(theirFifo).st_mode));
    EXPECT_EQ(entries(sticky), before);
    ::close(reader);
    ::close(theirReader);
}

// What the same rules leave alone is written as before: the writer's own
// file in such a folder, another user's file in the folder of that user, in
// a sticky folder only some may write, or in a folder that is not sticky
// (its owner kept); the user's own link and FIFO there.
TEST(AtomicFileWriterAsAUser, TheUsersOwnAndTheFolderOwnersFilesAreWrittenAsBefore) {
    if (!canBecomeNobody())
        GTEST_SKIP() << "needs root, to run as nobody";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string sticky = ownedFolder(dir.file("sticky"), 0, 01777);
    const std::string theirSticky = ownedFolder(dir.file("their-sticky"), kNobody, 01777);
    const std::string groupSticky = ownedFolder(dir.file("group-sticky"), 0, 01775);
    const std::string open = ownedFolder(dir.file("open"), 0, 0777);
    for (const std::string& folder : {theirSticky, groupSticky, open})
        ownedFile(folder + "/theirs", "old", kNobody, 0644);
    writeText(sticky + "/mine", "old");
    ASSERT_EQ(::symlink("mine", (sticky + "/my-link").c_str()), 0);
    ASSERT_EQ(::mkfifo((sticky + "/my-fifo").c_str(), 0600), 0);
    const int reader = ::open((sticky + "/my-fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    for (const std::string& path : {theirSticky + "/theirs", groupSticky + "/theirs",
                                    open + "/theirs", sticky + "/my-link"}) {
        SCOPED_TRACE(path);
        std::string reason;
        ASSERT_EQ(writeThrough(path, AtomicFileWriter::Streams::Open, &reason), 0) << reason;
        EXPECT_EQ(fileBytes(path), "new");
        EXPECT_EQ(statOf(path).st_uid, path == sticky + "/my-link" ? 0u : kNobody);
    }
    std::string reason;
    EXPECT_EQ(writeThrough(sticky + "/my-fifo", AtomicFileWriter::Streams::Open, &reason), 0)
        << reason;
    EXPECT_TRUE(S_ISFIFO(statOf(sticky + "/my-fifo").st_mode));
    ::close(reader);
}
