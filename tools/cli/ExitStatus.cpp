/*
 * Turns a scan status code into a process exit status with one switch; codes without a case are
 * decided by their sign.
 */
#include "cli/ExitStatus.h"

#include "ScanModel/ScanStatus.h"

namespace rq::cli {

// ScanJobRunner keeps the result in failureExit_, where 0 means no failure yet.
int exitStatusForScanStatus(int32_t status) {
    switch (status) {
    case kScanStatusOutOfMemory:
    case kScanStatusNotReachable: return kExitNotReady;
    case kScanStatusCommunicationFailure: return kExitCommunication;
    case kScanStatusPaperJam: return kExitPaperJam;
    case kScanStatusCoverOpen: return kExitCoverOpen;
    case kScanStatusFeederFault: return kExitFeederFault;
    case kScanStatusPaperEmpty: return kExitNoPaper;
    case kScanStatusDeviceBusy: return kExitBusy;
    case kScanStatusInUseByNetworkClient: return kExitNetworkClient;
    case kScanStatusInvalidOutputPath: return kExitInvalidOutput;
    case kScanStatusDiskFull: return kExitDiskFull;
    case kScanStatusPageNotSaved:
    case kScanStatusDocumentNotSaved: return kExitNotSaved;
    // Needs its own case: the code is negative, so the default would make it a communication
    // failure.
    case kScanStatusCancelAcknowledged: return kExitSuccess;
    default: return status < 0 ? kExitCommunication : kExitSuccess;
    }
}

} // namespace rq::cli
