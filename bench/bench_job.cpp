// A whole scan job as the window runs it: a 600-dpi A4 colour flatbed page from the simulated
// scanner over loopback into a PDF in the user's folder. The scanner runs in a child process, so
// this process's CPU time is the engine's alone; it sends at a scanner's pace (4 MB/s), so the
// decoder keeps up with the transfer as it does with a real scanner.
//
//   last_block_to_file_ms   from the arrival of the page's last block to the finished PDF in
//                           the user's folder (median of the runs)
//   job_cpu_ratio           the whole job's CPU time / the CPU time of the same page through the
//                           bare pipeline (decoder, colour matching, PDF writer), measured here in
//                           a child process of its own
//   pdf_delivery_ms         a 40-sheet 300-dpi colour feeder job into one PDF: from the arrival of
//                           the last page's last block to the PDF under its final name in the
//                           user's folder (median of 5; the scanner at full speed)

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <vector>

#include "ScanModel/ScanStatus.h"
#include "SimProcess.h"
#include "device_link/device_io.h"
#include "engine/ImageScanDevice.h"
#include "imaging/ColorMatch.h"
#include "imaging/ColorTableLoader.h"
#include "imaging/ImageFormatConverter.h"
#include "imaging/JpegDecoder.h"
#include "platform/FileSystem.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kAddress = "127.66.200.1";
constexpr uint32_t kDpi = 600, kWidth = 4960, kHeight = 7016; // A4 at 600 dpi
constexpr uint64_t kThrottle = 4'000'000;
constexpr int kRuns = 3;

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

rq::SimConfig simConfig() {
    rq::SimConfig config;
    config.networkID = "NETC";
    config.blockSize = 65536;
    config.faults.throttleBytesPerSecond = kThrottle;
    return config;
}

// The device link, noting when the payload of a page's last block has arrived.
class TimingLink : public rq::DeviceLink {
public:
    int open(const char* url, uint16_t port, const uint8_t* networkID, int infoOnly) override {
        return rq::systemDeviceLink().open(url, port, networkID, infoOnly);
    }
    int64_t control(uint32_t code, uint32_t readLength, uint32_t writeLength, void* readBuffer,
                    const void* writeBuffer) override {
        const int64_t result = rq::systemDeviceLink().control(code, readLength, writeLength, readBuffer, writeBuffer);
        if (code != rq::CM_READ_DATA_FROM_SCANNER || result <= 0)
            return result;
        const auto* bytes = static_cast<const uint8_t*>(readBuffer);
        if (lastPayload_) {
            lastPayload_ = false;
            lastBlockAt = Clock::now();
        } else if (result == 16 && std::memcmp(bytes, "TWAINJPG", 8) == 0 && bytes[12] != 0) {
            lastPayload_ = true;
        }
        return result;
    }
    int close() override { return rq::systemDeviceLink().close(); }

    Clock::time_point lastBlockAt{};

private:
    bool lastPayload_ = false;
};

class Watcher : public rq::ImageScanDeviceDelegate {
public:
    void imageScanFileSaved(const std::string&) override { savedAt = Clock::now(); }
    void imageScanPreviewData(uint64_t, const uint8_t*, uint64_t) override {}
    void imageScanStatus(int32_t status) override {
        codes.push_back(status);
        if (status == rq::kScanStatusJobEnd)
            endedAt = Clock::now();
    }
    void imageScanProgress(uint64_t) override {}
    std::vector<int32_t> codes;
    Clock::time_point endedAt{};
    Clock::time_point savedAt{};
};

class Sink : public rq::ImageFormatConverterDelegate {
public:
    void formatConvertCompeleted(const rq::FinishedFile& file) override { files.push_back(file.path); }
    std::vector<std::string> files;
};

