// The preview image buffer: rows into the raw image and the shown form of the mode, the three
// forms, mode switches, rows of cleared or earlier images dropped, rows placed by index, and
// rows appended from another thread while the image is cleared and the mode switched (run
// under ThreadSanitizer in the sanitizer build).

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "imaging/Imager.h"
#include "preview/PreviewImageBuffer.h"

namespace rq {
namespace {

std::vector<uint8_t> rowOf(int width, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> row;
    for (int i = 0; i < width; ++i)
        row.insert(row.end(), {r, g, b});
    return row;
}

std::vector<uint8_t> copyOf(const PreviewImageBuffer& buffer, bool raw) {
    std::vector<uint8_t> bytes;
    const auto take = [&](const BitmapRep& rep) {
        bytes.assign(rep.bitmapData, rep.bitmapData + size_t(rep.height) * rep.bytesPerRow);
    };
    raw ? buffer.visitRaw(take) : buffer.visitCurrent(take);
    return bytes;
}

uint8_t tone(uint8_t v) {
    static const std::array<uint16_t, 256> lut = [] {
        std::array<uint16_t, 256> t{};
        Imager::initGammaLUT(t.data(), 1.0, 0, 0);
        return t;
    }();
    return uint8_t(lut[v]);
}

// Catches rows written to the wrong form, without the tone tables, or forms built from the
// wrong byte (grey and black-and-white both read a pixel's third byte).
TEST(PreviewImageBufferTest, RowsFillTheRawImageAndTheShownForm) {
    struct ModeCase {
        int32_t mode;
        std::array<uint8_t, 3> shown;
    };
    for (const ModeCase& c : {ModeCase{2, {tone(10), tone(100), tone(200)}},
                              ModeCase{1, {tone(200), tone(200), tone(200)}}, ModeCase{0, {255, 255, 255}}}) {
        PreviewImageBuffer buffer;
        buffer.setImageColorMode(c.mode);
        ASSERT_NE(buffer.drawImageWidth(2, 3), 0u);
        const std::vector<uint8_t> row = rowOf(2, 10, 100, 200);
        EXPECT_EQ(buffer.appendImage(row.data(), 6, 1), 1u);
        const std::vector<uint8_t> raw = copyOf(buffer, true);
        EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.begin() + 6), row);
        EXPECT_EQ(raw[6], 255); // not yet written: white
        const std::vector<uint8_t> shown = copyOf(buffer, false);
        EXPECT_EQ((std::array<uint8_t, 3>{shown[3], shown[4], shown[5]}), c.shown) << "mode " << c.mode;
        EXPECT_EQ(buffer.rowPointer(), 1u);
    }
}

// Catches rows written past the last row, a stride taken from the image instead of the caller
// (which shifts every later row), and an unbounded image size.
TEST(PreviewImageBufferTest, AppendsOnlyWhatFits) {
    PreviewImageBuffer buffer;
    ASSERT_NE(buffer.drawImageWidth(2, 3), 0u);
    // Rows of 4 pixels for an image 2 wide: each row keeps its first 2 pixels.
    std::vector<uint8_t> rows;
    for (uint8_t v : {1, 2, 3, 4, 5})
        for (int i = 0; i < 4; ++i)
            rows.insert(rows.end(), {v, v, v});
    EXPECT_EQ(buffer.appendImage(rows.data(), 12, 5), 3u);
    EXPECT_TRUE(buffer.isComplete());
    EXPECT_EQ(copyOf(buffer, true), (std::vector<uint8_t>{1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3}));
    EXPECT_EQ(buffer.appendImage(rows.data(), 12, 1), 0u);

    for (auto [w, h] : {std::pair<int64_t, int64_t>{0, 10}, {10, -1}, {100000, 1}, {20000, 20000}}) {
        EXPECT_EQ(buffer.drawImageWidth(w, h), 0u) << w << " x " << h;
        EXPECT_FALSE(buffer.hasImage());
        EXPECT_EQ(buffer.appendImage(rows.data(), 12, 1), 0u);
    }
}

