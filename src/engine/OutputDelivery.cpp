/*
 * Decides whether the next page may be scanned and brings finished files to where the user wants
 * them. isReadyScan checks the output folder, the free space and then the scanner, and reports the
 * first obstacle it meets in the folders or the space. formatConvertCompeleted takes each finished
 * file, has deliverFinishedFile place or rescue it, and removes the temporary one. The job carries
 * the results between calls: copyFailure for the writer's status code, lastSaved and
 * incompletePages for announcing short pages, and sweptFolders for the clean-up of output folders.
 */
#include "engine/OutputDelivery.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "ScanModel/ScanStatus.h"
#include "device_link/DebugLog.h"
#include "engine/FileDelivery.h"
#include "engine/SavingFailure.h"
#include "engine/StorageNeed.h"
#include "platform/FileSystem.h"

namespace rq {

// freeSpace must hold a callable: it is called without a check, and an empty std::function throws.
OutputDelivery::OutputDelivery(EngineReports& reports, JobControl& control, ScanDeviceDelegate& statusSink,
                               ImageRowConsumer* rowConsumer, bool keepPdfPagesOnCancel, FreeSpaceFunction freeSpace,
                               OutputNaming& naming)
    : reports_(reports),
      control_(control),
      statusSink_(statusSink),
      rowConsumer_(rowConsumer),
      keepPdfPagesOnCancel_(keepPdfPagesOnCancel),
      freeSpace_(std::move(freeSpace)),
      naming_(naming) {}

// ---------------------------------------------------------------------------------------------
// Naming and readiness

std::optional<OutputName> OutputDelivery::makeOutputName(const ImageScanInfo& request, int32_t format, int32_t* error) {
    // The folder and prefix are checked before a name is made. If they pass and there is still no
    // name, the error is kScanStatusInvalidOutputPath. On success `error` is left untouched, so
    // callers set it to 0 first.
    const int32_t check = OutputNaming::checkOutput(request.save2Directory, request.save2PrefixName);
    std::optional<OutputName> name;
    if (check == 0)
        name = naming_.makeName(request.save2Directory, request.save2PrefixName, format);
    if (!name && error != nullptr)
        *error = check != 0 ? check : kScanStatusInvalidOutputPath;
    return name;
}

void OutputDelivery::getVaild(const ImageScanInfo& request, const std::function<void(const std::string& path)>& success,
                              const std::function<void(int32_t status)>& error) {
    int32_t code = 0;
    const std::optional<OutputName> name = makeOutputName(request, request.save2Format, &code);
    if (name) {
        if (success)
            success(name->path());
    } else if (error) {
        error(code);
    }
}

double OutputDelivery::getFreeSpaceStorageInMegas(const std::string& path) const {
    const std::optional<uint64_t> bytes = freeSpace_(path);
    // An unreadable figure becomes 0, which isReadyScan takes for a full disk because it compares
    // with <=. 3145728 bytes give 3.0.
    return bytes ? double(*bytes) / 1024.0 / 1024.0 : 0.0;
}

bool OutputDelivery::isReadyScan(const std::shared_ptr<ScanJob>& job) {
    if (!expectJob(job, "isReadyScan", {JobState::Scanning}))
        return false;
    const ImageScanInfo& request = job->request;
    const ImageScanInfo& hardware = job->hardware;
    const bool real = request.scanMode == 1;
    // Rows handed to a consumer need neither an output folder nor disk space.
    const bool files = real && rowConsumer_ == nullptr;

    // This value stands only when there is no session or the paper source is neither flatbed nor
    // document feeder; otherwise the scanner's state below replaces it.
    bool ready = real;
    if (files) {
        int32_t failure = 0;
        // Called only for its error code; the name it makes is dropped, and the finished file gets
        // its own later.
        getVaild(
            request, [](const std::string&) {}, [&](int32_t code) { failure = code; });
        if (failure != 0) {
            const std::string folder = request.save2Directory.value_or(std::string());
            // folderProblem gives 0 when the folder is usable and something else, such as the
            // prefix, was refused. Then only the status code goes out, with no saving problem
            // naming the folder.
            if (const int error = folderProblem(folder); error != 0)
                noteSavingProblem(ScanSavingProblem::What::nextPage, job->pageNumber + 1, folder, std::strerror(error));
            statusSink_.scanDeviceStatus(failure);
            return false;
        }
    }

    // Brought to megabytes so that it compares directly with getFreeSpaceStorageInMegas.
    const double needed = double(storageNeededBytes(hardware, request.save2Format, job->mADFPageCount.load())) /
                          1024.0 / 1024.0;

    // Rows handed to a consumer need no disk; previews and files need the temporary folder.
    if (rowConsumer_ == nullptr) {
        const std::string temporary = temporaryDirectory();
        // A folder that cannot hold files is not a full disk: say which and why.
        if (temporary.empty() && files) {
            noteSavingProblem(ScanSavingProblem::What::nextPage, job->pageNumber + 1, temporaryDirectoryPath(),
                              std::strerror(errno));
            statusSink_.scanDeviceStatus(kScanStatusPageNotSaved);
            return false;
        }
        const double temporaryFree = getFreeSpaceStorageInMegas(temporary);
        writeDebugLog("Storage free: %f MB in %s", temporaryFree, temporary.c_str());
        std::string shortFolder;
        double shortFree = temporaryFree;
        // An exact fit counts as too little. The output folder is looked at only if the temporary
        // one has room: with 30 MB needed, 500 MB free in the temporary folder and 20 MB in the
        // output folder, the output folder is reported with its 20 MB.
        if (temporaryFree <= needed) {
            shortFolder = temporary;
        } else if (files) {
            const std::string folder = request.save2Directory.value_or(std::string());
            const double folderFree = getFreeSpaceStorageInMegas(folder);
            writeDebugLog("Storage free: %f MB, %s", folderFree, folder.c_str());
            if (folderFree <= needed) {
                shortFolder = folder;
                shortFree = folderFree;
            }
        }
        if (!shortFolder.empty()) {
            if (files) {
                char reason[160];
                // The need is rounded up so that the message makes sense: 12.1 MB free against
                // 12.3 MB needed reads as 12 and 13, where plain rounding would show 12 twice.
                std::snprintf(reason, sizeof reason, "%.0f MB free, about %.0f MB needed for the next page", shortFree,
                              std::ceil(needed));
                noteSavingProblem(ScanSavingProblem::What::nextPage, job->pageNumber + 1, shortFolder, reason);
            }
            // A preview that runs short sends this status too, but notes no saving problem because
            // it has no output page to lose.
            statusSink_.scanDeviceStatus(kScanStatusDiskFull);
            return false;
        }
    }

    ScanDevice* device = control_.session();
    if (device != nullptr) {
        const SCANNER_STATUS status = device->getScanStatus();
        // The flatbed only has to be free. The feeder must also report itself ready and have a
        // paper status of 1.
        if (request.paperSource == kPaperSourceFlatbedScan)
            ready = status.Behavior != kBehaviorBusy;
        else if (request.isDFPaperSource())
            ready = status.ADFStatus == kADFStatusReady && status.Behavior != kBehaviorBusy &&
                    status.ADFPaperStatus == 1;
    }
    writeDebugLog("isReady=%d", ready ? 1 : 0);
    return ready;
}

// ---------------------------------------------------------------------------------------------
// Finished files

void OutputDelivery::formatConvertCompeleted(const std::shared_ptr<ScanJob>& job, const ImageScanInfo& request,
                                             const FinishedFile& file) {
    // Unlike in isReadyScan the result is not used: the file exists by now and has to be delivered
    // or removed whatever the state. The job may be null, which the code below allows for.
    expectJob(job, "formatConvertCompeleted", {JobState::Scanning, JobState::Ending});
    const bool document = file.format == kOutputFormatPDF;
    // A cancelled job's files are not delivered (unless the owner keeps the PDF of the pages
    // finished before the cancel), and nothing of them stays behind.
    if (job && control_.canceled(*job) && !(document && keepPdfPagesOnCancel_)) {
        writeDebugLog("ImageScanDevice: job cancelled; %s not delivered", file.path.c_str());
        removeFile(file.path);
        return;
    }
    int32_t failure = 0;
    // A rescued file returns a path and sets `failure` as well, so lastSaved can name the rescued
    // copy while the job still reports that the user's folder failed.
    const std::string saved = deliverFinishedFile(job.get(), request, file, &failure);
    if (job && !saved.empty())
        job->lastSaved = saved;
    // The temporary file goes in every case: it was delivered, rescued, or the job reports it lost.
    if (!removeFile(file.path))
        writeDebugLog("ImageScanDevice: could not remove %s", file.path.c_str());
    if (failure != 0) {
        writeDebugLog("ImageScanDevice: %s not saved (%d)", file.path.c_str(), failure);
        // A page code for a PDF becomes the document code; other codes pass unchanged. The
        // writer's step picks the value up from copyFailure.
        if (job)
            job->copyFailure = failure == kScanStatusPageNotSaved && document ? kScanStatusDocumentNotSaved : failure;
    } else if (job && document) {
        // The pages of a PDF noted as short had to wait for this path. It is reached only when the
        // delivery set no failure.
        announceIncompletePages(*job, job->lastSaved);
    }
}

// Ends in one of three ways: delivered, with `failure` untouched; source unreadable, with an empty
// path and no rescue; or refused by the folder, with `failure` set and the rescue path, or empty
// if that failed too. Without a job no problem is noted, but a saved file is still announced.
std::string OutputDelivery::deliverFinishedFile(ScanJob* job, const ImageScanInfo& request, const FinishedFile& file,
                                                int32_t* failure) {
    const bool document = file.format == kOutputFormatPDF;
    const std::string folder = request.save2Directory.value_or(std::string());
    OutputName name;
    // Set before a name is chosen, so that a file rescued without one still has its extension.
    name.extension = OutputNaming::extensionForFormat(file.format);
    int error = 0;
    // The extension follows what the file holds (a TIFF page that could not be converted comes
    // as its JPEG).
    if (const std::optional<OutputName> chosen = makeOutputName(request, file.format, nullptr)) {
        name = *chosen;
        // Each folder is swept once per job, before the job's first delivery into it. Without a
        // job there is no list to remember it by, and no sweep.
        if (job &&
            std::find(job->sweptFolders.begin(), job->sweptFolders.end(), name.directory) == job->sweptFolders.end()) {
            job->sweptFolders.push_back(name.directory);
            removeOrphanedPartialFiles(name.directory);
        }
        const DeliveryResult delivered = deliverFile(file, name);
        if (!delivered.path.empty()) {
            announceSaved(delivered.path);
            return delivered.path;
        }
        error = delivered.error;
        if (delivered.sourceFailed) {
            // The temporary file itself is gone: no folder can take it.
            *failure = document ? kScanStatusDocumentNotSaved : kScanStatusPageNotSaved;
            if (job)
                noteSavingProblem(document ? ScanSavingProblem::What::document : ScanSavingProblem::What::page,
                                  document ? file.pages : job->pageNumber, temporaryDirectoryPath(), errorText(error));
            return {};
        }
    } else {
        // No name could be made, so one is put together for the rescue: the prefix "Scan" gives
        // "Scan_" and a timestamp. The error may be 0 here if the folder is usable and the prefix
        // was the reason.
        error = folderProblem(folder);
        name.base = request.save2PrefixName.value_or(std::string()) + "_" + naming_.nextTimestamp();
    }
    *failure = deliveryFailureCode(error, document);

    // The folder cannot take it: keep it where nothing sweeps, and say where.
    std::string rescued;
    const std::string rescue = rescueDirectory();
    // A prefix that checkOutput refused can get this far through the branch above, so the base is
    // tested again before it is used in a path.
    if (!rescue.empty() && OutputNaming::isSafePrefix(name.base)) {
        OutputName rescueName = name;
        rescueName.directory = rescue;
        // The suffix was picked for the user's folder and means nothing in the rescue folder.
        rescueName.suffix = 0;
        rescued = deliverFile(file, rescueName).path;
    }
    if (job) {
        const auto what = document ? ScanSavingProblem::What::document : ScanSavingProblem::What::page;
        noteSavingProblem(what, document ? file.pages : job->pageNumber, folder, errorText(error), rescued);
    }
    if (!rescued.empty())
        announceSaved(rescued);
    return rescued;
}

// The tests run from general to specific, so the errno names the first real cause: no path, not
// reachable, not a directory, no permission. Making a file in a directory takes both write and
// search permission, hence W_OK with X_OK.
int OutputDelivery::folderProblem(const std::string& folder) {
    struct stat info {};
    if (folder.empty())
        return ENOENT;
    if (stat(folder.c_str(), &info) != 0)
        return errno;
    if (!S_ISDIR(info.st_mode))
        return ENOTDIR;
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return errno;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Reports

void OutputDelivery::announceSaved(const std::string& path) {
    writeDebugLog("ImageScanDevice: saved %s", path.c_str());
    reports_.fileSaved(path);
}

// For a document, deliverFinishedFile passes file.pages as `page` instead of a page number. An
// empty keptPath means that no copy was kept.
void OutputDelivery::noteSavingProblem(ScanSavingProblem::What what, uint64_t page, const std::string& folder,
                                       const std::string& reason, const std::string& keptPath) {
    ScanSavingProblem problem;
    problem.what = what;
    problem.page = page;
    problem.folder = folder;
    problem.reason = reason;
    problem.keptPath = keptPath;
    // Logged before the report because the problem is moved away below.
    writeDebugLog("ImageScanDevice: page %llu: %s failed: %s%s%s", static_cast<unsigned long long>(page),
                  folder.c_str(), problem.reason.c_str(), keptPath.empty() ? "" : "; kept as ", keptPath.c_str());
    reports_.savingProblem(std::move(problem));
}

// Rows are measured against the requested height: with 3300 requested, 3000 written rows are noted
// and 3300 are not. It must run after pageStop, when lastSaved already names the page's file and
// copyFailure tells whether its delivery failed.
void OutputDelivery::noteIncompletePage(ScanJob& job, const WriteResult& result) {
    if (result.outcome != WriteResult::Outcome::written || result.rows >= job.request.heightPixels)
        return;
    job.incompletePages.emplace_back(job.pageNumber, result.rows);
    // A JPEG or TIFF page has just been saved; a PDF page waits for its document.
    if (job.request.save2Format != kOutputFormatPDF && job.copyFailure == 0)
        announceIncompletePages(job, job.lastSaved);
}

void OutputDelivery::announceIncompletePages(ScanJob& job, const std::string& path) {
    for (const auto& [page, rows] : job.incompletePages) {
        writeDebugLog("ImageScanDevice: page %llu incomplete after row %llu, kept as %s",
                      static_cast<unsigned long long>(page), static_cast<unsigned long long>(rows), path.c_str());
        reports_.pageIncomplete(page, rows, path);
    }
    // Emptied so that no page is announced again with the next file.
    job.incompletePages.clear();
}

} // namespace rq
