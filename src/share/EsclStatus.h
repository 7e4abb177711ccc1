#pragma once
// The server's own account of the scanner and its jobs, and the ScannerStatus and ScanImageInfo
// documents built from it. Status is answered from this record alone: asking the scanner costs
// it a second, and clients poll.
// Thread contract: reentrant (pure functions over values).

#include <cstdint>
#include <string>
#include <vector>

namespace rq::share {

enum class ScannerState { Idle, Processing, Stopped };
enum class AdfState { None, Loaded, Empty, Jam };
enum class EsclJobState { Pending, Processing, Completed, Canceled, Aborted };
const char* esclJobStateName(EsclJobState state);

struct EsclJobInfo {
    std::string id; // the job's UUID (also the last path element of its URI)
    EsclJobState state = EsclJobState::Pending;
    std::string reason; // a JobStateReason ("JobScanning", "JobCompletedSuccessfully", ...)
    uint64_t ageSeconds = 0;
    uint64_t imagesCompleted = 0;
    uint64_t imagesToTransfer = 0;
};

struct EsclStatusInfo {
    ScannerState state = ScannerState::Idle;
    AdfState adf = AdfState::None;
    std::vector<EsclJobInfo> jobs; // newest first
};

std::string statusXml(const EsclStatusInfo& status);

// The size of a job's last page, in pixels.
struct EsclImageInfo {
    std::string jobId;
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t bytesPerLine = 0;
};
std::string scanImageInfoXml(const EsclImageInfo& info);

// The path of a job: "/eSCL/ScanJobs/<id>".
std::string jobPath(const std::string& id);

} // namespace rq::share
