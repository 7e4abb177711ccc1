/*
 * Builds the message in one pass from left to right, so inserted arguments are not scanned for
 * placeholders.
 */
#include "platform/Placeholders.h"

namespace rq {
namespace {

bool isPlaceholderType(char c) {
    return c == '@' || c == 's';
}

} // namespace

std::string fillPlaceholders(std::string_view format, std::span<const std::string> arguments) {
    std::string out;
    out.reserve(format.size());
    size_t next = 0;
    const auto argument = [&arguments](size_t index) -> std::string_view {
        return index < arguments.size() ? std::string_view(arguments[index]) : std::string_view();
    };
    for (size_t i = 0; i < format.size(); ++i) {
        // A "%" at the very end has no type after it and is copied.
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        if (isPlaceholderType(format[i + 1])) {
            out += argument(next++);
            ++i;
            continue;
        }
        // A numbered form: digits, "$", type. A number too long for an index is no placeholder.
        size_t end = i + 1;
        size_t number = 0;
        // At most four digits are read, so in "%12345$s" the scan stops at 5 instead of "$" and
        // the text stays as it is.
        while (end < format.size() && format[end] >= '0' && format[end] <= '9' && end - i <= 4)
            number = number * 10 + size_t(format[end++] - '0');
        if (end > i + 1 && number > 0 && end + 1 < format.size() && format[end] == '$' &&
            isPlaceholderType(format[end + 1])) {
            out += argument(number - 1);
            // For "%2$s" this lands on the "s", and the loop's increment then steps past it.
            i = end + 1;
            continue;
        }
        out += format[i];
    }
    return out;
}

} // namespace rq
