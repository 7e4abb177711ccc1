// The backend's entry points as the SANE standard has a frontend call them, on the built library
// (dlopen, as the dll backend loads it) against the simulated scanner in this process: what
// scanimage never does (non-blocking reads, a second open, bad handles, a cancel from another
// thread in the middle of a frame) is driven here directly.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sane/sane.h>
#include <sane/saneopts.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "device_link/device_io.h"
#include "sim/SimScanner.h"
#include "sim/SimServer.h"

namespace rq::sanetest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The library's entry points.
struct Sane {
    void* library = nullptr;
    decltype(&sane_init) init = nullptr;
    decltype(&sane_exit) exit = nullptr;
    decltype(&sane_get_devices) getDevices = nullptr;
    decltype(&sane_open) open = nullptr;
    decltype(&sane_close) close = nullptr;
    decltype(&sane_get_option_descriptor) descriptor = nullptr;
    decltype(&sane_control_option) control = nullptr;
    decltype(&sane_get_parameters) parameters = nullptr;
    decltype(&sane_start) start = nullptr;
    decltype(&sane_read) read = nullptr;
    decltype(&sane_cancel) cancel = nullptr;
    decltype(&sane_set_io_mode) setIOMode = nullptr;
    decltype(&sane_get_select_fd) selectFd = nullptr;

    bool load() {
        library = dlopen(RQSCAN_SANE_TEST_DIR "/libsane-rqscan.so.1", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return false;
        auto find = [&](auto& f, const char* name) {
            f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(dlsym(library, name));
            return f != nullptr;
        };
        return find(init, "sane_rqscan_init") && find(exit, "sane_rqscan_exit") &&
               find(getDevices, "sane_rqscan_get_devices") && find(open, "sane_rqscan_open") &&
               find(close, "sane_rqscan_close") && find(descriptor, "sane_rqscan_get_option_descriptor") &&
               find(control, "sane_rqscan_control_option") && find(parameters, "sane_rqscan_get_parameters") &&
               find(start, "sane_rqscan_start") && find(read, "sane_rqscan_read") &&
               find(cancel, "sane_rqscan_cancel") && find(setIOMode, "sane_rqscan_set_io_mode") &&
               find(selectFd, "sane_rqscan_get_select_fd");
    }
};

class SaneApi : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/rq-sane-api-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        address_ = "127." + std::to_string(100 + getpid() % 150) + ".9." + std::to_string(10 + getpid() % 200);
        std::ofstream(root_ + "/rqscan.conf") << address_ << "\n";
        setenv("SANE_CONFIG_DIR", root_.c_str(), 1);
        SimConfig config;
        config.blockSize = 4000;
        config.faults.throttleBytesPerSecond = 200000;
        scanner_ = std::make_unique<SimScanner>(config);
        SimServerOptions options;
        options.address = address_;
        options.port = kScannerPort;
        options.discovery = false;
        server_ = std::make_unique<SimServer>(*scanner_, options);
        ASSERT_TRUE(server_->start()) << server_->error();
        ASSERT_TRUE(sane_.load()) << dlerror();
        SANE_Int version = 0;
        ASSERT_EQ(sane_.init(&version, nullptr), SANE_STATUS_GOOD);
        EXPECT_EQ(SANE_VERSION_MAJOR(version), SANE_CURRENT_MAJOR);
    }
    void TearDown() override {
        if (sane_.exit != nullptr)
            sane_.exit();
        server_.reset();
        scanner_.reset();
        unsetenv("SANE_CONFIG_DIR");
        fs::remove_all(root_);
    }
    void setWord(SANE_Handle h, const char* name, SANE_Word value) {
        for (SANE_Int i = 1; const SANE_Option_Descriptor* d = sane_.descriptor(h, i); ++i)
            if (d->name != nullptr && std::strcmp(d->name, name) == 0) {
                ASSERT_EQ(sane_.control(h, i, SANE_ACTION_SET_VALUE, &value, nullptr), SANE_STATUS_GOOD) << name;
                return;
            }
        ADD_FAILURE() << "no option " << name;
    }
    void setString(SANE_Handle h, const char* name, const char* value) {
        for (SANE_Int i = 1; const SANE_Option_Descriptor* d = sane_.descriptor(h, i); ++i)
            if (d->name != nullptr && std::strcmp(d->name, name) == 0) {
                std::vector<char> text(size_t(d->size), '\0');
                std::strncpy(text.data(), value, text.size() - 1);
                ASSERT_EQ(sane_.control(h, i, SANE_ACTION_SET_VALUE, text.data(), nullptr), SANE_STATUS_GOOD) << name;
                return;
            }
        ADD_FAILURE() << "no option " << name;
    }
    // Reads the frame under way to its end; the status that ended it.
    SANE_Status readFrame(SANE_Handle h) {
        std::vector<SANE_Byte> buffer(65536);
        SANE_Int length = 0;
        SANE_Status status = SANE_STATUS_GOOD;
        while (status == SANE_STATUS_GOOD)
            status = sane_.read(h, buffer.data(), SANE_Int(buffer.size()), &length);
        return status;
    }
    // A small area at 100 dpi: 200 x 100 pixels.
    void smallArea(SANE_Handle h) {
        setWord(h, SANE_NAME_SCAN_RESOLUTION, 100);
        setWord(h, SANE_NAME_SCAN_BR_X, SANE_FIX(50.8));
        setWord(h, SANE_NAME_SCAN_BR_Y, SANE_FIX(25.4));
    }
    size_t dataCommands(const char* name) const {
        const std::vector<SimCommand> all = scanner_->transcript();
        return size_t(std::count_if(all.begin(), all.end(), [&](const SimCommand& c) {
            return c.channel == SimChannel::Data && c.name() == name;
        }));
    }

    std::string root_;
    std::string address_;
    std::unique_ptr<SimScanner> scanner_;
    std::unique_ptr<SimServer> server_;
    Sane sane_;
};