// The page the scanner sends, then the same page through the bare pipeline; the CPU time of
// the pipeline alone, measured in a child.
double pipelineCpuSeconds(uint32_t hardwareWidth, uint32_t hardwareHeight) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        rq::SimScanner scanner(simConfig());
        rq::SimScanArea area{kDpi, kDpi, 0, 0, hardwareWidth, hardwareHeight, 3};
        const auto page = scanner.pageData(rq::SimPageRef{}, area, 1);
        rq::ColorMatchTable table;
        rq::loadColorMatchResource(&table, rq::kFlatbedColorTableName);
        rq::UserDefaults defaults(rq::temporaryDirectory() + "pipeline-defaults");
        double seconds = -1;
        if (page) {
            const double start = processCpuSeconds();
            Sink sink;
            rq::ImageFormatConverter writer(kWidth, kDpi, kHeight, kDpi, 3, rq::kOutputFormatPDF, &defaults);
            writer.setDelegate(&sink);
            writer.pageStart();
            {
                rq::JpegDecoder decoder;
                std::vector<uint8_t> out(size_t(kWidth) * 3);
                const auto rowHandler = [&](uint64_t row, const uint8_t* bytes, uint64_t, uint64_t) {
                    if (row >= kHeight)
                        return;
                    rq::colorMatchRow(&table, nullptr, 2, 24, bytes, out.data(), out.size());
                    writer.writeImageLine(row, out.data(), out.size());
                };
                const size_t block = 65536;
                const size_t blocks = (page->size() + block - 1) / block;
                for (size_t i = 0; i < blocks; ++i)
                    decoder.decodeBlockData(i, page->data() + i * block, std::min(block, page->size() - i * block),
                                            i + 1 == blocks, rowHandler);
            }
            writer.pageStop();
            writer.jobEnd();
            seconds = processCpuSeconds() - start;
            for (const std::string& file : sink.files)
                rq::removeFile(file);
        }
        rq::DestroyColorMatch(&table);
        if (write(fds[1], &seconds, sizeof seconds) != ssize_t(sizeof seconds))
            _exit(1);
        _exit(0);
    }
    close(fds[1]);
    double seconds = -1;
    if (read(fds[0], &seconds, sizeof seconds) != ssize_t(sizeof seconds))
        seconds = -1;
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return seconds;
}

} // namespace

