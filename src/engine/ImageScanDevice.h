#pragma once
// The scan engine: runs whole scan jobs, one at a time, on its own job queue. For each job it
// probes the scanner, picks the protocol family, opens a session, drives the flatbed or feeder
// page loop, feeds the image units through the decoder, the transforms and colour matching into
// the output writer (or, for a preview, to the delegate), names and copies finished files into
// the user's folder, and reports status codes and progress to its delegate.
//
// This class is what the rest of the system talks to; the work is done by its parts:
//   ScanJobRunner   the job state machine (queue, probing, connecting, page loops, status codes,
//                   cancel, job end); the states are drawn in engine/ScanJob.h
//   JobRows         the row pipeline (units -> decoder -> transform -> colour match -> writer
//                   line, preview row or row consumer; progress)
//   JobWriter       the file writer's part of the status codes
//   OutputDelivery  naming, the checks before a page, finished files into the user's folder
//   JobControl      what a cancel reaches; EngineReports: what reaches the delegate, and where
// The device link has one user at a time: a job holds the link's lease (ScanModel/
// DeviceLinkLease.h) from its probe to its disconnect, and checkScannerInfo for its probe.
//
// Thread contract: thread-safe. doScanImageWithURL, cancelScan, waitUntilJobsFinished and the
// properties may be called from any thread (the main thread, as a rule); the job runs on the
// engine's job thread and the row pipeline on the job's decoder thread. getVaild, isReadyScan,
// scanDeviceStatus, scanImageRow and formatConvertCompeleted are thread-bound to the job thread.
//
// Every page the scanner sends reaches the user's folder, or the job ends with a negative code:
// -11 when space ran out, -10 when the output folder went away, else -12 (the page that was
// lost) or -13 (the PDF). A lost page stops the job; the pages before it are kept (a PDF job
// saves a PDF of them). Whatever is not delivered is deleted from the temporary folder.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ScanModel/DeviceLink.h"
#include "ScanModel/ScanDeviceDelegate.h"
#include "engine/EngineReports.h"
#include "engine/ImageRowConsumer.h"
#include "engine/ImageScanDeviceDelegate.h"
#include "engine/ImageScanDeviceTiming.h"
#include "engine/ImageScanInfo.h"
#include "engine/JobControl.h"
#include "engine/JobRows.h"
#include "engine/JobWriter.h"
#include "engine/OutputDelivery.h"
#include "engine/OutputNaming.h"
#include "engine/ScanJob.h"
#include "engine/ScanJobRunner.h"
#include "engine/ScannerInfoProbe.h"
#include "imaging/ImageFormatConverter.h"
#include "platform/MainThread.h"
#include "platform/SerialQueue.h"

namespace rq {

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
    // PDF jobs get a text layer on every page from here (a searchable PDF), and cancelling a job
    // stops its recognition; none: image-only PDFs. Borrowed; must outlive the engine.
    PageTextSource* pageText = nullptr;
    // Who this process is, as the scanner's in-use lock records it (platform/ScannerUseLock.h);
    // empty: the desktop app.
    std::string scannerUser;
};

// Choices of the engine's owner that differ from the window's behaviour.
struct ImageScanDeviceOptions {
    // A PDF job the user cancels keeps a PDF of the pages finished before the cancel (the page
    // under way is dropped). Off: the cancelled job's PDF is discarded, as the window wants.
    bool keepPdfPagesOnCancel = false;
};

class ImageScanDevice : public ScanDeviceDelegate, public ImageFormatConverterDelegate {
public:
    // Free bytes of the file system holding a path; no value when it cannot be read.
    using FreeSpaceFunction = std::function<std::optional<uint64_t>(const std::string& path)>;
    // (scanner type bits, scanner status, error bits, the reply's first 4 bytes as a 32-bit value)
    using ScannerInfoCallback = rq::ScannerInfoCallback;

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

    // The text layers of the jobs submitted from now on (a searchable PDF for their PDF files),
    // in place of the services' source; none: the services' source again. Each job keeps the
    // source it was submitted with until it ends, and Cancel stops it too.
    void setJobPageText(std::shared_ptr<PageTextSource> source);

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
    // Holds the link's lease for the probe: waits while a job (or another probe) uses the link,
    // and is refused (false) on a thread that uses the link already.
    static bool checkScannerInfo(const std::string& url, const ScannerInfoCallback& attributeBlcok);
    // The same over another link (tests).
    static bool checkScannerInfo(const std::string& url, const ScannerInfoCallback& attributeBlcok, DeviceLink& link);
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
    const ImageScanInfo previewScanInfo_;
    const std::string previewDataPath_;

    mutable std::mutex mutex_; // guards the four fields below
    std::string networkID_;
    bool landScapePaperSize_ = false;
    ImageScanInfo mRequireImageInfo; // the last request submitted
    std::shared_ptr<PageTextSource> jobPageText_;

    // The parts, each borrowing the ones above it.
    EngineReports reports_;
    JobControl control_;
    JobRows rows_;
    OutputDelivery delivery_;
    JobWriter writer_;
    PageTextSource* pageText_; // borrowed from the services, may be none
    ScanJobRunner runner_;

    SerialQueue scanjobQueue{"rq.engine.job"}; // last: its jobs use everything above
};

} // namespace rq
