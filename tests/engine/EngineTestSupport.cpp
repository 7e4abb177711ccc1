/*
 * Runs scan jobs against an in-process simulated scanner and gathers what each job leaves behind,
 * for tests to compare with a freshly rendered chart. SetUp builds the folders, naming and engine;
 * startSim has to follow before a job can reach a scanner, since run connects to the address
 * startSim settled on. Callbacks land in one recorder that lives as long as the fixture, so run
 * notes the list sizes beforehand and hands back just the later entries. It pumps the dispatcher
 * on the calling thread while a second thread waits for the job's end.
 */
#include "EngineTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <thread>

#include "device_link/device_io.h"
#include "platform/FileSystem.h"

namespace rq::enginetest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The position comes in inches and is rounded to whole pixels, while width and height are already
// pixels, so a caller can pass a picture's own size and get a raster that matches it pixel for
// pixel.
SimRaster expectedChart(int page, SimSide side, double xInches, double yInches, int dpi, int width, int height,
                        int channels, bool turned) {
    SimScanArea area;
    area.xResolution = uint32_t(dpi);
    area.yResolution = uint32_t(dpi);
    area.xPosition = uint32_t(std::lround(xInches * dpi));
    area.yPosition = uint32_t(std::lround(yInches * dpi));
    area.width = uint32_t(width);
    area.height = uint32_t(height);
    area.channels = uint32_t(channels);
    SimRaster raster = TestChart::render(page, side, area);
    if (turned) {
        // Half a turn sends pixel (x, y) to (width - 1 - x, height - 1 - y): in a 3 by 2 raster
        // (0, 0) lands on (2, 1). The copy supplies the right size and keeps the source intact,
        // since writing in place would overwrite pixels still to be read. Channels move as a
        // group, so colours keep their order.
        SimRaster turnedRaster = raster;
        for (uint32_t y = 0; y < raster.height; ++y)
            for (uint32_t x = 0; x < raster.width; ++x)
                std::copy_n(raster.row(y) + size_t(x) * channels, channels,
                            turnedRaster.row(raster.height - 1 - y) + size_t(raster.width - 1 - x) * channels);
        raster = std::move(turnedRaster);
    }
    return raster;
}

// Both sides are reduced to dark or bright before comparing, so small brightness changes from
// lossy compression count only where they cross 128. With 800 by 200 pixels compared and 4,000 of
// them differing the result is 0.025. Pixels shifted outside the expected raster are skipped, not
// counted as differing, so a large shift judges a smaller area.
double mismatch(const Picture& picture, const SimRaster& expected, int dx, int dy) {
    uint64_t compared = 0, differing = 0;
    for (int y = 0; y < picture.height; ++y) {
        const int ey = y + dy;
        // Tested while still signed: a negative row cast to uint32_t would become a huge index.
        if (ey < 0 || ey >= int(expected.height))
            continue;
        for (int x = 0; x < picture.width; ++x) {
            const int ex = x + dx;
            if (ex < 0 || ex >= int(expected.width))
                continue;
            const uint8_t* e = expected.row(uint32_t(ey)) + size_t(ex) * expected.channels;
            const uint8_t want = expected.channels == 3 ? simLuma(e[0], e[1], e[2]) : e[0];
            ++compared;
            if ((picture.luma(x, y) >= 128) != (want >= 128))
                ++differing;
        }
    }
    // No overlap at all, as with an empty picture, counts as a complete mismatch; it must neither
    // divide by zero nor pass for a perfect match.
    return compared == 0 ? 1.0 : double(differing) / double(compared);
}

int bestShiftX(const Picture& picture, const SimRaster& expected, int range) {
    int best = 0;
    // Above the largest possible mismatch of 1.0, so the first shift tried is always taken. The
    // strict comparison below then keeps the leftmost of equally good shifts.
    double bestValue = 2.0;
    for (int dx = -range; dx <= range; ++dx) {
        const double value = mismatch(picture, expected, dx, 0);
        if (value < bestValue) {
            bestValue = value;
            best = dx;
        }
    }
    return best;
}

bool waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The condition is tested before the clock, so one that already holds returns at once, without
    // a sleep and whatever the time.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

