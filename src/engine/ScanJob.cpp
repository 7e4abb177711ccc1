/*
 * Gives job states their log words and checks that an engine operation has a job to work on.
 */
#include "engine/ScanJob.h"

#include <algorithm>

#include "device_link/DebugLog.h"

namespace rq {

const char* jobStateName(JobState state) {
    switch (state) {
    case JobState::Queued: return "queued";
    case JobState::Probing: return "probing";
    case JobState::Connecting: return "connecting";
    case JobState::Scanning: return "scanning";
    case JobState::Ending: return "ending";
    case JobState::Ended: return "ended";
    }
    return "unknown";
}

// Only a missing job yields false; an unexpected state is logged and the caller still gets true.
bool expectJob(const std::shared_ptr<ScanJob>& job, const char* operation, std::initializer_list<JobState> states) {
    if (!job) {
        writeDebugLog("ImageScanDevice::%s with no job running", operation);
        return false;
    }
    // Loaded once, so the state tested is also the one logged, even if another thread changes it
    // meanwhile.
    const JobState state = job->state.load();
    if (std::find(states.begin(), states.end(), state) == states.end())
        writeDebugLog("ImageScanDevice::%s in job state %s", operation, jobStateName(state));
    return true;
}

} // namespace rq
