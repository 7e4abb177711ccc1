// Tests of the block-fed JPEG decoder against libjpeg reading the same stream whole.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "JpegTestImages.h"
#include "imaging/JpegDecoder.h"

namespace rq {

// Readable outcomes in failure messages.
void PrintTo(JpegPageOutcome outcome, std::ostream* out) {
    *out << describeJpegPageOutcome(outcome);
}
void PrintTo(JpegHeaderRefusal refusal, std::ostream* out) {
    *out << describeJpegHeaderRefusal(refusal);
}

namespace {

using namespace std::chrono_literals;
using test::decodeJpeg;
using test::encodeJpeg;
using test::JpegLayout;
using test::makeTestImage;

// Collects the rows a page delivers; thread-safe, since rows come from the decoder's thread.
class RowSink {
public:
    JpegRowHandler handler() {
        return [this](uint64_t row, const uint8_t* bytes, uint64_t length, uint64_t components) {
            std::lock_guard lock(mutex_);
            if (row != rows_.size())
                outOfOrder_ = true;
            rows_.emplace_back(bytes, bytes + length);
            components_ = components;
            changed_.notify_all();
        };
    }
    size_t count() const {
        std::lock_guard lock(mutex_);
        return rows_.size();
    }
    // Bounded wait for at least n rows.
    bool waitForRows(size_t n, std::chrono::milliseconds limit = 5000ms) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return rows_.size() >= n; });
    }
    std::vector<std::vector<uint8_t>> rows() const {
        std::lock_guard lock(mutex_);
        return rows_;
    }
    bool outOfOrder() const {
        std::lock_guard lock(mutex_);
        return outOfOrder_;
    }
    uint64_t components() const {
        std::lock_guard lock(mutex_);
        return components_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::vector<uint8_t>> rows_;
    uint64_t components_ = 0;
    bool outOfOrder_ = false;
};

std::vector<std::vector<uint8_t>> split(const std::vector<uint8_t>& stream, size_t blockSize) {
    std::vector<std::vector<uint8_t>> blocks;
    if (blockSize == 0)
        blockSize = stream.size();
    for (size_t at = 0; at < stream.size(); at += blockSize)
        blocks.emplace_back(stream.begin() + at, stream.begin() + std::min(stream.size(), at + blockSize));
    return blocks;
}

void feedPage(JpegDecoder& decoder, const std::vector<std::vector<uint8_t>>& blocks, uint64_t scale,
              JpegRowHandler handler) {
    for (size_t i = 0; i < blocks.size(); ++i)
        decoder.decodeBlockData(i, blocks[i].data(), blocks[i].size(), i + 1 == blocks.size(), scale, handler);
}

bool waitForFinishedPages(const JpegDecoder& decoder, uint64_t pages, std::chrono::milliseconds limit = 5000ms) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (decoder.pagesFinished() < pages) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

JpegDecoderTiming shortTiming() {
    JpegDecoderTiming timing;
    timing.blockPollInterval = 10ms;
    timing.blockWaitLimit = 300ms;
    return timing;
}

struct WholePageCase {
    const char* name;
    uint32_t width;
    uint32_t height;
    int components;
    size_t blockSize; // 0: the page in one block
    uint64_t scale;
};

class JpegDecoderWholePage : public ::testing::TestWithParam<WholePageCase> {};

// Catches rows lost, repeated, misnumbered or corrupted at block boundaries, and a wrong scale.
TEST_P(JpegDecoderWholePage, DeliversTheRowsLibjpegReadsFromTheWholeStream) {
    const WholePageCase& c = GetParam();
    const auto stream = encodeJpeg(makeTestImage(c.width, c.height, c.components));
    const auto reference = decodeJpeg(stream, static_cast<unsigned>(c.scale));
    ASSERT_TRUE(reference.ok);

    JpegDecoder decoder;
    RowSink sink;
    feedPage(decoder, split(stream, c.blockSize), c.scale, sink.handler());

    // The call with end returns only when the page is decoded.
    EXPECT_EQ(sink.count(), reference.height);
    EXPECT_FALSE(sink.outOfOrder());
    EXPECT_EQ(sink.components(), static_cast<uint64_t>(c.components));
    EXPECT_TRUE(sink.rows() == reference.rows);
    EXPECT_EQ(decoder.lastPageOutcome(), JpegPageOutcome::decoded);
}