// Catches a device list or open that differs from the configuration, a second open that would
// share the process's one link, bad handles or options not refused, parameters that change when
// the frame starts, non-blocking reads that block or lose bytes, and a frame whose length
// differs from its parameters.
TEST_F(SaneApi, FrameFollowsTheStandardInNonBlockingMode) {
    const SANE_Device** devices = nullptr;
    ASSERT_EQ(sane_.getDevices(&devices, SANE_FALSE), SANE_STATUS_GOOD);
    ASSERT_NE(devices[0], nullptr);
    EXPECT_EQ(std::string(devices[0]->name), address_);
    EXPECT_STREQ(devices[0]->vendor, "RQ");
    EXPECT_STREQ(devices[0]->type, "flatbed scanner");
    EXPECT_EQ(devices[1], nullptr);

    SANE_Handle h = nullptr;
    ASSERT_EQ(sane_.open("", &h), SANE_STATUS_GOOD);
    SANE_Handle second = nullptr;
    EXPECT_EQ(sane_.open(("rqscan:" + address_).c_str(), &second), SANE_STATUS_DEVICE_BUSY);
    EXPECT_EQ(sane_.open("printer.example.com", &second), SANE_STATUS_DEVICE_BUSY);
    int bogus = 0;
    EXPECT_EQ(sane_.start(&bogus), SANE_STATUS_INVAL);
    EXPECT_EQ(sane_.descriptor(h, 99), nullptr);
    SANE_Word count = 0;
    ASSERT_EQ(sane_.control(h, 0, SANE_ACTION_GET_VALUE, &count, nullptr), SANE_STATUS_GOOD);
    EXPECT_EQ(count, 20);
    EXPECT_EQ(sane_.setIOMode(h, SANE_TRUE), SANE_STATUS_INVAL); // only after sane_start

    // The page pauses halfway for a second: non-blocking reads must come back empty meanwhile.
    SimFaults stalling;
    stalling.stallPage = 1;
    stalling.stallSeconds = 1.0;
    scanner_->setFaults(stalling);
    smallArea(h);
    SANE_Parameters before{}, during{};
    ASSERT_EQ(sane_.parameters(h, &before), SANE_STATUS_GOOD);
    EXPECT_EQ(before.pixels_per_line, 200);
    EXPECT_EQ(before.lines, 100);
    ASSERT_EQ(sane_.start(h), SANE_STATUS_GOOD);
    ASSERT_EQ(sane_.parameters(h, &during), SANE_STATUS_GOOD);
    EXPECT_EQ(std::memcmp(&before, &during, sizeof before), 0);
    ASSERT_EQ(sane_.setIOMode(h, SANE_TRUE), SANE_STATUS_GOOD);
    SANE_Int fd = -1;
    EXPECT_EQ(sane_.selectFd(h, &fd), SANE_STATUS_UNSUPPORTED);

    std::vector<SANE_Byte> buffer(1000);
    size_t total = 0;
    int empty = 0;
    SANE_Status status = SANE_STATUS_GOOD;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    auto longestRead = std::chrono::steady_clock::duration::zero();
    while (status == SANE_STATUS_GOOD && std::chrono::steady_clock::now() < deadline) {
        SANE_Int length = -1;
        const auto readStart = std::chrono::steady_clock::now();
        status = sane_.read(h, buffer.data(), SANE_Int(buffer.size()), &length);
        longestRead = std::max(longestRead, std::chrono::steady_clock::now() - readStart);
        ASSERT_GE(length, 0);
        total += size_t(length);
        if (status == SANE_STATUS_GOOD && length == 0) {
            ++empty;
            std::this_thread::sleep_for(2ms);
        }
    }
    EXPECT_EQ(status, SANE_STATUS_EOF);
    EXPECT_EQ(total, size_t(during.bytes_per_line) * size_t(during.lines));
    EXPECT_GT(empty, 0) << "no read came back empty while the page paused";
    EXPECT_LT(longestRead, 500ms) << "a non-blocking read waited for the scanner";
    sane_.close(h);
    EXPECT_EQ(sane_.open("printer.example.com", &second), SANE_STATUS_INVAL); // no host names
}

