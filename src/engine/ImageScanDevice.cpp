/*
 * Takes scan requests, turns each into a job on a queue and joins up the parts that carry it out.
 * doScanImageWithURL() snapshots the settings into a ScanJob, and the queue hands that to the
 * runner; callbacks from the job then come back through this object, which passes them to the row,
 * delivery or runner part with the runner's current job. mutex_ guards the settings that callers
 * may change between jobs, while cancelling goes through control_.
 */
#include "engine/ImageScanDevice.h"

#include <cstring>

#include "ScanModel/DeviceLinkLease.h"
#include "platform/FileSystem.h"
#include "platform/ScannerUseLock.h"

namespace rq {

// Services left out get defaults: the system device link, rq::freeSpace, the shared naming and the
// app as scanner user.
ImageScanDevice::ImageScanDevice(MainThreadDispatcher& dispatcher, ImageScanDeviceTiming timing, Services services,
                                 ImageScanDeviceOptions options)
    : previewScanInfo_(makePreviewScanInfo()),
      previewDataPath_([] {
          // Without a temporary folder the path stays empty; the bare file name would point into
          // the working directory.
          const std::string folder = temporaryDirectory();
          return folder.empty() ? std::string() : folder + kPreviewFileName;
      }()),
      reports_(dispatcher),
      rows_(reports_, control_, services.rowConsumer, previewDataPath_),
      delivery_(reports_, control_, *this, services.rowConsumer, options.keepPdfPagesOnCancel,
                services.freeSpace ? std::move(services.freeSpace) : FreeSpaceFunction(&rq::freeSpace),
                services.naming != nullptr ? *services.naming : OutputNaming::shared()),
      writer_(control_, delivery_, *this, options.keepPdfPagesOnCancel, services.defaults, services.pageText),
      pageText_(services.pageText),
      runner_(*this, reports_, control_, rows_, writer_, services.link != nullptr ? *services.link : systemDeviceLink(),
              timing, services.rowConsumer,
              services.scannerUser.empty() ? std::string(kScannerUserApp) : services.scannerUser) {
    // Pages of a process that ended in the middle of a job.
    ImageFormatConverter::removeStaleTemporaryFiles();
}

// The order matters: queued operations hold a bare this, so the queue must be empty before any
// member goes. Cancelling first keeps that wait short, and the delegate is cleared last, so it can
// still be told how the jobs ended up to then.
ImageScanDevice::~ImageScanDevice() {
    control_.shutDown();
    cancelScan();
    scanjobQueue.waitUntilAllOperationsAreFinished();
    reports_.setDelegate(nullptr);
}

void ImageScanDevice::setDelegate(ImageScanDeviceDelegate* delegate) {
    reports_.setDelegate(delegate);
}

ImageScanDeviceDelegate* ImageScanDevice::delegate() const {
    return reports_.delegate();
}

std::string ImageScanDevice::networkID() const {
    std::lock_guard lock(mutex_);
    return networkID_;
}

void ImageScanDevice::setNetworkID(std::string networkID) {
    std::lock_guard lock(mutex_);
    networkID_ = std::move(networkID);
}

bool ImageScanDevice::landScapePaperSize() const {
    std::lock_guard lock(mutex_);
    return landScapePaperSize_;
}

void ImageScanDevice::setLandScapePaperSize(bool landscape) {
    std::lock_guard lock(mutex_);
    landScapePaperSize_ = landscape;
}

void ImageScanDevice::setJobPageText(std::shared_ptr<PageTextSource> source) {
    std::lock_guard lock(mutex_);
    jobPageText_ = std::move(source);
}

// The settings of the job submitted last, which may still be queued behind the one running.
ImageScanInfo ImageScanDevice::currentScanInfo() const {
    std::lock_guard lock(mutex_);
    return mRequireImageInfo;
}

void ImageScanDevice::waitUntilJobsFinished() {
    scanjobQueue.waitUntilAllOperationsAreFinished();
}

bool ImageScanDevice::isCanceled() const {
    return control_.isCanceled();
}

// ---------------------------------------------------------------------------------------------
// Submitting and cancelling (main thread)

void ImageScanDevice::doScanImageWithURL(const std::string& url, const ImageScanInfo& info,
                                         std::function<void()> scanStarted) {
    auto job = std::make_shared<ScanJob>();
    job->url = url;
    job->request = info.copy();
    job->hardware = info.copy();
    job->scanStarted = std::move(scanStarted);
    {
        // The job takes its orientation and text source here, so later setter calls affect only
        // jobs submitted after them.
        std::lock_guard lock(mutex_);
        mRequireImageInfo = info.copy();
        job->landScapePaperSize = landScapePaperSize_;
        job->pageText = jobPageText_;
    }
    // Numbered before it is queued, since the operation may start on another thread at once.
    job->number = control_.submit();
    scanjobQueue.addOperation([this, job] { runner_.runJob(job); });
}

void ImageScanDevice::cancelScan() {
    control_.cancelAll();
    // A job whose end waits for its text ends without waiting for the rest of it.
    if (pageText_ != nullptr)
        pageText_->cancelPageText();
    std::shared_ptr<PageTextSource> jobPageText;
    {
        // Only the pointer is taken under the lock; the source is cancelled after it is released,
        // so it may call back into this object without blocking on mutex_.
        std::lock_guard lock(mutex_);
        jobPageText = jobPageText_;
    }
    if (jobPageText)
        jobPageText->cancelPageText();
}

// ---------------------------------------------------------------------------------------------
// Probing

bool ImageScanDevice::checkScannerInfo(const std::string& url, const ScannerInfoCallback& attributeBlcok) {
    return checkScannerInfo(url, attributeBlcok, systemDeviceLink());
}

bool ImageScanDevice::checkScannerInfo(const std::string& url, const ScannerInfoCallback& attributeBlcok,
                                       DeviceLink& link) {
    // The lease lasts until the probe has returned. Without it the link is not touched, and the
    // result is false just as for a failed probe.
    const DeviceLinkLease lease = DeviceLinkLease::acquire(link, "device-information probe");
    return lease && probeScannerInfo(url, link, attributeBlcok);
}

// Reads the number as up to four characters in memory order, ending at the first zero byte. On a
// little-endian machine 0x00004241 gives "AB", and 0x44434241 gives "ABCD", where strnlen stops at
// four because no terminator follows.
std::string ImageScanDevice::networkIDText(uint32_t networkID) {
    char text[4];
    std::memcpy(text, &networkID, sizeof text);
    return std::string(text, strnlen(text, sizeof text));
}

// ---------------------------------------------------------------------------------------------
// The job thread's entry points, each handed to the part that does the work

void ImageScanDevice::getVaild(const std::function<void(const std::string& path)>& success,
                               const std::function<void(int32_t status)>& error) {
    // With no current job, the settings submitted last stand in for the job's own.
    const std::shared_ptr<ScanJob>& job = runner_.currentJob();
    delivery_.getVaild(job ? job->request : currentScanInfo(), success, error);
}

bool ImageScanDevice::isReadyScan() {
    return delivery_.isReadyScan(runner_.currentJob());
}

double ImageScanDevice::getFreeSpaceStorageInMegas(const std::string& path) const {
    return delivery_.getFreeSpaceStorageInMegas(path);
}

void ImageScanDevice::scanDeviceStatus(int32_t status) {
    runner_.scanDeviceStatus(status);
}

void ImageScanDevice::scanImageRow(uint64_t index, const uint8_t* data, uint64_t length, bool pageEnd) {
    // Copying the pointer keeps the job alive until the row is handled, even if the runner moves
    // on. Rows that arrive outside the Scanning state are dropped.
    const std::shared_ptr<ScanJob> job = runner_.currentJob();
    if (!expectJob(job, "scanImageRow", {JobState::Scanning}))
        return;
    rows_.unit(job, index, data, length, pageEnd);
}

void ImageScanDevice::formatConvertCompeleted(const FinishedFile& file) {
    const std::shared_ptr<ScanJob> job = runner_.currentJob();
    delivery_.formatConvertCompeleted(job, job ? job->request : currentScanInfo(), file);
}

} // namespace rq