// Catches rows of a cleared or earlier preview landing in the current one, rows placed by
// arrival instead of index, and an index past the end wrapping around.
TEST(PreviewImageBufferTest, StampedRowsGoToTheirImageAndIndex) {
    PreviewImageBuffer buffer;
    const uint64_t first = buffer.drawImageWidth(1, 4);
    const std::vector<uint8_t> a = rowOf(1, 7, 7, 7);
    EXPECT_EQ(buffer.appendImage(a.data(), 3, 1, {first, 2}), 1u);
    EXPECT_EQ(buffer.rowPointer(), 3u);
    const uint64_t second = buffer.drawImageWidth(1, 4);
    EXPECT_NE(second, first);
    EXPECT_EQ(buffer.appendImage(a.data(), 3, 1, {first, 0}), 0u);
    EXPECT_EQ(buffer.appendImage(a.data(), 3, 1, {second, 4}), 0u);
    EXPECT_EQ(buffer.appendImage(a.data(), 3, 1, {second, UINT64_MAX}), 0u);
    const std::vector<uint8_t> two = {1, 1, 1, 2, 2, 2};
    EXPECT_EQ(buffer.appendImage(two.data(), 3, 2, {second, 3}), 1u);
    EXPECT_EQ(copyOf(buffer, true), (std::vector<uint8_t>{255, 255, 255, 255, 255, 255, 255, 255, 255, 1, 1, 1}));
    EXPECT_FALSE(buffer.isComplete());

    buffer.clearImage();
    EXPECT_EQ(buffer.appendImage(a.data(), 3, 1, {second, 0}), 0u);
    EXPECT_EQ(buffer.appendImage(a.data(), 3, 1), 0u);
    EXPECT_FALSE(buffer.visitCurrent([](const BitmapRep&) {}));
}

// Catches a mode switch that shows stale rows, loses rows appended in another mode, or
// forgets the mode while there is no image.
TEST(PreviewImageBufferTest, ModeSwitchShowsTheSameRawImage) {
    PreviewImageBuffer buffer;
    EXPECT_FALSE(buffer.setImageColorMode(1));
    EXPECT_EQ(buffer.colorMode(), 1);
    buffer.drawImageWidth(1, 2);
    const std::vector<uint8_t> rows = {10, 20, 30, 40, 50, 200};
    buffer.appendImage(rows.data(), 3, 2);
    EXPECT_EQ(copyOf(buffer, false),
              (std::vector<uint8_t>{tone(30), tone(30), tone(30), tone(200), tone(200), tone(200)}));
    // A whole form regenerated gets the tone tables after the threshold (white becomes 254).
    EXPECT_TRUE(buffer.setImageColorMode(0));
    EXPECT_EQ(copyOf(buffer, false),
              (std::vector<uint8_t>{tone(0), tone(0), tone(0), tone(255), tone(255), tone(255)}));
    EXPECT_TRUE(buffer.setImageColorMode(2));
    EXPECT_EQ(copyOf(buffer, false),
              (std::vector<uint8_t>{tone(10), tone(20), tone(30), tone(40), tone(50), tone(200)}));
    // A mode outside 0 to 2 is recorded but keeps the form shown.
    EXPECT_TRUE(buffer.setImageColorMode(7));
    EXPECT_EQ(copyOf(buffer, false)[0], tone(10));
    buffer.updateImageRepBufferAndBufferAll();
    std::vector<uint8_t> grey;
    buffer.visitGray([&](const BitmapRep& rep) { grey.assign(rep.bitmapData, rep.bitmapData + 6); });
    EXPECT_EQ(grey, (std::vector<uint8_t>{30, 30, 30, 200, 200, 200}));
}

// Catches unlocked access: rows from the decoder's thread while the UI thread clears, prepares
// and switches the mode must neither crash nor race (ThreadSanitizer), and rows of an image
// must never appear in a later one.
TEST(PreviewImageBufferTest, RowsFromAnotherThreadWhileClearingAndSwitching) {
    PreviewImageBuffer buffer;
    std::atomic<uint64_t> job{buffer.drawImageWidth(638, 50)};
    std::atomic<bool> stop{false};
    std::thread decoder([&] {
        std::vector<uint8_t> row(638 * 3);
        uint64_t r = 0;
        while (!stop.load()) {
            const uint64_t stamp = job.load();
            std::fill(row.begin(), row.end(), uint8_t(stamp % 200));
            buffer.appendImage(row.data(), uint32_t(row.size()), 1, {stamp, r++ % 60});
            buffer.appendImage(row.data(), uint32_t(row.size()), 1);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 300; ++i) {
        switch (i % 4) {
        case 0: buffer.clearImage(); break;
        case 1: job = buffer.drawImageWidth(638, 50 + i % 7); break;
        case 2: buffer.setImageColorMode(i % 3); break;
        case 3:
            buffer.updateImageRepBufferAndBufferAll();
            buffer.visitCurrent([](const BitmapRep& rep) { ASSERT_GE(rep.height, 50); });
            break;
        }
    }
    job = buffer.drawImageWidth(638, 50);
    const uint64_t last = job.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    decoder.join();
    // Every written row of the last image came from its own job.
    buffer.visitRaw([&](const BitmapRep& rep) {
        for (size_t i = 0; i < size_t(rep.height) * rep.bytesPerRow; ++i)
            ASSERT_TRUE(rep.bitmapData[i] == 255 || rep.bitmapData[i] == uint8_t(last % 200)) << i;
    });
}

} // namespace
} // namespace rq