// Catches a rounded or clamped value left in the frontend's buffer while the backend stores
// another (the frontend then believes what it asked for), and exact values flagged inexact.
TEST_F(SaneApi, RoundedValuesAreWrittenBack) {
    SANE_Handle h = nullptr;
    ASSERT_EQ(sane_.open(address_.c_str(), &h), SANE_STATUS_GOOD);
    struct Case {
        const char* name;
        SANE_Word asked, stored;
        bool inexact;
    };
    for (const Case& c :
         {Case{SANE_NAME_SCAN_RESOLUTION, 75, 75, false}, Case{SANE_NAME_SCAN_RESOLUTION, 150, 150, false},
          Case{SANE_NAME_SCAN_RESOLUTION, 1000, 600, true},
          Case{SANE_NAME_SCAN_BR_X, SANE_FIX(500), SANE_FIX(8.5 * 25.4), true},
          Case{SANE_NAME_SCAN_TL_Y, SANE_FIX(-1), 0, true}}) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.asked));
        SANE_Int option = 0;
        for (SANE_Int i = 1; const SANE_Option_Descriptor* d = sane_.descriptor(h, i); ++i)
            if (d->name != nullptr && std::strcmp(d->name, c.name) == 0)
                option = i;
        ASSERT_NE(option, 0);
        SANE_Word value = c.asked;
        SANE_Int info = 0;
        ASSERT_EQ(sane_.control(h, option, SANE_ACTION_SET_VALUE, &value, &info), SANE_STATUS_GOOD);
        EXPECT_EQ(value, c.stored);
        EXPECT_EQ((info & SANE_INFO_INEXACT) != 0, c.inexact);
    }
    sane_.close(h);
}

