#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Placeholders.h"

namespace rq {
namespace {

TEST(Placeholders, FillsEachFormAsMessagesUseIt) {
    struct Case {
        const char* format;
        std::vector<std::string> arguments;
        const char* expected;
    };
    const Case cases[] = {
        {"Scanning page %@", {"3"}, "Scanning page 3"},
        {"Enter a value between %@ and %@ inches.", {"0.30", "8.50"}, "Enter a value between 0.30 and 8.50 inches."},
        {"Do you want to delete the setting “%s”?", {"Mine"}, "Do you want to delete the setting “Mine”?"},
        {"%@ then %s", {"a", "b"}, "a then b"},
        // Numbered forms pick their argument and leave the turn alone.
        {"%2$@ before %1$@", {"a", "b"}, "b before a"},
        {"%1$s, %@, %@", {"a", "b"}, "a, a, b"},
        // Missing arguments leave the placeholder empty; extra ones are ignored.
        {"%@ and %@", {"a"}, "a and "},
        {"%3$@!", {"a"}, "!"},
        {"none", {"a"}, "none"},
        // Arguments are never read as formats.
        {"%@ %@", {"%@", "x"}, "%@ x"},
        // Anything else with "%" stays as it is, a trailing "%" too.
        {"100% sure %d %0$@ %$@ %12345$@ %", {"a"}, "100% sure %d %0$@ %$@ %12345$@ %"},
        {"", {}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fillPlaceholders(c.format, c.arguments), c.expected) << c.format;
}

} // namespace
} // namespace rq
