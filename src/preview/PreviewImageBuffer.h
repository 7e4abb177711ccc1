#pragma once
// The preview image behind the canvas: the raw rows as delivered, and the colour, grey and
// black-and-white forms shown for colour modes 2, 1 and 0, with the tone tables applied.
//
// Rows arrive on the engine's decoder thread while the window may clear the image (Cancel, a
// feeder switch) or switch the mode on the UI thread, so every operation takes one lock. Each
// prepared image is a job with its own stamp: rows stamped with a cleared or earlier job are
// dropped, and a row is placed by its row index, never below the last row.
//
// Image states:
//
//   empty --drawImageWidth--> filling (job n) --clearImage--> empty
//   filling (job n) --drawImageWidth--> filling (job n + 1)
//
// Thread contract: thread-safe.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "imaging/Imager.h"

namespace rq {

// Which image a delivered row belongs to, and where it goes in it.
struct PreviewRowStamp {
    uint64_t job = 0;
    uint64_t row = 0;
};

class PreviewImageBuffer {
public:
    // Larger images are refused rather than allocated (a preview is 638 x 877).
    static constexpr int64_t kMaxSide = 32768;
    static constexpr int64_t kMaxPixels = int64_t(1) << 24;

    PreviewImageBuffer();

    // Releases the old image and prepares an empty (white) one; rows then go in from row 0.
    // Returns the new image's job stamp, or 0 when the size is refused (nothing prepared).
    uint64_t drawImageWidth(int64_t width, int64_t height);
    // No image; rows of the job that was filling are dropped from now on.
    void clearImage();
    // Records the mode; with an image, regenerates that mode's form from the raw rows.
    // Returns whether there is an image to show again.
    bool setImageColorMode(int32_t mode);
    int32_t colorMode() const;
    // Regenerates all three forms from the raw rows.
    void updateImageRepBufferAndBufferAll();

    // Appends rows after the last one of the current job. bytesPerRow is the distance between
    // rows in data; each row copies at most the image's row. Returns the rows taken.
    uint32_t appendImage(const uint8_t* data, uint32_t bytesPerRow, uint32_t rows);
    // Places rows of the stamped job from stamp.row on; other jobs' rows are dropped.
    uint32_t appendImage(const uint8_t* data, uint32_t bytesPerRow, uint32_t rows, PreviewRowStamp stamp);

    bool hasImage() const;
    int64_t width() const;
    int64_t height() const;
    uint64_t currentJob() const;
    // Index of the row after the last one written.
    uint32_t rowPointer() const;
    // Every row of the image has been written.
    bool isComplete() const;

    // Runs `visit` under the lock with the form of the current mode (false when there is none).
    // The bitmap is valid only during the call.
    bool visitCurrent(const std::function<void(const BitmapRep&)>& visit) const;
    // The same with the grey form (autocrop) and the raw rows.
    bool visitGray(const std::function<void(const BitmapRep&)>& visit) const;
    bool visitRaw(const std::function<void(const BitmapRep&)>& visit) const;

private:
    struct Bitmap {
        std::vector<uint8_t> bytes;
    };

    void buildToneTables();
    void toneRow(uint8_t* row, size_t bytes) const;
    void toneBitmap(Bitmap& bitmap) const;
    // The form for a mode 0 to 2 (nullptr for others).
    Bitmap* formFor(int32_t mode);
    const Bitmap* current() const;
    void regenerate(int32_t mode);
    void writeRow(uint64_t row, const uint8_t* data, size_t n);

    mutable std::mutex mutex_;
    int64_t width_ = 0;
    int64_t height_ = 0;
    size_t bytesPerRow_ = 0;
    uint64_t lastJob_ = 0;
    uint64_t job_ = 0; // 0: no image
    int32_t colorMode_ = 2;
    int32_t currentMode_ = -1; // the form shown; stays when the mode is outside 0 to 2
    uint32_t rowPointer_ = 0;
    uint32_t rowsFilled_ = 0;
    std::vector<uint8_t> filled_;
    Bitmap imageRep_;
    Bitmap imageRepColored_;
    Bitmap imageRepGray_;
    Bitmap imageRepBW_;
    int32_t brightness_ = 0;
    int32_t contrast_ = 0;
    double gammaR_ = 1.0, gammaG_ = 1.0, gammaB_ = 1.0;
    std::array<uint16_t, 256> gammaLUT_R_{};
    std::array<uint16_t, 256> gammaLUT_G_{};
    std::array<uint16_t, 256> gammaLUT_B_{};
};

} // namespace rq
