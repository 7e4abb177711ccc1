#include "cli/ScanJobRunner.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ScanModel/ScanStatus.h"
#include "cli/ExitStatus.h"
#include "cli/PngWriter.h"
#include "device_link/NetworkTransport.h"
#include "platform/FileSystem.h"
#include "platform/ScannerUseLock.h"
#include "platform/TerminalText.h"
#include "scan_window/StatusMessages.h"

namespace rq::cli {

ScanJobRunner::ScanJobRunner(RunLoopDispatcher& dispatcher, ImageScanDevice& engine, Console& console,
                             const std::atomic<int>& interrupts)
    : dispatcher_(dispatcher),
      engine_(engine),
      console_(console),
      interrupts_(interrupts) {
    engine_.setDelegate(this);
}

ScanJobRunner::~ScanJobRunner() {
    engine_.setDelegate(nullptr);
}

int ScanJobRunner::runJob(const std::string& url, const ImageScanInfo& request) {
    url_ = url;
    flatbed_ = request.paperSource == 1;
    pageCounter_ = 0;
    failureExit_ = 0;
    failureAtEnd_.clear();
    cancelled_ = false;
    cancelAcknowledged_ = false;
    pagesDone_ = 0;

    engine_.doScanImageWithURL(url, request, [] {});
    // The engine has no end-of-job callback for a job that never connected, so a helper waits for
    // its queue; its marker is queued behind every status code the job posted.
    std::atomic<bool> finished{false};
    std::thread waiter([&] {
        engine_.waitUntilJobsFinished();
        dispatcher_.dispatchAsync([&finished] { finished = true; });
    });
    // A page whose data stops is given up only after the link's idle limit (a minute and a half),
    // a reply cut short (the scanner's status, the job it opens) after the status wait (two
    // minutes): a user is told what the program waits for long before that. A failed or
    // cancelled job has said what it waits for.
    const auto quietNotice = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        networkTimings().readIdleLimit / 8);
    lastActivity_ = std::chrono::steady_clock::now();
    pageRunning_ = false;
    std::chrono::steady_clock::time_point announcedQuiet{};
    while (!finished.load()) {
        dispatcher_.runFor(std::chrono::milliseconds(100));
        if (announcedQuiet != lastActivity_ && !cancelled_ && failureExit_ == 0 &&
            std::chrono::steady_clock::now() - lastActivity_ > quietNotice) {
            announcedQuiet = lastActivity_;
            if (pageRunning_)
                console_.message("Waiting for the scanner to send the rest of page " + std::to_string(pageCounter_) +
                                 " (it is given up after about a minute and a half without data; Ctrl-C stops).");
            else
                console_.message("Waiting for the scanner to answer (it is given up after about two minutes "
                                 "without a reply; Ctrl-C stops).");
        }
        if (interrupts_.load() > 0 && !cancelled_) {
            cancelled_ = true;
            console_.message("Cancelling the scan (press Ctrl-C again to quit at once)...");
            engine_.cancelScan();
        }
        if (interrupts_.load() > 1) {
            // Quit at once, but leave no half-written page, document or partial file behind.
            removeOwnFiles();
            console_.message("Quit before the scan ended.");
            std::fflush(nullptr);
            std::_Exit(kExitInterrupted);
        }
    }
    waiter.join();
    dispatcher_.runPending();
    printPendingPath();
    console_.endProgress();
    // Only a job the engine did cancel reads as cancelled; one that had already finished when the
    // interrupt came reports what it did.
    if (cancelled_ && (cancelAcknowledged_ || files_.empty() || recognisingText_)) {
        if (files_.empty())
            console_.message("Scan cancelled.");
        else if (!cancelAcknowledged_)
            console_.message("Text recognition cancelled; the PDF above keeps every page, those not yet recognised "
                             "without searchable text.");
        else if (request.save2Format == kOutputFormatPDF)
            console_.message("Scan cancelled; the PDF above keeps the " + std::to_string(pagesDone_) +
                             (pagesDone_ == 1 ? " page" : " pages") + " finished before it.");
        else
            console_.message("Scan cancelled; the files above were kept.");
        return kExitInterrupted;
    }
    if (!failureAtEnd_.empty())
        console_.error(failureAtEnd_);
    // A failed job says where what it finished went: the user must not look for it in vain.
    if (failureExit_ != 0 && !files_.empty()) {
        std::vector<std::string> folders;
        for (const std::string& file : files_) {
            const std::string folder = file.substr(0, file.rfind('/') + 1);
            if (std::find(folders.begin(), folders.end(), folder) == folders.end())
                folders.push_back(folder);
        }
        std::string where;
        for (const std::string& folder : folders)
            where += (where.empty() ? "" : " and ") + printableText(folder);
        console_.error(std::string(files_.size() == 1 ? "The file finished before the failure was kept in "
                                                      : "The files finished before the failure were kept in ") +
                       where + " (listed on standard output).");
    }
    return failureExit_;
}

