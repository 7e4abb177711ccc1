/*
 * Converts between dimension values and their text, and screens text while it is being typed. Both
 * reading functions share one template, which first cuts the number out of the text and then
 * converts it, so text after the number, such as a unit, does not matter. No state is kept between
 * calls.
 */
#include "scan_window/DimensionText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace rq {
namespace {

// The span of the leading number in `text`, from the sign to the end of the exponent.
std::string_view leadingNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\f' || text[i] == '\v'))
        ++i;
    const size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i, ++digits;
    }
    // Digits on both sides of the point count together, so ".5" and "5." pass, while "-" and "."
    // give an empty span.
    if (digits == 0)
        return {};
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-'))
            ++j;
        const size_t exponentStart = j;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9')
            ++j;
        // Without an exponent digit i stays before the 'e', so "12e+" gives "12".
        if (j > exponentStart)
            i = j;
    }
    return text.substr(start, i - start);
}

template <typename T>
T parseLeading(std::string_view text) {
    std::string_view number = leadingNumber(text);
    // from_chars takes no leading '+'.
    if (!number.empty() && number.front() == '+')
        number.remove_prefix(1);
    T value = 0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value,
                                        std::chars_format::general);
    // An empty span also ends here as an error, so text like "inf", which from_chars alone would
    // accept, reads as 0.
    if (result.ec != std::errc())
        return 0;
    return value;
}

} // namespace

std::optional<std::string> dimensionText(double value, std::string_view format) {
    if (!std::isfinite(value))
        return std::nullopt;
    // The largest double has 309 digits before the point; with a sign, the point, 9 decimals and
    // the terminator that makes 321 bytes.
    char buffer[400];
    // A substring match: "%.0f mm" also lands here, and the result holds the number alone.
    if (format.find("%.0f") != std::string_view::npos) {
        // std::round rounds halves away from zero; adding 0.0 turns -0 into 0.
        std::snprintf(buffer, sizeof buffer, "%.0f", std::round(value) + 0.0);
        return std::string(buffer);
    }
    int decimals = 2;
    if (format.size() == 4 && format[0] == '%' && format[1] == '.' && format[2] >= '0' && format[2] <= '9' &&
        format[3] == 'f')
        decimals = format[2] - '0';
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return std::string(buffer);
}

double dimensionValue(std::string_view text) {
    return parseLeading<double>(text);
}

float dimensionFloatValue(std::string_view text) {
    return parseLeading<float>(text);
}

bool isPartialDimensionValid(std::string_view text) {
    if (text.size() > kDimensionTextMaxLength)
        return false;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
        return false;
    return std::count(text.begin(), text.end(), '.') <= 1;
}

} // namespace rq