INSTANTIATE_TEST_SUITE_P(Pages, JpegDecoderWholePage,
                         ::testing::Values(WholePageCase{"OneBlockColour", 320, 240, 3, 0, 1},
                                           WholePageCase{"ManySmallBlocksGrey", 300, 200, 1, 1024, 1},
                                           WholePageCase{"TinyBlocksColour", 64, 48, 3, 7, 1},
                                           WholePageCase{"HalfSize", 320, 240, 3, 4096, 2},
                                           WholePageCase{"PreviewScale4FullGlass", 2552, 3512, 3, 65536, 4},
                                           WholePageCase{"EighthSizeGrey", 640, 480, 1, 2048, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches a preview decoded at full size: 2552 x 3512 at scale 4 is 878 rows of 638 pixels.
TEST(JpegDecoder, Scale4OnFullGlassGives878RowsOf638Pixels) {
    const auto stream = encodeJpeg(makeTestImage(2552, 3512, 3), 75);
    JpegDecoder decoder;
    RowSink sink;
    feedPage(decoder, split(stream, 65536), 4, sink.handler());
    ASSERT_EQ(sink.count(), 878u);
    EXPECT_EQ(sink.rows().front().size(), 638u * 3u);
}

// Catches a decoder that waits for the whole page: rows must come before the last block.
TEST(JpegDecoder, SlowBlocksDecodeAsTheyArrive) {
    const auto stream = encodeJpeg(makeTestImage(256, 512, 3));
    const auto blocks = split(stream, stream.size() / 8 + 1);
    ASSERT_GE(blocks.size(), 4u);
    JpegDecoder decoder;
    RowSink sink;
    for (size_t i = 0; i + 1 < blocks.size(); ++i)
        decoder.decodeBlockData(i, blocks[i].data(), blocks[i].size(), false, sink.handler());
    EXPECT_TRUE(sink.waitForRows(16));
    const size_t beforeLast = sink.count();
    EXPECT_GT(beforeLast, 0u);
    EXPECT_LT(beforeLast, 512u);
    const size_t last = blocks.size() - 1;
    decoder.decodeBlockData(last, blocks[last].data(), blocks[last].size(), true, sink.handler());
    EXPECT_EQ(sink.count(), 512u);
    EXPECT_TRUE(sink.rows() == decodeJpeg(stream).rows);
}

// Catches a decoder that hangs on a sender that stops, or delivers filler rows after the break.
TEST(JpegDecoder, StreamThatStopsIsEndedAfterTheWaitLimitWithTheRowsSoFar) {
    const auto stream = encodeJpeg(makeTestImage(256, 512, 3));
    const auto blocks = split(stream, stream.size() / 8 + 1);
    const auto reference = decodeJpeg(stream);
    JpegDecoder decoder(shortTiming());
    RowSink sink;
    for (size_t i = 0; i < 4; ++i)
        decoder.decodeBlockData(i, blocks[i].data(), blocks[i].size(), false, sink.handler());
    ASSERT_TRUE(waitForFinishedPages(decoder, 1));
    EXPECT_EQ(decoder.lastPageOutcome(), JpegPageOutcome::brokeOff);
    const auto rows = sink.rows();
    EXPECT_GT(rows.size(), 0u);
    EXPECT_LT(rows.size(), 512u);
    for (size_t r = 0; r < rows.size(); ++r)
        ASSERT_EQ(rows[r], reference.rows[r]) << "row " << r;
}

struct CorruptCase {
    const char* name;
    double at;     // where the damage starts, as a fraction of the stream
    size_t length; // bytes overwritten
    uint8_t fill;
};

class JpegDecoderCorrupt : public ::testing::TestWithParam<CorruptCase> {};

// Catches a crash, overrun or hang on damaged data; the rows before the damage stay delivered.
TEST_P(JpegDecoderCorrupt, KeepsTheRowsBeforeTheDamageAndEndsThePage) {
    const CorruptCase& c = GetParam();
    auto stream = encodeJpeg(makeTestImage(256, 256, 3));
    const auto reference = decodeJpeg(stream);
    const size_t from = static_cast<size_t>(stream.size() * c.at);
    for (size_t i = from; i < std::min(stream.size(), from + c.length); ++i)
        stream[i] = c.fill;
    JpegDecoder decoder;
    RowSink sink;
    feedPage(decoder, split(stream, 1000), 1, sink.handler());
    EXPECT_EQ(decoder.pagesFinished(), 1u);
    EXPECT_LE(sink.count(), 256u);
    const auto rows = sink.rows();
    // Rows of the first tenth of the stream come before any damage at 40% or later.
    if (c.at >= 0.4) {
        ASSERT_GE(rows.size(), 16u);
        for (size_t r = 0; r < 16; ++r)
            EXPECT_EQ(rows[r], reference.rows[r]) << "row " << r;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, JpegDecoderCorrupt,
                         ::testing::Values(CorruptCase{"GarbageHeader", 0.0, 40, 0x5A},
                                           CorruptCase{"BogusMarkersMidStream", 0.5, 64, 0xFF},
                                           CorruptCase{"NoiseMidStream", 0.4, 500, 0x13},
                                           CorruptCase{"ZeroedTail", 0.7, 1u << 20, 0x00}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches row numbers carried over from the previous page, or state left behind by it.
TEST(JpegDecoder, TwoPagesInARowAreNumberedFromZeroEach) {
    const auto first = encodeJpeg(makeTestImage(200, 120, 3, 1));
    const auto second = encodeJpeg(makeTestImage(160, 96, 1, 2));
    JpegDecoder decoder;
    RowSink firstSink, secondSink;
    feedPage(decoder, split(first, 700), 1, firstSink.handler());
    feedPage(decoder, split(second, 700), 1, secondSink.handler());
    EXPECT_TRUE(firstSink.rows() == decodeJpeg(first).rows);
    EXPECT_TRUE(secondSink.rows() == decodeJpeg(second).rows);
    EXPECT_FALSE(secondSink.outOfOrder());
    EXPECT_EQ(decoder.pagesFinished(), 2u);
}

// Catches a page that broke off reading the next page's blocks, or stalling it for the wait limit.
TEST(JpegDecoder, NextPageEndsAPageThatBrokeOffWithoutWaiting) {
    const auto first = encodeJpeg(makeTestImage(256, 512, 3, 1));
    const auto second = encodeJpeg(makeTestImage(128, 64, 3, 2));
    const auto firstBlocks = split(first, first.size() / 8 + 1);
    JpegDecoderTiming timing;
    timing.blockWaitLimit = 600s; // a stall would time the test out
    JpegDecoder decoder(timing);
    RowSink firstSink, secondSink;
    for (size_t i = 0; i < 3; ++i)
        decoder.decodeBlockData(i, firstBlocks[i].data(), firstBlocks[i].size(), false, firstSink.handler());
    feedPage(decoder, split(second, 500), 1, secondSink.handler());
    EXPECT_EQ(decoder.pagesFinished(), 2u);
    EXPECT_LT(firstSink.count(), 512u);
    EXPECT_TRUE(secondSink.rows() == decodeJpeg(second).rows);
}

// Catches rows delivered after the job gave the page up (they would reach the next job's writer).
TEST(JpegDecoder, AbandonedPagesDeliverNoFurtherRows) {
    const auto stream = encodeJpeg(makeTestImage(256, 512, 3));
    const auto blocks = split(stream, stream.size() / 8 + 1);
    JpegDecoderTiming timing;
    timing.blockWaitLimit = 600s;
    JpegDecoder decoder(timing);
    RowSink sink;
    for (size_t i = 0; i < 3; ++i)
        decoder.decodeBlockData(i, blocks[i].data(), blocks[i].size(), false, sink.handler());
    decoder.abandonPages();
    const size_t rows = sink.count();
    EXPECT_EQ(decoder.pagesFinished(), 1u);
    EXPECT_EQ(decoder.lastPageOutcome(), JpegPageOutcome::canceled);
    // A late block for the abandoned page is dropped, and nothing more is delivered.
    decoder.decodeBlockData(3, blocks[3].data(), blocks[3].size(), true, sink.handler());
    EXPECT_EQ(sink.count(), rows);
}

// Catches a cancel that is ignored, or one that sticks past the call after it and blocks later pages.
TEST(JpegDecoder, CancelStopsThePageAndHoldsOnlyUntilTheNextCallReturns) {
    const auto stream = encodeJpeg(makeTestImage(256, 512, 3));
    const auto blocks = split(stream, stream.size() / 8 + 1);
    JpegDecoderTiming timing;
    timing.blockWaitLimit = 600s;
    JpegDecoder decoder(timing);
    RowSink cancelled;
    for (size_t i = 0; i < 3; ++i)
        decoder.decodeBlockData(i, blocks[i].data(), blocks[i].size(), false, cancelled.handler());
    decoder.cancelDecode();
    ASSERT_TRUE(waitForFinishedPages(decoder, 1));
    EXPECT_EQ(decoder.lastPageOutcome(), JpegPageOutcome::canceled);
    EXPECT_LT(cancelled.count(), 512u);

    // The cancel still holds for the next call: a page starting there is not decoded.
    RowSink skipped;
    const auto whole = split(stream, 0);
    decoder.decodeBlockData(0, whole[0].data(), whole[0].size(), true, skipped.handler());
    EXPECT_EQ(skipped.count(), 0u);
    EXPECT_EQ(decoder.pagesStarted(), 1u);

    RowSink next;
    feedPage(decoder, split(stream, 4096), 1, next.handler());
    EXPECT_EQ(next.count(), 512u);
}

struct DroppedBlockCase {
    const char* name;
    uint64_t index; // where the stray block is handed in, after block 1
    size_t length;
};

class JpegDecoderStrayBlock : public ::testing::TestWithParam<DroppedBlockCase> {};

// Catches a block stored outside the queue, or a repeated index replacing data libjpeg reads.
TEST_P(JpegDecoderStrayBlock, IsDroppedAndThePageStillDecodes) {
    const DroppedBlockCase& c = GetParam();
    const auto stream = encodeJpeg(makeTestImage(200, 150, 3));
    const auto blocks = split(stream, 1500);
    const std::vector<uint8_t> garbage(c.length == 0 ? 1 : c.length, 0xA5);
    JpegDecoder decoder;
    RowSink sink;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const bool last = i + 1 == blocks.size();
        decoder.decodeBlockData(i, blocks[i].data(), blocks[i].size(), false, sink.handler());
        if (i == 1)
            decoder.decodeBlockData(c.index, garbage.data(), c.length, false, sink.handler());
        if (last)
            decoder.decodeBlockData(i + 1, nullptr, 0, true, sink.handler());
    }
    EXPECT_TRUE(sink.rows() == decodeJpeg(stream).rows);
}

INSTANTIATE_TEST_SUITE_P(Blocks, JpegDecoderStrayBlock,
                         ::testing::Values(DroppedBlockCase{"IndexAtCapacity", 768, 100},
                                           DroppedBlockCase{"IndexFarBeyond", 1ull << 40, 100},
                                           DroppedBlockCase{"RepeatedIndex", 1, 100},
                                           DroppedBlockCase{"EarlierIndex", 0 + 1, 3},
                                           DroppedBlockCase{"EmptyBlock", 2, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches a skipped marker that is not skipped across block boundaries: the embedded thumbnail's
// headers would then be read as the page's own.
TEST(JpegDecoder, MarkerReachingAcrossBlocksIsSkippedWhole) {
    const auto page = encodeJpeg(makeTestImage(120, 80, 3));
    const auto thumbnail = encodeJpeg(makeTestImage(16, 16, 1, 9));
    const size_t markerLength = thumbnail.size() + 2;
    std::vector<uint8_t> stream{page[0],
                                page[1],
                                0xFF,
                                0xE1,
                                static_cast<uint8_t>(markerLength >> 8),
                                static_cast<uint8_t>(markerLength & 0xFF)}; // SOI, APP1
    stream.insert(stream.end(), thumbnail.begin(), thumbnail.end());
    stream.insert(stream.end(), page.begin() + 2, page.end());
    const auto reference = decodeJpeg(stream);
    ASSERT_EQ(reference.width, 120u);

    JpegDecoder decoder;
    RowSink sink;
    feedPage(decoder, split(stream, 97), 1, sink.handler());
    EXPECT_EQ(decoder.lastPageOutcome(), JpegPageOutcome::decoded);
    EXPECT_TRUE(sink.rows() == reference.rows);
}

// Catches a lost block leaving libjpeg an empty buffer: the page ends, with no crash or hang.
TEST(JpegDecoder, GapInBlockIndicesIsSkipped) {
    const auto stream = encodeJpeg(makeTestImage(200, 150, 3));
    const auto blocks = split(stream, 1500);
    JpegDecoder decoder;
    RowSink sink;
    for (size_t i = 0; i < blocks.size(); ++i)
        if (i != 2)
            decoder.decodeBlockData(i, blocks[i].data(), blocks[i].size(), i + 1 == blocks.size(), sink.handler());
    EXPECT_EQ(decoder.pagesFinished(), 1u);
    EXPECT_LE(sink.count(), 150u);
}

struct RefusedCase {
    const char* name;
    uint32_t width;
    uint32_t height;
    int components;
    JpegLayout layout;
    uint16_t claimedWidth; // 0: as encoded
    uint16_t claimedHeight;
};

class JpegDecoderRefuses : public ::testing::TestWithParam<RefusedCase> {};

// Catches a stream that would make libjpeg hold the whole page (or more) in memory being started.
TEST_P(JpegDecoderRefuses, AtTheHeaderWithoutRowsOrMemory) {
    const RefusedCase& c = GetParam();
    auto stream = encodeJpeg(makeTestImage(c.width, c.height, c.components), 90, c.layout);
    ASSERT_FALSE(stream.empty());
    if (c.claimedWidth != 0)
        test::patchJpegSize(stream, c.claimedWidth, c.claimedHeight);

    // In a child of its own, so the peak size it reports is this decode's alone.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        int status = 0;
        {
            JpegDecoder decoder;
            std::atomic<int> rows{0};
            feedPage(decoder, split(stream, 4096), 1, [&](uint64_t, const uint8_t*, uint64_t, uint64_t) { ++rows; });
            if (decoder.lastPageOutcome() != JpegPageOutcome::refused)
                status |= 1;
            if (rows.load() != 0)
                status |= 2;
        }
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        if (after.ru_maxrss - before.ru_maxrss > 16 * 1024) // KiB
            status |= 4;
        _exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    EXPECT_EQ(code & 1, 0) << "not refused";
    EXPECT_EQ(code & 2, 0) << "rows delivered";
    EXPECT_EQ(code & 4, 0) << "memory grew by more than 16 MiB";
}

INSTANTIATE_TEST_SUITE_P(
    Streams, JpegDecoderRefuses,
    ::testing::Values(RefusedCase{"ProgressiveClaimingAFullPage", 64, 64, 3, JpegLayout::progressive, 5100, 8400},
                      RefusedCase{"Progressive", 256, 256, 3, JpegLayout::progressive, 0, 0},
                      RefusedCase{"ComponentsInSeparateScans", 256, 256, 3, JpegLayout::separateScans, 5100, 8400},
                      RefusedCase{"WiderThanAnyScan", 64, 64, 3, JpegLayout::baseline, 5113, 64},
                      RefusedCase{"TallerThanAnyScan", 64, 64, 1, JpegLayout::baseline, 64, 8409},
                      RefusedCase{"FarTooLarge", 64, 64, 3, JpegLayout::baseline, 65000, 65000}),
    [](const auto& info) { return std::string(info.param.name); });

struct HeaderCase {
    const char* name;
    JpegHeaderFacts facts;
    JpegHeaderRefusal expected;
};

class JpegHeaderCheck : public ::testing::TestWithParam<HeaderCase> {};

// Catches an off-by-one at the size limits or a refusal reason mixed up.
TEST_P(JpegHeaderCheck, RefusesWhatNoScannerSends) {
    EXPECT_EQ(checkJpegHeader(GetParam().facts, JpegStreamLimits{}), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, JpegHeaderCheck,
    ::testing::Values(HeaderCase{"LargestScanColour", {5112, 8408, 3, false, false}, JpegHeaderRefusal::none},
                      HeaderCase{"GreyLetter", {2550, 3300, 1, false, false}, JpegHeaderRefusal::none},
                      HeaderCase{"OnePixelTooWide", {5113, 100, 3, false, false}, JpegHeaderRefusal::tooLarge},
                      HeaderCase{"OneRowTooTall", {100, 8409, 3, false, false}, JpegHeaderRefusal::tooLarge},
                      HeaderCase{"Progressive", {100, 100, 3, true, true}, JpegHeaderRefusal::progressive},
                      HeaderCase{"MultiScan", {100, 100, 3, false, true}, JpegHeaderRefusal::multiScan},
                      HeaderCase{"Cmyk", {100, 100, 4, false, false}, JpegHeaderRefusal::components},
                      HeaderCase{"TwoComponents", {100, 100, 2, false, false}, JpegHeaderRefusal::components},
                      HeaderCase{"Empty", {0, 100, 3, false, false}, JpegHeaderRefusal::emptyImage}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace rq
