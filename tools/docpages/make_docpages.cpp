// make_docpages: renders the document pages the simulator lays on its glass, with FreeType, and
// writes beside each page image the answer its text recognition should give.
//
//   make_docpages --out DIR [--dpi D] [--font FILE]
//
// For page n it writes page-n.png (8-bit grey, A4 at D dpi) and page-n.words:
//
//   dpi 300
//   size 2480 3508
//   language eng
//   orientation 0            (180: the sheet lies upside down; boxes are in the image as stored)
//   word LEFT TOP RIGHT BOTTOM BASELINE TEXT      (one line per word, in reading order)
//
// Boxes are the ink of the word's glyphs in pixels, right and bottom exclusive; BASELINE is the
// row the glyphs sit on. Text is UTF-8.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include "DocumentText.h"

namespace {

constexpr double kMmPerInch = 25.4;
constexpr double kPageWidthMm = 210;
constexpr double kPageHeightMm = 297;
constexpr double kMarginMm = 25;
constexpr double kFontPoints = 12;
// 12 points times 1.5 is 18 points, or 75 pixels from line to line at 300 dpi; the paragraph gap
// adds another 45.
constexpr double kLineSpacing = 1.5;      // of the font size
constexpr double kParagraphSpacing = 0.6; // extra, of a line
// Grey of a fully covered pixel, so the print is nearly but not quite black.
constexpr uint8_t kInk = 16;

struct Word {
    int left, top, right, bottom, baseline;
    std::string text;
};

// The pixels lie row after row without padding, one byte each, width * height in all. Drawing,
// turning and the PNG writer all depend on that layout.
struct Page {
    int width = 0, height = 0;
    std::vector<uint8_t> grey;
    std::vector<Word> words;
};

// Expects valid UTF-8: the lead byte alone gives the length, and the following bytes add six bits
// each. For "ü" (C3 BC), 0x03 shifted by six, joined with 0x3C, gives 0xFC.
std::vector<char32_t> decodeUtf8(const std::string& text) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < text.size();) {
        const auto c = uint8_t(text[i]);
        int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        for (int k = 1; k < length && i + k < text.size(); ++k)
            cp = (cp << 6) | (uint8_t(text[i + k]) & 0x3F);
        out.push_back(cp);
        i += size_t(length);
    }
    return out;
}

// Empty pieces are dropped, so repeated spaces yield no empty words. Comparing bytes is enough
// because a space never occurs inside a multi-byte UTF-8 sequence.
std::vector<std::string> splitWords(const char* paragraph) {
    std::vector<std::string> words;
    std::string word;
    for (const char* p = paragraph; *p; ++p) {
        if (*p == ' ') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += *p;
        }
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

class Renderer {
public:
    // Keeps a reference to the page, whose size and pixel buffer have to be set before the first
    // draw.
    Renderer(FT_Face face, Page& page) : face_(face), page_(page) {}

    // Advance of the word in pixels (26.6 fixed point).
    long measure(const std::string& text) {
        long advance = 0;
        for (char32_t cp : decodeUtf8(text)) {
            // A character that fails to load adds no width, and draw skips it likewise, so the
            // measured and the drawn widths agree.
            if (FT_Load_Char(face_, cp, FT_LOAD_DEFAULT) == 0)
                advance += face_->glyph->advance.x;
        }
        return advance;
    }

    // Draws the word with its pen at (x, baseline) (x in 26.6) and returns its ink box.
    Word draw(const std::string& text, long x, int baseline) {
        // The box starts inside out, left and top at the far edges and right and bottom at 0, so
        // the first inked pixel sets all four sides.
        Word word{page_.width, page_.height, 0, 0, baseline, text};
        for (char32_t cp : decodeUtf8(text)) {
            if (FT_Load_Char(face_, cp, FT_LOAD_RENDER) != 0)
                continue;
            const FT_GlyphSlot glyph = face_->glyph;
            const FT_Bitmap& bitmap = glyph->bitmap;
            // Shifting by six drops the fraction of a pixel: 100 in 26.6 is column 1. bitmap_top
            // counts upwards from the baseline while rows count downwards, hence the subtraction
            // below.
            const int left = int(x >> 6) + glyph->bitmap_left;
            const int top = baseline - glyph->bitmap_top;
            for (unsigned row = 0; row < bitmap.rows; ++row) {
                for (unsigned col = 0; col < bitmap.width; ++col) {
                    const uint8_t coverage = bitmap.buffer[row * unsigned(bitmap.pitch) + col];
                    const int px = left + int(col), py = top + int(row);
                    if (coverage == 0 || px < 0 || py < 0 || px >= page_.width || py >= page_.height)
                        continue;
                    uint8_t& pixel = page_.grey[size_t(py) * size_t(page_.width) + size_t(px)];
                    // Coverage 0 to 255 maps linearly from white to kInk: 128 gives 255 - 119 =
                    // 136, and 255 gives 16.
                    const int ink = 255 - (255 - kInk) * coverage / 255;
                    // Keeping the darker value stops the soft edge of one glyph from lightening
                    // its neighbour where they overlap.
                    pixel = uint8_t(std::min<int>(pixel, ink));
                    word.left = std::min(word.left, px);
                    word.top = std::min(word.top, py);
                    word.right = std::max(word.right, px + 1);
                    word.bottom = std::max(word.bottom, py + 1);
                }
            }
            x += glyph->advance.x;
        }
        return word;
    }

private:
    FT_Face face_;
    Page& page_;
};

Page renderPage(FT_Face face, const rq::docpages::DocumentPageText& text, double dpi) {
    Page page;
    // At 300 dpi A4 comes to 2480 x 3508 pixels.
    page.width = int(std::lround(kPageWidthMm / kMmPerInch * dpi));
    page.height = int(std::lround(kPageHeightMm / kMmPerInch * dpi));
    page.grey.assign(size_t(page.width) * size_t(page.height), 255);
    Renderer renderer(face, page);

    const double pixelsPerPoint = dpi / 72.0;
    const long lineAdvance = std::lround(kFontPoints * kLineSpacing * pixelsPerPoint);
    // Horizontal positions are in 1/64 pixel, like the glyph advances: at 300 dpi the margin is
    // 295 pixels, stored as 18880. Baselines stay in whole pixels.
    const long left = std::lround(kMarginMm / kMmPerInch * dpi) * 64;
    const long right = std::lround((kPageWidthMm - kMarginMm) / kMmPerInch * dpi) * 64;
    const long space = renderer.measure(" ");
    // The first baseline lies one font size below the top margin, so that the letters stand under
    // it: row 345 at 300 dpi.
    long baseline = std::lround(kMarginMm / kMmPerInch * dpi + kFontPoints * pixelsPerPoint);

    for (const char* paragraph : text.paragraphs) {
        long x = left;
        for (const std::string& word : splitWords(paragraph)) {
            const long width = renderer.measure(word);
            // A word wider than the line stays where it is when it is the first one; breaking
            // there would only leave an empty line. The space after a word is not counted in the
            // fit.
            if (x != left && x + width > right) {
                x = left;
                baseline += lineAdvance;
            }
            page.words.push_back(renderer.draw(word, x, int(baseline)));
            x += width + space;
        }
        baseline += lineAdvance + std::lround(lineAdvance * kParagraphSpacing);
    }
    return page;
}

// The sheet turned half a turn: pixels and boxes.
void turnHalf(Page& page) {
    // Reversing the whole row-major buffer sends pixel (x, y) to (width - 1 - x, height - 1 - y),
    // which is a half turn.
    std::reverse(page.grey.begin(), page.grey.end());
    for (Word& word : page.words) {
        // Since right is exclusive, no extra 1 is needed: on a page 2480 wide, 300 to 400 becomes
        // 2080 to 2180. Locals hold the new edges because each comes from the opposite old one.
        const int left = page.width - word.right, right = page.width - word.left;
        const int top = page.height - word.bottom, bottom = page.height - word.top;
        word.left = left, word.right = right, word.top = top, word.bottom = bottom;
        word.baseline = page.height - word.baseline;
    }
}

bool writePng(const std::string& path, const Page& page) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(page.width);
    png.height = png_uint_32(page.height);
    png.format = PNG_FORMAT_GRAY;
    // A row stride of 0 lets libpng derive it from the width, which fits the unpadded rows.
    return png_image_write_to_file(&png, path.c_str(), 0, page.grey.data(), 0, nullptr) != 0;
}