void Recorder::imageScanPreviewData(uint64_t row, const uint8_t* data, uint64_t length) {
    // One lock covers all three appends, which keeps them in step: entry i of rows_ and of
    // lengths_ describes the same stretch of pixels_. The bytes are copied because they are wanted
    // after the callback returns. The getters lock one list at a time, so compare lists only once
    // the job has ended.
    std::lock_guard lock(mutex_);
    rows_.push_back(row);
    lengths_.push_back(length);
    pixels_.insert(pixels_.end(), data, data + length);
}

void Recorder::imageScanStatus(int32_t status) {
    // mainThread is the thread that constructed the recorder. The flag is shared with the saved
    // file, incomplete page and saving problem callbacks and is never cleared, so one stray call
    // marks the whole test. Being atomic, it can be set before the lock is taken.
    if (std::this_thread::get_id() != mainThread)
        offMain_ = true;
    std::lock_guard lock(mutex_);
    statuses_.push_back(status);
}

void Recorder::imageScanProgress(uint64_t percent) {
    // Kept in an atomic besides the list, so lastProgress can be polled without the mutex; for a
    // moment it may be ahead of the list.
    lastProgress_ = percent;
    std::lock_guard lock(mutex_);
    progress_.push_back(percent);
}

void Recorder::imageScanFileSaved(const std::string& path) {
    if (std::this_thread::get_id() != mainThread)
        offMain_ = true;
    std::lock_guard lock(mutex_);
    saved_.push_back(path);
}

void Recorder::imageScanPageIncomplete(uint64_t page, uint64_t rows, const std::string& path) {
    if (std::this_thread::get_id() != mainThread)
        offMain_ = true;
    std::lock_guard lock(mutex_);
    incomplete_.push_back({page, rows, path});
}

std::vector<Recorder::Incomplete> Recorder::incompletePages() const {
    std::lock_guard lock(mutex_);
    return incomplete_;
}

void Recorder::imageScanSavingProblem(const ScanSavingProblem& problem) {
    if (std::this_thread::get_id() != mainThread)
        offMain_ = true;
    std::lock_guard lock(mutex_);
    problems_.push_back(problem);
}

std::vector<ScanSavingProblem> Recorder::savingProblems() const {
    std::lock_guard lock(mutex_);
    return problems_;
}

std::vector<std::string> Recorder::savedFiles() const {
    std::lock_guard lock(mutex_);
    return saved_;
}

std::vector<int32_t> Recorder::statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
}

std::vector<uint64_t> Recorder::progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
}

std::vector<uint64_t> Recorder::previewRowIndices() const {
    std::lock_guard lock(mutex_);
    return rows_;
}

std::vector<uint64_t> Recorder::previewRowLengths() const {
    std::lock_guard lock(mutex_);
    return lengths_;
}

std::vector<uint8_t> Recorder::previewPixels() const {
    std::lock_guard lock(mutex_);
    return pixels_;
}

ImageScanInfo request(int paperSource, int colorMode, int dpi, double xInches, double yInches, double widthInches,
                      double heightInches, int save2Format, const std::string& folder, const std::string& prefix) {
    // Each measure is rounded to pixels by itself: 8.0 inches at 100 dpi gives 800. Inches must
    // not be negative, since the unsigned fields would wrap to huge values. Colour mode 2 asks for
    // 24 bits per pixel, any other mode for 8.
    ImageScanInfo info;
    info.paperSource = paperSource;
    info.scanMode = 1;
    info.colorMode = colorMode;
    info.bitPerPixel = colorMode == 2 ? 24 : 8;
    info.xResolution = uint64_t(dpi);
    info.yResolution = uint64_t(dpi);
    info.xPosition = uint64_t(std::lround(xInches * dpi));
    info.yPosition = uint64_t(std::lround(yInches * dpi));
    info.widthPixels = uint64_t(std::lround(widthInches * dpi));
    info.heightPixels = uint64_t(std::lround(heightInches * dpi));
    info.format = 1;
    info.save2Format = save2Format;
    info.save2Directory = folder;
    info.save2PrefixName = prefix;
    return info;
}

// ---------------------------------------------------------------------------------------------

