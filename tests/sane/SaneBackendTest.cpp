// The backend's own logic without a scanner: the configuration file and its folders, scanner
// names, the options and the request they make, and the frame queue's bound.

#include <gtest/gtest.h>

#include <sane/saneopts.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "sane/FrameQueue.h"
#include "sane/SaneConfig.h"
#include "sane/SaneOptions.h"

namespace rq::sane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Catches the current directory searched, a trailing ':' not adding the defaults, and empty
// parts taken for folders.
TEST(SaneConfigTest, FoldersFollowSaneConfigDir) {
    const std::vector<std::string> defaults{"/usr/local/etc/sane.d", "/etc/sane.d"};
    EXPECT_EQ(configDirectories(nullptr, defaults), defaults);
    EXPECT_EQ(configDirectories("", defaults), defaults);
    EXPECT_EQ(configDirectories("/a:/b", defaults), (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(configDirectories("/a::/b:", defaults),
              (std::vector<std::string>{"/a", "/b", "/usr/local/etc/sane.d", "/etc/sane.d"}));
}

// Catches host names or junk accepted as scanners (a config line must never make the backend
// resolve or reach anything but a scanner address), comments and spaces not ignored, repeats.
TEST(SaneConfigTest, LinesAreScannerUrlsOrDiscover) {
    const SaneConfig config = parseConfig("# scanners\n"
                                          "  192.168.1.20  # office\n"
                                          "fe80::1%eth0\n"
                                          "1234,5678,42\n"
                                          "usb:1,2,3\n"
                                          "192.168.1.20\n"
                                          "discover\n"
                                          "scanner.example.com\n"
                                          "1,2\n"
                                          "usb:1,2,x\n"
                                          "10.0.0.1%eth0\n"
                                          "\n");
    EXPECT_TRUE(config.discover);
    EXPECT_EQ(config.urls, (std::vector<std::string>{"192.168.1.20", "fe80::1%eth0", "1234,5678,42", "1,2,3"}));
    EXPECT_EQ(config.rejected, (std::vector<std::string>{"scanner.example.com", "1,2", "usb:1,2,x", "10.0.0.1%eth0"}));
    EXPECT_FALSE(parseConfig("127.0.0.1\n").discover);
    EXPECT_EQ(deviceNameForURL("1,2,3"), "usb:1,2,3");
    EXPECT_EQ(deviceNameForURL("127.0.0.1"), "127.0.0.1");
}

// Catches a file in a later folder winning over the first one, and a missing file read as empty.
TEST(SaneConfigTest, FirstFolderWithTheFileWins) {
    const fs::path root = fs::temp_directory_path() / ("rq-sane-config-" + std::to_string(getpid()));
    fs::create_directories(root / "a");
    fs::create_directories(root / "b");
    fs::create_directories(root / "c");
    std::ofstream(root / "b" / kConfigFileName) << "127.0.0.2\n";
    std::ofstream(root / "c" / kConfigFileName) << "discover\n";
    const std::optional<SaneConfig> config = readConfig(
        {(root / "a").string(), (root / "b").string(), (root / "c").string()});
    ASSERT_TRUE(config);
    EXPECT_EQ(config->urls, std::vector<std::string>{"127.0.0.2"});
    EXPECT_FALSE(config->discover);
    EXPECT_FALSE(readConfig({(root / "a").string()}));
    fs::remove_all(root);
}

SANE_Status setString(SaneOptions& options, SANE_Int option, const char* value, SANE_Int* info = nullptr) {
    char buffer[64] = {};
    std::strncpy(buffer, value, sizeof buffer - 1);
    return options.control(option, SANE_ACTION_SET_VALUE, buffer, info);
}

SANE_Status setWord(SaneOptions& options, SANE_Int option, SANE_Word value, SANE_Int* info = nullptr) {
    return options.control(option, SANE_ACTION_SET_VALUE, &value, info);
}

// Catches sources the scanner does not have, a two-sided source that ignores the scanner's
// one-pass capability, the binding usable outside two-sided scans, and ranges not following
// the source's bed.
TEST(SaneOptionsTest, SourcesAndRangesFollowTheScanner) {
    ScannerDescription flatbedOnly{"127.0.0.1", "M", 1};
    SaneOptions single(flatbedOnly, Paper::A4);
    const SANE_Option_Descriptor* source = single.descriptor(kOptionSource);
    ASSERT_STREQ(source->name, SANE_NAME_SCAN_SOURCE);
    EXPECT_STREQ(source->constraint.string_list[0], "Flatbed");
    EXPECT_EQ(source->constraint.string_list[1], nullptr);
    EXPECT_EQ(setString(single, kOptionSource, "ADF"), SANE_STATUS_INVAL);

    for (int32_t type : {7, 15}) {
        SANE_Int info = 0;
        SaneOptions options(ScannerDescription{"127.0.0.1", "M", type}, Paper::Letter);
        EXPECT_FALSE(SANE_OPTION_IS_ACTIVE(options.descriptor(kOptionBinding)->cap));
        EXPECT_FALSE(SANE_OPTION_IS_ACTIVE(options.descriptor(kOptionPageHeight)->cap));
        ASSERT_EQ(setString(options, kOptionSource, "ADF Duplex", &info), SANE_STATUS_GOOD);
        EXPECT_TRUE(info & SANE_INFO_RELOAD_OPTIONS);
        EXPECT_TRUE(SANE_OPTION_IS_ACTIVE(options.descriptor(kOptionBinding)->cap));
        ASSERT_EQ(setString(options, kOptionBinding, "Bottom landscape"), SANE_STATUS_GOOD);
        // The feeder's bed is the paper (Letter here); the full area follows it.
        EXPECT_TRUE(SANE_OPTION_IS_ACTIVE(options.descriptor(kOptionPageHeight)->cap));
        EXPECT_EQ(options.descriptor(kOptionBottomRightY)->constraint.range->max, SANE_FIX(279.4));
        ScanSettings s;
        ASSERT_TRUE(options.settings(s));
        EXPECT_EQ(s.info.paperSource, type == 15 ? 4 : 3);
        EXPECT_EQ(s.info.twoSidedScanOpt, 4);
        EXPECT_EQ(s.info.widthPixels, 2550u);  // 8.5 in at 300 dpi
        EXPECT_EQ(s.info.heightPixels, 3300u); // 11 in
        // Legal paper: the area that covered Letter covers it too.
        info = 0;
        ASSERT_EQ(setWord(options, kOptionPageHeight, SANE_FIX(355.6), &info), SANE_STATUS_GOOD);
        EXPECT_TRUE(info & SANE_INFO_RELOAD_OPTIONS);
        ASSERT_TRUE(options.settings(s));
        EXPECT_EQ(s.info.heightPixels, 4200u); // 14 in
        ASSERT_EQ(setString(options, kOptionSource, "Flatbed"), SANE_STATUS_GOOD);
        ASSERT_TRUE(options.settings(s));
        EXPECT_EQ(s.info.twoSidedScanOpt, 0);
        EXPECT_EQ(s.info.heightPixels, 3508u);                                           // 297 mm
        EXPECT_EQ(setString(options, kOptionBinding, "Top"), SANE_STATUS_INVAL);         // inactive
        EXPECT_EQ(setWord(options, kOptionPageWidth, SANE_FIX(200)), SANE_STATUS_INVAL); // inactive
    }
    // A4 by default where the locale is metric.
    SaneOptions a4(ScannerDescription{"127.0.0.1", "M", 2}, Paper::A4);
    ScanSettings s;
    ASSERT_TRUE(a4.settings(s));
    EXPECT_EQ(s.info.widthPixels, 2480u);
    EXPECT_EQ(s.info.heightPixels, 3508u);
}

struct WriteBackCase {
    const char* name;
    OptionIndex option;
    SANE_Word asked;
    SANE_Word stored; // what the frontend's buffer holds afterwards
    bool inexact;
};

// Catches a rounded or clamped value left in the frontend's buffer (scanimage then prints
// "rounded value of resolution from 75 to 75" and a frontend believes what it asked for), the
// inexact flag missing, and exact values flagged.
TEST(SaneOptionsTest, RoundedValuesAreWrittenBack) {
    const WriteBackCase cases[] = {
        {"resolution 75 exact", kOptionResolution, 75, 75, false},
        {"resolution 150 exact", kOptionResolution, 150, 150, false},
        {"resolution 250 rounded", kOptionResolution, 260, 300, true},
        {"resolution 1200 rounded", kOptionResolution, 1200, 600, true},
        {"br-x beyond the bed", kOptionBottomRightX, SANE_FIX(400), SANE_FIX(8.5 * 25.4), true},
        {"tl-y below 0", kOptionTopLeftY, SANE_FIX(-5), 0, true},
        {"br-y inside", kOptionBottomRightY, SANE_FIX(100), SANE_FIX(100), false},
        {"brightness beyond", kOptionBrightness, 300, 100, true},
        {"contrast inside", kOptionContrast, -20, -20, false},
    };
    for (const WriteBackCase& c : cases) {
        SCOPED_TRACE(c.name);
        SaneOptions options(ScannerDescription{"127.0.0.1", "M", 1}, Paper::A4);
        SANE_Word value = c.asked;
        SANE_Int info = 0;
        ASSERT_EQ(options.control(c.option, SANE_ACTION_SET_VALUE, &value, &info), SANE_STATUS_GOOD);
        EXPECT_EQ(value, c.stored);
        EXPECT_EQ((info & SANE_INFO_INEXACT) != 0, c.inexact);
        SANE_Word read = 0;
        options.control(c.option, SANE_ACTION_GET_VALUE, &read, nullptr);
        EXPECT_EQ(read, c.stored);
    }
}

// Catches a preview that scans the chosen area, source or resolution instead of the whole glass
// fast, and a preview that leaves its mark on the next real scan.
TEST(SaneOptionsTest, PreviewIsTheWholeGlassAt75Dpi) {
    SaneOptions options(ScannerDescription{"127.0.0.1", "M", 15}, Paper::A4);
    ASSERT_EQ(setString(options, kOptionSource, "ADF"), SANE_STATUS_GOOD);
    setWord(options, kOptionResolution, 600);
    setWord(options, kOptionBottomRightX, SANE_FIX(50));
    ASSERT_EQ(setWord(options, kOptionPreview, SANE_TRUE), SANE_STATUS_GOOD);
    EXPECT_EQ(setWord(options, kOptionPreview, 7), SANE_STATUS_INVAL);
    ScanSettings s;
    ASSERT_TRUE(options.settings(s));
    EXPECT_EQ(s.info.paperSource, 1);
    EXPECT_EQ(s.info.xResolution, 75u);
    EXPECT_EQ(s.info.xPosition, 0u);
    EXPECT_EQ(s.parameters.pixels_per_line, 638);
    EXPECT_EQ(s.parameters.lines, 877);
    setWord(options, kOptionPreview, SANE_FALSE);
    ASSERT_TRUE(options.settings(s));
    EXPECT_EQ(s.info.paperSource, 2);
    EXPECT_EQ(s.info.xResolution, 600u);
}

// Catches the engine asked for its own fixed black and white (lineart must come as grey rows the
// backend thresholds), and the threshold offered outside lineart.
TEST(SaneOptionsTest, LineartAsksForGreyAndOffersTheThreshold) {
    SaneOptions options(ScannerDescription{"127.0.0.1", "M", 1}, Paper::A4);
    EXPECT_FALSE(SANE_OPTION_IS_ACTIVE(options.descriptor(kOptionThreshold)->cap));
    SANE_Int info = 0;
    ASSERT_EQ(setString(options, kOptionMode, "Lineart", &info), SANE_STATUS_GOOD);
    EXPECT_TRUE(info & SANE_INFO_RELOAD_OPTIONS);
    EXPECT_TRUE(SANE_OPTION_IS_ACTIVE(options.descriptor(kOptionThreshold)->cap));
    ASSERT_EQ(setWord(options, kOptionThreshold, SANE_FIX(20)), SANE_STATUS_GOOD);
    ScanSettings s;
    ASSERT_TRUE(options.settings(s));
    EXPECT_EQ(s.info.colorMode, 1);
    EXPECT_EQ(s.info.bitPerPixel, 8u);
    EXPECT_TRUE(s.tone.lineart());
    EXPECT_EQ(s.parameters.depth, 1);
    // The sensors are read only.
    SANE_Word open = SANE_TRUE;
    EXPECT_EQ(options.control(kOptionCoverOpen, SANE_ACTION_SET_VALUE, &open, nullptr), SANE_STATUS_INVAL);
}

struct ToneCase {
    const char* name;
    int brightness, contrast;
    double threshold;
    bool lineart;
    std::vector<uint8_t> in, out;
};

// Catches brightness or contrast going the wrong way or wrapping round instead of clipping, the
// threshold not the user's, the default threshold not the engine's old 128, and lineart bits
// packed the wrong way round (1 is black, first pixel in the high bit).
TEST(RowToneTest, TableOfRows) {
    const ToneCase cases[] = {
        {"identity", 0, 0, 50, false, {0, 100, 255}, {0, 100, 255}},
        {"brighter clips", 50, 0, 50, false, {0, 100, 255}, {64, 164, 255}},
        {"darker clips", -100, 0, 50, false, {0, 200, 255}, {0, 73, 128}},
        {"more contrast", 0, 50, 50, false, {0, 100, 128, 200}, {0, 45, 129, 255}},
        {"no contrast", 0, -100, 50, false, {0, 255}, {128, 128}},
        {"lineart at 50 % cuts at 128", 0, 0, 50, true, {127, 128, 0, 255, 0, 0, 0, 0, 0}, {0xAF, 0x80}},
        {"lineart at 20 %", 0, 0, 20, true, {50, 52, 100, 255}, {0x80}},
        {"lineart brighter", 50, 0, 50, true, {100, 60, 0}, {0x60}},
        {"short row padded white", 0, 0, 50, false, {1}, {1, 255, 255}},
    };
    for (const ToneCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RowTone tone(c.brightness, c.contrast, c.threshold, c.lineart);
        const size_t pixels = std::string_view(c.name) == "short row padded white" ? 3 : c.in.size();
        std::vector<uint8_t> out;
        tone.apply(c.in.data(), c.in.size(), pixels, 1, out);
        EXPECT_EQ(out, c.out);
    }
}

// Catches wrong pixel geometry from millimetres, a reversed area not put right, values outside
// the list or range stored as given, unknown strings accepted, and wrong frame parameters per
// mode (lineart must be 1 bit per pixel, packed).
TEST(SaneOptionsTest, AreaModeAndResolutionMakeTheRequest) {
    SaneOptions options(ScannerDescription{"127.0.0.1", "M", 15}, Paper::A4);
    SANE_Int info = 0;
    ASSERT_EQ(setWord(options, kOptionResolution, 250, &info), SANE_STATUS_GOOD);
    EXPECT_TRUE(info & SANE_INFO_INEXACT);
    SANE_Word word = 0;
    options.control(kOptionResolution, SANE_ACTION_GET_VALUE, &word, nullptr);
    EXPECT_TRUE(word == 200 || word == 300);
    setWord(options, kOptionResolution, 100);
    // Corners given the wrong way round, one beyond the bed.
    setWord(options, kOptionTopLeftX, SANE_FIX(177.8));
    setWord(options, kOptionBottomRightX, SANE_FIX(12.7));
    setWord(options, kOptionTopLeftY, SANE_FIX(25.4));
    ASSERT_EQ(setWord(options, kOptionBottomRightY, SANE_FIX(400.0), &info), SANE_STATUS_GOOD);
    EXPECT_TRUE(info & SANE_INFO_INEXACT);
    EXPECT_EQ(setString(options, kOptionMode, "Halftone"), SANE_STATUS_INVAL);

    struct Case {
        const char* mode;
        int colorMode; // asked of the engine: lineart is thresholded by the backend
        SANE_Frame frame;
        int depth;
        int bytesPerLine;
    };
    for (const Case& c : {Case{"Color", 2, SANE_FRAME_RGB, 8, 1950}, Case{"Gray", 1, SANE_FRAME_GRAY, 8, 650},
                          Case{"Lineart", 1, SANE_FRAME_GRAY, 1, 82}}) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(setString(options, kOptionMode, c.mode), SANE_STATUS_GOOD);
        ScanSettings s;
        ASSERT_TRUE(options.settings(s));
        EXPECT_EQ(s.info.colorMode, c.colorMode);
        EXPECT_EQ(s.info.xPosition, 50u);
        EXPECT_EQ(s.info.yPosition, 100u);
        EXPECT_EQ(s.info.widthPixels, 650u);
        EXPECT_EQ(s.info.heightPixels, 1069u); // to the bed's end, 297 mm
        EXPECT_EQ(s.parameters.format, c.frame);
        EXPECT_EQ(s.parameters.depth, c.depth);
        EXPECT_EQ(s.parameters.pixels_per_line, 650);
        EXPECT_EQ(s.parameters.lines, 1069);
        EXPECT_EQ(s.parameters.bytes_per_line, c.bytesPerLine);
        EXPECT_FALSE(s.landscape);
    }
    // An empty area is no request.
    setWord(options, kOptionBottomRightX, SANE_FIX(177.8));
    ScanSettings s;
    EXPECT_FALSE(options.settings(s));
}

// Catches a queue that grows without bound under a slow reader, a producer left blocked by a
// cancel, and markers held back behind the bound.
TEST(FrameQueueTest, RowsAreBoundedAndACancelReleasesTheProducer) {
    FrameQueue queue(1000);
    std::atomic<int> pushed{0};
    std::thread producer([&] {
        for (int i = 0; i < 10; ++i) {
            queue.pushRow(std::vector<uint8_t>(400, uint8_t(i)));
            ++pushed;
        }
        FrameQueue::Item end;
        end.kind = FrameQueue::Kind::JobEnd;
        queue.pushMarker(std::move(end));
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(pushed.load(), 2); // a third row would pass 1000 bytes
    EXPECT_LE(queue.heldRowBytes(), 1000u);
    FrameQueue::Item* first = queue.front(0ms);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->bytes[0], 0);
    queue.pop();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pushed.load(), 3);
    queue.refuseRows(true);
    producer.join();
    EXPECT_EQ(pushed.load(), 10);
    // What was queued before the cancel is still there, then the job's end.
    int rows = 0;
    while (FrameQueue::Item* item = queue.front(0ms)) {
        if (item->kind == FrameQueue::Kind::JobEnd)
            break;
        ++rows;
        queue.pop();
    }
    EXPECT_EQ(rows, 2);
    ASSERT_NE(queue.front(0ms), nullptr);
    EXPECT_EQ(queue.front(0ms)->kind, FrameQueue::Kind::JobEnd);
    queue.reset();
    EXPECT_EQ(queue.front(0ms), nullptr);
    EXPECT_TRUE(queue.pushRow(std::vector<uint8_t>(10)));
}

} // namespace
} // namespace rq::sane
