// Language names and data, word boundaries placed in the ink's gaps, and the text layer read back by
// poppler's pdftotext: no Tesseract here.

#include <gtest/gtest.h>

#include <filesystem>

#include "OcrTestSupport.h"
#include "OutputReaders.h"
#include "ocr/OcrLanguages.h"
#include "ocr/TextLayer.h"
#include "ocr/WordGaps.h"

namespace rq {
namespace {

using namespace rq::ocrtest;
namespace fs = std::filesystem;

struct ListCase {
    const char* name;
    std::string languages;
    bool valid;
};

class LanguageListTest : public testing::TestWithParam<ListCase> {};

// A name that passes must not reach outside the data folder or confuse Tesseract's '+' lists.
TEST_P(LanguageListTest, IsValidOnlyForLettersUnderscoreAndPlus) {
    EXPECT_EQ(isValidLanguageList(GetParam().languages), GetParam().valid) << GetParam().languages;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, LanguageListTest,
    testing::Values(ListCase{"One", "eng", true}, ListCase{"Two", "eng+deu", true},
                    ListCase{"Underscore", "chi_sim", true}, ListCase{"Empty", "", false},
                    ListCase{"PathUp", "../eng", false}, ListCase{"Slash", "eng/deu", false},
                    ListCase{"Space", "eng deu", false}, ListCase{"Digit", "eng2", false},
                    ListCase{"LeadingPlus", "+eng", false}, ListCase{"TrailingPlus", "eng+", false},
                    ListCase{"DoublePlus", "eng++deu", false}, ListCase{"OnlyUnderscore", "_", false},
                    ListCase{"NonAscii", "d\xC3\xA4u", false}, ListCase{"TooLong", std::string(101, 'a'), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OcrLanguagesTest, InstalledLanguagesListRealDataWithoutOrientation) {
    const std::vector<std::string> installed = installedOcrLanguages();
    EXPECT_NE(std::find(installed.begin(), installed.end(), "eng"), installed.end());
    EXPECT_NE(std::find(installed.begin(), installed.end(), "deu"), installed.end());
    EXPECT_EQ(std::find(installed.begin(), installed.end(), "osd"), installed.end());
    EXPECT_TRUE(installedOcrLanguages("/nonexistent/tessdata").empty());
}

// The user is told what to install, by its Debian name.
TEST(OcrLanguagesTest, MissingOrRefusedLanguagesAreExplained) {
    std::string error;
    EXPECT_TRUE(checkOcrLanguages("eng+deu", tessdataDirectory(), error)) << error;
    EXPECT_FALSE(checkOcrLanguages("eng+chi_tra", "/nonexistent", error));
    EXPECT_NE(error.find("tesseract-ocr-eng"), std::string::npos) << error;
    EXPECT_FALSE(checkOcrLanguages("eng+xyz_ab", tessdataDirectory(), error));
    EXPECT_NE(error.find("tesseract-ocr-xyz-ab"), std::string::npos) << error;
    EXPECT_FALSE(checkOcrLanguages("eng;rm", tessdataDirectory(), error));
    EXPECT_NE(error.find("letters"), std::string::npos) << error;
    EXPECT_EQ(splitLanguageList("eng+deu"), (std::vector<std::string>{"eng", "deu"}));
}

TEST(OcrLanguagesTest, DefaultLanguageFollowsTheLocaleWhenInstalled) {
    EXPECT_EQ(defaultOcrLanguage("de_DE.UTF-8", {"deu", "eng"}), "deu");
    EXPECT_EQ(defaultOcrLanguage("fr_FR.UTF-8", {"deu", "eng"}), "eng");
    EXPECT_EQ(defaultOcrLanguage("C", {"deu", "eng"}), "eng");
}

struct EncodingCase {
    const char* name;
    const char* utf8;
    const char* literal; // as written in the content stream
};

class WinAnsiTest : public testing::TestWithParam<EncodingCase> {};

// Catches unescaped delimiters (a broken content stream) and characters written in the wrong code.
TEST_P(WinAnsiTest, WordsBecomeSafeWinAnsiLiterals) {
    EXPECT_EQ(pdfLiteralString(toWinAnsi(GetParam().utf8)), GetParam().literal);
}

INSTANTIATE_TEST_SUITE_P(Words, WinAnsiTest,
                         testing::Values(EncodingCase{"Ascii", "invoice", "(invoice)"},
                                         EncodingCase{"Delimiters", "(a\\b)", "(\\(a\\\\b\\))"},
                                         EncodingCase{"Umlauts", "Grüße", "(Gr\\374\\337e)"},
                                         EncodingCase{"Euro", "€5", "(\\2005)"},
                                         EncodingCase{"Quotes", "“ok”", "(\\223ok\\224)"},
                                         EncodingCase{"Ligature", "\xEF\xAC\x81ne", "(fine)"},
                                         EncodingCase{"OutsideWinAnsi", "日本", "(?\?)"},
                                         EncodingCase{"Malformed", "a\xC3", "(a?)"},
                                         EncodingCase{"Control", "a\tb", "(a b)"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct GapCase {
    const char* name;
    const char* ink; // '#': a column with ink
    int reach;
    std::vector<WordSpan> words, expected;
};

class WordGapsTest : public testing::TestWithParam<GapCase> {};

// Catches a word boxed a letter off where Tesseract put a boundary inside a word, and a boundary
// moved where it should stay: onto a gap out of reach, through touching glyphs, or past a word.
TEST_P(WordGapsTest, BoundariesSitInTheGapsBetweenWords) {
    const GapCase& c = GetParam();
    std::vector<bool> ink;
    for (const char* p = c.ink; *p; ++p)
        ink.push_back(*p == '#');
    std::vector<WordSpan> words = c.words;
    placeWordsInGaps(ink, 100, c.reach, words);
    ASSERT_EQ(words.size(), c.expected.size());
    for (size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(words[i].left, c.expected[i].left) << "word " << i;
        EXPECT_EQ(words[i].right, c.expected[i].right) << "word " << i;
    }
}

// Columns are numbered from 100: the first character of `ink` is column 100.
INSTANTIATE_TEST_SUITE_P(
    Lines, WordGapsTest,
    testing::Values(
        // "of July" boxed as "o" and "f July": the boundary goes to the wider gap, after the "f".
        GapCase{"BoundaryInsideAWord", ".#####..###.....#####.", 6, {{100, 107}, {107, 121}}, {{101, 111}, {116, 121}}},
        GapCase{"RightBoundaryStays", ".#####..###.....#####.", 6, {{101, 111}, {116, 121}}, {{101, 111}, {116, 121}}},
        GapCase{
            "WideGapOutOfReach", ".#####..###.........#####", 2, {{100, 107}, {107, 125}}, {{101, 106}, {108, 125}}},
        GapCase{"TouchingGlyphs", "##########", 4, {{100, 104}, {104, 110}}, {{100, 104}, {104, 110}}},
        GapCase{"MarginsTrimmed", "....###..###....", 4, {{100, 108}, {108, 116}}, {{104, 107}, {109, 112}}},
        GapCase{"NoInkKeepsSpans", "........", 4, {{100, 104}, {104, 108}}, {{100, 104}, {104, 108}}},
        GapCase{"GapBeyondTheNextWordIgnored",
                "##.##.....##",
                9,
                {{100, 102}, {103, 105}, {110, 112}},
                {{100, 102}, {103, 105}, {110, 112}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextLayerTest, NoWordsGiveNoContent) {
    RecognizedPage page{2480, 3508, 300, 0, {}};
    EXPECT_EQ(textLayerContent(page), "");
    page.words.push_back(RecognizedWord{"x", {10, 10, 40, 40}, 10, 40, 40, 40, 30, 90});
    page.dpi = 0;
    EXPECT_EQ(textLayerContent(page), "");
}

// The layer of the generator's own words, read back by pdftotext: every word, in order, where the
// picture shows it. Catches a wrong y flip, scale, stretch or baseline.
TEST(TextLayerTest, PdftotextFindsEveryWordInItsPlace) {
    const DocumentAnswer answer = readDocumentAnswer(documentPage(1, ".words"));
    ASSERT_TRUE(answer.ok);
    RecognizedPage page{answer.width, answer.height, answer.dpi, 0, answer.words};
    for (RecognizedWord& word : page.words) {
        word.baselineX0 = word.box.left, word.baselineX1 = word.box.right;
        word.fontSize = 12 * answer.dpi / 72;
    }
    const std::string layer = textLayerContent(page);
    ASSERT_NE(layer.find("3 Tr"), std::string::npos);
    const GreyPage grey = readGreyPng(documentPage(1, ".png"));
    ASSERT_GT(grey.width, 0);
    const std::string pdf = (fs::temp_directory_path() / "rq_ocr_layer_test.pdf").string();
    ASSERT_TRUE(writeOnePagePdf(pdf, encodeGreyJpeg(grey), grey.width, grey.height, true, answer.dpi, layer, 0));
    EXPECT_EQ(test::qpdfCheck(pdf), 0);

    const std::vector<RecognizedWord> found = pdfWords(pdf, answer.dpi);
    const auto pairs = matchInOrder(texts(answer.words), texts(found));
    EXPECT_EQ(pairs.size(), answer.words.size()) << pdfText(pdf);
    const double tolerance = millimetresToPixels(1.5, answer.dpi);
    for (auto [e, f] : pairs)
        EXPECT_LE(edgeDistance(answer.words[e].box, found[f].box), tolerance) << answer.words[e].text;
    fs::remove(pdf);
}

// Tesseract's boxes of neighbouring words can touch (bold print, an "f" overhanging the gap):
// each still reads as a word of its own, and where it was drawn. Catches "of July" read as "ofJuly".
TEST(TextLayerTest, WordsWhoseBoxesTouchStayApart) {
    const int dpi = 300;
    RecognizedPage page{2480, 3508, dpi, 0, {}};
    const std::vector<std::pair<std::string, PixelBox>> words = {
        {"of", {300, 400, 352, 438}}, {"July", {352, 400, 470, 452}}, {"2026", {471, 400, 590, 438}}};
    const double baseline = 438;
    for (const auto& [text, box] : words)
        page.words.push_back({text, box, double(box.left), baseline, double(box.right), baseline, 12.0 * dpi / 72, 95});
    const std::string pdf = (fs::temp_directory_path() / "rq_ocr_layer_touching_test.pdf").string();
    const GreyPage grey{page.width, page.height, std::vector<uint8_t>(size_t(page.width) * size_t(page.height), 255)};
    ASSERT_TRUE(
        writeOnePagePdf(pdf, encodeGreyJpeg(grey), grey.width, grey.height, true, dpi, textLayerContent(page), 0));
    const std::vector<RecognizedWord> found = pdfWords(pdf, dpi);
    ASSERT_EQ(found.size(), words.size()) << pdfText(pdf);
    for (size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(found[i].text, words[i].first);
        EXPECT_LE(edgeDistance(words[i].second, found[i].box), millimetresToPixels(1.5, dpi)) << words[i].first;
    }
    fs::remove(pdf);
}

// An upside-down sheet shown with /Rotate 180: its layer reads in order on the turned page.
TEST(TextLayerTest, UpsideDownPageReadsInOrderWhenTurned) {
    const DocumentAnswer answer = readDocumentAnswer(documentPage(5, ".words"));
    ASSERT_TRUE(answer.ok);
    ASSERT_EQ(answer.orientation, 180);
    RecognizedPage page{answer.width, answer.height, answer.dpi, 180, answer.words};
    for (RecognizedWord& word : page.words) {
        word.baselineX0 = word.box.right, word.baselineX1 = word.box.left;
        word.fontSize = 12 * answer.dpi / 72;
    }
    const GreyPage grey = readGreyPng(documentPage(5, ".png"));
    const std::string pdf = (fs::temp_directory_path() / "rq_ocr_layer_turned_test.pdf").string();
    ASSERT_TRUE(writeOnePagePdf(pdf, encodeGreyJpeg(grey), grey.width, grey.height, true, answer.dpi,
                                textLayerContent(page), 180));
    const std::vector<RecognizedWord> found = pdfWords(pdf, answer.dpi);
    EXPECT_EQ(matchInOrder(texts(answer.words), texts(found)).size(), answer.words.size()) << pdfText(pdf);
    // Shown turned, the first line is at the top of the displayed page.
    ASSERT_FALSE(found.empty());
    EXPECT_LT(found.front().box.top, answer.height / 4);
    fs::remove(pdf);
}

} // namespace
} // namespace rq
