/*
 * Tests the text conversions for audio unit parameters. parseFloatValue must read a whole string
 * as a float or give nothing, and parseOnOff accepts only a case variant of "on". The display
 * functions format with two decimals or as On and Off. A table of texts and results drives the
 * main parsing test. The last test switches the process to a locale that writes a decimal comma
 * and checks that parsing and formatting still use a full stop.
 */
#include "audiounit/ParameterStrings.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "support/ScopedLocale.hpp"
#include "support/TempDir.hpp"

using vantrel::onOffString;
using vantrel::parseFloatValue;
using vantrel::parseOnOff;
using vantrel::twoDecimalString;

namespace {

// One parse expectation: ok says whether a value should come back, and value is compared only when
// it does.
struct ParseCase {
    std::string text;
    bool ok;
    float value;
};

// A sign, an exponent, a hex float and a missing digit on either side of the point are all
// accepted; any whitespace, trailing text, comma, bare exponent or lone sign rejects the whole
// text.
const ParseCase kParseCases[] = {
    {"1.5", true, 1.5f},
    {"1e-1", true, 0.1f},
    {"-0.25", true, -0.25f},
    {"+2", true, 2.0f},
    {"0x1p-2", true, 0.25f},
    {".5", true, 0.5f},
    {"5.", true, 5.0f},
    {"1E2", true, 100.0f},
    {"abc", false, 0},
    {"", false, 0},
    {" 0.3", false, 0},
    {"\t0.3", false, 0},
    {"\n1", false, 0},
    {"0.3 ", false, 0},
    {"0.3x", false, 0},
    {"0,5", false, 0},
    {"1e", false, 0},
    {std::string("1\0"
                 "2",
                 3),
     false, 0},
    {"-", false, 0},
};

void expectParse(const ParseCase& c) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    const auto parsed = parseFloatValue(c.text);
    // ASSERT stops on a wrong has_value, so an empty optional is never read.
    ASSERT_EQ(parsed.has_value(), c.ok);
    if (c.ok) {
        EXPECT_EQ(*parsed, c.value);
    }
}

} // namespace

TEST(AudioUnitParameterStrings, ParsesWholeTextAsFloatOrFails) {
    for (const auto& c : kParseCases) {
        expectParse(c);
    }
}

TEST(AudioUnitParameterStrings, ParsesInfinityAndNanSpellings) {
    for (const char* text : {"inf", "INF", "infinity", "-Infinity"}) {
        const auto parsed = parseFloatValue(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_TRUE(std::isinf(*parsed)) << text;
    }
    for (const char* text : {"nan", "NAN", "nan(123)"}) {
        const auto parsed = parseFloatValue(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_TRUE(std::isnan(*parsed)) << text;
    }
    // A prefix of "inf" is not enough.
    EXPECT_FALSE(parseFloatValue("in").has_value());
}

TEST(AudioUnitParameterStrings, OnOffParsingIsCaseInsensitiveWithoutTrimming) {
    for (const char* on : {"on", "On", "ON", "oN"}) {
        EXPECT_TRUE(parseOnOff(on)) << on;
    }
    // Surrounding spaces are not trimmed, and near misses such as "o" and "onn" fail.
    for (const char* off :
         {"off", "", " on", "on ", "yes", "1", "o", "onn", "\xEF\xBC\xAF\xEF\xBC\xAE"}) {
        EXPECT_FALSE(parseOnOff(off)) << off;
    }
}

TEST(AudioUnitParameterStrings, DisplayStrings) {
    EXPECT_EQ(twoDecimalString(0.3162f), "0.32");
    EXPECT_EQ(twoDecimalString(1.0f), "1.00");
    EXPECT_EQ(twoDecimalString(0.0f), "0.00");
    // A small negative keeps its sign after rounding to zero.
    EXPECT_EQ(twoDecimalString(-0.004f), "-0.00");
    EXPECT_EQ(twoDecimalString(12.345f), "12.35"); // 12.345f is just above 12.345
    EXPECT_EQ(twoDecimalString(0.125f), "0.12");   // exact tie rounds to even, as printf
    // The switch turns On only above 0.5: 0.5 itself is Off and 0.51 is On; NaN also shows Off.
    EXPECT_EQ(onOffString(0.5f), "Off");
    EXPECT_EQ(onOffString(0.51f), "On");
    EXPECT_EQ(onOffString(NAN), "Off");
}

// A process whose locale writes a decimal comma must still parse and show a
// full stop. The comma locale is compiled into a temporary folder when the
// machine has none installed.
TEST(AudioUnitParameterStrings, IgnoresTheProcessLocale) {
    // Declared first, so the compiled locale folder outlives both guards; path comes before
    // locale, so on exit the locale is restored before LOCPATH is.
    TempDir locales;
    std::optional<ScopedEnv> path;
    std::optional<ScopedLocale> locale;
    // Tries installed comma-writing locales in turn; locale keeps the last attempt, so set() tells
    // whether any took.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
        locale.emplace(LC_ALL, name);
        if (locale->set())
            break;
    }
    if (!locale->set()) {
        // Failing that, localedef compiles de_DE into the temporary folder and LOCPATH points the
        // C library at it.
        const std::string make = "localedef -i de_DE -f UTF-8 '" + locales.file("de_DE.UTF-8") +
                                 "' >/dev/null 2>&1";
        if (std::system(make.c_str()) == 0) {
            path.emplace("LOCPATH", locales.path());
            locale.emplace(LC_ALL, "de_DE.UTF-8");
        }
    }
    if (!locale->set())
        GTEST_SKIP() << "no locale with a decimal locale available";
    char probe[16];
    // Confirms that the chosen locale really writes 0.5 as "0,5" before its effect on the
    // functions is judged.
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    const bool commaLocale = std::string(probe) == "0,5";

    const auto parsed = parseFloatValue("0.75");
    const auto comma = parseFloatValue("0,75");
    const std::string shown = twoDecimalString(0.3162f);

    ASSERT_TRUE(commaLocale);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, 0.75f);
    // The comma form is rejected even though the locale would write it.
    EXPECT_FALSE(comma.has_value());
    EXPECT_EQ(shown, "0.32");
}
