/*
 * Turns the host's arguments into Options and builds its usage text from the same tables, so help
 * and parsing cannot disagree. kCommands gives each command a bit, each kOptions entry holds the
 * mask of commands that take it, and kCommandHelp replaces an option's text for one command.
 * hostUsage and commandUsage format every option through optionLine. parseOptions looks up the
 * command first, then walks the arguments, sending long and short spellings through one take
 * lambda that checks the option against the command and may consume the next argument as its
 * value; every bad input throws HostError with status 2.
 */
#include "host/CommandLine.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <locale>
#include <sstream>

namespace {

// The commands, with the bit that marks their options in kOptions.
struct Command {
    const char* name;
    const char* synopsis;
    const char* purpose;
    unsigned bit;
};
// Each command is a distinct power of two, so a set of commands fits in one unsigned. kVersion
// stays out of kEveryCommand, so only options that add it explicitly (help and app) are accepted
// after --version.
constexpr unsigned kRender = 1, kDemo = 2, kList = 4, kSnapshot = 8, kEdit = 16, kVersion = 32;
constexpr unsigned kEveryCommand = kRender | kDemo | kList | kSnapshot | kEdit;
const Command kCommands[] = {
    {"render", "render [options] INPUT OUTPUT", "render an audio file through the effect", kRender},
    {"demo", "demo [options] [OUTPUT]", "render the built-in demo (default: vantrel-demo.wav)",
     kDemo},
    {"list", "list [options]", "show the parameters, their values and the presets", kList},
    {"snapshot", "snapshot [options] OUT.png", "draw the effect's editor to a PNG picture",
     kSnapshot},
    {"edit", "edit [options]", "open the effect's editor in a window", kEdit},
    {"--version", "--version [--app PATH]", "show the version of the application bundle", kVersion},
};

enum class OptionId {
    Help,
    Preset,
    Param,
    BlockSize,
    State,
    SaveState,
    Quiet,
    App,
    Size,
    Scale,
    Log,
    Automate
};

// Every option, and the commands that take it.
struct OptionSpec {
    OptionId id;
    char shortName; // 0: none
    const char* longName;
    const char* valueName; // null: a switch
    const char* help;
    unsigned commands;
};
const OptionSpec kOptions[] = {
    {OptionId::Help, 'h', "help", nullptr, "show this command's usage", kEveryCommand | kVersion},
    {OptionId::Preset, 'P', "preset", "NUMBER|NAME", "choose a factory preset", kEveryCommand},
    {OptionId::Param, 'p', "param", "ID=VALUE",
     "set a parameter (repeatable), e.g. grunt=0.5, bypass=On", kEveryCommand},
    {OptionId::BlockSize, 'b', "block-size", "FRAMES",
     "frames per render call (default 512); the output depends on it", kRender | kDemo},
    {OptionId::State, 's', "state", "FILE",
     "restore a saved state before the preset and parameters", kEveryCommand},
    {OptionId::SaveState, 'S', "save-state", "FILE",
     "save the unit's state after rendering (edit: when the window closes)",
     kRender | kDemo | kEdit},
    {OptionId::Quiet, 'q', "quiet", nullptr, "no progress display", kRender | kDemo},
    {OptionId::App, 0, "app", "PATH",
     "the application bundle holding the plug-in (default: Vantrel.app beside auhost or in "
     "the folder above it)",
     kEveryCommand | kVersion},
    {OptionId::Size, 0, "size", "WxH", "the editor's size in points (default: its preferred size)",
     kSnapshot},
    {OptionId::Scale, 0, "scale", "S", "pixels per point (default 1)", kSnapshot},
    {OptionId::Log, 0, "log", nullptr, "print every parameter change the host hears", kEdit},
    {OptionId::Automate, 0, "automate", "ID",
     "move a parameter from a host thread, 30 times a second", kEdit},
};

// What an option does for one command, where that differs from the text
// that `auhost help` shows for all of them.
struct CommandHelp {
    OptionId id;
    unsigned command;
    const char* help;
};
const CommandHelp kCommandHelp[] = {
    {OptionId::SaveState, kRender,
     "save the unit's state after rendering (its folder is checked before the render starts)"},
    {OptionId::SaveState, kDemo,
     "save the unit's state after rendering the demo (its folder is checked before the render "
     "starts)"},
    {OptionId::SaveState, kEdit,
     "save the unit's state when the window closes, also when the session is ended from "
     "outside (its folder is checked before the window opens)"},
};

// Returns the first kCommandHelp entry for this option and command, or the option's general text
// when there is none.
const char* optionHelp(const OptionSpec& o, unsigned command) {
    for (const auto& h : kCommandHelp) {
        if (h.id == o.id && h.command == command)
            return h.help;
    }
    return o.help;
}

const Command* findCommand(const std::string& name) {
    for (const auto& c : kCommands) {
        if (name == c.name)
            return &c;
    }
    return nullptr;
}

// "render, demo and edit": the commands that take an option.
std::string commandNames(unsigned commands) {
    std::vector<std::string> names;
    for (const auto& c : kCommands) {
        // --version never appears in the list, so an error or note about help or app names only
        // the real commands.
        if ((commands & c.bit) != 0 && c.bit != kVersion)
            names.push_back(c.name);
    }
    std::string s;
    // Joins with commas and a final "and": three names give "render, demo and edit", two give
    // "render and demo", one stays alone, none gives an empty string.
    for (std::size_t i = 0; i < names.size(); ++i)
        s += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return s;
}

// The help of one option: "  -P, --preset NUMBER|NAME   text", the text
// wrapped at 79 columns under its first line.
std::string optionLine(const OptionSpec& o, const char* help, const std::string& note = "") {
    // Option spellings are padded so help text starts at column 29; a spelling longer than that is
    // followed by its two spaces and the text starts right after.
    constexpr std::size_t kColumn = 29, kWidth = 79;
    std::string line = o.shortName != 0 ? std::string("  -") + o.shortName + ", " : "      ";
    line += std::string("--") + o.longName;
    if (o.valueName != nullptr)
        line += std::string(" ") + o.valueName;
    line += "  ";
    if (line.size() < kColumn)
        line.resize(kColumn, ' ');
    std::istringstream words(std::string(help) + note);
    std::string word, lines;
    bool first = true;
    while (words >> word) {
        // A word that would pass column 79 starts a new line indented to kColumn; `first` is reset
        // so even a word wider than the space is placed rather than looping. Example: a line at 75
        // characters plus " presets" would reach 83, so it is emitted first.
        if (!first && line.size() + 1 + word.size() > kWidth) {
            lines += line + "\n";
            line = std::string(kColumn, ' ');
            first = true;
        }
        line += (first ? "" : " ") + word;
        first = false;
    }
    return lines + line + "\n";
}

} // namespace

