// Writes the desktop app's generated images into a folder:
//   Cursor0.cur  move cursor (four-way arrow)
//   Cursor1.cur  diagonal double arrow, top right to bottom left
//   Cursor2.cur  diagonal double arrow, top left to bottom right
//   preview_img  the placeholder preview: 425 x 585 raw RGB of a neutral light bed
// The cursors are 24 x 24, 32-bit with alpha, hot spot at the centre (12, 12): black shapes with a
// white outline, so they show on dark and light previews alike.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kCursorSize = 24;
constexpr int kHotSpot = 12;
constexpr int kPreviewWidth = 425;
constexpr int kPreviewHeight = 585;
constexpr uint8_t kBedGrey = 0xEC;

struct Point {
    double x, y;
};

double cross(Point o, Point a, Point b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

bool inTriangle(Point p, Point a, Point b, Point c) {
    const double d1 = cross(a, b, p), d2 = cross(b, c, p), d3 = cross(c, a, p);
    const bool negative = d1 < 0 || d2 < 0 || d3 < 0;
    const bool positive = d1 > 0 || d2 > 0 || d3 > 0;
    return !(negative && positive);
}

double distanceToSegment(Point p, Point a, Point b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
    t = std::fmax(0.0, std::fmin(1.0, t));
    const double cx = a.x + t * dx - p.x, cy = a.y + t * dy - p.y;
    return std::sqrt(cx * cx + cy * cy);
}

// A double arrow from tip `a` to tip `b`: a shaft and a triangular head at each end.
bool inDoubleArrow(Point p, Point a, Point b, double headLength, double headHalfWidth, double shaftHalfWidth) {
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    const double ux = (b.x - a.x) / length, uy = (b.y - a.y) / length; // along the arrow
    const double nx = -uy, ny = ux;                                    // across it
    auto head = [&](Point tip, double direction) {
        const Point base{tip.x + direction * ux * headLength, tip.y + direction * uy * headLength};
        return inTriangle(p, tip, {base.x + nx * headHalfWidth, base.y + ny * headHalfWidth},
                          {base.x - nx * headHalfWidth, base.y - ny * headHalfWidth});
    };
    return head(a, 1) || head(b, -1) || distanceToSegment(p, a, b) <= shaftHalfWidth;
}

using Shape = std::function<bool(Point)>;

// 32-bit BGRA rows, top row first.
std::vector<uint8_t> rasterise(const Shape& shape) {
    std::vector<bool> inside(kCursorSize * kCursorSize);
    for (int y = 0; y < kCursorSize; ++y)
        for (int x = 0; x < kCursorSize; ++x)
            inside[size_t(y * kCursorSize + x)] = shape({x + 0.5, y + 0.5});
    std::vector<uint8_t> pixels(kCursorSize * kCursorSize * 4, 0);
    for (int y = 0; y < kCursorSize; ++y) {
        for (int x = 0; x < kCursorSize; ++x) {
            uint8_t* px = &pixels[size_t((y * kCursorSize + x) * 4)];
            bool outline = false;
            for (int dy = -1; dy <= 1 && !outline; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < kCursorSize && ny < kCursorSize &&
                        inside[size_t(ny * kCursorSize + nx)]) {
                        outline = true;
                        break;
                    }
                }
            if (inside[size_t(y * kCursorSize + x)]) {
                px[0] = px[1] = px[2] = 0x00;
                px[3] = 0xFF;
            } else if (outline) {
                px[0] = px[1] = px[2] = 0xFF;
                px[3] = 0xFF;
            }
        }
    }
    return pixels;
}

void put16(std::vector<uint8_t>& out, unsigned value) {
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// A Windows cursor file with one 32-bit image: directory, entry (with the hot spot), then the
// bitmap header, the colour rows bottom-up and an all-clear AND mask (the alpha channel rules).
std::vector<uint8_t> cursorFile(const std::vector<uint8_t>& bgra) {
    const uint32_t maskRowBytes = ((kCursorSize + 31) / 32) * 4;
    const uint32_t imageBytes = 40 + uint32_t(bgra.size()) + maskRowBytes * kCursorSize;
    std::vector<uint8_t> out;
    put16(out, 0);
    put16(out, 2); // cursor
    put16(out, 1);
    out.push_back(kCursorSize);
    out.push_back(kCursorSize);
    out.push_back(0);
    out.push_back(0);
    put16(out, kHotSpot);
    put16(out, kHotSpot);
    put32(out, imageBytes);
    put32(out, 6 + 16);
    put32(out, 40);
    put32(out, kCursorSize);
    put32(out, kCursorSize * 2); // colour rows and mask rows
    put16(out, 1);
    put16(out, 32);
    put32(out, 0);
    put32(out, uint32_t(bgra.size()) + maskRowBytes * kCursorSize);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    for (int y = kCursorSize - 1; y >= 0; --y)
        out.insert(out.end(), bgra.begin() + y * kCursorSize * 4, bgra.begin() + (y + 1) * kCursorSize * 4);
    out.insert(out.end(), maskRowBytes * kCursorSize, 0);
    return out;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    file.close();
    if (!file) {
        std::fprintf(stderr, "make_images: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_images <output folder>\n");
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/";

    const Shape move = [](Point p) {
        return inDoubleArrow(p, {2, 12}, {22, 12}, 5, 4, 1.0) || inDoubleArrow(p, {12, 2}, {12, 22}, 5, 4, 1.0);
    };
    const Shape topRightBottomLeft = [](Point p) { return inDoubleArrow(p, {20.5, 3.5}, {3.5, 20.5}, 7, 5, 1.1); };
    const Shape topLeftBottomRight = [](Point p) { return inDoubleArrow(p, {3.5, 3.5}, {20.5, 20.5}, 7, 5, 1.1); };

    bool ok = writeFile(folder + "Cursor0.cur", cursorFile(rasterise(move)));
    ok = writeFile(folder + "Cursor1.cur", cursorFile(rasterise(topRightBottomLeft))) && ok;
    ok = writeFile(folder + "Cursor2.cur", cursorFile(rasterise(topLeftBottomRight))) && ok;
    ok = writeFile(folder + "preview_img",
                   std::vector<uint8_t>(size_t(kPreviewWidth) * kPreviewHeight * 3, kBedGrey)) &&
         ok;
    return ok ? 0 : 1;
}
