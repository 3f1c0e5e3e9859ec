#include "host/CommandLine.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <locale>
#include <sstream>

namespace {

const char* const kUsage =
    "usage: auhost render [options] INPUT OUTPUT\n"
    "       auhost demo [options] [OUTPUT]\n"
    "       auhost list [options]\n"
    "       auhost snapshot [options] OUT.png\n"
    "       auhost edit [options]\n"
    "options:\n"
    "  -P, --preset NUMBER|NAME   choose a factory preset\n"
    "  -p, --param ID=VALUE       set a parameter (repeatable), e.g. grunt=0.5, bypass=On\n"
    "  -b, --block-size FRAMES    frames per render call (default 512)\n"
    "  -s, --state FILE           restore a saved state before the preset and parameters\n"
    "  -S, --save-state FILE      save the unit's state after rendering (edit: when the\n"
    "                             window closes)\n"
    "  -q, --quiet                no progress display\n"
    "      --app PATH             the application bundle holding the plug-in\n"
    "                             (default: Vantrel.app beside auhost)\n"
    "edit options:\n"
    "      --log                  print every parameter change the host hears\n"
    "      --automate ID          move a parameter from a host thread, 30 times a second\n"
    "snapshot options:\n"
    "      --size WxH             the editor's size in points (default: its preferred size)\n"
    "      --scale S              pixels per point (default 1)\n";

} // namespace

const char* hostUsage() {
    return kUsage;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::optional<float> parseNumber(const std::string& text) {
    if (auto value = parseWhole<float>(text))
        return value;
    float ignored;
    long double wide = 0;
    const char* end = text.data() + text.size();
    if (text.empty() ||
        std::from_chars(text.data(), end, ignored).ec != std::errc::result_out_of_range) {
        return std::nullopt;
    }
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
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size())
                throw HostError("option " + a + " needs a value", 2);
            return args[++i];
        };
        if (a == "-P" || a == "--preset") {
            o.preset = value();
        } else if (a == "-p" || a == "--param") {
            o.params.push_back(value());
        } else if (a == "-b" || a == "--block-size") {
            const std::string& v = value();
            auto n = parseWhole<uint32_t>(v);
            if (!n || *n == 0 || *n > kMaxBlockSize) {
                throw HostError("block size must be a whole number from 1 to " +
                                    std::to_string(kMaxBlockSize) + ", not '" + v + "'",
                                2);
            }
            o.blockSize = *n;
        } else if (a == "-s" || a == "--state") {
            o.stateIn = value();
        } else if (a == "-S" || a == "--save-state") {
            o.stateOut = value();
        } else if (a == "-q" || a == "--quiet") {
            o.quiet = true;
        } else if (a == "--app") {
            o.app = value();
        } else if (a == "--size") {
            o.size = value();
        } else if (a == "--scale") {
            o.scale = value();
        } else if (a == "--log") {
            o.log = true;
        } else if (a == "--automate") {
            o.automate = value();
        } else if (a == "--") {
            o.positional.insert(o.positional.end(), args.begin() + static_cast<long>(i) + 1,
                                args.end());
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            throw HostError("unknown option " + a, 2);
        } else {
            o.positional.push_back(a);
        }
    }
    return o;
}

std::string formatNumber(AUValue v) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << v;
    return s.str();
}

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
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            s += hex;
        } else {
            s += ch;
        }
    }
    return s;
}
