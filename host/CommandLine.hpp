// The auhost command line: the options of every command, their parsing and
// the text helpers that the commands share.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/audiotoolbox/AudioUnitTypes.hpp"

inline constexpr uint32_t kDefaultBlockSize = 512;
inline constexpr uint32_t kMaxBlockSize = 65536;

// A failure with its exit status: 1 for bad input, 2 for a bad command line,
// 130 when interrupted.
struct HostError : std::runtime_error {
    HostError(const std::string& message, int status = 1)
        : std::runtime_error(message), status(status) {}
    int status;
};

struct Options {
    std::string command;
    // -h or --help after the command: show that command's usage.
    bool help = false;
    std::optional<std::string> preset;
    std::vector<std::string> params;
    uint32_t blockSize = kDefaultBlockSize;
    std::optional<std::string> stateIn;
    std::optional<std::string> stateOut;
    bool quiet = false;
    std::optional<std::string> app;
    // auhost snapshot
    std::optional<std::string> size;
    std::optional<std::string> scale;
    // auhost edit
    bool log = false;
    std::optional<std::string> automate;
    std::vector<std::string> positional;
};

// The options of `args` (the command first). Each command takes only its own
// options (see commandUsage); long options take their value as the next
// argument or after '=' (--preset=2), short ones as the next argument or
// joined (-P2, -pgrunt=0.5); "--" ends the options. "--version" is parsed as
// a command that takes --app only. Throws HostError (status 2) for an
// unknown command or option, an option of another command, or a missing
// value.
Options parseOptions(const std::vector<std::string>& args);

// The usage text of `auhost help`.
std::string hostUsage();
// The usage of one command with the options it takes (`auhost render
// --help`); empty for an unknown command.
std::string commandUsage(const std::string& command);

std::string lower(std::string s);

template <class T> std::optional<T> parseWhole(const std::string& text) {
    T value{};
    const char* end = text.data() + text.size();
    auto result = std::from_chars(text.data(), end, value);
    if (text.empty() || result.ec != std::errc() || result.ptr != end)
        return std::nullopt;
    return value;
}

// A number for a parameter; magnitudes too small for a float count as zero,
// as the unit's own parsing takes them.
std::optional<float> parseNumber(const std::string& text);

// The shortest text of a value, in the classic locale.
std::string formatNumber(AUValue v);

// A message as one line: control characters (from file names or values) are
// written as escapes.
std::string oneLine(const std::string& message);