// Catches a cancel from another thread that leaves sane_read waiting, a cancel the scanner never
// hears, and a handle that cannot scan again after it.
TEST_F(SaneApi, CancelFromAnotherThreadThenScanAgain) {
    SANE_Handle h = nullptr;
    ASSERT_EQ(sane_.open(address_.c_str(), &h), SANE_STATUS_GOOD);
    setWord(h, SANE_NAME_SCAN_RESOLUTION, 300);
    ASSERT_EQ(sane_.start(h), SANE_STATUS_GOOD);
    std::vector<SANE_Byte> buffer(4096);
    SANE_Int length = 0;
    ASSERT_EQ(sane_.read(h, buffer.data(), SANE_Int(buffer.size()), &length), SANE_STATUS_GOOD);
    std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        sane_.cancel(h);
    });
    SANE_Status status = SANE_STATUS_GOOD;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (status == SANE_STATUS_GOOD && std::chrono::steady_clock::now() < deadline)
        status = sane_.read(h, buffer.data(), SANE_Int(buffer.size()), &length);
    canceller.join();
    EXPECT_EQ(status, SANE_STATUS_CANCELLED);

    SimFaults unthrottled;
    scanner_->setFaults(unthrottled);
    smallArea(h);
    ASSERT_EQ(sane_.start(h), SANE_STATUS_GOOD);
    EXPECT_EQ(dataCommands("Set_Cancel_scan"), 1u);
    size_t total = 0;
    do {
        status = sane_.read(h, buffer.data(), SANE_Int(buffer.size()), &length);
        total += size_t(length);
    } while (status == SANE_STATUS_GOOD);
    EXPECT_EQ(status, SANE_STATUS_EOF);
    EXPECT_EQ(total, 200u * 3u * 100u);
    sane_.cancel(h); // after a finished flatbed page: nothing more to cancel
    sane_.close(h);
    EXPECT_EQ(dataCommands("Set_Cancel_scan"), 1u);
    EXPECT_EQ(dataCommands("Set_Page_Done"), 1u);
}

// Catches a close after a cancel that waits for a read blocked on the scanner instead of
// interrupting it: a scanner that falls silent mid-page (given up on only at the link's idle
// limit), and one that keeps trickling data (never given up on: each byte counts as progress).
// The close must return and still tell the scanner; how long it takes is bench_sane's figure.
TEST_F(SaneApi, CloseAfterCancelDoesNotWaitForTheScanner) {
    struct Case {
        const char* name;
        SimFaults faults;
    };
    SimFaults silent;
    silent.stallPage = 1;
    silent.stallSeconds = 600;
    SimFaults trickling;
    trickling.throttleBytesPerSecond = 20;
    for (const Case& c : {Case{"silent", silent}, Case{"trickling", trickling}}) {
        SCOPED_TRACE(c.name);
        scanner_->setFaults(c.faults);
        SANE_Handle h = nullptr;
        ASSERT_EQ(sane_.open(address_.c_str(), &h), SANE_STATUS_GOOD);
        setWord(h, SANE_NAME_SCAN_RESOLUTION, 300);
        ASSERT_EQ(sane_.start(h), SANE_STATUS_GOOD);
        std::vector<SANE_Byte> buffer(4096);
        SANE_Int length = 0;
        // Reads what comes until the scanner stops sending (the silent one halfway, the trickling
        // one before its first row); the cancel then comes from another thread.
        std::thread canceller([&] {
            std::this_thread::sleep_for(c.faults.stallPage != 0 ? 1500ms : 300ms);
            sane_.cancel(h);
        });
        SANE_Status status = SANE_STATUS_GOOD;
        while (status == SANE_STATUS_GOOD)
            status = sane_.read(h, buffer.data(), SANE_Int(buffer.size()), &length);
        canceller.join();
        EXPECT_EQ(status, SANE_STATUS_CANCELLED);
        // Closed on a thread of its own, so a close that hangs fails here rather than at the
        // suite's time-out (the trickling page would take minutes).
        std::future<void> closed = std::async(std::launch::async, [&] { sane_.close(h); });
        ASSERT_EQ(closed.wait_for(60s), std::future_status::ready) << "sane_close did not return";
    }
    EXPECT_EQ(dataCommands("Set_Cancel_scan"), 2u);
}

// Catches a feeder that takes the next sheet on its own after a page: a frontend that stops late
// (a GUI's Stop pressed seconds after the page) then has that sheet scanned and thrown away, and
// its next scan starts a sheet further on. Every sheet must come out as a frame.
TEST_F(SaneApi, ALateCancelLosesNoSheet) {
    scanner_->setFaults(SimFaults{});
    SANE_Handle h = nullptr;
    ASSERT_EQ(sane_.open(address_.c_str(), &h), SANE_STATUS_GOOD);
    setString(h, SANE_NAME_SCAN_SOURCE, "ADF");
    smallArea(h);
    ASSERT_EQ(sane_.start(h), SANE_STATUS_GOOD);
    ASSERT_EQ(readFrame(h), SANE_STATUS_EOF);
    std::this_thread::sleep_for(1500ms); // the feeder would have fed and scanned sheet 2 by now
    sane_.cancel(h);
    int frames = 1;
    SANE_Status status = SANE_STATUS_GOOD;
    while ((status = sane_.start(h)) == SANE_STATUS_GOOD && frames < 10) {
        EXPECT_EQ(readFrame(h), SANE_STATUS_EOF);
        ++frames;
    }
    EXPECT_EQ(status, SANE_STATUS_NO_DOCS);
    EXPECT_EQ(frames, 3) << "the feeder held 3 sheets";
    sane_.close(h);
    EXPECT_EQ(dataCommands("Scanner_Start_Scan"), 3u) << "a sheet was fed that no frame delivered";
}

