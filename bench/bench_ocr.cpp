// Searchable PDFs: what text recognition costs us against Tesseract's own command, and whether
// scanning and recognition overlap. Tesseract runs with one thread on both sides
// (OMP_THREAD_LIMIT=1, set here for this process and every child). Every figure is the median of
// 5 runs, each in a child process of its own, so its CPU time and peak memory are its own.
//
//   ocr_page_cpu_ratio    CPU of our recognition of one 300-dpi A4 text page (loading the
//                         languages, the page, recognition, the text layer) / CPU of
//                         `tesseract page.png out pdf` on the same page and language
//   ocr_job_wall_ratio    wall time of a 10-sheet 300-dpi grey feeder PDF job with text
//                         recognition / the larger of the same job without it and our
//                         recognition of the ten pages one after another without scanning
//   ocr_peak_rss_mib      peak RSS of that job (with recognition) in `rqscan-cli`; printed beside Tesseract's
//                         peak on one page in the same languages, and their ratio (goal <= 1.2)

#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ScanModel/ScanStatus.h"
#include "SimProcess.h"
#include "engine/ImageScanDevice.h"
#include "ocr/OcrPageTextSource.h"
#include "ocr/PageTextRecognizer.h"
#include "ocr/TextLayer.h"
#include "platform/FileSystem.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRuns = 5;
constexpr int kSheets = 10;
constexpr uint32_t kDpi = 300, kWidth = 2480, kHeight = 3508; // A4 at 300 dpi
constexpr uint64_t kThrottle = 4'000'000;                     // a scanner's pace
constexpr const char* kJobLanguages = "eng+deu";              // the document pages hold both

std::string documentPage(int n) {
    return std::string(RQ_DOCUMENT_DIR) + "/page-" + std::to_string(n) + ".png";
}
// The sheets of the job: the six document pages over and over.
std::string sheetPage(int sheet) {
    return documentPage(sheet % 6 + 1);
}

double median(std::vector<double> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// An 8-bit grey PNG (the document pages).
bool readGreyPng(const std::string& path, rq::GreyPage& page) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_GRAY;
    page.width = int(image.width);
    page.height = int(image.height);
    page.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, page.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    return true;
}

struct ChildResult {
    bool ok = false;
    double value = 0;      // what the child reported (seconds of wall time)
    double cpuSeconds = 0; // user + system of the child
    double peakRssMiB = 0;
};

ChildResult waitForChild(pid_t child) {
    ChildResult result;
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child)
        return result;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.cpuSeconds = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 +
                        double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
    result.peakRssMiB = double(usage.ru_maxrss) / 1024.0;
    return result;
}

// Runs `work` in a child process; its result (< 0: failed) comes back through a pipe.
ChildResult inChild(const std::function<double()>& work) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    std::fflush(stdout); // else the child prints what is buffered once more
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const double value = work();
        const bool written = write(fds[1], &value, sizeof value) == ssize_t(sizeof value);
        _exit(written && value >= 0 ? 0 : 1);
    }
    close(fds[1]);
    double value = -1;
    if (child < 0 || read(fds[0], &value, sizeof value) != ssize_t(sizeof value))
        value = -1;
    close(fds[0]);
    ChildResult result = child > 0 ? waitForChild(child) : ChildResult{};
    result.value = value;
    result.ok = result.ok && value >= 0;
    return result;
}

// Runs a program with its output dropped.
ChildResult runProgram(const std::vector<std::string>& args) {
    const auto start = Clock::now();
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (child < 0)
        return {};
    ChildResult result = waitForChild(child);
    result.value = std::chrono::duration<double>(Clock::now() - start).count();
    return result;
}

// Our recognition of one page, as a job does it: the languages loaded, the page read, recognised
// (orientation included) and turned into a text layer.
double recognizeOnePage(const std::string& path, const std::string& languages) {
    rq::GreyPage page;
    if (!readGreyPng(path, page))
        return -1;
    rq::PageTextRecognizer recognizer;
    std::string error;
    if (!recognizer.open(rq::OcrSettings{languages, {}, true}, error))
        return -1;
    rq::RecognizedPage result;
    if (!recognizer.recognize(page, kDpi, result, error) || result.words.empty())
        return -1;
    return rq::textLayerContent(result).empty() ? -1 : 0;
}