void ScanJobRunner::imageScanSavingProblem(const ScanSavingProblem& problem) {
    console_.error(printableText(savingProblemText(problem)));
}

void ScanJobRunner::imageScanFileSaved(const std::string& path) {
    printPendingPath();
    files_.push_back(path);
    pendingPath_ = path;
}

void ScanJobRunner::imageScanPageIncomplete(uint64_t page, uint64_t rows, const std::string& path) {
    // Kept as the engine keeps it, but never listed with the finished pages.
    if (path == pendingPath_)
        pendingPath_.clear();
    console_.error("page " + std::to_string(page) + " is incomplete: the scanner stopped after row " +
                   std::to_string(rows) + "; kept as " + printableText(path));
}

void ScanJobRunner::printPendingPath() {
    if (pendingPath_.empty())
        return;
    if (listPaths_)
        console_.path(pendingPath_);
    pendingPath_.clear();
}

int ScanJobRunner::runScan(const std::string& url, const ImageScanInfo& request) {
    int status = runJob(url, request);
    if (status == 0 && files_.empty()) {
        console_.error("The scanner ended the job without sending a page.");
        status = kExitCommunication;
    }
    return status;
}

int ScanJobRunner::runPreview(const std::string& url, const std::string& pngPath, bool replace) {
    const ImageScanInfo request = engine_.getPreviewScanInfo();
    {
        std::lock_guard lock(previewMutex_);
        previewWidth_ = request.widthPixels;
        previewHeight_ = request.heightPixels;
        previewRows_ = 0;
        // Rows that never come stay white, as on the canvas.
        preview_.assign(previewWidth_ * previewHeight_ * 3, 255);
    }
    int status = runJob(url, request);
    if (status != 0)
        return status;
    std::lock_guard lock(previewMutex_);
    if (previewRows_ == 0) {
        console_.error("The scanner ended the preview without sending an image.");
        return kExitCommunication;
    }
    std::string error;
    if (!writePng(pngPath, preview_, uint32_t(previewWidth_), uint32_t(previewHeight_), replace, error)) {
        console_.error(error);
        return kExitInvalidOutput;
    }
    if (pngPath != "-")
        console_.path(pngPath);
    return kExitSuccess;
}

void ScanJobRunner::imageScanPreviewData(uint64_t row, const uint8_t* data, uint64_t length) {
    std::lock_guard lock(previewMutex_);
    if (row >= previewHeight_ || data == nullptr)
        return;
    const uint64_t rowBytes = previewWidth_ * 3;
    std::memcpy(preview_.data() + row * rowBytes, data, size_t(std::min(length, rowBytes)));
    previewRows_ = std::max(previewRows_, row + 1);
}

void ScanJobRunner::imageScanProgress(uint64_t percent) {
    dispatcher_.dispatchAsync([this, percent] {
        lastPercent_ = percent;
        lastActivity_ = std::chrono::steady_clock::now();
        console_.progress(std::max(pageCounter_, 1), percent);
    });
}

void ScanJobRunner::imageScanStatus(int32_t status) {
    // Any word from the job restarts the quiet stretch the notice is measured from.
    lastActivity_ = std::chrono::steady_clock::now();
    switch (statusEffect(status)) {
    case StatusEffect::PageStarted:
        // The engine sends the start command after a failure it has reported too (a flatbed
        // scanner with its cover open, say); no page starts in a job that has already failed.
        if (failureExit_ != 0)
            break;
        pageRunning_ = true;
        pageCounter_ = nextPageCounter(pageCounter_, flatbed_);
        if (console_.terminal())
            console_.progress(pageCounter_, 0);
        else
            console_.message(progressText(pageCounter_));
        break;
    case StatusEffect::JobEnded: break;
    case StatusEffect::Failed: {
        if (failureExit_ != 0 || cancelled_)
            break; // the first failure tells what went wrong
        failureExit_ = exitStatusForScanStatus(status);
        const std::optional<std::string> text = statusMessage(status, pageCounter_);
        std::string failure = text ? *text : std::string("The scan stopped: ") + scanStatusName(status) + ".";
        // Busy because a program on this computer has it: the lock it holds says which.
        if (status == kScanStatusDeviceBusy)
            if (const std::string holder = ScannerUseLock::otherHolder(url_); !holder.empty())
                failure += " It is in use by " + holder + " on this computer.";
        if (status == kScanStatusCoverOpen && flatbed_ && pageCounter_ == 0) {
            console_.message("The scanner's cover is open: waiting for the cover to close (about 90 seconds; "
                             "Ctrl-C stops).");
            failureAtEnd_ = failure;
        } else {
            console_.error(failure);
        }
        break;
    }
    case StatusEffect::None:
        if (status == kScanStatusCancelAcknowledged)
            cancelAcknowledged_ = true;
        else if (status == kScanStatusPageEnd) {
            ++pagesDone_;
            pageRunning_ = false;
        }
        break;
    }
}

} // namespace rq::cli
