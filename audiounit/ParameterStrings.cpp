#include "audiounit/ParameterStrings.hpp"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace vantrel {
namespace {

// One C locale for the whole process, made once (thread-safe), used by the
// locale-taking parse so that the process locale never changes the syntax.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

std::string onOffString(float v) {
    return v > 0.5f ? "On" : "Off";
}

std::string twoDecimalString(float v) {
    // to_chars rounds the exact binary value like printf's "%.2f" and never
    // looks at the locale.
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(v),
                                std::chars_format::fixed, 2);
    return std::string(buffer, result.ptr);
}

bool parseOnOff(std::string_view text) {
    // Full Unicode lower-casing maps only 'O' to 'o' and only 'N' to 'n', and
    // no character lower-cases to a longer sequence made of those two letters
    // alone, so comparing the two bytes case-insensitively gives exactly the
    // same answer.
    return text.size() == 2 && (text[0] == 'o' || text[0] == 'O') &&
           (text[1] == 'n' || text[1] == 'N');
}

std::optional<float> parseFloatValue(std::string_view text) {
    if (text.empty() || isCSpace(text.front())) {
        return std::nullopt;
    }
    // strtof needs a terminated string; the text may hold a NUL of its own,
    // which then counts as a character left over.
    std::string terminated(text);
    const char* begin = terminated.c_str();
    char* end = nullptr;
    const locale_t locale = cLocale();
    if (locale == static_cast<locale_t>(nullptr)) {
        return std::nullopt;
    }
    const float value = strtof_l(begin, &end, locale);
    if (end == begin || end != begin + terminated.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace vantrel
