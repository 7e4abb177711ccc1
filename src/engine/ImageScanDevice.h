#pragma once
// The scan engine: runs whole scan jobs, one at a time, on its own job queue. For each job it
// probes the scanner, picks the protocol family, opens a session, drives the flatbed or feeder
// page loop, feeds the image units through the decoder, the transforms and colour matching into
// the output writer (or, for a preview, to the delegate), names and copies finished files into
// the user's folder, and reports status codes and progress to its delegate.
//
// Thread contract: thread-safe entry points (doScanImageWithURL, cancelScan and the properties
// from the main thread); the job runs on the engine's job thread and the row pipeline on the
// job's decoder thread. getVaild, isReadyScan, scanDeviceStatus, scanImageRow and
// formatConvertCompeleted are thread-bound to the job thread.
//
// Job states (JobState; one job at a time; later submissions wait in the queue):
//
//   queued --> probing --no valid reply (-2)--------------------------------> ended
//              probing --cancelled (-9, 5; nothing connected)---------------> ended
//              probing --> connecting --link failed (-2 from the session)---> ended
//              connecting --> scanning (flatbed: one page; feeder: until empty or failure)
//              scanning --> ending (cancel + drain when cancelled or a page was lost;
//                                   job done; disconnect) --> ended
//
// Rows of a page that broke off are tied to their job: every job has its own decoder,
// transform and writer, and the job waits for its decoder's pages to stop before it ends.
//
// Every page the scanner sends reaches the user's folder, or the job ends with a negative code:
// -11 when space ran out, -10 when the output folder went away, else -12 (the page that was
// lost) or -13 (the PDF). A lost page stops the job; the pages before it are kept (a PDF job
// saves a PDF of them). Whatever is not delivered is deleted from the temporary folder.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ScanModel/DeviceLink.h"
#include "ScanModel/ScanDevice.h"
#include "ScanModel/ScanDeviceDelegate.h"
#include "engine/ImageRowConsumer.h"
#include "engine/ImageScanDeviceDelegate.h"
#include "engine/ImageScanDeviceTiming.h"
#include "engine/ImageScanInfo.h"
#include "engine/OutputNaming.h"
#include "imaging/ColorMatch.h"
#include "imaging/ImageFormatConverter.h"
#include "platform/MainThread.h"
#include "platform/SerialQueue.h"

namespace rq {

class JpegDecoder;
class UserDefaults;

// The name of the preview file in the temporary folder.
inline constexpr const char* kPreviewFileName = "ScanPreview.raw";

// The system services the engine reads; tests replace them, production keeps the defaults.
struct ImageScanDeviceServices {
    // Free bytes of the file system holding a path; none: rq::freeSpace (statvfs).
    std::function<std::optional<uint64_t>(const std::string& path)> freeSpace;
    OutputNaming* naming = nullptr;   // none: OutputNaming::shared(); borrowed
    UserDefaults* defaults = nullptr; // "FILENUMBER" of PDF files; none: the user's; borrowed
    DeviceLink* link = nullptr;       // none: the process's device link; borrowed
    // Real scans hand their rows to this consumer instead of writing files (no output folder,
    // no file writer, no disk-space check); none: files. Borrowed; must outlive the engine.
    ImageRowConsumer* rowConsumer = nullptr;
};

// Choices of the engine's owner that differ from the window's behaviour.
struct ImageScanDeviceOptions {
    // A PDF job the user cancels keeps a PDF of the pages finished before the cancel (the page
    // under way is dropped). Off: the cancelled job's PDF is discarded, as the window wants.
    bool keepPdfPagesOnCancel = false;
};

// Where a job is (see the diagram above).
enum class JobState { Queued, Probing, Connecting, Scanning, Ending, Ended };
const char* jobStateName(JobState state);

class ImageScanDevice : public ScanDeviceDelegate, public ImageFormatConverterDelegate {
public:
    // Free bytes of the file system holding a path; no value when it cannot be read.
    using FreeSpaceFunction = std::function<std::optional<uint64_t>(const std::string& path)>;
    // (scanner type bits, scanner status, error bits, the reply's first 4 bytes as a 32-bit value)
    using ScannerInfoCallback =
        std::function<void(int32_t scannerType, int32_t scannerStatus, int32_t errorCode, uint32_t networkID)>;

    using Services = ImageScanDeviceServices;

    // The dispatcher delivers status codes on the main thread; it must outlive the engine.
    // Loads the colour tables and the grey tone table from the application's resources.
    // Removes the writer's stale files (older than a day) from the temporary folder.
    explicit ImageScanDevice(MainThreadDispatcher& dispatcher, ImageScanDeviceTiming timing = {},
                             Services services = {}, ImageScanDeviceOptions options = {});
    // Cancels the running job, drops the queued ones and waits for the job thread. Status codes
    // still in the dispatcher's queue are dropped rather than delivered.
    ~ImageScanDevice() override;
    ImageScanDevice(const ImageScanDevice&) = delete;
    ImageScanDevice& operator=(const ImageScanDevice&) = delete;

