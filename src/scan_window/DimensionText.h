#pragma once
// The text rules of the width and height fields, shared by the desktop app's formatters and the
// command line: value to text in the field's format, text to value in the C locale, and the
// keystroke rule. Thread contract: reentrant.

#include <optional>
#include <string>
#include <string_view>

namespace rq {

// The longest text a dimension field accepts while typing.
inline constexpr size_t kDimensionTextMaxLength = 7;

// The shown text of `value` in `format`. A format containing "%.0f" rounds to the nearest whole
// number, halves away from zero (850.5 -> "851", where printf would round half to even). Any
// other format must be a plain "%.<n>f" (n from 0 to 9); an unknown format falls back to "%.2f",
// so a format can never make the formatting read arguments that are not there. No value for a
// NaN or an infinity.
std::optional<std::string> dimensionText(double value, std::string_view format);

// The leading decimal number of `text` (leading blanks skipped, an optional sign, digits with at
// most one point, an optional exponent), read in the C locale whatever the user's locale is;
// 0 when the text does not start with a number or the number is out of range.
double dimensionValue(std::string_view text);
// The same, read directly as a 32-bit float (so "11.693" gives 11.692999839782715).
float dimensionFloatValue(std::string_view text);

// The keystroke rule: at most 7 characters, only the digits 0 to 9 and the point, at most one
// point. An empty text and a lone point pass. `text` is UTF-8; any non-ASCII byte fails.
bool isPartialDimensionValid(std::string_view text);

} // namespace rq
