// scripts/run.sh started from another folder: it builds in the repository
// and runs auhost in the caller's folder, so relative names are the
// caller's, and its standard output is auhost's alone (what installing and
// building print goes to standard error).
//
// The script builds this tree's own build folder (BUILD_DIR), which is up to
// date when the tests run: the build has nothing to do. The test runs alone
// (RUN_SERIAL), so that even a build that is not up to date touches no test
// that is running. Installing is never tried: apt-get and sudo are stand-ins
// that fail, and the test is skipped when the script would need them.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/TestAudio.hpp"
#include "support/ArgumentVector.hpp"
#include "support/ShellWords.hpp"
#include "support/TempDir.hpp"
#include "support/WaitFor.hpp"

namespace {

namespace fs = std::filesystem;

using Result = testsupport::CommandResult;

using testsupport::quote;

// Runs `command` with bash in `folder`, in a process group of its own that
// is killed should it hang; its output goes to files of `scratch`, so that
// nothing it starts holds the test's own output open. `path` leads PATH.
Result runIn(const std::string& folder, const std::string& command, const TempDir& scratch,
             const std::string& path) {
    const std::string outPath = scratch.file("stdout"), errPath = scratch.file("stderr");
    // This program's environment, with BUILD_DIR set and no make's job
    // server to take part in.
    std::vector<std::string> environment = {
        "BUILD_DIR=" VANTREL_BUILD_DIR,
        "PATH=" + (path.empty() ? "" : path + ":") +
            (getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin")};
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name != "BUILD_DIR" && name != "PATH" && name != "MAKEFLAGS" && name != "MFLAGS" &&
            name != "MAKELEVEL")
            environment.push_back(entry);
    }
    std::vector<std::string> args = {"/bin/bash", "-c", "set -o pipefail; " + command};
    auto argv = argumentVector(args);
    auto envp = argumentVector(environment);
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0 || chdir(folder.c_str()) != 0)
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int raw = 0;
    if (!testsupport::waitFor([&] { return waitpid(pid, &raw, WNOHANG) == pid; },
                              testsupport::kPatience, std::chrono::milliseconds(20))) {
        kill(-pid, SIGKILL);
        waitpid(pid, &raw, 0);
    }
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, fileBytes(outPath), fileBytes(errPath)};
}

// Every file under `folder` (by its path there) with its contents.
std::map<std::string, std::string> filesUnder(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.is_regular_file())
            files[fs::relative(e.path(), folder).string()] = fileBytes(e.path().string());
    }
    return files;
}

// Removes what is under `folder` and not in `kept`.
void keepOnly(const std::string& folder, const std::map<std::string, std::string>& kept) {
    for (const auto& [name, bytes] : filesUnder(folder)) {
        if (!kept.count(name))
            fs::remove(fs::path(folder) / name);
    }
}

} // namespace

// Each command run through the script from another folder does what auhost
// run there does: the same status, the same standard output, the same files
// in that folder, and auhost's messages at the end of the standard error.
TEST(RunScript, RunsAuhostInTheCallersFolderWithItsStandardOutputAlone) {
    if (access(VANTREL_BUILD_DIR, W_OK) != 0)
        GTEST_SKIP() << "the script cannot build in " << VANTREL_BUILD_DIR << " as this user";
    TempDir scratch, caller;
    // apt-get and sudo that fail, saying so.
    fs::create_directory(scratch.file("bin"));
    for (const char* name : {"apt-get", "sudo"}) {
        const std::string stub = scratch.file("bin/") + name;
        std::ofstream(stub) << "#!/bin/sh\necho \"stand-in $0 was run\" >&2\nexit 97\n";
        fs::permissions(stub, fs::perms::owner_all);
    }
    const std::string scripts = std::string(VANTREL_SOURCE_DIR) + "/scripts/";
    const Result setup = runIn(caller.path(), "bash " + quote(scripts + "setup.sh") + " >&2",
                               scratch, scratch.file("bin"));
    if (setup.err.find("stand-in") != std::string::npos)
        GTEST_SKIP() << "scripts/setup.sh would install packages:\n" << setup.err;
    ASSERT_EQ(setup.status, 0) << setup.err;

    writeTestAudio(caller.file("in.wav"), TestAudio{44100, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                                                    testSignal(2, 4000, 44100)});
    fs::create_directory(caller.file("sub"));
    const auto given = filesUnder(caller.path());

    // AUHOST stands for the program, or for the script that builds and runs it.
    const char* const commands[] = {
        "AUHOST render -q in.wav out.wav",
        "AUHOST render -q -S state.plist in.wav -",
        "AUHOST render -q in.wav - | sox -t wav - -n stat 2>&1",
        "AUHOST render -q in.wav - 2>&- | sox -t wav - -n stat 2>&1", // no standard error
        "AUHOST demo -q sub/demo.wav",
        "AUHOST render -q missing.wav out.wav",
    };
    for (const std::string command : commands) {
        SCOPED_TRACE(command);
        auto with = [&](const std::string& program) {
            return program + command.substr(std::strlen("AUHOST"));
        };
        const Result direct = runIn(caller.path(), with(quote(AUHOST_PATH)), scratch, "");
        const auto directFiles = filesUnder(caller.path());
        keepOnly(caller.path(), given);

        const Result script = runIn(caller.path(), with("bash " + quote(scripts + "run.sh")),
                                    scratch, scratch.file("bin"));
        EXPECT_EQ(script.status, direct.status) << script.err;
        EXPECT_TRUE(script.out == direct.out)
            << "standard output of " << script.out.size() << " bytes, not " << direct.out.size()
            << ", starting:\n"
            << script.out.substr(0, 200);
        EXPECT_TRUE(filesUnder(caller.path()) == directFiles);
        EXPECT_TRUE(script.err.ends_with(direct.err)) << script.err << "\nnot ending with\n"
                                                      << direct.err;
        EXPECT_EQ(script.err.find("stand-in"), std::string::npos) << script.err;
        keepOnly(caller.path(), given);
    }
}
