#include "ocr/TextLayer.h"

#include <cmath>
#include <cstdio>

namespace rq {

namespace {

// Helvetica's advance widths (its AFM) for WinAnsi codes 32 to 255; codes WinAnsi leaves
// undefined take the space's.
// Sixteen widths a line, by character code.
// clang-format off
constexpr uint16_t kHelvetica[224] = {
    // 0x20
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,
    // 0x40
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,
    // 0x60
    333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584, 278,
    // 0x80
    556, 278, 222, 556, 333, 1000, 556, 556, 333, 1000, 667, 333, 1000, 278, 611, 278,
    278, 222, 222, 333, 333, 350, 556, 1000, 333, 1000, 500, 333, 944, 278, 500, 667,
    // 0xA0
    278, 333, 556, 556, 556, 556, 260, 556, 333, 737, 370, 556, 584, 333, 737, 333,
    400, 584, 333, 333, 333, 556, 537, 278, 333, 333, 365, 556, 834, 834, 834, 611,
    // 0xC0
    667, 667, 667, 667, 667, 667, 1000, 722, 667, 667, 667, 667, 278, 278, 278, 278,
    722, 722, 778, 778, 778, 778, 778, 584, 778, 722, 722, 722, 722, 667, 667, 611,
    // 0xE0
    556, 556, 556, 556, 556, 556, 889, 500, 556, 556, 556, 556, 278, 278, 278, 278,
    556, 556, 556, 556, 556, 556, 556, 584, 611, 556, 556, 556, 556, 500, 556, 500,
};
// clang-format on

// WinAnsi codes 0x80 to 0x9F and the characters they stand for (0: undefined).
constexpr char32_t kWinAnsiHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Decodes one UTF-8 character at `i`; a malformed sequence gives U+FFFD and skips one byte.
char32_t nextCodePoint(std::string_view text, size_t& i) {
    const auto lead = uint8_t(text[i]);
    int length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + size_t(length) > text.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        const auto next = uint8_t(text[i + size_t(k)]);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    i += size_t(length);
    return cp;
}

// Numbers in content streams: at most 3 decimals, no exponent, no "-0".
std::string number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", std::fabs(value) < 0.0005 ? 0.0 : value);
    std::string out = text;
    while (out.back() == '0')
        out.pop_back();
    if (out.back() == '.')
        out.pop_back();
    return out;
}

} // namespace

std::string toWinAnsi(std::string_view utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const char32_t cp = nextCodePoint(utf8, i);
        if (cp < 0x20 || cp == 0x7F)
            out += ' ';
        else if (cp < 0x7F || (cp >= 0xA0 && cp <= 0xFF))
            out += char(cp);
        else if (cp >= 0xFB00 && cp <= 0xFB04) // ff fi fl ffi ffl
            out += cp == 0xFB00 ? "ff" : cp == 0xFB01 ? "fi" : cp == 0xFB02 ? "fl" : cp == 0xFB03 ? "ffi" : "ffl";
        else {
            char replacement = '?';
            for (int k = 0; k < 32; ++k) {
                if (kWinAnsiHigh[k] != 0 && kWinAnsiHigh[k] == cp)
                    replacement = char(0x80 + k);
            }
            out += replacement;
        }
    }
    return out;
}

std::string pdfLiteralString(std::string_view bytes) {
    std::string out = "(";
    for (char c : bytes) {
        const auto b = uint8_t(c);
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20 || b >= 0x7F) {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", unsigned(b));
            out += octal;
        } else {
            out += c;
        }
    }
    out += ')';
    return out;
}

int helveticaWidth(std::string_view winAnsi) {
    int width = 0;
    for (char c : winAnsi) {
        const auto b = uint8_t(c);
        width += b >= 0x20 ? kHelvetica[b - 0x20] : kHelvetica[0];
    }
    return width;
}

std::string textLayerContent(const RecognizedPage& page) {
    if (page.words.empty() || page.width <= 0 || page.height <= 0 || !(page.dpi > 0))
        return {};
    const double pt = 72.0 / page.dpi; // points per pixel
    const double pageHeight = page.height * pt;
    // The reading direction in the image (pixels, y down) for each upright rotation, and in the
    // PDF's space (y up).
    const int quarter = ((page.uprightRotation % 360 + 360) % 360) / 90;
    static constexpr int kDirX[4] = {1, 0, -1, 0};
    static constexpr int kDirY[4] = {0, -1, 0, 1};
    const int dx = kDirX[quarter], dy = kDirY[quarter];

    std::string out = "q\nBT\n3 Tr\n";
    for (const RecognizedWord& word : page.words) {
        const std::string text = toWinAnsi(word.text);
        const int width = helveticaWidth(text);
        const PixelBox& box = word.box;
        // Length along the reading direction, and the word's start on its baseline.
        const double length = dx != 0 ? box.width() : box.height();
        if (text.empty() || width <= 0 || length <= 0)
            continue;
        double startX = dx > 0 ? box.left : dx < 0 ? box.right : word.baselineX0;
        double startY = dy > 0 ? box.top : dy < 0 ? box.bottom : word.baselineY0;
        if (dx == 0 && word.baselineX0 == 0 && word.baselineX1 == 0)
            startX = dy > 0 ? box.left : box.right;
        if (dy == 0 && word.baselineY0 == 0 && word.baselineY1 == 0)
            startY = dx > 0 ? box.bottom : box.top;
        const double across = dx != 0 ? box.height() : box.width();
        const double size = (word.fontSize > 0 ? word.fontSize : across) * pt;
        if (!(size > 0))
            continue;
        // The word fills its box; the space after it lies beyond the box, in the gap before the
        // next word. Text extractors end a word at a space whatever the distance to the next
        // glyph, so words whose boxes almost touch (bold print, an overhanging "f") stay apart.
        const double stretch = 100.0 * length * pt / (size * width / 1000.0);
        out += "/" + std::string(kTextLayerFontName) + " " + number(size) + " Tf " + number(stretch) + " Tz " +
               number(dx) + " " + number(-dy) + " " + number(dy) + " " + number(dx) + " " + number(startX * pt) + " " +
               number(pageHeight - startY * pt) + " Tm " + pdfLiteralString(text + ' ') + " Tj\n";
    }
    out += "ET\nQ\n";
    return out;
}

} // namespace rq
