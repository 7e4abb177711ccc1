/*
 * Computes brightness and contrast once into a 256-entry table, so a row costs one lookup per
 * sample. Lineart compares the mapped value with cut_ and packs the result into bits; other rows
 * skip the table when identity_ is set.
 */
#include "sane/RowTone.h"

#include <algorithm>
#include <cmath>

namespace rq::sane {

RowTone::RowTone() {
    for (size_t i = 0; i < table_.size(); ++i)
        table_[i] = uint8_t(i);
}

RowTone::RowTone(int brightness, int contrast, double thresholdPercent, bool lineart) : lineart_(lineart) {
    brightness = std::clamp(brightness, -100, 100);
    // 100 would be an infinite slope: the steepest is just short of it.
    contrast = std::clamp(contrast, -100, 99);
    // Contrast 50 gives 150 / 50 = 3, a slope around the middle 127.5: without brightness, sample
    // 100 becomes -82.5 + 127.5 = 45.
    const double slope = (100.0 + contrast) / (100.0 - contrast);
    const double offset = brightness * 127.5 / 100.0;
    for (size_t i = 0; i < table_.size(); ++i) {
        const double value = (double(i) - 127.5) * slope + 127.5 + offset;
        table_[i] = uint8_t(std::clamp(std::lround(value), 0L, 255L));
    }
    identity_ = brightness == 0 && contrast == 0;
    // 50 % gives 128, the cut the engine's own black and white uses.
    cut_ = int(std::lround(std::clamp(thresholdPercent, 0.0, 100.0) * 255.0 / 100.0));
}

size_t RowTone::bytesPerLine(size_t pixels, size_t channels) const {
    return lineart_ ? (pixels + 7) / 8 : pixels * channels;
}

void RowTone::apply(const uint8_t* data, size_t length, size_t pixels, size_t channels,
                    std::vector<uint8_t>& out) const {
    if (lineart_) {
        // Zero bits are white, so pixels missing from a short row stay white.
        out.assign(bytesPerLine(pixels, 1), 0);
        const size_t n = std::min(length, pixels);
        for (size_t x = 0; x < n; ++x)
            if (table_[data[x]] < cut_)
                out[x / 8] |= uint8_t(0x80u >> (x % 8));
        return;
    }
    const size_t bytes = pixels * channels;
    out.assign(data, data + std::min(length, bytes));
    // Padding comes before the table, so it gets the same tone as scanned white.
    out.resize(bytes, 0xFF);
    if (!identity_)
        for (uint8_t& b : out)
            b = table_[b];
}

} // namespace rq::sane
