// The engine's rows handed to a consumer instead of files: the same pipeline (decoding, colour
// matching, threshold, turning) and the same cancel and failure paths, with nothing written.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "EngineTestSupport.h"
#include "ScanModel/ScanStatus.h"

namespace rq::enginetest {
namespace {

using Codes = std::vector<int32_t>;
using namespace std::chrono_literals;

constexpr double kAreaX = 0.5, kAreaY = 1.0, kAreaWidth = 6.5, kAreaHeight = 2.0;

// Records every call; can hold the pipeline at one row until the job is cancelled.
class RecordingConsumer : public ImageRowConsumer {
public:
    struct Page {
        RowPageFormat format;
        Picture picture;
        uint64_t rows = 0;
        bool ended = false;
        bool complete = false;
    };

    void rowPageStart(const RowPageFormat& format) override {
        std::lock_guard lock(mutex_);
        events_.push_back("start");
        Page page;
        page.format = format;
        page.picture.ok = true;
        page.picture.width = int(format.widthPixels);
        page.picture.height = int(format.heightPixels);
        page.picture.channels = int(format.channels);
        page.picture.pixels.assign(format.widthPixels * format.heightPixels * format.channels, 0x80);
        pages_.push_back(std::move(page));
    }
    void rowPageLine(uint64_t row, const uint8_t* data, uint64_t length) override {
        std::unique_lock lock(mutex_);
        if (pages_.empty() || pages_.back().ended) {
            ++strayRows_;
            return;
        }
        Page& page = pages_.back();
        const uint64_t rowBytes = page.format.widthPixels * page.format.channels;
        EXPECT_EQ(length, rowBytes);
        EXPECT_EQ(row, page.rows) << "rows out of order";
        if (row < page.format.heightPixels && length == rowBytes)
            std::copy_n(data, length, page.picture.pixels.begin() + ptrdiff_t(row * rowBytes));
        ++page.rows;
        ++rowsSeen_;
        if (holdAtRow_ != 0 && rowsSeen_ == holdAtRow_) {
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
        }
    }
    void rowPageEnd(bool complete) override {
        std::lock_guard lock(mutex_);
        events_.push_back(complete ? "end" : "broken");
        if (!pages_.empty()) {
            pages_.back().ended = true;
            pages_.back().complete = complete;
        }
    }
    void rowJobEnd() override {
        std::lock_guard lock(mutex_);
        events_.push_back("job");
    }