int main() {
    char pattern[] = "/tmp/rq-bench-job-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 1;
    const std::string root = pattern;
    const std::string out = root + "/out";
    std::filesystem::create_directories(out);
    rq::setBaseDirectoriesForTesting(root + "/cache", root + "/data", root + "/config");

    // The scanner, in a child process that serves until this one is done.
    const SimProcess sim(kAddress, simConfig());
    if (!sim.ready())
        return 1;

    rq::RunLoopDispatcher dispatcher;
    TimingLink link;
    rq::UserDefaults defaults(root + "/defaults");
    rq::ImageScanDeviceTiming timing;
    timing.session = rq::ScanDeviceTiming{std::chrono::milliseconds(0), std::chrono::milliseconds(0),
                                          std::chrono::milliseconds(0)};
    rq::ImageScanDeviceServices services;
    services.link = &link;
    services.defaults = &defaults;
    rq::ImageScanDevice engine(dispatcher, timing, services);
    Watcher watcher;
    engine.setDelegate(&watcher);

    rq::ImageScanInfo info;
    info.paperSource = 1;
    info.scanMode = 1;
    info.colorMode = 2;
    info.bitPerPixel = 24;
    info.xResolution = info.yResolution = kDpi;
    info.widthPixels = kWidth;
    info.heightPixels = kHeight;
    info.format = 1;
    info.save2Format = rq::kOutputFormatPDF;
    info.save2Directory = out;
    info.save2PrefixName = std::string("bench");

    std::vector<double> latencies;
    std::vector<double> cpu;
    bool failed = false;
    for (int run = 0; run <= kRuns; ++run) { // run 0 warms the scanner's page cache
        watcher.codes.clear();
        watcher.endedAt = {};
        const double cpuBefore = processCpuSeconds();
        engine.doScanImageWithURL(kAddress, info, {});
        const auto deadline = Clock::now() + std::chrono::minutes(2);
        while (watcher.endedAt == Clock::time_point{} && Clock::now() < deadline)
            dispatcher.runFor(std::chrono::milliseconds(1));
        engine.waitUntilJobsFinished();
        const double cpuAfter = processCpuSeconds();
        dispatcher.runPending();
        size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(out)) {
            ++files;
            std::filesystem::remove(entry.path());
        }
        const bool ok = watcher.codes == std::vector<int32_t>{1, 3, 4, 5} && files == 1;
        if (!ok) {
            std::fprintf(stderr, "run %d: %zu codes, %zu files\n", run, watcher.codes.size(), files);
            failed = true;
            break;
        }
        if (run > 0) {
            latencies.push_back(std::chrono::duration<double, std::milli>(watcher.endedAt - link.lastBlockAt).count());
            cpu.push_back(cpuAfter - cpuBefore);
        }
    }
    if (failed)
        return 1;

    // A long feeder job into one PDF: delivering it must not cost what copying it would.
    double delivery = -1;
    {
        constexpr const char* kFeederAddress = "127.66.200.2";
        constexpr uint32_t kSheets = 40;
        rq::SimConfig config;
        config.networkID = "NETC";
        config.blockSize = 65536;
        config.feederSheets = kSheets;
        rq::ImageScanInfo pdf = info;
        pdf.paperSource = 2;
        pdf.xResolution = pdf.yResolution = 300;
        pdf.widthPixels = 2550;
        pdf.heightPixels = 3300;
        std::vector<double> deliveries;
        for (int run = 0; run < 5; ++run) {
            // A full feeder for every job.
            const SimProcess feeder(kFeederAddress, config);
            if (!feeder.ready())
                return 1;
            watcher.codes.clear();
            watcher.endedAt = watcher.savedAt = {};
            engine.doScanImageWithURL(kFeederAddress, pdf, {});
            const auto deadline = Clock::now() + std::chrono::minutes(5);
            while (watcher.endedAt == Clock::time_point{} && Clock::now() < deadline)
                dispatcher.runFor(std::chrono::milliseconds(1));
            engine.waitUntilJobsFinished();
            dispatcher.runPending();
            size_t files = 0;
            for (const auto& entry : std::filesystem::directory_iterator(out)) {
                ++files;
                std::filesystem::remove(entry.path());
            }
            const auto pageEnds = std::count(watcher.codes.begin(), watcher.codes.end(), rq::kScanStatusPageEnd);
            if (files != 1 || pageEnds != kSheets || watcher.savedAt == Clock::time_point{}) {
                std::fprintf(stderr, "feeder run %d: %zu files, %ld pages\n", run, files, long(pageEnds));
                return 1;
            }
            deliveries.push_back(std::chrono::duration<double, std::milli>(watcher.savedAt - link.lastBlockAt).count());
        }
        std::sort(deliveries.begin(), deliveries.end());
        delivery = deliveries[deliveries.size() / 2];
    }

    const double pipeline = pipelineCpuSeconds(uint32_t(info.widthPixels + 11) / 12 * 12, kHeight);
    std::sort(latencies.begin(), latencies.end());
    std::sort(cpu.begin(), cpu.end());
    const double jobCpu = cpu[cpu.size() / 2];
    std::printf("last_block_to_file_ms = %.0f ms\n", latencies[latencies.size() / 2]);
    std::printf("job_cpu_seconds = %.3f s\n", jobCpu);
    std::printf("pipeline_cpu_seconds = %.3f s\n", pipeline);
    std::printf("job_cpu_ratio = %.2f\n", pipeline > 0 ? jobCpu / pipeline : -1.0);
    std::printf("pdf_delivery_ms = %.0f ms\n", delivery);
    std::filesystem::remove_all(root);
    return 0;
}