void EngineFixture::SetUp() {
    // An array, not a string literal, because mkdtemp writes the chosen name over the X's.
    char pattern[] = "/tmp/rq-engine-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    out_ = root_ + "/out";
    fs::create_directories(out_);
    setBaseDirectoriesForTesting(root_ + "/cache", root_ + "/data", root_ + "/config");
    defaults_ = std::make_unique<UserDefaults>(root_ + "/defaults");
    // Names two seconds apart per request, from 2024-01-02 03:04:05 on: files sort by name.
    auto tick = std::make_shared<std::atomic<int>>(0);
    // The counter sits behind a shared pointer because a std::function must be copyable and an
    // atomic is not; all copies of the clock then advance the same counter. Successive calls give
    // +0, +2 and +4 seconds.
    naming_ = std::make_unique<OutputNaming>([tick] {
        return std::chrono::system_clock::from_time_t(1704164645) + std::chrono::seconds(2 * tick->fetch_add(1));
    });

    shortTimings_.emplace();
    makeEngine();
}

void EngineFixture::TearDown() {
    // The engine goes first, as it was given pointers to the recorder, naming and defaults. Calls
    // still queued on the dispatcher are run next, while the rest of the fixture exists, and the
    // server goes before the scanner it was built on.
    engine_.reset();
    dispatcher_.runPending();
    server_.reset();
    scanner_.reset();
    CloseDriver();
    shortTimings_.reset();
    setNetworkID(networkIDFromText("NETC").data());
    setBaseDirectoriesForTesting("", "", "");
    std::error_code ignored;
    // A test may have taken write permission from the output folder; without giving it back,
    // remove_all could not empty it. The error codes keep clean-up from throwing.
    fs::permissions(out_, fs::perms::owner_all, ignored);
    fs::remove_all(root_, ignored);
}

bool EngineFixture::startSim(const std::string& address, SimConfig config) {
    scanner_ = std::make_unique<SimScanner>(std::move(config));
    if (!scanner_->ok())
        return false;
    // The port is the scanner's own, so a second run of these tests at the same time (another
    // build tree) would take the same addresses: each process moves to a second octet of its
    // own and tries another one when that is taken.
    const std::string rest = address.substr(address.find('.', 4));
    std::string error;
    for (int attempt = 0; attempt < 8; ++attempt) {
        address_ = "127." + std::to_string(100 + (getpid() + attempt * 17) % 150) + rest;
        SimServerOptions options;
        options.address = address_;
        options.port = kScannerPort;
        options.discovery = false;
        server_ = std::make_unique<SimServer>(*scanner_, options);
        if (server_->start())
            return true;
        error = server_->error();
        server_.reset();
    }
    ADD_FAILURE() << error;
    return false;
}

void EngineFixture::makeEngine(ImageScanDevice::FreeSpaceFunction freeSpace, ImageScanDeviceOptions options) {
    // The old engine is gone before its successor is built. rowConsumer_ is read here, so a test
    // sets it first and then calls makeEngine again. The default free space is 2 to the power of
    // 40 bytes, far from any shortage.
    engine_.reset();
    const ImageScanDeviceTiming timing = test::shortEngineTiming();
    ImageScanDeviceServices services;
    services.freeSpace = freeSpace ? std::move(freeSpace)
                                   : [](const std::string&) { return std::optional<uint64_t>(uint64_t(1) << 40); };
    services.naming = naming_.get();
    services.defaults = defaults_.get();
    services.rowConsumer = rowConsumer_;
    engine_ = std::make_unique<ImageScanDevice>(dispatcher_, timing, services, options);
    engine_->setDelegate(&recorder_);
    engine_->setNetworkID("NETC");
}