    void holdAt(uint64_t row) { holdAtRow_ = row; }
    bool held() {
        std::lock_guard lock(mutex_);
        return held_;
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<Page> pages() {
        std::lock_guard lock(mutex_);
        return pages_;
    }
    int strayRows() {
        std::lock_guard lock(mutex_);
        return strayRows_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    std::vector<Page> pages_;
    uint64_t rowsSeen_ = 0;
    uint64_t holdAtRow_ = 0;
    bool held_ = false;
    bool released_ = false;
    int strayRows_ = 0;
};

class RowConsumerJob : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        rowConsumer_ = &consumer_;
        makeEngine();
    }
    RecordingConsumer consumer_;
};

// Catches rows that differ from what the file writer gets (colour matching, threshold, size),
// files written or an output folder required, and page or job ends missing or out of order.
TEST_F(RowConsumerJob, FlatbedRowsInEachModeMatchTheChartWithoutFiles) {
    SimConfig config;
    config.blockSize = 4000;
    ASSERT_TRUE(startSim("127.66.9.1", config));
    for (int colorMode : {2, 1, 0}) {
        SCOPED_TRACE("colour mode " + std::to_string(colorMode));
        // No output folder: a consumer needs none.
        const ImageScanInfo info = request(1, colorMode, 200, kAreaX, kAreaY, kAreaWidth, kAreaHeight, 0, "");
        const size_t before = consumer_.pages().size();
        const JobResult result = run(info);
        EXPECT_EQ(result.statuses, (Codes{1, 3, 4, 5}));
        EXPECT_TRUE(result.files.empty());
        const std::vector<RecordingConsumer::Page> pages = consumer_.pages();
        ASSERT_EQ(pages.size(), before + 1);
        const RecordingConsumer::Page& page = pages.back();
        EXPECT_TRUE(page.complete);
        EXPECT_EQ(page.rows, info.heightPixels);
        EXPECT_EQ(page.format.channels, colorMode == 2 ? 3u : 1u);
        EXPECT_EQ(page.format.blackAndWhite, colorMode == 0);
        EXPECT_EQ(page.format.widthPixels, info.widthPixels);
        const SimRaster chart = expectedChart(1, SimSide::Front, kAreaX, kAreaY, 200, page.picture.width,
                                              page.picture.height, 3, false);
        EXPECT_LT(mismatch(page.picture, chart), 0.03);
        EXPECT_EQ(bestShiftX(page.picture, chart, 6), 0);
        if (colorMode == 0) {
            for (uint8_t b : page.picture.pixels)
                ASSERT_TRUE(b == 0 || b == 255) << int(b);
        }
    }
    const std::vector<std::string> events = consumer_.events();
    EXPECT_EQ(events, (std::vector<std::string>{"start", "end", "job", "start", "end", "job", "start", "end", "job"}));
    EXPECT_TRUE(temporaryFiles().empty());
}

// Catches a feeder job whose pages are not framed one by one, or a back side not turned.
TEST_F(RowConsumerJob, TwoSidedSheetGivesTwoPagesWithTheBackTurned) {
    SimConfig config;
    config.feederSheets = 1;
    config.blockSize = 8000;
    ASSERT_TRUE(startSim("127.66.9.2", config));
    ImageScanInfo info = request(3, 1, 100, 0, kAreaY, 8.0, kAreaHeight, 0, "");
    info.twoSidedScanOpt = 1; // top binding, portrait: the back is turned
    const JobResult result = run(info);
    EXPECT_EQ(result.statuses, (Codes{1, 3, 4, 3, 4, 5}));
    const std::vector<RecordingConsumer::Page> pages = consumer_.pages();
    ASSERT_EQ(pages.size(), 2u);
    const double hardwareWidth = std::round(800.0 * 300 / 100);
    const double left = std::trunc((300 * 8.503937007874017 - hardwareWidth) * 0.5) / 300;
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side);
        EXPECT_TRUE(pages[side].complete);
        EXPECT_EQ(pages[side].format.page, uint64_t(side + 1));
        const Picture& picture = pages[side].picture;
        const SimRaster chart = expectedChart(1, side == 0 ? SimSide::Front : SimSide::Back, left, kAreaY, 100,
                                              picture.width, picture.height, 1, side == 1);
        EXPECT_LT(mismatch(picture, chart), 0.03);
    }
}

// Catches a consumer that holds the pipeline keeping a cancel from reaching the scanner, rows
// after the cancel, and a broken page or the job's end never told.
TEST_F(RowConsumerJob, CancelWhileTheConsumerHoldsARowEndsThePageBroken) {
    SimConfig config;
    config.blockSize = 2000;
    ASSERT_TRUE(startSim("127.66.9.3", config));
    consumer_.holdAt(20);
    const ImageScanInfo info = request(1, 2, 300, 0.5, 0.5, 7.0, 9.0, 0, "");
    const JobResult result = run(info, [&] {
        if (!consumer_.held())
            return false;
        engine_->cancelScan();
        consumer_.release();
        return true;
    });
    EXPECT_EQ(result.statuses, (Codes{1, 3, kScanStatusCancelAcknowledged, 5}));
    EXPECT_EQ(consumer_.events(), (std::vector<std::string>{"start", "broken", "job"}));
    ASSERT_EQ(consumer_.pages().size(), 1u);
    EXPECT_EQ(consumer_.pages()[0].rows, 20u);
    EXPECT_EQ(consumer_.strayRows(), 0);
    const std::vector<std::string> commands = dataCommandNames();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "Set_Cancel_scan"), commands.end());
    EXPECT_FALSE(scanner_->jobOpen());
}

