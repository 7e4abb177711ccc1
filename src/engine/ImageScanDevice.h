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
// Job states (one job at a time; later submissions wait in the queue):
//
//   queued --> probing --no valid reply (-2)--------------------------------> ended
//              probing --> connecting --link failed (-2 from the session)---> ended
//              connecting --> page loop (flatbed: one page; feeder: until empty or failure)
//              page loop --> ending (cancel + drain when cancelled; job done; disconnect) --> ended
//
// Rows of a page that broke off are tied to their job: every job has its own decoder,
// transform and writer, and the job waits for its decoder's pages to stop before it ends.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ScanModel/DeviceLink.h"
#include "ScanModel/ScanDevice.h"
#include "ScanModel/ScanDeviceDelegate.h"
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
};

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
    explicit ImageScanDevice(MainThreadDispatcher& dispatcher, ImageScanDeviceTiming timing = {},
                             Services services = {});
    // Cancels the running job, drops the queued ones and waits for the job thread. Status codes
    // still in the dispatcher's queue are dropped rather than delivered.
    ~ImageScanDevice() override;
    ImageScanDevice(const ImageScanDevice&) = delete;
    ImageScanDevice& operator=(const ImageScanDevice&) = delete;

    // Non-owning. Clear it (or destroy the engine) before the delegate goes away.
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
    // Asks the running job to stop: it sends cancel (-9), drains the channel and ends with 5.
    void cancelScan();
    bool isCanceled() const { return isCanceled_.load(); }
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
    // ImageFormatConverterDelegate (job thread): names the finished file, copies it into the
    // user's folder and deletes the temporary file once the copy is complete.
    void formatConvertCompeleted(const std::string& path, int32_t format) override;

private:
    struct Job; // one job's request, state and pipeline (defined in the source)
    struct DelegateSlot {
        std::atomic<ImageScanDeviceDelegate*> delegate{nullptr};
    };

    void runJob(const std::shared_ptr<Job>& job);
    void runFlatbed(Job& job, ScanDevice& device);
    void runFeeder(Job& job, ScanDevice& device);
    // A page failed: asks the scanner what happened and reports -3 when nobody reported anything.
    void explainPageFailure(Job& job, ScanDevice& device, bool askScanner);
    void finishJob(const std::shared_ptr<Job>& job);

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
    bool copyIntoFolder(const std::string& temporaryPath, OutputName name);

    // Logs when an operation that needs a running job finds none, or finds it in another state;
    // false when there is no job.
    static bool expectJob(const std::shared_ptr<Job>& job, const char* operation, std::initializer_list<int> states);
    static bool probe(const std::string& url, DeviceLink& link, const ScannerInfoCallback& attributeBlcok);

    MainThreadDispatcher& dispatcher_;
    const ImageScanDeviceTiming timing_;
    FreeSpaceFunction freeSpace_;
    OutputNaming& naming_;
    UserDefaults* defaults_;
    DeviceLink& link_;
    std::shared_ptr<DelegateSlot> delegateSlot_ = std::make_shared<DelegateSlot>();

    ColorMatchTable mFBColorMatch;
    ColorMatchTable mADFColorMatch;
    uint8_t mGamma_table[256] = {};
    const ImageScanInfo previewScanInfo_;
    const std::string previewDataPath_;

    std::atomic<bool> isCanceled_{false};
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
