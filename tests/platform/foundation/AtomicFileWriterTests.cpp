#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/foundation/AtomicFileWriter.hpp"
#include "platform/foundation/OwnedTemporaryFiles.hpp"
#include "support/ChildProcess.hpp"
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

// 0 when `text` replaced `path` whole, else the errno.
int replace(const std::string& path, const std::string& text) {
    int err = 0;
    auto file = AtomicFileWriter::begin(path, "test", &err);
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