// Catches a consumer left waiting for a job that failed before it connected, and failures in a
// page not ending it as broken.
TEST_F(RowConsumerJob, FailuresEndThePageBrokenAndAlwaysEndTheJob) {
    address_ = "127.66.9.250"; // nobody listens
    JobResult result = run(request(1, 2, 100, 0, 0, 1, 1, 0, ""));
    EXPECT_EQ(result.statuses, (Codes{kScanStatusNotReachable}));
    EXPECT_EQ(consumer_.events(), (std::vector<std::string>{"job"}));

    SimConfig config;
    config.blockSize = 4000;
    config.feederSheets = 2;
    config.faults.paperJamSheet = 2;
    ASSERT_TRUE(startSim("127.66.9.4", config));
    result = run(request(2, 1, 100, 0, kAreaY, 8.0, kAreaHeight, 0, ""));
    ASSERT_FALSE(result.statuses.empty());
    EXPECT_NE(std::find(result.statuses.begin(), result.statuses.end(), kScanStatusPaperJam), result.statuses.end());
    EXPECT_EQ(consumer_.events(), (std::vector<std::string>{"job", "start", "end", "start", "broken", "job"}));
}

// A consumer written to the thread contract alone, as the SANE backend is: no lock around its
// page state, so ThreadSanitizer reports any call the engine lets overlap or leaves unordered.
// Relaxed atomics (no ordering of their own) notice overlapping calls in a build without it. Each
// row takes a while, so the decoder is still handing rows on when the connection drops.
class UnlockedConsumer : public ImageRowConsumer {
public:
    void rowPageStart(const RowPageFormat& format) override {
        Call call(*this);
        events.push_back("start");
        height = format.heightPixels;
        open = true;
    }
    void rowPageLine(uint64_t, const uint8_t*, uint64_t) override {
        Call call(*this);
        if (open)
            ++rows;
        else
            ++rowsAfterEnd;
        std::this_thread::sleep_for(1ms);
    }
    void rowPageEnd(bool complete) override {
        Call call(*this);
        events.push_back(complete ? "end" : "broken");
        open = false;
    }
    void rowJobEnd() override {
        Call call(*this);
        events.push_back("job");
    }

private:
    struct Call {
        explicit Call(UnlockedConsumer& c) : consumer(c) {
            if (consumer.inCall_.fetch_add(1, std::memory_order_relaxed) != 0)
                consumer.overlaps.fetch_add(1, std::memory_order_relaxed);
        }
        ~Call() { consumer.inCall_.fetch_sub(1, std::memory_order_relaxed); }
        UnlockedConsumer& consumer;
    };
    std::atomic<int> inCall_{0};

public:
    std::atomic<int> overlaps{0};
    // The page state, read by the test once the job has ended.
    std::vector<std::string> events;
    uint64_t height = 0;
    uint64_t rows = 0;
    uint64_t rowsAfterEnd = 0;
    bool open = false;
};

class UnlockedConsumerJob : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        rowConsumer_ = &consumer_;
        makeEngine();
    }
    UnlockedConsumer consumer_;
};

// Catches the job thread ending a page while the decoder thread still hands its rows on: rows
// after the end (or in the next page), a row and the end at once, and a mend that throws away
// the rows the scanner sent before the connection dropped.
TEST_F(UnlockedConsumerJob, ConnectionDroppedMidPageEndsItBrokenAfterItsLastRow) {
    SimConfig config;
    config.blockSize = 2000;
    config.faults.dropPage = 1;
    ASSERT_TRUE(startSim("127.66.9.5", config));
    const JobResult result = run(request(1, 1, 300, 0.5, 0.5, 7.0, 4.0, 0, ""));
    EXPECT_NE(std::find(result.statuses.begin(), result.statuses.end(), kScanStatusCommunicationFailure),
              result.statuses.end());
    EXPECT_EQ(consumer_.events, (std::vector<std::string>{"start", "broken", "job"}));
    EXPECT_EQ(consumer_.rowsAfterEnd, 0u);
    EXPECT_EQ(consumer_.overlaps.load(std::memory_order_relaxed), 0);
    // The scanner hung up halfway: about half the page came, and all of it was handed on.
    EXPECT_GT(consumer_.rows, consumer_.height / 4);
    EXPECT_LT(consumer_.rows, consumer_.height);
}

} // namespace
} // namespace rq::enginetest
