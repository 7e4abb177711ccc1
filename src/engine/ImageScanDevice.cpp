#include "engine/ImageScanDevice.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ScanModel/ScanDeviceFamily.h"
#include "ScanModel/ScanStatus.h"
#include "ScanModel/TARVOScanDevice.h"
#include "device_link/DebugLog.h"
#include "device_link/device_io.h"
#include "engine/FileDelivery.h"
#include "engine/ScanRequestConversion.h"
#include "engine/StorageNeed.h"
#include "imaging/ColorTableLoader.h"
#include "imaging/ImageTransform.h"
#include "imaging/JpegDecoder.h"
#include "imaging/JpegPageDecoding.h"
#include "platform/FileSystem.h"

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

// Everything one job owns. The row handlers of its decoder hold it, so rows of a page that
// broke off can only ever reach this job's transform and writer.
struct ImageScanDevice::Job {
    std::atomic<JobState> state{JobState::Queued};
    uint64_t number = 0; // in submission order, from 1

    std::string url;
    ImageScanInfo request;  // mRequireImageInfo of this job
    ImageScanInfo hardware; // mHarewareImageInfo of this job
    SCAN_SETPARAMETER parameters{};
    std::function<void()> scanStarted;
    bool landScapePaperSize = false;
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
    bool lossReported = false;    // job thread
    int32_t copyFailure = 0;      // job thread: set when a finished file could not be delivered
    std::string lastSaved;        // job thread: the last file delivered (to its folder or rescued)
    std::vector<std::string> sweptFolders; // job thread: folders cleared of orphaned partial files
    // Pages kept incomplete (page number, rows that came) whose file is not saved yet (a PDF's).
    std::vector<std::pair<uint64_t, uint64_t>> incompletePages; // job thread

    std::unique_ptr<ImageFormatConverter> formatConverter; // job thread creates and ends it
    // The row consumer has a page under way (job thread only).
    bool consumerPageOpen = false;
    std::unique_ptr<ImageTransform> mTransform;            // decoder thread (job thread for raw rows)
    bool rotatePage = false;                               // decided at each page's first block

    std::mutex previewMutex;
    std::FILE* mPreviewFile = nullptr;

    // Row buffers of the pipeline thread.
    std::vector<uint8_t> fitRow;
    std::vector<uint8_t> outRow;
};