JobResult EngineFixture::run(const ImageScanInfo& info, const std::function<bool()>& whileRunning) {
    std::atomic<int> started{0};
    std::atomic<bool> finished{false};
    // The recorder is not emptied between jobs, so these sizes mark where this job's entries
    // begin; the slices further down start there.
    const size_t statusesBefore = recorder_.statuses().size();
    const size_t progressBefore = recorder_.progress().size();
    const size_t savedBefore = recorder_.savedFiles().size();
    const std::vector<std::string> filesBefore = outputFiles();
    const std::vector<std::string> rescuedBefore = rescuedFiles();
    const size_t problemsBefore = recorder_.savingProblems().size();
    auto jobDoneCommands = [this] {
        const std::vector<std::string> names = scanner_ ? dataCommandNames() : std::vector<std::string>{};
        return std::count(names.begin(), names.end(), "Set_Job_Done");
    };
    const auto jobDoneBefore = jobDoneCommands();
    engine_->doScanImageWithURL(address_, info, [&] {
        const int page = ++started;
        if (onPageStarted_)
            onPageStarted_(page);
    });
    // The job's end is a job of its own on the same queue: it runs once the scan's job is done.
    std::thread waiter([&] {
        engine_->waitUntilJobsFinished();
        finished = true;
    });
    // Without a hook there is nothing left to do from the start. A hook that has returned true is
    // not called again, and one still returning false when the job ends is simply dropped.
    bool hookDone = !whileRunning;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!finished && std::chrono::steady_clock::now() < deadline) {
        dispatcher_.runFor(5ms);
        if (!hookDone)
            hookDone = whileRunning();
    }
    // Joined before the last runPending, so that whatever the job queued after the final runFor is
    // delivered before the results are read. The thread also refers to locals of this function and
    // must not outlive them.
    waiter.join();
    dispatcher_.runPending();
    JobResult result;
    const auto statuses = recorder_.statuses();
    result.statuses.assign(statuses.begin() + ptrdiff_t(statusesBefore), statuses.end());
    const auto progress = recorder_.progress();
    result.progress.assign(progress.begin() + ptrdiff_t(progressBefore), progress.end());
    // The whole folder, including files of earlier jobs, whereas rescued below holds just the new
    // ones.
    result.files = outputFiles();
    const auto rescuedNow = rescuedFiles();
    std::set_difference(rescuedNow.begin(), rescuedNow.end(), rescuedBefore.begin(), rescuedBefore.end(),
                        std::back_inserter(result.rescued));
    const auto problems = recorder_.savingProblems();
    result.problems.assign(problems.begin() + ptrdiff_t(problemsBefore), problems.end());
    result.pagesStarted = started.load();
    // The engine reports job done (5) once the command is sent; the simulator takes it in a moment
    // later. Tests look at the simulator after that, so wait (bounded) for every one it was sent.
    const auto jobEnds = std::count(result.statuses.begin(), result.statuses.end(), 5);
    // Counted from the level before this job: with one Set_Job_Done seen earlier and one status 5
    // now, it waits for the second. Running out of time is not a failure here; the test's own
    // checks then see the shorter list.
    if (scanner_ && jobEnds > 0)
        waitFor([&] { return jobDoneCommands() - jobDoneBefore >= jobEnds; });

    // Every file that appeared in the folder was announced to the delegate, once (catches a saved
    // file the command line would never print, or one announced that is not there).
    const auto saved = recorder_.savedFiles();
    std::vector<std::string> announced(saved.begin() + ptrdiff_t(savedBefore), saved.end());
    std::sort(announced.begin(), announced.end());
    std::vector<std::string> appeared;
    // set_difference needs both lists sorted, which outputFiles and rescuedFiles guarantee. It
    // compares names, so a file rewritten under an old name does not count as new.
    std::set_difference(result.files.begin(), result.files.end(), filesBefore.begin(), filesBefore.end(),
                        std::back_inserter(appeared));
    appeared.insert(appeared.end(), result.rescued.begin(), result.rescued.end());
    std::sort(appeared.begin(), appeared.end());
    EXPECT_EQ(announced, appeared);
    return result;
}

std::vector<std::string> EngineFixture::rescuedFiles() const {
    std::vector<std::string> files;
    // With an error code a folder that does not exist yet gives an empty list instead of an
    // exception.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(root_ + "/data/rqscan/rescued", ignored))
        files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// Takes in every entry, dot files too, so a partial file left behind shows up in run as one that
// was never announced. Sorted because directory order is unspecified.
std::vector<std::string> EngineFixture::outputFiles() const {
    std::vector<std::string> files;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(out_, ignored))
        files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> EngineFixture::temporaryFiles() const {
    std::vector<std::string> files;
    std::error_code ignored;
    const std::string folder = temporaryDirectory();
    for (const auto& entry : fs::directory_iterator(folder, ignored))
        if (entry.path().filename() != kPreviewFileName)
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// Needs a scanner from startSim, as scanner_ is used without a check; run tests for it before
// calling.
std::vector<std::string> EngineFixture::dataCommandNames() const {
    std::vector<std::string> names;
    for (const SimCommand& c : scanner_->transcript())
        if (c.channel == SimChannel::Data)
            names.push_back(c.name());
    return names;
}

std::vector<SimCommand> EngineFixture::informationQueries() const {
    std::vector<SimCommand> queries;
    for (const SimCommand& c : scanner_->transcript())
        if (c.channel == SimChannel::Information)
            queries.push_back(c);
    return queries;
}

} // namespace rq::enginetest
