/*
 * Maps engine status codes to an effect on the window and to a message, and builds the texts about
 * saved and lost files. The effect and the message key are decided separately from the same code,
 * so a new negative code is a failure with the general message until it gets a case of its own.
 * The path helpers work on the text alone and do not touch the disk.
 */
#include "scan_window/StatusMessages.h"

#include <algorithm>

#include "ScanModel/ScanStatus.h"
#include "scan_window/MessageTexts.h"

namespace rq {

StatusEffect statusEffect(int32_t status) {
    // Page start and job end are tested first because they are positive codes; the test for status
    // >= 0 below would otherwise turn them into None.
    if (status == kScanStatusPageStart)
        return StatusEffect::PageStarted;
    if (status == kScanStatusJobEnd)
        return StatusEffect::JobEnded;
    if (status == kScanStatusCancelAcknowledged || status >= 0)
        return StatusEffect::None;
    return StatusEffect::Failed;
}

const char* statusMessageKey(int32_t status) {
    switch (status) {
    case kScanStatusOutOfMemory:
    case kScanStatusNotReachable: return "IDS_MSG_SCANNER_NOT_READY";
    case kScanStatusCommunicationFailure: return "IDS_MSG_TIMEOUT";
    case kScanStatusPaperJam: return "IDS_MSG_PAPER_JAM";
    case kScanStatusCoverOpen: return "ALERT_SCAN_FLETBED_COVER_OPEN!";
    case kScanStatusPaperEmpty: return "IDS_MSG_PAPER_EMPTY";
    case kScanStatusDeviceBusy: return "IDS_MSG_DEVICE_BUSY";
    case kScanStatusInUseByNetworkClient: return "IDS_MSG_DEVICE_IN_USE_NETWORK";
    case kScanStatusInvalidOutputPath: return "IDS_MSG_FILE_PATH_INVALID";
    case kScanStatusDiskFull: return "IDS_MSG_DISK_NOT_ENOUGH";
    case kScanStatusPageNotSaved: return "IDS_MSG_PAGE_NOT_SAVED";
    case kScanStatusDocumentNotSaved: return "IDS_MSG_PDF_NOT_SAVED";
    // A failure never closes the progress silently: the feeder fault and codes without a
    // message of their own still tell the user that the scan stopped.
    case kScanStatusFeederFault: return "IDS_MSG_FEEDER_FAULT";
    // Needs its own case: the code is negative, so the default would report a cancelled scan as
    // failed.
    case kScanStatusCancelAcknowledged: return nullptr;
    default: return status < 0 ? "IDS_MSG_SCAN_FAILED" : nullptr;
    }
}

std::optional<std::string> statusMessage(int32_t status, int32_t pageCounter) {
    const char* key = statusMessageKey(status);
    if (key == nullptr)
        return std::nullopt;
    // The counter is raised to at least 1, so the default of 0 names page 1. The number is handed
    // over for every key.
    return formatMessage(key, {std::to_string(std::max(pageCounter, 1))});
}

// The meaning of problem.page depends on the kind: the page itself, the last page of the document
// (3 reads "pages 1 to 3"), or the page that was not begun. An empty keptPath means nothing was
// rescued, which the page and document texts report as a loss.
std::string savingProblemText(const ScanSavingProblem& problem) {
    const std::string page = "page " + std::to_string(problem.page);
    std::string text;
    switch (problem.what) {
    case ScanSavingProblem::What::page:
        text = problem.keptPath.empty() ? "Page " + std::to_string(problem.page) + " was lost: the folder " +
                                              problem.folder + " could not take it (" + problem.reason + ")."
                                        : "Page " + std::to_string(problem.page) + " could not be saved in " +
                                              problem.folder + " (" + problem.reason + ").";
        break;
    case ScanSavingProblem::What::document:
        text = std::string("The PDF of ") +
               (problem.page > 1 ? "pages 1 to " + std::to_string(problem.page) : std::string("page 1")) +
               " could not be saved in " + problem.folder + " (" + problem.reason + ")" +
               (problem.keptPath.empty() ? "; its pages are lost." : ".");
        break;
    case ScanSavingProblem::What::nextPage:
        text = "The scan stopped before " + page + ": the folder " + problem.folder + " cannot take it (" +
               problem.reason + ").";
        break;
    }
    // Shared by all three kinds, which is why each text above ends as a full sentence when there
    // is a kept path.
    if (!problem.keptPath.empty())
        text += " It was kept in the rescue folder as " + problem.keptPath + ".";
    return text;
}

namespace {

// "/scans/a.pdf" gives "/scans", "/a.pdf" gives "/" rather than an empty text, and a bare "a.pdf"
// gives an empty one.
std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace

std::string savedLocationText(const std::vector<std::string>& files, const std::string& home) {
    if (files.empty())
        return std::string();
    // With several files the first one speaks for all; the folders of the others are not looked
    // at.
    std::string shown = files.size() == 1 ? files.front() : folderOf(files.front());
    std::string base = home;
    // Trailing slashes would spoil the comparison below: "/home/user/" becomes "/home/user". A
    // lone "/" is left standing and, like an empty home, never shortened to "~".
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    // The match must end at a slash or at the end of the path; otherwise, with home "/home/user",
    // the path "/home/user2/a.pdf" would show as "~2/a.pdf".
    if (base.size() > 1 && shown.rfind(base, 0) == 0 && (shown.size() == base.size() || shown[base.size()] == '/'))
        shown = "~" + shown.substr(base.size());
    return shown;
}

std::string savedFolder(const std::vector<std::string>& files) {
    return files.empty() ? std::string() : folderOf(files.front());
}

int32_t nextPageCounter(int32_t counter, bool flatbed) {
    return flatbed ? 1 : counter + 1;
}

std::string progressText(int32_t pageCounter) {
    return formatMessage("IDS_PROGRESSDLG_INFO", {std::to_string(pageCounter)});
}

} // namespace rq