namespace {

bool isZero(const uint8_t (&id)[4]) {
    return id[0] == 0 && id[1] == 0 && id[2] == 0 && id[3] == 0;
}

bool isOutOfSpace(int error) {
    return error == ENOSPC || error == EDQUOT;
}

std::string errorText(int error) {
    return error != 0 ? std::strerror(error) : "unknown error";
}

// Bytes of one output row. No scanner delivers rows wider than the largest page the system can
// ask for, so a request beyond it (from a caller that skipped the window's limits) cannot make
// every row allocate without bound.
uint64_t requestedRowBytes(const ImageScanInfo& request, uint64_t channels) {
    return std::min<uint64_t>(request.widthPixels, kMaxScanWidthPixels) * channels;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The delegate slot

void ImageScanDevice::DelegateSlot::set(ImageScanDeviceDelegate* delegate) {
    std::unique_lock lock(mutex_);
    delegate_ = delegate;
    // A call under way on this very thread (a delegate clearing itself) is not waited for.
    const std::thread::id self = std::this_thread::get_id();
    idle_.wait(lock, [&] {
        return std::all_of(callers_.begin(), callers_.end(), [&](std::thread::id id) { return id == self; });
    });
}

ImageScanDeviceDelegate* ImageScanDevice::DelegateSlot::get() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}

template <typename F> void ImageScanDevice::DelegateSlot::call(F&& f) {
    ImageScanDeviceDelegate* delegate = nullptr;
    const std::thread::id self = std::this_thread::get_id();
    {
        std::lock_guard lock(mutex_);
        if (delegate_ == nullptr)
            return;
        delegate = delegate_;
        callers_.push_back(self);
    }
    f(*delegate);
    {
        std::lock_guard lock(mutex_);
        callers_.erase(std::find(callers_.begin(), callers_.end(), self));
    }
    idle_.notify_all();
}

// ---------------------------------------------------------------------------------------------

ImageScanDevice::ImageScanDevice(MainThreadDispatcher& dispatcher, ImageScanDeviceTiming timing, Services services,
                                 ImageScanDeviceOptions options)
    : dispatcher_(dispatcher),
      timing_(timing),
      options_(options),
      freeSpace_(services.freeSpace ? std::move(services.freeSpace) : FreeSpaceFunction(&rq::freeSpace)),
      naming_(services.naming != nullptr ? *services.naming : OutputNaming::shared()),
      defaults_(services.defaults),
      link_(services.link != nullptr ? *services.link : systemDeviceLink()),
      rowConsumer_(services.rowConsumer),
      previewScanInfo_(makePreviewScanInfo()),
      previewDataPath_([] {
          const std::string folder = temporaryDirectory();
          return folder.empty() ? std::string() : folder + kPreviewFileName;
      }()) {
    // Missing tables leave colour rows unchanged and grey rows on the identity.
    loadColorMatchResource(&mFBColorMatch, kFlatbedColorTableName);
    loadColorMatchResource(&mADFColorMatch, kFeederColorTableName);
    loadGrayGammaResource(mGamma_table);
    // Pages of a process that ended in the middle of a job.
    ImageFormatConverter::removeStaleTemporaryFiles();
}

ImageScanDevice::~ImageScanDevice() {
    shuttingDown_ = true;
    cancelScan();
    scanjobQueue.waitUntilAllOperationsAreFinished();
    delegateSlot_->set(nullptr);
    DestroyColorMatch(&mFBColorMatch);
    DestroyColorMatch(&mADFColorMatch);
}

void ImageScanDevice::setDelegate(ImageScanDeviceDelegate* delegate) {
    delegateSlot_->set(delegate);
}

ImageScanDeviceDelegate* ImageScanDevice::delegate() const {
    return delegateSlot_->get();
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

ImageScanInfo ImageScanDevice::currentScanInfo() const {
    std::lock_guard lock(mutex_);
    return mRequireImageInfo;
}

void ImageScanDevice::waitUntilJobsFinished() {
    scanjobQueue.waitUntilAllOperationsAreFinished();
}

bool ImageScanDevice::expectJob(const std::shared_ptr<Job>& job, const char* operation,
                                std::initializer_list<JobState> states) {
    if (!job) {
        writeDebugLog("ImageScanDevice::%s with no job running", operation);
        return false;
    }
    const JobState state = job->state.load();
    if (std::find(states.begin(), states.end(), state) == states.end())
        writeDebugLog("ImageScanDevice::%s in job state %s", operation, jobStateName(state));
    return true;
}

bool ImageScanDevice::isCanceled() const {
    const uint64_t last = submitted_.load();
    return last != 0 && canceledUpTo_.load() >= last;
}

bool ImageScanDevice::canceled(const Job& job) const {
    return canceledUpTo_.load() >= job.number;
}

bool ImageScanDevice::stopping(const Job& job) const {
    return canceled(job) || job.stopRequested.load();
}

// ---------------------------------------------------------------------------------------------
// Submitting and cancelling (main thread)

void ImageScanDevice::doScanImageWithURL(const std::string& url, const ImageScanInfo& info,
                                         std::function<void()> scanStarted) {
    auto job = std::make_shared<Job>();
    job->url = url;
    job->request = info.copy();
    job->hardware = info.copy();
    job->scanStarted = std::move(scanStarted);
    {
        std::lock_guard lock(mutex_);
        mRequireImageInfo = info.copy();
        job->landScapePaperSize = landScapePaperSize_;
        // A new number clears isCanceled for this job without touching the ones before it.
        job->number = submitted_.fetch_add(1) + 1;
    }
    scanjobQueue.addOperation([this, job] { runJob(job); });
}

void ImageScanDevice::cancelScan() {
    std::lock_guard lock(mutex_);
    canceledUpTo_ = submitted_.load();
    if (mDevice)
        mDevice->stopGetImageData();
    if (blockJpegDataDecoder)
        blockJpegDataDecoder->cancelDecode();
}

// ---------------------------------------------------------------------------------------------
// Probing

bool ImageScanDevice::checkScannerInfo(const std::string& url, const ScannerInfoCallback& attributeBlcok) {
    return probe(url, systemDeviceLink(), attributeBlcok);
}

bool ImageScanDevice::checkScannerInfo(const std::string& url, const ScannerInfoCallback& attributeBlcok,
                                       DeviceLink& link) {
    return probe(url, link, attributeBlcok);
}

std::string ImageScanDevice::networkIDText(uint32_t networkID) {
    char text[4];
    std::memcpy(text, &networkID, sizeof text);
    return std::string(text, strnlen(text, sizeof text));
}

bool ImageScanDevice::probe(const std::string& url, DeviceLink& link, const ScannerInfoCallback& attributeBlcok) {
    // A base session without a delegate: the probe posts nothing.
    ScanDevice session("NETC", ScanDeviceTiming{}, link);
    bool valid = false;
    if (session.connect(url, true)) {
        valid = session.checkScannerInfo(url, [&](const tagResponseDeviceInfo& reply) {
            if (!attributeBlcok)
                return;
            uint32_t id = 0;
            std::memcpy(&id, reply.NetworkID, sizeof id);
            const bool flatbedAndFeederOnly = std::memcmp(reply.NetworkID, "NETL", 4) == 0;
            attributeBlcok(flatbedAndFeederOnly ? 3 : reply.ScannerType, reply.ScannerStatus,
                           reply.DeviceCurrentStatus, id);
        });
    }
    session.disconnect();
    return valid;
}

// ---------------------------------------------------------------------------------------------
// The job (job thread)

void ImageScanDevice::runJob(const std::shared_ptr<Job>& job) {
    if (!shuttingDown_)
        runJobSteps(job);
    if (rowConsumer_ != nullptr && job->realScan()) {
        endConsumerPage(*job, false);
        rowConsumer_->rowJobEnd();
    }
}

void ImageScanDevice::runJobSteps(const std::shared_ptr<Job>& job) {
    currentJob_ = job;
    job->state = JobState::Probing;

    uint32_t replyID = 0;
    const bool answered =
        !canceled(*job) && probe(job->url, link_, [&](int32_t, int32_t, int32_t, uint32_t id) { replyID = id; });
    // A cancel that came before the connection: nothing is connected, and the codes say so.
    if (canceled(*job)) {
        writeDebugLog("ImageScanDevice: job cancelled before it connected");
        deliverStatus(kScanStatusCancelAcknowledged);
        deliverStatus(kScanStatusJobEnd);
        job->state = JobState::Ended;
        currentJob_.reset();
        return;
    }
    if (!answered) {
        writeDebugLog("ImageScanDevice: no device information from %s", job->url.c_str());
        if (replyID == 0)
            scanDeviceStatus(kScanStatusNotReachable);
        job->state = JobState::Ended;
        currentJob_.reset();
        return;
    }
    NetworkID id{};
    std::memcpy(id.data(), &replyID, sizeof replyID);
    const ScanDeviceFamily family = scanDeviceFamilyFor(id);
    std::unique_ptr<ScanDevice> created =
        makeScanDevice(family, networkID(), job->request.paperSource, timing_.session, link_);
    created->setDelegate(this);
    ScanDevice* device = created.get();
    {
        std::lock_guard lock(mutex_);
        mDevice = std::move(created);
        // A cancel between the check above and here has not reached this session yet.
        if (canceled(*job))
            mDevice->stopGetImageData();
    }

    job->parameters = convertImageScanInfo(job->request, usesJobFraming(family), job->hardware);

    job->state = JobState::Connecting;
    if (!device->connect(job->url, false)) {
        job->state = JobState::Ended;
        currentJob_.reset();
        return;
    }
    job->state = JobState::Scanning;

    // The cancel flag is not cleared here: a cancel that came while connecting still cancels.
    job->mADFPageCount = 0;
    job->mScanProgress = 255;
    job->mTransform = std::make_unique<ImageTransform>();
    {
        std::lock_guard lock(mutex_);
        blockJpegDataDecoder = std::make_unique<JpegDecoder>(timing_.decoder);
        if (canceled(*job))
            blockJpegDataDecoder->cancelDecode();
    }

    if (!job->realScan() && !previewDataPath_.empty()) {
        std::lock_guard lock(job->previewMutex);
        if (job->mPreviewFile != nullptr)
            std::fclose(job->mPreviewFile);
        job->mPreviewFile = std::fopen(previewDataPath_.c_str(), "wb+");
    }

    if (!stopping(*job)) {
        switch (job->request.paperSource) {
        case kPaperSourceFlatbedScan:
            runFlatbed(*job, *device);
            break;
        case kPaperSourceADFScan:
        case kPaperSourceARDFScan:
        case kPaperSourceDADFScan:
            runFeeder(*job, *device);
            break;
        default:
            writeDebugLog("ImageScanDevice: paper source %d, nothing to scan", job->request.paperSource);
            break;
        }
    }

    job->state = JobState::Ending;
    if (stopping(*job)) {
        device->cancelScan();
        device->clearGarbageData();
    }
    device->jobScanDone();
    device->disconnect();
    finishJob(job);
}

void ImageScanDevice::finishJob(const std::shared_ptr<Job>& job) {
    // Rows still on their way (a page that broke off) stop here, before anything of the job goes.
    std::unique_ptr<JpegDecoder> decoder;
    {
        std::lock_guard lock(mutex_);
        decoder = std::move(blockJpegDataDecoder);
    }
    if (decoder)
        decoder->abandonPages();
    decoder.reset();
    closePreviewFile(*job);
    if (job->formatConverter) {
        // A job that never reached its end code still saves what it has (a cancelled one drops it).
        if (const int32_t failure = endWriterOnFailure(*job); failure != 0)
            pageLost(*job, failure);
        job->formatConverter.reset();
    }
    job->state = JobState::Ended;
    currentJob_.reset();
}

void ImageScanDevice::runFlatbed(Job& job, ScanDevice& device) {
    if (!isReadyScan() || stopping(job))
        return;
    if (device.getScannerParameter().JobIdentify == 0)
        return;
    if (stopping(job) || !device.setScanParameter(job.parameters))
        return;
    if (stopping(job) || !device.startScan())
        return;
    postScanProgress(job, 0);
    if (stopping(job))
        return;
    if (job.scanStarted)
        job.scanStarted();
    if (!device.getImageData()) {
        explainPageFailure(job, device, false);
        return;
    }
    if (!stopping(job))
        device.pageScanDone();
}

void ImageScanDevice::runFeeder(Job& job, ScanDevice& device) {
    job.mADFPageCount = 0;
    if (!isReadyScan() || stopping(job))
        return;
    if (device.getScannerParameter().JobIdentify == 0)
        return;
    for (;;) {
        if (stopping(job))
            return;
        bool ok = device.setScanParameter(job.parameters);
        if (ok && !stopping(job)) {
            ok = device.startScan();
            if (ok && !stopping(job)) {
                postScanProgress(job, 0);
                if (!stopping(job)) {
                    if (job.scanStarted)
                        job.scanStarted();
                    ok = device.getImageData();
                }
            }
        }
        if (ok && !stopping(job))
            ok = device.pageScanDone();
        if (stopping(job))
            return;
        if (!ok) {
            explainPageFailure(job, device, true);
            return;
        }
        job.failuresSinceLastPage = 0;
        const SCANNER_STATUS status = device.getScanStatus();
        if (status.ADFStatus != 0)
            return;
        const bool noMorePaper = status.ADFPaperStatus == 0;
        if (!stopping(job))
            ok = isReadyScan();
        if (!ok && job.diskFullAfterPages) {
            endScannerJobOnFullDisk(device);
            return;
        }
        if (noMorePaper || !ok)
            return;
    }
}

void ImageScanDevice::endScannerJobOnFullDisk(ScanDevice& device) {
    // The scanner's job is cancelled and ended at once; the job's own end then sends job done a
    // second time. Scanners have always been sent this doubled job done and accept it.
    {
        std::lock_guard lock(mutex_);
        device.stopGetImageData();
        if (blockJpegDataDecoder)
            blockJpegDataDecoder->cancelDecode();
    }
    device.cancelScan();
    device.jobScanDone();
}

void ImageScanDevice::explainPageFailure(Job& job, ScanDevice& device, bool askScanner) {
    if (stopping(job))
        return;
    if (askScanner) {
        // The data channel is all a network job has open: open the information channel for this
        // one question, without the session's "connected" (which would start a new writer).
        const NetworkID id = networkIDFromText(device.networkID());
        if (link_.open(job.url.c_str(), kScannerPort, id.data(), 1) == 0)
            writeDebugLog("ImageScanDevice: information channel to %s did not open", job.url.c_str());
        const tagResponseDeviceInfo reply = device.checkScannerInfo(job.url);
        if (isZero(reply.NetworkID)) {
            scanDeviceStatus(kScanStatusCommunicationFailure);
            return;
        }
    }
    // The scanner is there; unless it (or the session) said what went wrong, the page's data
    // broke off and the user must not take the job for a success.
    if (job.failuresSinceLastPage == 0)
        scanDeviceStatus(kScanStatusCommunicationFailure);
}

// ---------------------------------------------------------------------------------------------
// Status (job thread)

void ImageScanDevice::scanDeviceStatus(int32_t status) {
    writeDebugLog("scanDeviceStatus: statusCode: %d", status);
    const std::shared_ptr<Job> job = currentJob_;
    if (!job) {
        deliverStatus(status);
        return;
    }
    int32_t savingFailure = job->realScan() && rowConsumer_ == nullptr ? followWithWriter(*job, status) : 0;
    countPage(*job, status);
    if (status == kScanStatusDiskFull && job->mADFPageCount != 0)
        job->diskFullAfterPages = true;
    if (isFilteredOut(*job, status))
        return;
    if (status < 0) {
        ++job->failuresSinceLastPage;
        if (job->realScan() && savingFailure == 0)
            savingFailure = endWriterOnFailure(*job);
    }
    if (status == kScanStatusPageStart)
        ++job->pageNumber;
    deliverStatus(status);
    if (rowConsumer_ != nullptr && job->realScan())
        followWithConsumer(*job, status);
    // A lost page or PDF is reported after the code that revealed it, so the page number the
    // window counts is the lost page's.
    if (savingFailure != 0)
        pageLost(*job, savingFailure);
}

int32_t ImageScanDevice::followWithWriter(Job& job, int32_t status) {
    ImageFormatConverter* writer = job.formatConverter.get();
    switch (status) {
    case kScanStatusConnected:
        if (!writer) {
            const ImageScanInfo& r = job.request;
            job.formatConverter = std::make_unique<ImageFormatConverter>(
                uint32_t(r.widthPixels), uint32_t(r.xResolution), uint32_t(r.heightPixels), uint32_t(r.yResolution),
                uint32_t(r.bitPerPixel / 8), r.save2Format, defaults_);
            job.formatConverter->setDelegate(this);
        }
        return 0;
    case kScanStatusPageStart:
        // A writer whose job a failure already ended refuses without a cause: that page was
        // accounted for by the failure.
        if (writer && !writer->pageStart() && writer->pageStartError() != 0) {
            WriteResult lost;
            lost.outcome = WriteResult::Outcome::lost;
            lost.error = writer->pageStartError();
            noteSavingProblem(job, ScanSavingProblem::What::page, job.pageNumber + 1, temporaryDirectoryPath(),
                              errorText(lost.error));
            // The page cannot be kept: stop reading it; the job ends after telling the scanner.
            std::lock_guard lock(mutex_);
            if (mDevice)
                mDevice->stopGetImageData();
            if (blockJpegDataDecoder)
                blockJpegDataDecoder->cancelDecode();
            return savingFailureCode(lost, false);
        }
        return 0;
    case kScanStatusPageEnd: {
        if (!writer)
            return 0;
        job.copyFailure = 0;
        const WriteResult result = writer->pageStop();
        if (result.lost()) {
            if (result.error != 0)
                noteSavingProblem(job, ScanSavingProblem::What::page, job.pageNumber, temporaryDirectoryPath(),
                                  errorText(result.error));
            return savingFailureCode(result, false);
        }
        noteIncompletePage(job, result);
        if (job.copyFailure != 0)
            return job.copyFailure;
        // The transfer went well but libjpeg gave up on the data part way: what could be decoded
        // is kept, and the job must not read as a success.
        JpegDecoder* decoder = nullptr;
        {
            std::lock_guard lock(mutex_);
            decoder = blockJpegDataDecoder.get();
        }
        if (decoder != nullptr && job.hardware.format == 1 && decoder->lastPageOutcome() == JpegPageOutcome::failed)
            return kScanStatusCommunicationFailure;
        return 0;
    }
    case kScanStatusJobEnd: {
        if (!writer)
            return 0;
        job.copyFailure = 0;
        const WriteResult result = writer->jobEnd();
        if (result.lost())
            return savingFailureCode(result, true);
        return job.copyFailure;
    }
    default:
        return 0;
    }
}

void ImageScanDevice::followWithConsumer(Job& job, int32_t status) {
    if (status == kScanStatusPageStart) {
        endConsumerPage(job, false);
        const ImageScanInfo& r = job.request;
        RowPageFormat format;
        format.page = job.pageNumber;
        format.widthPixels = std::min<uint64_t>(r.widthPixels, kMaxScanWidthPixels);
        format.heightPixels = r.heightPixels;
        format.channels = r.colorMode == 2 ? 3 : 1;
        format.blackAndWhite = r.colorMode == 0 || r.bitPerPixel == 1;
        format.resolution = r.xResolution;
        job.consumerPageOpen = true;
        rowConsumer_->rowPageStart(format);
    } else if (status == kScanStatusPageEnd || status < 0) {
        // A page that failed is closed as broken, after the rows the scanner already sent.
        endConsumerPage(job, status == kScanStatusPageEnd);
    }
}

void ImageScanDevice::endConsumerPage(Job& job, bool complete) {
    if (!job.consumerPageOpen)
        return;
    // Rows come from the decoder thread and the end from this one: a page that breaks off may
    // still be being decoded. Its stream is ended and drained first, so no row of it can follow
    // its end or land in the next page. Called before the next page's first block, so only this
    // page is ended; a page that finished normally has nothing left to wait for.
    JpegDecoder* decoder = nullptr;
    {
        std::lock_guard lock(mutex_);
        decoder = blockJpegDataDecoder.get();
    }
    if (decoder != nullptr)
        decoder->endPage();
    job.consumerPageOpen = false;
    rowConsumer_->rowPageEnd(complete);
}

void ImageScanDevice::countPage(Job& job, int32_t status) {
    if (status == kScanStatusPageEnd && job.realScan() && job.request.isDFPaperSource())
        ++job.mADFPageCount;
}

bool ImageScanDevice::isFilteredOut(const Job& job, int32_t status) const {
    const int32_t source = job.request.paperSource;
    if (source == kPaperSourceFlatbedScan && (status == kScanStatusPaperEmpty || status == kScanStatusFeederFault))
        return true;
    // The feeder simply ran empty after its last sheet.
    return job.request.isDFPaperSource() && status == kScanStatusPaperEmpty && job.mADFPageCount != 0;
}

int32_t ImageScanDevice::endWriterOnFailure(Job& job) {
    ImageFormatConverter* writer = job.formatConverter.get();
    if (!writer)
        return 0;
    job.copyFailure = 0;
    WriteResult page;
    if (writer->isStart()) {
        if (canceled(job)) {
            writer->abandonPage(); // a cancelled page is not kept
        } else {
            // Rows the scanner already sent are decoded before the page is closed.
            JpegDecoder* decoder = nullptr;
            {
                std::lock_guard lock(mutex_);
                decoder = blockJpegDataDecoder.get();
            }
            if (decoder != nullptr)
                decoder->endPage();
            page = writer->pageStop();
            if (page.outcome == WriteResult::Outcome::written && job.copyFailure == 0)
                noteIncompletePage(job, page);
            if (page.lost() && page.error != 0)
                noteSavingProblem(job, ScanSavingProblem::What::page, job.pageNumber, temporaryDirectoryPath(),
                                  errorText(page.error));
        }
    }
    if (canceled(job) && !(options_.keepPdfPagesOnCancel && job.request.save2Format == kOutputFormatPDF)) {
        writer->discardJob();
        return 0;
    }
    int32_t failure = page.lost() ? savingFailureCode(page, false) : job.copyFailure;
    job.copyFailure = 0;
    const WriteResult document = writer->jobEnd();
    if (failure == 0)
        failure = document.lost() ? savingFailureCode(document, true) : job.copyFailure;
    return failure;
}

int32_t ImageScanDevice::savingFailureCode(const WriteResult& result, bool document) {
    if (isOutOfSpace(result.error))
        return kScanStatusDiskFull;
    // A PDF lost at the job's end takes all its pages with it; anything else is one page.
    return document ? kScanStatusDocumentNotSaved : kScanStatusPageNotSaved;
}

void ImageScanDevice::noteIncompletePage(Job& job, const WriteResult& result) {
    if (result.outcome != WriteResult::Outcome::written || result.rows >= job.request.heightPixels)
        return;
    job.incompletePages.emplace_back(job.pageNumber, result.rows);
    // A JPEG or TIFF page has just been saved; a PDF page waits for its document.
    if (job.request.save2Format != kOutputFormatPDF && job.copyFailure == 0)
        announceIncompletePages(job, job.lastSaved);
}

void ImageScanDevice::announceIncompletePages(Job& job, const std::string& path) {
    for (const auto& [page, rows] : job.incompletePages) {
        writeDebugLog("ImageScanDevice: page %llu incomplete after row %llu, kept as %s",
                      static_cast<unsigned long long>(page), static_cast<unsigned long long>(rows), path.c_str());
        // Named copies: clang before 16 cannot capture structured bindings.
        dispatcher_.dispatchAsync([slot = delegateSlot_, page = page, rows = rows, path] {
            slot->call([&](ImageScanDeviceDelegate& delegate) { delegate.imageScanPageIncomplete(page, rows, path); });
        });
    }
    job.incompletePages.clear();
}

void ImageScanDevice::pageLost(Job& job, int32_t code) {
    job.stopRequested = true;
    if (job.lossReported || canceled(job))
        return;
    job.lossReported = true;
    writeDebugLog("ImageScanDevice: page %llu lost (%d)", static_cast<unsigned long long>(job.pageNumber), code);
    scanDeviceStatus(code);
}

void ImageScanDevice::noteSavingProblem(Job& job, ScanSavingProblem::What what, uint64_t page,
                                        const std::string& folder, const std::string& reason,
                                        const std::string& keptPath) {
    ScanSavingProblem problem;
    problem.what = what;
    problem.page = page;
    problem.folder = folder;
    problem.reason = reason;
    problem.keptPath = keptPath;
    writeDebugLog("ImageScanDevice: page %llu: %s failed: %s%s%s", static_cast<unsigned long long>(page),
                  folder.c_str(), problem.reason.c_str(), keptPath.empty() ? "" : "; kept as ", keptPath.c_str());
    (void)job;
    dispatcher_.dispatchAsync([slot = delegateSlot_, problem = std::move(problem)] {
        slot->call([&](ImageScanDeviceDelegate& delegate) { delegate.imageScanSavingProblem(problem); });
    });
}

void ImageScanDevice::deliverStatus(int32_t status) {
    dispatcher_.dispatchAsync([slot = delegateSlot_, status] {
        slot->call([status](ImageScanDeviceDelegate& delegate) { delegate.imageScanStatus(status); });
    });
}

// ---------------------------------------------------------------------------------------------
// Progress

void ImageScanDevice::postScanProgress(Job& job, uint64_t percent) {
    const uint64_t previous = job.mScanProgress.exchange(percent);
    if (previous != percent && !canceled(job))
        delegateSlot_->call([percent](ImageScanDeviceDelegate& delegate) { delegate.imageScanProgress(percent); });
}

uint64_t ImageScanDevice::getScanRowProgress(const Job& job, uint64_t row) const {
    const uint64_t height = job.request.heightPixels;
    if (height == 0)
        return 100;
    const double percent = double(row + 1) * 100.0 / double(height);
    return percent >= 100.0 ? 100 : uint64_t(percent);
}

// ---------------------------------------------------------------------------------------------
// Image units (job thread) and the row pipeline (decoder thread)

void ImageScanDevice::scanImageRow(uint64_t index, const uint8_t* data, uint64_t length, bool pageEnd) {
    const std::shared_ptr<Job> job = currentJob_;
    if (!expectJob(job, "scanImageRow", {JobState::Scanning}))
        return;
    switch (job->hardware.format) {
    case 0:
        processRawUnit(job, index, data, length, pageEnd);
        break;
    case 1:
        processJpegUnit(job, index, data, length, pageEnd);
        break;
    default:
        writeDebugLog("ImageScanDevice: image unit of format %d dropped", job->hardware.format);
        break;
    }
}

void ImageScanDevice::processJpegUnit(const std::shared_ptr<Job>& job, uint64_t index, const uint8_t* data,
                                      uint64_t length, bool pageEnd) {
    if (!stopping(*job)) {
        JpegDecoder* decoder = nullptr;
        {
            std::lock_guard lock(mutex_);
            decoder = blockJpegDataDecoder.get();
        }
        if (decoder == nullptr)
            return;
        if (job->realScan()) {
            if (index == 0)
                job->rotatePage = ImageTransform::isNeedRotate180(job->request.paperSource, job->landScapePaperSize,
                                                                 job->request.twoSidedScanOpt,
                                                                 int64_t(job->mADFPageCount.load()));
            decoder->decodeBlockData(index, data, length, pageEnd,
                                     [this, job, rotate = job->rotatePage](uint64_t row, const uint8_t* bytes,
                                                                          uint64_t rowLength, uint64_t) {
                                         realRow(*job, rotate, row, bytes, rowLength);
                                     });
        } else {
            const uint64_t wanted = std::max<uint64_t>(job->request.xResolution, 1);
            const uint64_t scale = std::max<uint64_t>(job->hardware.xResolution / wanted, 1);
            decoder->decodeBlockData(index, data, length, pageEnd, scale,
                                     [this, job](uint64_t row, const uint8_t* bytes, uint64_t rowLength,
                                                 uint64_t components) {
                                         previewRow(*job, row, bytes, rowLength, components);
                                     });
        }
    }
    if (pageEnd || stopping(*job))
        closePreviewFile(*job);
}

void ImageScanDevice::realRow(Job& job, bool rotate, uint64_t row, const uint8_t* bytes, uint64_t length) {
    if (row >= job.hardware.heightPixels)
        return;
    if (stopping(job)) {
        job.mTransform->cancel();
        return;
    }
    const uint64_t channels = std::max<uint64_t>(job.hardware.bitPerPixel / 8, 1);
    job.mTransform->zoom(
        true, row, bytes, length, int32_t(job.hardware.xResolution), channels, int32_t(job.request.xResolution),
        [&](uint64_t outRow, const uint8_t* outBytes, uint64_t outLength, uint64_t outChannels) {
            if (stopping(job))
                return;
            if (rotate) {
                // Only the requested width is turned: padding the scanner adds to align its rows
                // would otherwise end up at the left edge of every back side.
                const uint64_t width = requestedRowBytes(job.request, outChannels);
                job.fitRow.assign(outBytes, outBytes + std::min(outLength, width));
                job.fitRow.resize(width, 0xFF);
                const bool end = outRow + 1 == job.request.heightPixels;
                job.mTransform->rotate180(outRow, job.fitRow.data(), width, outChannels, end,
                                          [&](uint64_t r, const uint8_t* b, uint64_t l, uint64_t c) {
                                              writeLine(job, r, b, l, c);
                                          });
                if (job.formatConverter)
                    job.formatConverter->attachThread();
            } else {
                writeLine(job, outRow, outBytes, outLength, outChannels);
            }
            postScanProgress(job, getScanRowProgress(job, outRow));
        });
}

const uint8_t* ImageScanDevice::applyColorMatch(Job& job, const uint8_t* bytes, uint64_t length, uint64_t width) {
    const uint8_t* source = bytes;
    if (length < width) {
        // A row shorter than asked for (the scanner sent a smaller image) is padded with paper
        // white rather than read past its end.
        job.outRow.assign(bytes, bytes + length);
        job.outRow.resize(width, 0xFF);
        source = job.outRow.data();
    } else {
        job.outRow.resize(width);
    }
    const ColorMatchTable* table =
        job.hardware.paperSource == kPaperSourceFlatbedScan ? &mFBColorMatch : &mADFColorMatch;
    colorMatchRow(table, mGamma_table, job.hardware.colorMode, int(job.hardware.bitPerPixel), source,
                  job.outRow.data(), width);
    return job.outRow.data();
}

void ImageScanDevice::writeLine(Job& job, uint64_t row, const uint8_t* bytes, uint64_t length, uint64_t channels) {
    const uint64_t width = requestedRowBytes(job.request, channels);
    applyColorMatch(job, bytes, length, width);
    if (job.request.colorMode == 0 || job.request.bitPerPixel == 1)
        for (uint8_t& b : job.outRow)
            b = b < 128 ? 0 : 255;
    if (rowConsumer_ != nullptr)
        rowConsumer_->rowPageLine(row, job.outRow.data(), width);
    else if (job.formatConverter)
        job.formatConverter->writeImageLine(row, job.outRow.data(), width);
}

void ImageScanDevice::previewRow(Job& job, uint64_t row, const uint8_t* bytes, uint64_t length,
                                 uint64_t channels) {
    if (canceled(job))
        return;
    const uint64_t width = requestedRowBytes(job.request, channels);
    const uint8_t* out = applyColorMatch(job, bytes, length, width);
    if (row < job.request.heightPixels)
        delegateSlot_->call([&](ImageScanDeviceDelegate& delegate) {
            appendPreviewRow(job, out, width);
            delegate.imageScanPreviewData(row, out, width);
        });
    postScanProgress(job, getScanRowProgress(job, row));
}

void ImageScanDevice::processRawUnit(const std::shared_ptr<Job>& job, uint64_t index, const uint8_t* data,
                                     uint64_t length, bool pageEnd) {
    if (!stopping(*job) && index < job->hardware.heightPixels) {
        const uint64_t channels = std::max<uint64_t>(job->hardware.bitPerPixel / 8, 1);
        job->mTransform->zoom(
            true, index, data, length, int32_t(job->hardware.xResolution), channels,
            int32_t(job->request.xResolution),
            [&](uint64_t row, const uint8_t* bytes, uint64_t rowLength, uint64_t rowChannels) {
                if (stopping(*job))
                    return;
                const uint64_t width = requestedRowBytes(job->request, rowChannels);
                const uint8_t* out = applyColorMatch(*job, bytes, rowLength, width);
                if (!job->realScan()) {
                    if (row < job->request.heightPixels)
                        delegateSlot_->call([&](ImageScanDeviceDelegate& delegate) {
                            appendPreviewRow(*job, out, width);
                            delegate.imageScanPreviewData(row, out, width);
                        });
                } else if (rowConsumer_ != nullptr) {
                    rowConsumer_->rowPageLine(row, out, width);
                } else if (job->formatConverter) {
                    job->formatConverter->writeImageLine(row, out, width);
                }
                postScanProgress(*job, getScanRowProgress(*job, row));
            });
    }
    if (pageEnd || stopping(*job))
        closePreviewFile(*job);
}

void ImageScanDevice::appendPreviewRow(Job& job, const uint8_t* bytes, uint64_t length) {
    std::lock_guard lock(job.previewMutex);
    if (job.mPreviewFile != nullptr && std::fwrite(bytes, 1, length, job.mPreviewFile) != length) {
        writeDebugLog("ImageScanDevice: preview file write failed");
        std::fclose(job.mPreviewFile);
        job.mPreviewFile = nullptr;
    }
}

void ImageScanDevice::closePreviewFile(Job& job) {
    std::lock_guard lock(job.previewMutex);
    if (job.mPreviewFile != nullptr) {
        std::fclose(job.mPreviewFile);
        job.mPreviewFile = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Naming, readiness and finished files (job thread)

std::optional<OutputName> ImageScanDevice::makeOutputName(const ImageScanInfo& request, int32_t format,
                                                          int32_t* error) {
    const int32_t check = OutputNaming::checkOutput(request.save2Directory, request.save2PrefixName);
    std::optional<OutputName> name;
    if (check == 0)
        name = naming_.makeName(request.save2Directory, request.save2PrefixName, format);
    if (!name && error != nullptr)
        *error = check != 0 ? check : kScanStatusInvalidOutputPath;
    return name;
}

void ImageScanDevice::getVaild(const std::function<void(const std::string& path)>& success,
                               const std::function<void(int32_t status)>& error) {
    const ImageScanInfo request = currentJob_ ? currentJob_->request : currentScanInfo();
    int32_t code = 0;
    const std::optional<OutputName> name = makeOutputName(request, request.save2Format, &code);
    if (name) {
        if (success)
            success(name->path());
    } else if (error) {
        error(code);
    }
}

double ImageScanDevice::getFreeSpaceStorageInMegas(const std::string& path) const {
    const std::optional<uint64_t> bytes = freeSpace_(path);
    return bytes ? double(*bytes) / 1024.0 / 1024.0 : 0.0;
}

bool ImageScanDevice::isReadyScan() {
    const std::shared_ptr<Job> job = currentJob_;
    if (!expectJob(job, "isReadyScan", {JobState::Scanning}))
        return false;
    const ImageScanInfo& request = job->request;
    const ImageScanInfo& hardware = job->hardware;
    const bool real = request.scanMode == 1;
    // Rows handed to a consumer need neither an output folder nor disk space.
    const bool files = real && rowConsumer_ == nullptr;

    bool ready = real;
    if (files) {
        int32_t failure = 0;
        getVaild([](const std::string&) {}, [&](int32_t code) { failure = code; });
        if (failure != 0) {
            const std::string folder = request.save2Directory.value_or(std::string());
            if (const int error = folderProblem(folder); error != 0)
                noteSavingProblem(*job, ScanSavingProblem::What::nextPage, job->pageNumber + 1, folder,
                                  std::strerror(error));
            scanDeviceStatus(failure);
            return false;
        }
    }

    const double needed =
        double(storageNeededBytes(hardware, request.save2Format, job->mADFPageCount.load())) / 1024.0 / 1024.0;

    // Rows handed to a consumer need no disk; previews and files need the temporary folder.
    if (rowConsumer_ == nullptr) {
        const std::string temporary = temporaryDirectory();
        // A folder that cannot hold files is not a full disk: say which and why.
        if (temporary.empty() && files) {
            noteSavingProblem(*job, ScanSavingProblem::What::nextPage, job->pageNumber + 1, temporaryDirectoryPath(),
                              std::strerror(errno));
            scanDeviceStatus(kScanStatusPageNotSaved);
            return false;
        }
        const double temporaryFree = getFreeSpaceStorageInMegas(temporary);
        writeDebugLog("Storage free: %f MB in %s", temporaryFree, temporary.c_str());
        std::string shortFolder;
        double shortFree = temporaryFree;
        if (temporaryFree <= needed) {
            shortFolder = temporary;
        } else if (files) {
            const std::string folder = request.save2Directory.value_or(std::string());
            const double folderFree = getFreeSpaceStorageInMegas(folder);
            writeDebugLog("Storage free: %f MB, %s", folderFree, folder.c_str());
            if (folderFree <= needed) {
                shortFolder = folder;
                shortFree = folderFree;
            }
        }
        if (!shortFolder.empty()) {
            if (files) {
                char reason[160];
                std::snprintf(reason, sizeof reason, "%.0f MB free, about %.0f MB needed for the next page",
                              shortFree, std::ceil(needed));
                noteSavingProblem(*job, ScanSavingProblem::What::nextPage, job->pageNumber + 1, shortFolder, reason);
            }
            scanDeviceStatus(kScanStatusDiskFull);
            return false;
        }
    }

    ScanDevice* device = nullptr;
    {
        std::lock_guard lock(mutex_);
        device = mDevice.get();
    }
    if (device != nullptr) {
        const SCANNER_STATUS status = device->getScanStatus();
        if (request.paperSource == kPaperSourceFlatbedScan)
            ready = status.Behavior != kBehaviorBusy;
        else if (request.isDFPaperSource())
            ready = status.ADFStatus == kADFStatusReady && status.Behavior != kBehaviorBusy &&
                    status.ADFPaperStatus == 1;
    }
    writeDebugLog("isReady=%d", ready ? 1 : 0);
    return ready;
}

void ImageScanDevice::formatConvertCompeleted(const FinishedFile& file) {
    const std::shared_ptr<Job> job = currentJob_;
    expectJob(job, "formatConvertCompeleted", {JobState::Scanning, JobState::Ending});
    const ImageScanInfo request = job ? job->request : currentScanInfo();
    const bool document = file.format == kOutputFormatPDF;
    // A cancelled job's files are not delivered (unless the owner keeps the PDF of the pages
    // finished before the cancel), and nothing of them stays behind.
    if (job && canceled(*job) && !(document && options_.keepPdfPagesOnCancel)) {
        writeDebugLog("ImageScanDevice: job cancelled; %s not delivered", file.path.c_str());
        removeFile(file.path);
        return;
    }
    int32_t failure = 0;
    const std::string saved = deliverFinishedFile(job.get(), request, file, &failure);
    if (job && !saved.empty())
        job->lastSaved = saved;
    // The temporary file goes in every case: it was delivered, rescued, or the job reports it lost.
    if (!removeFile(file.path))
        writeDebugLog("ImageScanDevice: could not remove %s", file.path.c_str());
    if (failure != 0) {
        writeDebugLog("ImageScanDevice: %s not saved (%d)", file.path.c_str(), failure);
        if (job)
            job->copyFailure = failure == kScanStatusPageNotSaved && document ? kScanStatusDocumentNotSaved : failure;
    } else if (job && document) {
        announceIncompletePages(*job, job->lastSaved);
    }
}

int32_t ImageScanDevice::deliveryFailureCode(int error, bool document) {
    if (isOutOfSpace(error))
        return kScanStatusDiskFull;
    switch (error) {
    case EROFS:
    case EACCES:
    case EPERM:
    case ENOENT:
    case ENOTDIR:
        return kScanStatusInvalidOutputPath;
    default:
        return document ? kScanStatusDocumentNotSaved : kScanStatusPageNotSaved;
    }
}

std::string ImageScanDevice::deliverFinishedFile(Job* job, const ImageScanInfo& request, const FinishedFile& file,
                                                 int32_t* failure) {
    const bool document = file.format == kOutputFormatPDF;
    const std::string folder = request.save2Directory.value_or(std::string());
    OutputName name;
    name.extension = OutputNaming::extensionForFormat(file.format);
    int error = 0;
    // The extension follows what the file holds (a TIFF page that could not be converted comes
    // as its JPEG).
    if (const std::optional<OutputName> chosen = makeOutputName(request, file.format, nullptr)) {
        name = *chosen;
        if (job && std::find(job->sweptFolders.begin(), job->sweptFolders.end(), name.directory) ==
                       job->sweptFolders.end()) {
            job->sweptFolders.push_back(name.directory);
            removeOrphanedPartialFiles(name.directory);
        }
        const DeliveryResult delivered = deliverFile(file, name);
        if (!delivered.path.empty()) {
            announceSaved(delivered.path);
            return delivered.path;
        }
        error = delivered.error;
        if (delivered.sourceFailed) {
            // The temporary file itself is gone: no folder can take it.
            *failure = document ? kScanStatusDocumentNotSaved : kScanStatusPageNotSaved;
            if (job)
                noteSavingProblem(*job, document ? ScanSavingProblem::What::document : ScanSavingProblem::What::page,
                                  document ? file.pages : job->pageNumber, temporaryDirectoryPath(),
                                  errorText(error));
            return {};
        }
    } else {
        error = folderProblem(folder);
        name.base = request.save2PrefixName.value_or(std::string()) + "_" + naming_.nextTimestamp();
    }
    *failure = deliveryFailureCode(error, document);

    // The folder cannot take it: keep it where nothing sweeps, and say where.
    std::string rescued;
    const std::string rescue = rescueDirectory();
    if (!rescue.empty() && OutputNaming::isSafePrefix(name.base)) {
        OutputName rescueName = name;
        rescueName.directory = rescue;
        rescueName.suffix = 0;
        rescued = deliverFile(file, rescueName).path;
    }
    if (job) {
        const auto what = document ? ScanSavingProblem::What::document : ScanSavingProblem::What::page;
        noteSavingProblem(*job, what, document ? file.pages : job->pageNumber, folder, errorText(error), rescued);
    }
    if (!rescued.empty())
        announceSaved(rescued);
    return rescued;
}

int ImageScanDevice::folderProblem(const std::string& folder) {
    struct stat info {};
    if (folder.empty())
        return ENOENT;
    if (stat(folder.c_str(), &info) != 0)
        return errno;
    if (!S_ISDIR(info.st_mode))
        return ENOTDIR;
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return errno;
    return 0;
}

void ImageScanDevice::announceSaved(const std::string& path) {
    writeDebugLog("ImageScanDevice: saved %s", path.c_str());
    dispatcher_.dispatchAsync([slot = delegateSlot_, path] {
        slot->call([&](ImageScanDeviceDelegate& delegate) { delegate.imageScanFileSaved(path); });
    });
}

} // namespace rq
