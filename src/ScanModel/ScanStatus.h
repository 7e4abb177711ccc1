#pragma once
// Status codes that travel from the session and the engine to the window: positive codes report
// progress, negative ones failures. This is the one place they are defined; the engine, the CLI
// and the window all read them from here.

#include <cstdint>

namespace rq {

inline constexpr int32_t kScanStatusConnected = 1;
inline constexpr int32_t kScanStatusPageStart = 3;
inline constexpr int32_t kScanStatusPageEnd = 4;
inline constexpr int32_t kScanStatusJobEnd = 5;
inline constexpr int32_t kScanStatusOutOfMemory = -1;
inline constexpr int32_t kScanStatusNotReachable = -2;
inline constexpr int32_t kScanStatusCommunicationFailure = -3; // failed write or read, time-out
inline constexpr int32_t kScanStatusPaperJam = -4;
inline constexpr int32_t kScanStatusCoverOpen = -5;
inline constexpr int32_t kScanStatusFeederFault = -6;
inline constexpr int32_t kScanStatusPaperEmpty = -7;
inline constexpr int32_t kScanStatusDeviceBusy = -8;
inline constexpr int32_t kScanStatusCancelAcknowledged = -9;
inline constexpr int32_t kScanStatusInvalidOutputPath = -10;
inline constexpr int32_t kScanStatusDiskFull = -11;
// A page the scanner sent could not be saved (the job stops there; the pages before are kept).
inline constexpr int32_t kScanStatusPageNotSaved = -12;
// The job's PDF could not be saved.
inline constexpr int32_t kScanStatusDocumentNotSaved = -13;
// A network client (the share's job) has the scanner; nothing was sent to it.
inline constexpr int32_t kScanStatusInUseByNetworkClient = -14;

struct ScanStatusInfo {
    int32_t code;
    const char* name;       // short English name, for logs and the CLI
    const char* messageKey; // localisation key the window shows, or nullptr for none
};

// The whole table, in code order from 1 down to -14 (codes 0 and 2 do not exist).
inline constexpr ScanStatusInfo kScanStatusTable[] = {
    {kScanStatusConnected, "connected", nullptr},
    {kScanStatusPageStart, "page starts", "IDS_PROGRESSDLG_INFO"},
    {kScanStatusPageEnd, "page ended", nullptr},
    {kScanStatusJobEnd, "job ended", nullptr},
    {kScanStatusOutOfMemory, "out of memory", "IDS_MSG_SCANNER_NOT_READY"},
    {kScanStatusNotReachable, "scanner not reachable", "IDS_MSG_SCANNER_NOT_READY"},
    {kScanStatusCommunicationFailure, "communication failure or time-out", "IDS_MSG_TIMEOUT"},
    {kScanStatusPaperJam, "paper jam", "IDS_MSG_PAPER_JAM"},
    {kScanStatusCoverOpen, "cover open", "ALERT_SCAN_FLETBED_COVER_OPEN!"},
    {kScanStatusFeederFault, "feeder fault", nullptr},
    {kScanStatusPaperEmpty, "paper empty", "IDS_MSG_PAPER_EMPTY"},
    {kScanStatusDeviceBusy, "device busy", "IDS_MSG_DEVICE_BUSY"},
    {kScanStatusCancelAcknowledged, "cancel acknowledged", nullptr},
    {kScanStatusInvalidOutputPath, "invalid output path", "IDS_MSG_FILE_PATH_INVALID"},
    {kScanStatusDiskFull, "disk full", "IDS_MSG_DISK_NOT_ENOUGH"},
    {kScanStatusPageNotSaved, "page not saved", "IDS_MSG_PAGE_NOT_SAVED"},
    {kScanStatusDocumentNotSaved, "document not saved", "IDS_MSG_PDF_NOT_SAVED"},
    {kScanStatusInUseByNetworkClient, "scanner in use by a network client", "IDS_MSG_DEVICE_IN_USE_NETWORK"},
};

// The table entry for a code, or nullptr for a code that does not exist.
constexpr const ScanStatusInfo* findScanStatus(int32_t code) {
    for (const ScanStatusInfo& info : kScanStatusTable)
        if (info.code == code)
            return &info;
    return nullptr;
}

// The name of a code, or "unknown status" for one that does not exist.
constexpr const char* scanStatusName(int32_t code) {
    const ScanStatusInfo* info = findScanStatus(code);
    return info != nullptr ? info->name : "unknown status";
}

} // namespace rq