bool writeAnswer(const std::string& path, const Page& page, const rq::docpages::DocumentPageText& text, double dpi) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr)
        return false;
    std::fprintf(file, "dpi %g\nsize %d %d\nlanguage %s\norientation %d\n", dpi, page.width, page.height, text.language,
                 text.upsideDown ? 180 : 0);
    for (const Word& w : page.words)
        std::fprintf(file, "word %d %d %d %d %d %s\n", w.left, w.top, w.right, w.bottom, w.baseline, w.text.c_str());
    // Buffered text may reach the disk only on closing, so a full disk can first show here.
    return std::fclose(file) == 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string out, font = RQ_DOCPAGES_FONT;
    double dpi = 300;
    // Options are read in pairs, so a complete command line has an odd argc, which is checked
    // below.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--out") == 0)
            out = argv[i + 1];
        else if (std::strcmp(argv[i], "--dpi") == 0)
            dpi = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--font") == 0)
            font = argv[i + 1];
    }
    // Text that is no number reads as 0 and is refused by the range; the negated form refuses NaN
    // as well.
    if (out.empty() || !(dpi >= 50 && dpi <= 1200) || argc % 2 != 1) {
        std::fprintf(stderr, "usage: make_docpages --out DIR [--dpi D (50-1200)] [--font FILE]\n");
        return 2;
    }
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // The order matters: the face needs the library and the size needs the face, and the first
    // failure ends the chain. The size is in 1/64 point, so 12 points are passed as 768.
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, font.c_str(), 0, &face) != 0 ||
        FT_Set_Char_Size(face, 0, FT_F26Dot6(kFontPoints * 64), FT_UInt(dpi), FT_UInt(dpi)) != 0) {
        std::fprintf(stderr, "make_docpages: cannot load the font %s\n", font.c_str());
        return 1;
    }
    const auto& pages = rq::docpages::documentPages();
    for (size_t i = 0; i < pages.size(); ++i) {
        Page page = renderPage(face, pages[i], dpi);
        if (pages[i].upsideDown)
            turnHalf(page);
        const std::string stem = out + "/page-" + std::to_string(i + 1);
        if (!writePng(stem + ".png", page) || !writeAnswer(stem + ".words", page, pages[i], dpi)) {
            std::fprintf(stderr, "make_docpages: cannot write %s\n", stem.c_str());
            return 1;
        }
    }
    // The face belongs to the library and has to be released before it.
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return 0;
}
