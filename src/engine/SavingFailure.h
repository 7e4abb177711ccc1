#pragma once
// The status code and the words for a page or PDF that could not be saved, from the errno that
// stopped it. Pure functions.
//
// Thread contract: reentrant.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "ScanModel/ScanStatus.h"
#include "imaging/ImageFormatConverter.h"

namespace rq {

inline bool isOutOfSpace(int error) {
    return error == ENOSPC || error == EDQUOT;
}

// The system's words for an errno; "unknown error" for none.
inline std::string errorText(int error) {
    return error != 0 ? std::strerror(error) : "unknown error";
}

// The code for a page or PDF (document) the writer lost: -11 when space ran out, else -12 or -13.
inline int32_t savingFailureCode(const WriteResult& result, bool document) {
    if (isOutOfSpace(result.error))
        return kScanStatusDiskFull;
    // A PDF lost at the job's end takes all its pages with it; anything else is one page.
    return document ? kScanStatusDocumentNotSaved : kScanStatusPageNotSaved;
}

// The code for a delivery that failed with errno `error`: -11 when the folder is full, -10 when
// it cannot be written, else -12 (a page) or -13 (the PDF).
inline int32_t deliveryFailureCode(int error, bool document) {
    if (isOutOfSpace(error))
        return kScanStatusDiskFull;
    switch (error) {
    case EROFS:
    case EACCES:
    case EPERM:
    case ENOENT:
    case ENOTDIR: return kScanStatusInvalidOutputPath;
    default: return document ? kScanStatusDocumentNotSaved : kScanStatusPageNotSaved;
    }
}

} // namespace rq