// Catches a dropped connection that throws away the rows already decoded, and one that ends the
// page as if it were whole (padded with white, no error): the frontend gets the rows the scanner
// sent before the drop, then SANE_STATUS_IO_ERROR. A two-sided stream interleaves its sides, so
// the front side has had only part of the data.
TEST_F(SaneApi, ADroppedConnectionDeliversTheRowsReceived) {
    for (const char* source : {"Flatbed", "ADF", "ADF Duplex"}) {
        SCOPED_TRACE(source);
        // Pages count over the scanner's life: the next one drops.
        SimFaults dropping;
        dropping.dropPage = int(dataCommands("Scanner_Start_Scan")) + 1;
        scanner_->setFaults(dropping);
        SANE_Handle h = nullptr;
        ASSERT_EQ(sane_.open(address_.c_str(), &h), SANE_STATUS_GOOD);
        setString(h, SANE_NAME_SCAN_SOURCE, source);
        setWord(h, SANE_NAME_SCAN_RESOLUTION, 300);
        setWord(h, SANE_NAME_SCAN_BR_X, SANE_FIX(100));
        setWord(h, SANE_NAME_SCAN_BR_Y, SANE_FIX(100));
        ASSERT_EQ(sane_.start(h), SANE_STATUS_GOOD);
        SANE_Parameters p{};
        ASSERT_EQ(sane_.parameters(h, &p), SANE_STATUS_GOOD);
        std::vector<SANE_Byte> buffer(65536);
        SANE_Int length = 0;
        size_t total = 0;
        SANE_Status status = SANE_STATUS_GOOD;
        while ((status = sane_.read(h, buffer.data(), SANE_Int(buffer.size()), &length)) == SANE_STATUS_GOOD)
            total += size_t(length);
        EXPECT_EQ(status, SANE_STATUS_IO_ERROR);
        const size_t rows = total / size_t(p.bytes_per_line);
        EXPECT_EQ(total % size_t(p.bytes_per_line), 0u) << "a row was cut";
        EXPECT_GT(rows, size_t(p.lines) / 8) << rows << " of " << p.lines << " rows";
        EXPECT_LT(rows, size_t(p.lines)) << "the lost part was padded";
        sane_.close(h);
    }
}

// Catches a slow frontend growing memory instead of holding the scanner back: while nothing is
// read, the page cannot finish (the scanner hears no page done), and nothing is lost once the
// frontend reads on.
TEST_F(SaneApi, ASlowReaderHoldsTheScannerBack) {
    scanner_->setFaults(SimFaults{});
    SANE_Handle h = nullptr;
    ASSERT_EQ(sane_.open(address_.c_str(), &h), SANE_STATUS_GOOD);
    setWord(h, SANE_NAME_SCAN_RESOLUTION, 300); // the whole glass in colour: 26 MB of rows
    ASSERT_EQ(sane_.start(h), SANE_STATUS_GOOD);
    SANE_Parameters p{};
    ASSERT_EQ(sane_.parameters(h, &p), SANE_STATUS_GOOD);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(dataCommands("Set_Page_Done"), 0u);
    std::vector<SANE_Byte> buffer(65536);
    size_t total = 0;
    SANE_Status status = SANE_STATUS_GOOD;
    SANE_Int length = 0;
    do {
        status = sane_.read(h, buffer.data(), SANE_Int(buffer.size()), &length);
        total += size_t(length);
    } while (status == SANE_STATUS_GOOD);
    EXPECT_EQ(status, SANE_STATUS_EOF);
    EXPECT_EQ(total, size_t(p.bytes_per_line) * size_t(p.lines));
    sane_.close(h);
    EXPECT_EQ(dataCommands("Set_Page_Done"), 1u);
}

} // namespace
} // namespace rq::sanetest