// Our recognition of the job's ten pages one after another, without scanning (the pages are read
// before the clock starts).
double recognizeTheSheets() {
    std::vector<rq::GreyPage> pages(kSheets);
    for (int i = 0; i < kSheets; ++i) {
        if (!readGreyPng(sheetPage(i), pages[size_t(i)]))
            return -1;
    }
    const auto start = Clock::now();
    rq::PageTextRecognizer recognizer;
    std::string error;
    if (!recognizer.open(rq::OcrSettings{kJobLanguages, {}, true}, error))
        return -1;
    for (const rq::GreyPage& page : pages) {
        rq::RecognizedPage result;
        if (!recognizer.recognize(page, kDpi, result, error))
            return -1;
        (void)rq::textLayerContent(result);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class Watcher : public rq::ImageScanDeviceDelegate {
public:
    void imageScanFileSaved(const std::string&) override {}
    void imageScanPreviewData(uint64_t, const uint8_t*, uint64_t) override {}
    void imageScanStatus(int32_t status) override {
        if (status == rq::kScanStatusPageEnd)
            ++pages;
        if (status == rq::kScanStatusJobEnd)
            endedAt = Clock::now();
    }
    void imageScanProgress(uint64_t) override {}
    int pages = 0;
    Clock::time_point endedAt{};
};

// The feeder job into one PDF, from submission to the job's end; with `ocr` a searchable one.
double runFeederJob(const char* address, bool ocr, const std::string& root) {
    const std::string out = root + "/out";
    std::filesystem::create_directories(out);
    rq::RunLoopDispatcher dispatcher;
    rq::UserDefaults defaults(root + "/defaults");
    rq::ImageScanDeviceTiming timing;
    timing.session = rq::ScanDeviceTiming{std::chrono::milliseconds(0), std::chrono::milliseconds(0),
                                          std::chrono::milliseconds(0)};
    rq::ImageScanDeviceServices services;
    services.defaults = &defaults;
    std::unique_ptr<rq::OcrPageTextSource> pageText; // outlives the engine
    if (ocr) {
        rq::OcrSettings settings;
        settings.languages = kJobLanguages;
        pageText = std::make_unique<rq::OcrPageTextSource>(settings);
        services.pageText = pageText.get();
    }
    rq::ImageScanDevice engine(dispatcher, timing, services);
    Watcher watcher;
    engine.setDelegate(&watcher);

    rq::ImageScanInfo info;
    info.paperSource = 2;
    info.scanMode = 1;
    info.colorMode = 1;
    info.bitPerPixel = 8;
    info.xResolution = info.yResolution = kDpi;
    info.widthPixels = kWidth;
    info.heightPixels = kHeight;
    info.format = 1;
    info.save2Format = rq::kOutputFormatPDF;
    info.save2Directory = out;
    info.save2PrefixName = std::string("bench");

    const auto start = Clock::now();
    engine.doScanImageWithURL(address, info, {});
    dispatcher.runUntil([&] { return watcher.endedAt != Clock::time_point{}; }, std::chrono::minutes(10));
    engine.waitUntilJobsFinished();
    dispatcher.runPending();
    const double seconds = std::chrono::duration<double>(watcher.endedAt - start).count();

    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(out))
        files.push_back(entry.path().string());
    bool searchable = false;
    if (files.size() == 1) {
        std::ifstream in(files[0], std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        searchable = bytes.find("/Font") != std::string::npos;
    }
    for (const std::string& file : files)
        std::filesystem::remove(file);
    if (watcher.endedAt == Clock::time_point{} || watcher.pages != kSheets || files.size() != 1 || searchable != ocr) {
        std::fprintf(stderr, "feeder job (ocr %d): %d pages, %zu files, searchable %d\n", int(ocr), watcher.pages,
                     files.size(), int(searchable));
        return -1;
    }
    return seconds;
}

rq::SimConfig feederConfig() {
    rq::SimConfig config;
    config.networkID = "NETC";
    config.blockSize = 65536;
    config.faults.throttleBytesPerSecond = kThrottle;
    config.feederSheets = kSheets;
    for (int i = 0; i < kSheets; ++i)
        config.sheetFiles.push_back(sheetPage(i));
    return config;
}

bool failed(const ChildResult& result, const char* what) {
    if (!result.ok)
        std::fprintf(stderr, "%s failed\n", what);
    return !result.ok;
}

} // namespace

int main(int argc, char** argv) {
    // Tesseract's OpenMP reads the limit when it loads: set it, then start again with it.
    if (const char* limit = std::getenv("OMP_THREAD_LIMIT"); limit == nullptr || std::strcmp(limit, "1") != 0) {
        setenv("OMP_THREAD_LIMIT", "1", 1);
        execv("/proc/self/exe", argv);
        std::perror("bench_ocr: cannot start again");
        return 1;
    }
    (void)argc;
    char pattern[] = "/tmp/rq-bench-ocr-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 1;
    const std::string root = pattern;
    rq::setBaseDirectoriesForTesting(root + "/cache", root + "/data", root + "/config");

    // One page, ours against Tesseract's command, alternating so that both see the same machine.
    std::vector<double> ourCpu, theirCpu;
    for (int run = 0; run < kRuns; ++run) {
        const ChildResult ours = inChild([] { return recognizeOnePage(documentPage(1), "eng"); });
        const ChildResult theirs = runProgram(
            {"tesseract", documentPage(1), root + "/tesseract-out", "-l", "eng", "pdf"});
        if (failed(ours, "our recognition of a page") || failed(theirs, "tesseract"))
            return 1;
        ourCpu.push_back(ours.cpuSeconds);
        theirCpu.push_back(theirs.cpuSeconds);
    }

    // The feeder job with and without recognition, and recognition alone.
    std::vector<double> withOcr, withoutOcr, ocrAlone, jobRss, tesseractRss, jobCpu, aloneCpu;
    for (int run = 0; run < kRuns; ++run) {
        for (const bool ocr : {true, false}) {
            const char* address = "127.66.201.1";
            const SimProcess feeder(address, feederConfig()); // a full feeder for every job
            if (!feeder.ready())
                return 1;
            const ChildResult job = inChild([&] { return runFeederJob(address, ocr, root); });
            if (failed(job, ocr ? "the feeder job with recognition" : "the feeder job"))
                return 1;
            (ocr ? withOcr : withoutOcr).push_back(job.value);
            if (ocr) {
                jobRss.push_back(job.peakRssMiB);
                jobCpu.push_back(job.cpuSeconds);
            }
        }
        const ChildResult alone = inChild(recognizeTheSheets);
        const ChildResult theirs = runProgram(
            {"tesseract", documentPage(1), root + "/tesseract-out", "-l", kJobLanguages, "pdf"});
        if (failed(alone, "our recognition of the pages") || failed(theirs, "tesseract"))
            return 1;
        ocrAlone.push_back(alone.value);
        aloneCpu.push_back(alone.cpuSeconds);
        tesseractRss.push_back(theirs.peakRssMiB);
    }

    const double ours = median(ourCpu), theirs = median(theirCpu);
    std::printf("ocr_page_cpu_seconds = %.2f s\n", ours);
    std::printf("tesseract_page_cpu_seconds = %.2f s\n", theirs);
    std::printf("ocr_page_cpu_ratio = %.2f\n", ours / theirs);
    const double job = median(withOcr), plain = median(withoutOcr), alone = median(ocrAlone);
    std::printf("ocr_job_wall_seconds = %.1f s\n", job);
    std::printf("plain_job_wall_seconds = %.1f s\n", plain);
    std::printf("ocr_alone_wall_seconds = %.1f s\n", alone);
    std::printf("ocr_job_wall_ratio = %.2f\n", job / std::max(plain, alone));
    // Where the time of the job goes beyond recognition: CPU it spends (the scan's included) and
    // what recognition alone spends.
    std::printf("ocr_job_cpu_seconds = %.1f s\n", median(jobCpu));
    std::printf("ocr_alone_cpu_seconds = %.1f s\n", median(aloneCpu));
    // The job's memory as the shipped program has it: `rqscan-cli` started afresh for the same
    // ten sheets. A job run in a forked child of this benchmark also carries what the benchmark
    // itself had resident when it forked, so that figure is printed only beside it.
    std::vector<double> cliRss;
    for (int run = 0; run < kRuns; ++run) {
        const char* address = "127.66.202.1";
        const SimProcess feeder(address, feederConfig());
        if (!feeder.ready())
            return 1;
        const std::string out = root + "/cli-out";
        std::filesystem::create_directories(out);
        const ChildResult cli = runProgram({RQSCAN_CLI_PATH, "scan", address, "--quiet", "--source", "adf", "--mode",
                                            "gray", "--resolution", std::to_string(kDpi), "--size", "a4", "--format",
                                            "pdf", std::string("--ocr=") + kJobLanguages, "--output", out});
        if (failed(cli, "rqscan-cli's feeder job with recognition"))
            return 1;
        cliRss.push_back(cli.peakRssMiB);
        std::filesystem::remove_all(out);
    }
    std::printf("ocr_job_forked_peak_rss_mib = %.0f MiB\n", median(jobRss));
    const double rss = median(cliRss), tesseract = median(tesseractRss);
    std::printf("ocr_peak_rss_mib = %.0f MiB\n", rss);
    std::printf("tesseract_peak_rss_mib = %.0f MiB\n", tesseract);
    std::printf("ocr_peak_rss_ratio = %.2f\n", rss / tesseract);
    std::filesystem::remove_all(root);
    return 0;
}