    // Non-owning. Clear it (or destroy the engine) before the delegate goes away: setting it
    // waits until a delegate call under way on another thread has returned, so once
    // setDelegate(nullptr) returns the old delegate is never called again.
    void setDelegate(ImageScanDeviceDelegate* delegate);
    ImageScanDeviceDelegate* delegate() const;

    // Network ID given to every session the engine makes (the scanner entry's).
    std::string networkID() const;
    void setNetworkID(std::string networkID);

    // True for the landscape paper sizes; read when a job is submitted (back-side turning).
    bool landScapePaperSize() const;
    void setLandScapePaperSize(bool landscape);

    // The temporary folder followed by "ScanPreview.raw"; empty without a usable folder.
    const std::string& previewDataPath() const { return previewDataPath_; }

    // Queues a job and returns at once. scanStarted is called on the job thread each time a page
    // has started (unless the job was cancelled).
    void doScanImageWithURL(const std::string& url, const ImageScanInfo& info, std::function<void()> scanStarted);
    // Cancels every job submitted so far. One that has not connected yet never connects (-9, 5);
    // a connected one sends cancel (-9), drains the channel and ends with 5.
    void cancelScan();
    // True when the last job submitted has been cancelled.
    bool isCanceled() const;
    // The last request submitted.
    ImageScanInfo currentScanInfo() const;
    // The fixed preview request: the whole glass at 75 dpi in colour.
    const ImageScanInfo& getPreviewScanInfo() const { return previewScanInfo_; }
    // Blocks until every job submitted so far has ended. Not from the job thread.
    void waitUntilJobsFinished();

    // The device-information probe, also used when a scanner is chosen: true when the scanner
    // gave a valid reply, and then the callback has been called. A "NETL" scanner reports type 3.
    static bool checkScannerInfo(const std::string& url, const ScannerInfoCallback& attributeBlcok);
    // The same over another link (tests).
    static bool checkScannerInfo(const std::string& url, const ScannerInfoCallback& attributeBlcok,
                                 DeviceLink& link);
    // The 4 network-ID characters of a callback's networkID value ("NETC"), without trailing NULs.
    static std::string networkIDText(uint32_t networkID);

    // Job thread: validates the output folder and prefix of the running job's request and makes
    // a new, unused file name; exactly one callback is called, at once.
    void getVaild(const std::function<void(const std::string& path)>& success,
                  const std::function<void(int32_t status)>& error);
    // Job thread: output folder, free space and the scanner's state before a page.
    bool isReadyScan();
    // Free megabytes of the file system holding path; 0 when it cannot be read.
    double getFreeSpaceStorageInMegas(const std::string& path) const;

    // ScanDeviceDelegate (job thread).
    void scanDeviceStatus(int32_t status) override;
    void scanImageRow(uint64_t index, const uint8_t* data, uint64_t length, bool pageEnd) override;
    // ImageFormatConverterDelegate (job thread): names the finished file and delivers it into the
    // user's folder (or, when that folder cannot take it, into the rescue folder), then deletes
    // the temporary file.
    void formatConvertCompeleted(const FinishedFile& file) override;

private:
    struct Job; // one job's request, state and pipeline (defined in the source)
    // The delegate, and the calls to it under way: clearing it waits for them.
    class DelegateSlot {
    public:
        void set(ImageScanDeviceDelegate* delegate);
        ImageScanDeviceDelegate* get() const;
        // Calls f(delegate) when one is set; setDelegate waits until it has returned.
        template <typename F> void call(F&& f);

    private:
        mutable std::mutex mutex_;
        std::condition_variable idle_;
        ImageScanDeviceDelegate* delegate_ = nullptr;
        std::vector<std::thread::id> callers_; // threads inside a call
    };

    void runJob(const std::shared_ptr<Job>& job);
    void runJobSteps(const std::shared_ptr<Job>& job);
    // The row consumer's part of a status code (page start and end, a failure in a page).
    void followWithConsumer(Job& job, int32_t status);
    // Ends the consumer's open page once the decoder thread has handed on the last of its rows.
    void endConsumerPage(Job& job, bool complete);
    void runFlatbed(Job& job, ScanDevice& device);
    void runFeeder(Job& job, ScanDevice& device);
    // A page failed: asks the scanner what happened and reports -3 when nobody reported anything.
    void explainPageFailure(Job& job, ScanDevice& device, bool askScanner);
    // The disk filled between feeder pages: cancel and end the job on the scanner at once.
    void endScannerJobOnFullDisk(ScanDevice& device);
    void finishJob(const std::shared_ptr<Job>& job);

