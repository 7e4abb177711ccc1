#include "sim/SimGlass.h"

#include <cmath>
#include <opencv2/imgcodecs.hpp>

namespace rq {

struct SimGlass::Image {
    std::string path;
    cv::Mat rgb; // 8-bit, 3 channels, R G B order
};

SimGlass::SimGlass() = default;
SimGlass::~SimGlass() = default;

namespace {

// Larger than any glass at 1200 dpi; keeps a hostile file from taking all memory.
constexpr int kMaxImageSide = 16384;

std::unique_ptr<SimGlass::Image> loadImage(const std::string& path, std::string& error) {
    cv::Mat bgr;
    try {
        bgr = cv::imread(path, cv::IMREAD_COLOR);
    } catch (const cv::Exception& e) {
        error = "cannot read image " + path + ": " + e.what();
        return nullptr;
    }
    if (bgr.empty()) {
        error = "cannot read image " + path;
        return nullptr;
    }
    if (bgr.cols > kMaxImageSide || bgr.rows > kMaxImageSide) {
        error = "image too large: " + path;
        return nullptr;
    }
    auto image = std::make_unique<SimGlass::Image>();
    image->path = path;
    image->rgb.create(bgr.rows, bgr.cols, CV_8UC3);
    for (int y = 0; y < bgr.rows; ++y) {
        const uint8_t* s = bgr.ptr<uint8_t>(y);
        uint8_t* d = image->rgb.ptr<uint8_t>(y);
        for (int x = 0; x < bgr.cols; ++x, s += 3, d += 3) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
    }
    return image;
}

} // namespace

bool SimGlass::load(const std::string& glassFile, const std::vector<std::string>& sheetFiles, double imageDpi,
                    std::string& error) {
    if (!(imageDpi >= 1 && imageDpi <= 4800)) {
        error = "image resolution out of range";
        return false;
    }
    imageDpi_ = imageDpi;
    glass_.reset();
    sheets_.clear();
    if (!glassFile.empty()) {
        glass_ = loadImage(glassFile, error);
        if (!glass_)
            return false;
    }
    for (const std::string& file : sheetFiles) {
        auto image = loadImage(file, error);
        if (!image)
            return false;
        sheets_.push_back(std::move(image));
    }
    return true;
}

std::string SimGlass::key(const SimPageRef& page) const {
    const char* side = page.side == SimSide::Front ? "front" : "back";
    if (page.flatbed)
        return glass_ ? "glass:" + glass_->path : std::string("chart:1:front");
    if (sheets_.empty())
        return "chart:" + std::to_string(page.sheet) + ":" + side;
    if (page.side == SimSide::Back)
        return "blank";
    const size_t index = size_t(page.sheet > 0 ? page.sheet - 1 : 0) % sheets_.size();
    return "sheet:" + std::to_string(index) + ":" + sheets_[index]->path;
}

SimRaster SimGlass::render(const SimPageRef& page, const SimScanArea& area) const {
    if (page.flatbed) {
        if (glass_)
            return renderImage(*glass_, area);
        return TestChart::render(1, SimSide::Front, area);
    }
    if (sheets_.empty())
        return TestChart::render(page.sheet, page.side, area);
    if (page.side == SimSide::Back) {
        SimRaster blank;
        blank.width = area.width;
        blank.height = area.height;
        blank.channels = area.channels == 3 ? 3 : 1;
        blank.pixels.assign(size_t(blank.width) * blank.height * blank.channels, 255);
        return blank;
    }
    const size_t index = size_t(page.sheet > 0 ? page.sheet - 1 : 0) % sheets_.size();
    return renderImage(*sheets_[index], area);
}

// The image lies in the bed's top-left corner at imageDpi_; each pixel takes the image pixel
// under its centre, white off the image.
SimRaster SimGlass::renderImage(const Image& image, const SimScanArea& area) const {
    SimRaster raster;
    raster.width = area.width;
    raster.height = area.height;
    raster.channels = area.channels == 3 ? 3 : 1;
    raster.pixels.assign(size_t(raster.width) * raster.height * raster.channels, 255);
    if (area.xResolution == 0 || area.yResolution == 0 || raster.pixels.empty())
        return raster;
    std::vector<int> sourceX(raster.width);
    for (uint32_t x = 0; x < raster.width; ++x) {
        const double inches = (double(area.xPosition) + x + 0.5) / area.xResolution;
        const double sx = std::floor(inches * imageDpi_);
        sourceX[x] = sx < image.rgb.cols ? int(sx) : -1;
    }
    for (uint32_t y = 0; y < raster.height; ++y) {
        const double inches = (double(area.yPosition) + y + 0.5) / area.yResolution;
        const double sy = std::floor(inches * imageDpi_);
        if (sy >= image.rgb.rows)
            break;
        const uint8_t* source = image.rgb.ptr<uint8_t>(int(sy));
        uint8_t* out = raster.row(y);
        for (uint32_t x = 0; x < raster.width; ++x) {
            if (sourceX[x] < 0)
                continue;
            const uint8_t* s = source + size_t(sourceX[x]) * 3;
            if (raster.channels == 3) {
                out[size_t(x) * 3] = s[0];
                out[size_t(x) * 3 + 1] = s[1];
                out[size_t(x) * 3 + 2] = s[2];
            } else {
                out[x] = simLuma(s[0], s[1], s[2]);
            }
        }
    }
    return raster;
}

} // namespace rq
