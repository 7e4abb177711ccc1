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
    EXPECT_EQ(config.rejected,
              (std::vector<std::string>{"scanner.example.com", "1,2", "usb:1,2,x", "10.0.0.1%eth0"}));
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
    const std::optional<SaneConfig> config =
        readConfig({(root / "a").string(), (root / "b").string(), (root / "c").string()});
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
    SaneOptions single(flatbedOnly);
    const SANE_Option_Descriptor* source = single.descriptor(kOptionSource);
    ASSERT_STREQ(source->name, SANE_NAME_SCAN_SOURCE);
    EXPECT_STREQ(source->constraint.string_list[0], "Flatbed");
    EXPECT_EQ(source->constraint.string_list[1], nullptr);
    EXPECT_EQ(setString(single, kOptionSource, "ADF"), SANE_STATUS_INVAL);

    for (int32_t type : {7, 15}) {
        SaneOptions options(ScannerDescription{"127.0.0.1", "M", type});
        EXPECT_FALSE(SANE_OPTION_IS_ACTIVE(options.descriptor(kOptionBinding)->cap));
        SANE_Int info = 0;
        ASSERT_EQ(setString(options, kOptionSource, "ADF Duplex", &info), SANE_STATUS_GOOD);
        EXPECT_TRUE(info & SANE_INFO_RELOAD_OPTIONS);
        EXPECT_TRUE(SANE_OPTION_IS_ACTIVE(options.descriptor(kOptionBinding)->cap));
        ASSERT_EQ(setString(options, kOptionBinding, "Bottom landscape"), SANE_STATUS_GOOD);
        // The full-height area grows with the feeder's longer bed.
        EXPECT_EQ(options.descriptor(kOptionBottomRightY)->constraint.range->max, SANE_FIX(355.6));
        ScanSettings s;
        ASSERT_TRUE(options.settings(s));
        EXPECT_EQ(s.info.paperSource, type == 15 ? 4 : 3);
        EXPECT_EQ(s.info.twoSidedScanOpt, 4);
        EXPECT_EQ(s.info.heightPixels, 4200u); // 14 in at 300 dpi
        ASSERT_EQ(setString(options, kOptionSource, "Flatbed"), SANE_STATUS_GOOD);
        ASSERT_TRUE(options.settings(s));
        EXPECT_EQ(s.info.twoSidedScanOpt, 0);
        EXPECT_EQ(s.info.heightPixels, 3508u); // 297 mm
        EXPECT_EQ(setString(options, kOptionBinding, "Top"), SANE_STATUS_INVAL); // inactive
    }
}

// Catches wrong pixel geometry from millimetres, a reversed area not put right, values outside
// the list or range stored as given, unknown strings accepted, and wrong frame parameters per
// mode (lineart must be 1 bit per pixel, packed).
TEST(SaneOptionsTest, AreaModeAndResolutionMakeTheRequest) {
    SaneOptions options(ScannerDescription{"127.0.0.1", "M", 15});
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
        int colorMode;
        SANE_Frame frame;
        int depth;
        int bytesPerLine;
    };
    for (const Case& c : {Case{"Color", 2, SANE_FRAME_RGB, 8, 1950}, Case{"Gray", 1, SANE_FRAME_GRAY, 8, 650},
                          Case{"Lineart", 0, SANE_FRAME_GRAY, 1, 82}}) {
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
