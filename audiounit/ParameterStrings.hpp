// Display strings of parameter values and parsing them back.
//
// Both directions are independent of the process locale: a value is always
// written and read with a full stop as the decimal separator.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// "On" when v > 0.5 (strictly; NaN is off), else "Off".
std::string onOffString(float v);

// v widened to double and written as "%.2f": two decimals, no unit text.
std::string twoDecimalString(float v);

// True when the text lower-cases to exactly "on" ("On", "ON", "oN", "on").
// No trimming: " on", "yes" and "1" are false.
bool parseOnOff(std::string_view text);

// The whole text as a 32-bit float with the number syntax of strtof in the
// C locale (decimal, exponent, hexadecimal, inf/infinity, nan). Empty text,
// a leading white-space character or anything left after the number fail.
// The value is returned as parsed: nothing is clamped.
std::optional<float> parseFloatValue(std::string_view text);

} // namespace vantrel
