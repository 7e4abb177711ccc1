#include "scan_window/StatusMessages.h"

#include <algorithm>

#include "ScanModel/ScanStatus.h"
#include "scan_window/MessageTexts.h"

namespace rq {

StatusEffect statusEffect(int32_t status) {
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
    case kScanStatusInvalidOutputPath: return "IDS_MSG_FILE_PATH_INVALID";
    case kScanStatusDiskFull: return "IDS_MSG_DISK_NOT_ENOUGH";
    case kScanStatusPageNotSaved: return "IDS_MSG_PAGE_NOT_SAVED";
    case kScanStatusDocumentNotSaved: return "IDS_MSG_PDF_NOT_SAVED";
    // A failure never closes the progress silently: the feeder fault and codes without a
    // message of their own still tell the user that the scan stopped.
    case kScanStatusFeederFault: return "IDS_MSG_FEEDER_FAULT";
    case kScanStatusCancelAcknowledged: return nullptr;
    default: return status < 0 ? "IDS_MSG_SCAN_FAILED" : nullptr;
    }
}

std::optional<std::string> statusMessage(int32_t status, int32_t pageCounter) {
    const char* key = statusMessageKey(status);
    if (key == nullptr)
        return std::nullopt;
    return formatMessage(key, {std::to_string(std::max(pageCounter, 1))});
}

int32_t nextPageCounter(int32_t counter, bool flatbed) {
    return flatbed ? 1 : counter + 1;
}

std::string progressText(int32_t pageCounter) {
    return formatMessage("IDS_PROGRESSDLG_INFO", {std::to_string(pageCounter)});
}

} // namespace rq