    // Status handling, one step each (job thread).
    // The writer's part of a status code: pageStart on 3, pageStop on 4, jobEnd on 5. Returns
    // the failure code of a page or PDF that was lost (0 when none).
    int32_t followWithWriter(Job& job, int32_t status);
    void countPage(Job& job, int32_t status);
    // True for codes the window never sees (paper-empty on the flatbed or after feeder pages).
    bool isFilteredOut(const Job& job, int32_t status) const;
    // A failure ends the writer's job: the open page is kept (or dropped when cancelled) and a
    // PDF of the finished pages is saved. Returns a saving failure code (0 when none).
    int32_t endWriterOnFailure(Job& job);
    // The code for a page or PDF (document) the writer lost: -11 when space ran out, else -12
    // or -13.
    static int32_t savingFailureCode(const WriteResult& result, bool document);
    // A page kept with rows missing is announced once the file that holds it is saved.
    void noteIncompletePage(Job& job, const WriteResult& result);
    void announceIncompletePages(Job& job, const std::string& path);
    // A page or PDF was lost: the job reports it once and stops after the current step.
    void pageLost(Job& job, int32_t code);

    bool canceled(const Job& job) const;
    bool stopping(const Job& job) const;

    void processJpegUnit(const std::shared_ptr<Job>& job, uint64_t index, const uint8_t* data, uint64_t length,
                         bool pageEnd);
    void processRawUnit(const std::shared_ptr<Job>& job, uint64_t index, const uint8_t* data, uint64_t length,
                        bool pageEnd);
    // Row pipeline, on the decoder thread (or the job thread for raw rows).
    void realRow(Job& job, bool rotate, uint64_t row, const uint8_t* bytes, uint64_t length);
    void writeLine(Job& job, uint64_t row, const uint8_t* bytes, uint64_t length, uint64_t channels);
    void previewRow(Job& job, uint64_t row, const uint8_t* bytes, uint64_t length, uint64_t channels);
    // The row cut or padded to the requested width, colour-matched: job.outRow.
    const uint8_t* applyColorMatch(Job& job, const uint8_t* bytes, uint64_t length, uint64_t width);
    void appendPreviewRow(Job& job, const uint8_t* bytes, uint64_t length);
    void closePreviewFile(Job& job);

    void postScanProgress(Job& job, uint64_t percent);
    uint64_t getScanRowProgress(const Job& job, uint64_t row) const;
    void deliverStatus(int32_t status);

    std::optional<OutputName> makeOutputName(const ImageScanInfo& request, int32_t format, int32_t* error);
    // Delivers a finished file to the request's folder, or rescues it when that fails (then
    // `failure` says why). Returns where it went, or empty when it is lost.
    std::string deliverFinishedFile(Job* job, const ImageScanInfo& request, const FinishedFile& file,
                                    int32_t* failure);
    // The code for a delivery that failed with errno `error`: -11 when the folder is full, -10
    // when it cannot be written, else -12 (a page) or -13 (the PDF).
    static int32_t deliveryFailureCode(int error, bool document);
    // Why files cannot be made in `folder` (an errno), or 0.
    static int folderProblem(const std::string& folder);
    void announceSaved(const std::string& path);
    // Tells the delegate what could not be saved where (see ScanSavingProblem).
    void noteSavingProblem(Job& job, ScanSavingProblem::What what, uint64_t page, const std::string& folder,
                           const std::string& reason, const std::string& keptPath = {});

    // Logs when an operation that needs a running job finds none, or finds it in another state;
    // false when there is no job.
    static bool expectJob(const std::shared_ptr<Job>& job, const char* operation,
                          std::initializer_list<JobState> states);
    static bool probe(const std::string& url, DeviceLink& link, const ScannerInfoCallback& attributeBlcok);

    MainThreadDispatcher& dispatcher_;
    const ImageScanDeviceTiming timing_;
    const ImageScanDeviceOptions options_;
    FreeSpaceFunction freeSpace_;
    OutputNaming& naming_;
    UserDefaults* defaults_;
    DeviceLink& link_;
    ImageRowConsumer* rowConsumer_;
    std::shared_ptr<DelegateSlot> delegateSlot_ = std::make_shared<DelegateSlot>();

    ColorMatchTable mFBColorMatch;
    ColorMatchTable mADFColorMatch;
    uint8_t mGamma_table[256] = {};
    const ImageScanInfo previewScanInfo_;
    const std::string previewDataPath_;

    // Jobs are numbered as they are submitted; cancelScan cancels every number up to the last.
    std::atomic<uint64_t> submitted_{0};
    std::atomic<uint64_t> canceledUpTo_{0};
    std::atomic<bool> shuttingDown_{false};

    mutable std::mutex mutex_; // guards the fields below
    std::string networkID_;
    bool landScapePaperSize_ = false;
    ImageScanInfo mRequireImageInfo; // the last request submitted
    std::unique_ptr<ScanDevice> mDevice;
    std::unique_ptr<JpegDecoder> blockJpegDataDecoder;

    std::shared_ptr<Job> currentJob_; // job thread only

    SerialQueue scanjobQueue{"rq.engine.job"}; // last: its jobs use everything above
};

} // namespace rq
