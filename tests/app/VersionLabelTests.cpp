// The version label, read from the main bundle's information: a copy of a
// probe that launches the application runs inside bundles of our making.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include <sys/stat.h>

#include "platform/foundation/PropertyList.hpp"
#include "support/TempDir.hpp"

namespace fs = std::filesystem;

namespace {

// Copies the probe to `executable` and runs it; its printed line.
std::string runProbeAt(const fs::path& executable) {
    fs::create_directories(executable.parent_path());
    fs::copy_file(VERSION_PROBE, executable, fs::copy_options::overwrite_existing);
    std::string out;
    // Killed if it hangs, so that a hang fails the test rather than the run.
    FILE* pipe = popen(("timeout -s KILL 300 '" + executable.string() + "'").c_str(), "r");
    if (!pipe)
        return "(not run)";
    std::array<char, 256> buffer;
    while (fgets(buffer.data(), buffer.size(), pipe))
        out += buffer.data();
    EXPECT_EQ(pclose(pipe), 0);
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// The label of an application whose Info.plist holds `info` (none: no file).
std::string labelWith(const std::optional<PropertyList>& info) {
    TempDir dir;
    fs::path contents = fs::path(dir.path()) / "Probe.app" / "Contents";
    fs::create_directories(contents);
    if (info) {
        EXPECT_TRUE(info->writeToFile((contents / "Info.plist").string(), nullptr));
    }
    return runProbeAt(contents / "MacOS" / "Probe");
}

TEST(VersionLabel, ShowsShortVersionAndBuildOrAQuestionMarkForEach) {
    using D = PropertyList::Dictionary;
    struct Case {
        const char* what;
        std::optional<PropertyList> info;
        const char* label;
    };
    const Case cases[] = {
        {"both", D{{"CFBundleShortVersionString", "1.2"}, {"CFBundleVersion", "7"}}, "v1.2 (7)"},
        {"no build", D{{"CFBundleShortVersionString", "1.2"}}, "v1.2 (?)"},
        {"no version", D{{"CFBundleVersion", "7"}}, "v? (7)"},
        {"empty dictionary", D{}, "v? (?)"},
        {"no information file", std::nullopt, "v? (?)"},
        {"number as short version",
         D{{"CFBundleShortVersionString", 1.2}, {"CFBundleVersion", "7"}}, "v? (7)"},
        {"number as build",
         D{{"CFBundleShortVersionString", "1.2"}, {"CFBundleVersion", int64_t{7}}}, "v1.2 (?)"},
        {"not a dictionary", PropertyList(PropertyList::Array{PropertyList("1.2")}), "v? (?)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(labelWith(c.info), c.label) << c.what;
}

TEST(VersionLabel, AMalformedInformationFileCountsAsNone) {
    TempDir dir;
    fs::path contents = fs::path(dir.path()) / "Probe.app" / "Contents";
    fs::create_directories(contents);
    std::ofstream(contents / "Info.plist") << "<plist><dict><key>CFBundleVersion</key>";
    EXPECT_EQ(runProbeAt(contents / "MacOS" / "Probe"), "v? (?)");
}

TEST(VersionLabel, InformationThatIsNotARegularFileCountsAsNoneWithoutWaiting) {
    TempDir dir;
    fs::path contents = fs::path(dir.path()) / "Probe.app" / "Contents";
    fs::create_directories(contents);
    ASSERT_EQ(mkfifo((contents / "Info.plist").c_str(), 0600), 0);
    EXPECT_EQ(runProbeAt(contents / "MacOS" / "Probe"), "v? (?)");
}

TEST(VersionLabel, AProgramOutsideAnApplicationBundleHasNoVersion) {
    TempDir dir;
    EXPECT_EQ(runProbeAt(fs::path(dir.path()) / "bin" / "Probe"), "v? (?)");
}

} // namespace