std::string hostUsage() {
    std::string s = "usage: ";
    for (const auto& c : kCommands) {
        if (c.bit == kVersion)
            continue;
        // "usage: " is seven characters, so only the first synopsis follows it directly and the
        // rest are indented to line up under it.
        s += (s.size() > 7 ? "       auhost " : "auhost ") + std::string(c.synopsis) + "\n";
    }
    s += "       auhost --version\n"
         "       auhost COMMAND --help\n"
         "       auhost help [COMMAND]\n"
         "options (long ones also as --option=VALUE, short ones also joined, as -P2):\n";
    for (const auto& o : kOptions) {
        if (o.id == OptionId::Help)
            continue;
        // Masking out kVersion makes help and app count as every command, so they get no note;
        // others get one such as " [render and demo]".
        const unsigned commands = o.commands & kEveryCommand;
        s += optionLine(o, o.help,
                        commands == kEveryCommand ? "" : " [" + commandNames(commands) + "]");
    }
    return s;
}

std::string commandUsage(const std::string& command) {
    const Command* c = findCommand(command);
    // An unknown command gives an empty string rather than an error.
    if (c == nullptr)
        return {};
    std::string s =
        std::string("usage: auhost ") + c->synopsis + "\n" + c->purpose + "\noptions:\n";
    for (const auto& o : kOptions) {
        if ((o.commands & c->bit) != 0)
            s += optionLine(o, optionHelp(o, c->bit));
    }
    return s;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::optional<float> parseNumber(const std::string& text) {
    // A value parseWhole accepts is returned as it is. Otherwise only text that std::from_chars
    // finds out of range for float is handled further; anything else it rejects gives none.
    if (auto value = parseWhole<float>(text))
        return value;
    float ignored;
    long double wide = 0;
    const char* end = text.data() + text.size();
    if (text.empty() ||
        std::from_chars(text.data(), end, ignored).ec != std::errc::result_out_of_range) {
        return std::nullopt;
    }
    // Reparsed as long double to learn the sign and size: "1e-50" has magnitude below 1 and gives
    // 0, "-1e60" gives negative infinity; a negative underflow yields -0.
    const auto result = std::from_chars(text.data(), end, wide);
    if (result.ec != std::errc() || result.ptr != end)
        return std::nullopt;
    const float sign = std::signbit(wide) ? -1.0f : 1.0f;
    return sign * (std::fabs(wide) < 1 ? 0.0f : std::numeric_limits<float>::infinity());
}

Options parseOptions(const std::vector<std::string>& args) {
    if (args.empty())
        throw HostError("no command given", 2);
    Options o;
    o.command = args[0];
    const Command* command = findCommand(o.command);
    if (command == nullptr)
        throw HostError("unknown command '" + o.command + "'", 2);
    // Sets one option, spelled `spelling` ("-P" or "--preset"); `value` is
    // the joined value, if any; takes the next argument when it needs one.
    std::size_t i = 1;
    // Captures i by reference, so when it consumes the next argument as a value the main loop
    // skips that argument too.
    auto take = [&](const OptionSpec& spec, const std::string& spelling,
                    std::optional<std::string> value) {
        if ((spec.commands & command->bit) == 0) {
            throw HostError(std::string(o.command == "--version" ? "--version" : o.command) +
                                " takes no option " + spelling + " (an option of " +
                                commandNames(spec.commands) + ")",
                            2);
        }
        // A joined value counts even when empty: "--quiet=" is rejected, and "--preset=" sets an
        // empty preset.
        if (spec.valueName == nullptr && value)
            throw HostError("option " + spelling + " takes no value", 2);
        if (spec.valueName != nullptr && !value) {
            // The option is the last argument, so there is nothing to take as its value.
            if (i + 1 >= args.size())
                throw HostError("option " + spelling + " needs a value", 2);
            value = args[++i];
        }
        switch (spec.id) {
        case OptionId::Help:
            o.help = true;
            break;
        case OptionId::Preset:
            o.preset = *value;
            break;
        case OptionId::Param:
            o.params.push_back(*value);
            break;
        case OptionId::BlockSize: {
            auto n = parseWhole<uint32_t>(*value);
            // Zero and anything above kMaxBlockSize are refused, as is text parseWhole cannot
            // read.
            if (!n || *n == 0 || *n > kMaxBlockSize) {
                throw HostError("block size must be a whole number from 1 to " +
                                    std::to_string(kMaxBlockSize) + ", not '" + *value + "'",
                                2);
            }
            o.blockSize = *n;
            break;
        }
        case OptionId::State:
            o.stateIn = *value;
            break;
        case OptionId::SaveState:
            o.stateOut = *value;
            break;
        case OptionId::Quiet:
            o.quiet = true;
            break;
        case OptionId::App:
            o.app = *value;
            break;
        case OptionId::Size:
            o.size = *value;
            break;
        case OptionId::Scale:
            o.scale = *value;
            break;
        case OptionId::Log:
            o.log = true;
            break;
        case OptionId::Automate:
            o.automate = *value;
            break;
        }
    };
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Everything after "--" is positional, even words starting with '-'.
        if (a == "--") {
            o.positional.insert(o.positional.end(), args.begin() + static_cast<long>(i) + 1,
                                args.end());
            break;
        }
        if (a.starts_with("--")) {
            const std::size_t eq = a.find('=');
            // The name starts at offset 2, so its length is eq - 2: "--preset=3" has eq 8, giving
            // "preset" and the value "3".
            const std::string name = a.substr(2, eq == std::string::npos ? eq : eq - 2);
            const OptionSpec* spec = nullptr;
            // Scans every entry and keeps the last match; the long names in kOptions are all
            // different, so at most one matches.
            for (const auto& s : kOptions) {
                if (name == s.longName)
                    spec = &s;
            }
            if (spec == nullptr)
                throw HostError("unknown option --" + name, 2);
            take(*spec, "--" + name,
                 eq == std::string::npos ? std::nullopt : std::optional(a.substr(eq + 1)));
        } else if (a.size() > 1 && a[0] == '-') {
            // Short options, possibly several switches in one argument (-qS
            // FILE); a value may follow joined (-P2).
            for (std::size_t k = 1; k < a.size(); ++k) {
                // A lone "-" fails the size check above and is kept as a positional argument.
                const OptionSpec* spec = nullptr;
                for (const auto& s : kOptions) {
                    if (s.shortName != 0 && a[k] == s.shortName)
                        spec = &s;
                }
                const std::string spelling = std::string("-") + a[k];
                if (spec == nullptr)
                    throw HostError("unknown option " + spelling, 2);
                // A value-taking option ends the cluster: the rest of the argument is its value
                // ("-P2" gives "2"), or, with nothing left, take reads the next argument ("-qS
                // FILE").
                if (spec->valueName != nullptr) {
                    take(*spec, spelling,
                         k + 1 < a.size() ? std::optional(a.substr(k + 1)) : std::nullopt);
                    break;
                }
                // A switch gets no value, so the loop goes on to the next letter of the cluster.
                take(*spec, spelling, std::nullopt);
            }
        } else {
            o.positional.push_back(a);
        }
    }
    return o;
}

std::string formatNumber(AUValue v) {
    std::ostringstream s;
    // The classic locale keeps '.' as the decimal point and no digit grouping whatever the global
    // locale; the stream's default precision gives six significant digits.
    s.imbue(std::locale::classic());
    s << v;
    return s.str();
}

// Escapes control characters so a message fits on one line: newline, return and tab become \n, \r
// and \t, other bytes below 0x20 and DEL become \xNN (escape gives "\x1b"). Bytes from 0x80 up
// pass unchanged, so UTF-8 text survives.
std::string oneLine(const std::string& message) {
    std::string s;
    for (const char ch : message) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n') {
            s += "\\n";
        } else if (c == '\r') {
            s += "\\r";
        } else if (c == '\t') {
            s += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            // Four characters such as "\x1b" plus the terminating NUL.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            s += hex;
        } else {
            s += ch;
        }
    }
    return s;
}
