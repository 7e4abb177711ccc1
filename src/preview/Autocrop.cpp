/*
 * Finds the four sides of a document in a grey bitmap of three bytes a pixel and converts them to
 * a rectangle on the scanner bed. Each side is decided by a probe line about ten pixels in from
 * the border: if its samples are all white, the search goes inwards for an edge, otherwise
 * outwards for the nearest white line. Top is found first, then left, bottom and right, as later
 * searches start from earlier results. A search that finds nothing falls back to the image border.
 */
#include "preview/Autocrop.h"

#include <algorithm>
#include <cmath>

#include "device_link/DebugLog.h"

namespace rq {

namespace {

constexpr int kWhiteAbove = 200; // a grey value above it is white
constexpr int kEdgeSpread = 75;  // a vertical spread of at least this is an edge

// Read access to the grey bitmap; every caller keeps rows and columns inside it.
class GreyImage {
public:
    GreyImage(const BitmapRep& rep, int64_t w, int64_t h) : rep_(rep), w(w), h(h) {}

    const uint8_t* pixel(int64_t r, int64_t c) const {
        return rep_.bitmapData + size_t(r) * rep_.bytesPerRow + size_t(c) * 3;
    }
    // Only the first of the three bytes is read, which suffices for a grey pixel.
    bool white(int64_t r, int64_t c) const { return pixel(r, c)[0] > kWhiteAbove; }
    // Needs 1 <= r <= h - 2, as it reads the rows on both sides.
    bool edge(int64_t r, int64_t c) const {
        return Imager::eightQueenCheck(pixel(r - 1, c), pixel(r, c), pixel(r + 1, c)) >= kEdgeSpread;
    }
    // Row r at the columns from `from`, every third, while less than w - 5.
    bool rowWhite(int64_t r, int64_t from = 5) const {
        for (int64_t c = from; c < w - 5; c += 3)
            if (!white(r, c))
                return false;
        return true;
    }
    bool rowHasEdge(int64_t r, int64_t from) const {
        for (int64_t c = from; c < w - 5; c += 3)
            if (edge(r, c))
                return true;
        return false;
    }
    bool columnWhite(int64_t c, int64_t from = 5) const {
        for (int64_t r = from; r < h - 5; r += 3)
            if (!white(r, c))
                return false;
        return true;
    }
    bool columnHasEdge(int64_t c, int64_t from) const {
        for (int64_t r = from; r < h - 5; r += 3)
            if (edge(r, c))
                return true;
        return false;
    }

private:
    const BitmapRep& rep_;

public:
    const int64_t w;
    const int64_t h;
};

int64_t findTop(const GreyImage& g) {
    // The trigger has no sample columns when w - 5 < 6; rowWhite is then trivially true.
    if (!g.rowWhite(10)) {
        for (int64_t r = 10; r >= 1; --r)
            if (g.rowWhite(r))
                return r;
        return 0;
    }
    if (g.h - 5 < 11)
        return 0;
    for (int64_t r = 10; r <= g.h - 6; ++r)
        if (g.rowHasEdge(r, 1))
            return r;
    return 0;
}

int64_t findLeft(const GreyImage& g, int64_t top) {
    if (g.h - 5 >= 6 && !g.columnWhite(10)) {
        writeDebugLog("[Autocrop] Forward left.\n");
        for (int64_t c = 10; c >= 1; --c)
            if (g.columnWhite(c))
                return c;
        return 0;
    }
    writeDebugLog("[Autocrop] Forward right.\n");
    if (g.w < 12)
        return 0;
    // Sampling starts below the found top, so the margin above it is not searched for edges.
    for (int64_t c = 10; c <= g.w - 2; ++c)
        if (g.columnHasEdge(c, std::max<int64_t>(10, top + 1)))
            return c;
    return 0;
}

// With h = 1000 and row 990 white, rows are tried from 990 upwards, stopping short of the top; if
// row 990 is not white, rows 990 to 998 are tried for the first white one.
int64_t findBottom(const GreyImage& g, int64_t top, int64_t left) {
    if (g.rowWhite(g.h - 10)) {
        for (int64_t r = g.h - 10; r > std::max<int64_t>(10, top); --r)
            if (g.rowHasEdge(r, std::max<int64_t>(10, left + 1)))
                return r;
        return g.h;
    }
    for (int64_t r = g.h - 10; r <= g.h - 2; ++r)
        if (g.rowWhite(r))
            return r;
    return g.h;
}

int64_t findRight(const GreyImage& g, int64_t top, int64_t left) {
    if (g.columnWhite(g.w - 10)) {
        for (int64_t c = g.w - 10; c > std::max<int64_t>(10, left); --c)
            if (g.columnHasEdge(c, std::max<int64_t>(10, top + 1)))
                return c;
        return g.w;
    }
    for (int64_t c = g.w - 10; c <= g.w - 2; ++c)
        if (g.columnWhite(c))
            return c;
    return g.w;
}

int64_t wholePixels(double size) {
    // Casting NaN, infinity or a huge double to an integer is undefined, so these become 0 or are
    // capped first; 640.7 gives 640.
    return std::isfinite(size) && size > 0 ? static_cast<int64_t>(std::min(size, 1.0e9)) : 0;
}

} // namespace

std::optional<AutocropEdges> findDocumentEdges(const BitmapRep& grey) {
    const int64_t w = wholePixels(grey.width);
    const int64_t h = wholePixels(grey.height);
    // The first checks read row and column 10 and size - 10, and the result divides by w and h.
    if (grey.bitmapData == nullptr || w < kAutocropMinimumSide || h < kAutocropMinimumSide ||
        grey.bytesPerRow < size_t(w) * 3)
        return std::nullopt;
    const GreyImage g(grey, w, h);
    AutocropEdges edges;
    edges.top = findTop(g);
    edges.left = findLeft(g, edges.top);
    edges.bottom = findBottom(g, edges.top, edges.left);
    edges.right = findRight(g, edges.top, edges.left);
    return edges;
}

PreviewRect autocropBedRect(const AutocropEdges& e, int64_t w, int64_t h, PreviewSize bedInches) {
    if (w <= 0 || h <= 0)
        return {};
    // 72 points to the inch: 850 pixels across 8.5 inches give 0.72 points a pixel, so left 100
    // and right 600 become x 72 and width 360.
    const double W = 72 * bedInches.width / double(w);
    const double H = 72 * bedInches.height / double(h);
    return {double(e.left) * W, double(e.top) * H, double(e.right - e.left) * W, double(e.bottom - e.top) * H};
}

} // namespace rq
