/*
 * Runs acceptPrefixChange over a table of edits to a file name prefix, and stripFileScheme over
 * three folder strings. Each table row gives the text before the edit, the text after it and the
 * text that must remain, so an undone edit shows as the earlier text coming back whole.
 */
#include <gtest/gtest.h>

#include "scan_window/PrefixRules.h"

namespace rq {
namespace {

// last is the text before the edit and typed the whole text after it; kept equals one of the two,
// never a repaired mix.
struct PrefixCase {
    const char* name;
    std::string last;
    std::string typed;
    std::string kept;
};

class PrefixChangeTest : public ::testing::TestWithParam<PrefixCase> {};

// Catches a forbidden character or a 51st character getting through, or a good change undone.
TEST_P(PrefixChangeTest, KeepsOrUndoes) {
    EXPECT_EQ(acceptPrefixChange(GetParam().last, GetParam().typed), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PrefixChangeTest,
    ::testing::Values(PrefixCase{"PlainLetterAccepted", "a", "ab", "ab"}, PrefixCase{"SlashUndone", "a", "a/", "a"},
                      PrefixCase{"BackslashUndone", "a", "a\\", "a"}, PrefixCase{"ColonUndone", "ab", "ab:", "ab"},
                      PrefixCase{"QuestionMarkUndone", "ab", "a?b", "ab"},
                      PrefixCase{"StarQuoteAnglesBarUndone", "x", "x*\"<>|", "x"},
                      PrefixCase{"EmptyAccepted", "Scan", "", ""},
                      PrefixCase{"FiftyAccepted", "", std::string(50, 'p'), std::string(50, 'p')},
                      PrefixCase{"FiftyFirstUndone", std::string(50, 'p'), std::string(51, 'p'), std::string(50, 'p')},
                      // 50 two-byte characters are 50 characters, not 100.
                      PrefixCase{"FiftyAccentedAccepted", "",
                                 [] {
                                     // Each pass adds one character of two UTF-8 bytes, giving 100
                                     // bytes but 50 characters, so a limit counted in bytes would
                                     // undo this edit.
                                     std::string s;
                                     for (int i = 0; i < 50; ++i)
                                         s += "\xc3\xa9";
                                     return s;
                                 }(),
                                 [] {
                                     std::string s;
                                     for (int i = 0; i < 50; ++i)
                                         s += "\xc3\xa9";
                                     return s;
                                 }()}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches a "file://" folder used as a relative path named "file:".
TEST(PrefixRules, FileSchemeIsDropped) {
    EXPECT_EQ(stripFileScheme("file:///home/u/scans"), "/home/u/scans");
    EXPECT_EQ(stripFileScheme("/home/u/scans"), "/home/u/scans");
    // The scheme counts only at the very start, so one further inside the path is left alone.
    EXPECT_EQ(stripFileScheme("files/file://x"), "files/file://x");
}

} // namespace
} // namespace rq
