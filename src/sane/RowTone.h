#pragma once
// What the backend does to each row the engine delivers before the frontend reads it: brightness
// and contrast through one table, and for lineart the threshold and the packing to one bit per
// pixel (first pixel in the high bit, 1 for black), as SANE frames want it. The engine is asked
// for grey rows for lineart, so the threshold is the user's and not a fixed one.
// Thread contract: reentrant (a value, read by the engine's threads once the job is submitted).

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rq::sane {

class RowTone {
public:
    // Leaves rows as they are (grey or colour, 8 bits per sample).
    RowTone();
    // brightness and contrast in -100..100 (0 changes nothing), threshold in percent (50 splits
    // at the middle grey); values outside are clamped.
    RowTone(int brightness, int contrast, double thresholdPercent, bool lineart);

    bool lineart() const { return lineart_; }
    // The bytes of a frame line of `pixels` pixels with `channels` samples each.
    size_t bytesPerLine(size_t pixels, size_t channels) const;
    // One frame line from the engine's row (`length` bytes, shorter rows padded with paper white).
    void apply(const uint8_t* data, size_t length, size_t pixels, size_t channels, std::vector<uint8_t>& out) const;

private:
    std::array<uint8_t, 256> table_{};
    bool identity_ = true;
    bool lineart_ = false;
    int cut_ = 128; // grey below this is black
};

} // namespace rq::sane
