#pragma once
// One scan job: its request, where it is, and the pipeline it owns. The engine's parts
// (ScanJobRunner, JobRows, JobWriter, OutputDelivery) all work on the job they are handed; the
// row handlers of its decoder hold it, so rows of a page that broke off can only ever reach this
// job's transform and writer.
//
// Thread contract: thread-bound (each field says which thread owns it; the atomics are read
// from any thread).
//
// Job states (ScanJobRunner moves a job through them; one job at a time):
//
//   queued --> probing --no valid reply (-2)--------------------------------> ended
//              probing --cancelled (-9, 5; nothing connected)---------------> ended
//              probing --> connecting --link failed (-2 from the session)---> ended
//              connecting --> scanning (flatbed: one page; feeder: until empty or failure)
//              scanning --> ending (cancel + drain when cancelled or a page was lost;
//                                   job done; disconnect) --> ended

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ScanModel/ProtocolRecords.h"
#include "engine/ImageScanInfo.h"
#include "imaging/ImageFormatConverter.h"
#include "imaging/ImageTransform.h"

namespace rq {

// Where a job is (see the diagram above).
enum class JobState { Queued, Probing, Connecting, Scanning, Ending, Ended };
const char* jobStateName(JobState state);

struct ScanJob {
    std::atomic<JobState> state{JobState::Queued};
    uint64_t number = 0; // in submission order, from 1

    std::string url;
    ImageScanInfo request;  // what the caller asked for (the engine's mRequireImageInfo)
    ImageScanInfo hardware; // what the scanner is asked for (the request converted)
    SCAN_SETPARAMETER parameters{};
    std::function<void()> scanStarted;
    bool landScapePaperSize = false;
    // The text layers of this job's PDF pages when its owner chose them for it; none: the
    // engine's own source. Held until the job ends, whatever the owner chooses next.
    std::shared_ptr<PageTextSource> pageText;
    bool realScan() const { return hardware.scanMode != 0; }

    std::atomic<uint64_t> mADFPageCount{0};
    std::atomic<uint64_t> mScanProgress{255};
    // Page-start codes shown so far: the number of the page under way, as the window counts it.
    uint64_t pageNumber = 0; // job thread
    // Negative codes forwarded since the job began or its last page was done: a page that fails
    // with none has not been explained to the user yet.
    int failuresSinceLastPage = 0; // job thread
    // Set when the disk filled between feeder pages after some were done (the scanner's job is
    // then ended at once).
    bool diskFullAfterPages = false; // job thread
    // A page or the PDF was lost: the job stops and tells the scanner; reported once.
    std::atomic<bool> stopRequested{false};
    bool lossReported = false;             // job thread
    int32_t copyFailure = 0;               // job thread: set when a finished file could not be delivered
    std::string lastSaved;                 // job thread: the last file delivered (to its folder or rescued)
    std::vector<std::string> sweptFolders; // job thread: folders cleared of orphaned partial files
    // Pages kept incomplete (page number, rows that came) whose file is not saved yet (a PDF's).
    std::vector<std::pair<uint64_t, uint64_t>> incompletePages; // job thread

    std::unique_ptr<ImageFormatConverter> formatConverter; // job thread creates and ends it
    // The row consumer has a page under way (job thread only).
    bool consumerPageOpen = false;
    std::unique_ptr<ImageTransform> mTransform; // decoder thread (job thread for raw rows)
    bool rotatePage = false;                    // decided at each page's first block

    std::mutex previewMutex;
    std::FILE* mPreviewFile = nullptr;

    // Row buffers of the pipeline thread.
    std::vector<uint8_t> fitRow;
    std::vector<uint8_t> outRow;
};

// Logs when an engine operation that needs a running job finds none, or finds it in another
// state; false when there is no job.
bool expectJob(const std::shared_ptr<ScanJob>& job, const char* operation, std::initializer_list<JobState> states);

} // namespace rq
