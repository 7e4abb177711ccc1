#pragma once
// What the engine tests share: a simulated scanner on its own loopback address at port 53550
// with every wait of the link shrunk, an engine wired to a test dispatcher and a recording
// delegate, and comparisons of the finished files against the simulator's chart.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OutputReaders.h"    // tests/support
#include "ShortLinkTimings.h" // tests/support
#include "device_link/NetworkTransport.h"
#include "engine/ImageScanDevice.h"
#include "engine/OutputNaming.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"
#include "sim/SimScanner.h"
#include "sim/SimServer.h"
#include "sim/TestChart.h"

namespace rq::enginetest {

// Finished files are read back with the shared independent readers (tests/support).
using test::pdfPageCount;
using test::Picture;
using test::qpdfCheck;
using test::readJpegFile;
using test::readPdfPages;
using test::readTiffFile;

// What the chart looks like over an area of the bed (inches, at dpi), optionally turned by 180.
SimRaster expectedChart(int page, SimSide side, double xInches, double yInches, int dpi, int width, int height,
                        int channels, bool turned);
// Fraction of pixels whose brightness (above or below 128) differs, comparing picture(x, y)
// with expected(x + dx, y + dy) where both exist.
double mismatch(const Picture& picture, const SimRaster& expected, int dx = 0, int dy = 0);
// The horizontal shift in [-range, range] that fits best.
int bestShiftX(const Picture& picture, const SimRaster& expected, int range);

// Polls `done` for up to five seconds; whether it came true. For what another thread sees a
// moment after the engine has reported (the simulator takes the last command in after job done).
bool waitFor(const std::function<bool()>& done);

// The engine's delegate: status codes on the main thread, progress and preview rows from any.
class Recorder : public ImageScanDeviceDelegate {
public:
    void imageScanPreviewData(uint64_t row, const uint8_t* data, uint64_t length) override;
    void imageScanStatus(int32_t status) override;
    void imageScanProgress(uint64_t percent) override;
    void imageScanFileSaved(const std::string& path) override;
    void imageScanPageIncomplete(uint64_t page, uint64_t rows, const std::string& path) override;
    void imageScanSavingProblem(const ScanSavingProblem& problem) override;

    struct Incomplete {
        uint64_t page;
        uint64_t rows;
        std::string path;
    };
    std::vector<Incomplete> incompletePages() const;
    std::vector<ScanSavingProblem> savingProblems() const;

    std::vector<int32_t> statuses() const;
    std::vector<std::string> savedFiles() const;
    std::vector<uint64_t> progress() const;
    uint64_t lastProgress() const { return lastProgress_.load(); }
    std::vector<uint64_t> previewRowIndices() const;
    std::vector<uint64_t> previewRowLengths() const;
    std::vector<uint8_t> previewPixels() const;
    bool statusesOffMainThread() const { return offMain_.load(); }
    std::thread::id mainThread = std::this_thread::get_id();

private:
    mutable std::mutex mutex_;
    std::vector<int32_t> statuses_;
    std::vector<std::string> saved_;
    std::vector<Incomplete> incomplete_;
    std::vector<ScanSavingProblem> problems_;
    std::vector<uint64_t> progress_;
    std::vector<uint64_t> rows_;
    std::vector<uint64_t> lengths_;
    std::vector<uint8_t> pixels_;
    std::atomic<uint64_t> lastProgress_{0};
    std::atomic<bool> offMain_{false};
};

// A request over an area of the bed given in inches.
ImageScanInfo request(int paperSource, int colorMode, int dpi, double xInches, double yInches, double widthInches,
                      double heightInches, int save2Format, const std::string& folder,
                      const std::string& prefix = "scan");

struct JobResult {
    std::vector<int32_t> statuses;
    std::vector<uint64_t> progress;
    std::vector<std::string> files;   // in the output folder, by name
    std::vector<std::string> rescued; // new in the rescue folder, by name
    std::vector<ScanSavingProblem> problems;
    int pagesStarted = 0; // scanStarted calls
};

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the simulated scanner on address:53550.
    bool startSim(const std::string& address, SimConfig config);
    // (Re)creates the engine with the given free-space function (default: plenty).
    void makeEngine(ImageScanDevice::FreeSpaceFunction freeSpace = {}, ImageScanDeviceOptions options = {});
    // Runs one job to its end; `whileRunning` is called on the main thread every few
    // milliseconds until the job ends (return true once it has done its work).
    JobResult run(const ImageScanInfo& info, const std::function<bool()>& whileRunning = {});
    std::vector<std::string> outputFiles() const;
    // Files in the rescue folder ($XDG_DATA_HOME/rqscan/rescued/).
    std::vector<std::string> rescuedFiles() const;
    std::vector<std::string> temporaryFiles() const;
    // Data commands the simulator took in, by name, in order.
    std::vector<std::string> dataCommandNames() const;
    std::vector<SimCommand> informationQueries() const;

    std::string root_;
    std::string out_;
    std::string address_;
    std::optional<test::ShortNetworkTimings> shortTimings_;
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<OutputNaming> naming_;
    std::unique_ptr<SimScanner> scanner_;
    std::unique_ptr<SimServer> server_;
    RunLoopDispatcher dispatcher_;
    Recorder recorder_;
    std::unique_ptr<ImageScanDevice> engine_;
    // Given to the engine by makeEngine: real scans hand their rows to it instead of files.
    ImageRowConsumer* rowConsumer_ = nullptr;
    // Called on the job thread by run()'s jobs each time a page has started, with its number.
    std::function<void(int page)> onPageStarted_;
};

} // namespace rq::enginetest
