#pragma once
// The words text recognition found on one page, in the page's own pixels (as scanned, before any
// turn for display). Plain values: the OCR worker fills them, the text layer writer reads them.

#include <string>
#include <vector>

namespace rq {

// Right and bottom are exclusive: a one-pixel box has right = left + 1.
struct PixelBox {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

struct RecognizedWord {
    std::string text; // UTF-8
    PixelBox box;
    // The line the glyphs sit on, from the start of the word to its end in reading order.
    double baselineX0 = 0, baselineY0 = 0, baselineX1 = 0, baselineY1 = 0;
    double fontSize = 0; // the line's font size in pixels (ascender to descender); 0: unknown
    int confidence = 0;  // 0 to 100
};

struct RecognizedPage {
    int width = 0; // pixels
    int height = 0;
    double dpi = 0;
    // Degrees (0, 90, 180, 270) the page must be turned clockwise to be read upright: what the
    // PDF page's /Rotate gets. The image data stay as scanned; boxes are in them.
    int uprightRotation = 0;
    std::vector<RecognizedWord> words; // in reading order
};

} // namespace rq
