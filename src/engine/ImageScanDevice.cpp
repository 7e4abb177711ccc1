#include "engine/ImageScanDevice.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ScanModel/ScanDeviceFamily.h"
#include "ScanModel/ScanStatus.h"
#include "ScanModel/TARVOScanDevice.h"
#include "device_link/DebugLog.h"
#include "device_link/device_io.h"
#include "engine/ScanRequestConversion.h"
#include "imaging/ColorTableLoader.h"
#include "imaging/ImageTransform.h"
#include "imaging/JpegDecoder.h"
#include "imaging/JpegPageDecoding.h"
#include "platform/FileSystem.h"

namespace rq {

// Everything one job owns. The row handlers of its decoder hold it, so rows of a page that
// broke off can only ever reach this job's transform and writer.
struct ImageScanDevice::Job {
    // queued --> probing --> connecting --> scanning --> ending --> ended (see the header)
    enum class State { Queued, Probing, Connecting, Scanning, Ending, Ended };
    std::atomic<State> state{State::Queued};

    std::string url;
    ImageScanInfo request;  // mRequireImageInfo of this job
    ImageScanInfo hardware; // mHarewareImageInfo of this job
    SCAN_SETPARAMETER parameters{};
    std::function<void()> scanStarted;
    bool landScapePaperSize = false;
    bool realScan() const { return hardware.scanMode != 0; }

    std::atomic<uint64_t> mADFPageCount{0};
    std::atomic<uint64_t> mScanProgress{255};
    // Negative codes forwarded since the job began or its last page was done: a page that fails
    // with none has not been explained to the user yet.
    int failuresSinceLastPage = 0; // job thread

    std::unique_ptr<ImageFormatConverter> formatConverter; // job thread creates and ends it
    std::unique_ptr<ImageTransform> mTransform;            // decoder thread (job thread for raw rows)
    bool rotatePage = false;                               // decided at each page's first block

    std::mutex previewMutex;
    std::FILE* mPreviewFile = nullptr;

    // Row buffers of the pipeline thread.
    std::vector<uint8_t> fitRow;
    std::vector<uint8_t> outRow;
};

namespace {

const char* jobStateName(int state) {
    static const char* const names[] = {"queued", "probing", "connecting", "scanning", "ending", "ended"};
    return state >= 0 && state < 6 ? names[state] : "unknown";
}

bool isZero(const uint8_t (&id)[4]) {
    return id[0] == 0 && id[1] == 0 && id[2] == 0 && id[3] == 0;
}

// Bytes of one output row. No scanner delivers rows wider than the largest page the system can
// ask for, so a request beyond it (from a caller that skipped the window's limits) cannot make
// every row allocate without bound.
uint64_t requestedRowBytes(const ImageScanInfo& request, uint64_t channels) {
    return std::min<uint64_t>(request.widthPixels, kMaxScanWidthPixels) * channels;
}

} // namespace

ImageScanDevice::ImageScanDevice(MainThreadDispatcher& dispatcher, ImageScanDeviceTiming timing, Services services)
    : dispatcher_(dispatcher),
      timing_(timing),
      freeSpace_(services.freeSpace ? std::move(services.freeSpace) : FreeSpaceFunction(&rq::freeSpace)),
      naming_(services.naming != nullptr ? *services.naming : OutputNaming::shared()),
      defaults_(services.defaults),
      link_(services.link != nullptr ? *services.link : systemDeviceLink()),
      previewScanInfo_(makePreviewScanInfo()),
      previewDataPath_([] {
          const std::string folder = temporaryDirectory();
          return folder.empty() ? std::string() : folder + kPreviewFileName;
      }()) {
    // Missing tables leave colour rows unchanged and grey rows on the identity.
    loadColorMatchResource(&mFBColorMatch, kFlatbedColorTableName);
    loadColorMatchResource(&mADFColorMatch, kFeederColorTableName);
    loadGrayGammaResource(mGamma_table);
}

ImageScanDevice::~ImageScanDevice() {
    shuttingDown_ = true;
    cancelScan();
    scanjobQueue.waitUntilAllOperationsAreFinished();
    delegateSlot_->delegate = nullptr;
    DestroyColorMatch(&mFBColorMatch);
    DestroyColorMatch(&mADFColorMatch);
}

void ImageScanDevice::setDelegate(ImageScanDeviceDelegate* delegate) {
    delegateSlot_->delegate = delegate;
}

ImageScanDeviceDelegate* ImageScanDevice::delegate() const {
    return delegateSlot_->delegate.load();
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
                                std::initializer_list<int> states) {
    if (!job) {
        writeDebugLog("ImageScanDevice::%s with no job running", operation);
        return false;
    }
    const int state = int(job->state.load());
    for (int expected : states)
        if (expected == state)
            return true;
    writeDebugLog("ImageScanDevice::%s in job state %s", operation, jobStateName(state));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Submitting and cancelling (main thread)

void ImageScanDevice::doScanImageWithURL(const std::string& url, const ImageScanInfo& info,
                                         std::function<void()> scanStarted) {
    isCanceled_ = false;
    auto job = std::make_shared<Job>();
    job->url = url;
    job->request = info.copy();
    job->hardware = info.copy();
    job->scanStarted = std::move(scanStarted);
    {
        std::lock_guard lock(mutex_);
        mRequireImageInfo = info.copy();
        job->landScapePaperSize = landScapePaperSize_;
    }
    scanjobQueue.addOperation([this, job] { runJob(job); });
}

void ImageScanDevice::cancelScan() {
    isCanceled_ = true;
    std::lock_guard lock(mutex_);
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
    if (shuttingDown_)
        return;
    currentJob_ = job;
    job->state = Job::State::Probing;

    uint32_t replyID = 0;
    const bool answered = probe(job->url, link_, [&](int32_t, int32_t, int32_t, uint32_t id) { replyID = id; });
    if (!answered) {
        writeDebugLog("ImageScanDevice: no device information from %s", job->url.c_str());
        if (replyID == 0)
            scanDeviceStatus(kScanStatusNotReachable);
        job->state = Job::State::Ended;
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
    }

    job->parameters = convertImageScanInfo(job->request, usesJobFraming(family), job->hardware);

    job->state = Job::State::Connecting;
    if (!device->connect(job->url, false)) {
        job->state = Job::State::Ended;
        currentJob_.reset();
        return;
    }
    job->state = Job::State::Scanning;

    if (!shuttingDown_)
        isCanceled_ = false;
    job->mADFPageCount = 0;
    job->mScanProgress = 255;
    job->mTransform = std::make_unique<ImageTransform>();
    {
        std::lock_guard lock(mutex_);
        blockJpegDataDecoder = std::make_unique<JpegDecoder>(timing_.decoder);
    }

    if (!job->realScan() && !previewDataPath_.empty()) {
        std::lock_guard lock(job->previewMutex);
        if (job->mPreviewFile != nullptr)
            std::fclose(job->mPreviewFile);
        job->mPreviewFile = std::fopen(previewDataPath_.c_str(), "wb+");
    }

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

    job->state = Job::State::Ending;
    if (isCanceled()) {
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
        // A job that never reached its end code still saves what it has.
        job->formatConverter->jobEnd();
        job->formatConverter.reset();
    }
    job->state = Job::State::Ended;
    currentJob_.reset();
}

void ImageScanDevice::runFlatbed(Job& job, ScanDevice& device) {
    if (!isReadyScan())
        return;
    if (device.getScannerParameter().JobIdentify == 0)
        return;
    if (!device.setScanParameter(job.parameters))
        return;
    if (!device.startScan())
        return;
    postScanProgress(job, 0);
    if (isCanceled())
        return;
    if (job.scanStarted)
        job.scanStarted();
    if (!device.getImageData()) {
        explainPageFailure(job, device, false);
        return;
    }
    if (!isCanceled())
        device.pageScanDone();
}

void ImageScanDevice::runFeeder(Job& job, ScanDevice& device) {
    job.mADFPageCount = 0;
    if (!isReadyScan())
        return;
    if (device.getScannerParameter().JobIdentify == 0)
        return;
    for (;;) {
        if (isCanceled())
            return;
        bool ok = device.setScanParameter(job.parameters);
        if (ok && !isCanceled()) {
            ok = device.startScan();
            if (ok && !isCanceled()) {
                postScanProgress(job, 0);
                if (!isCanceled()) {
                    if (job.scanStarted)
                        job.scanStarted();
                    ok = device.getImageData();
                }
            }
        }
        if (ok && !isCanceled())
            ok = device.pageScanDone();
        if (isCanceled())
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
        if (!isCanceled())
            ok = isReadyScan();
        if (noMorePaper || !ok)
            return;
    }
}

void ImageScanDevice::explainPageFailure(Job& job, ScanDevice& device, bool askScanner) {
    if (isCanceled())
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
    const bool real = job->realScan();
    switch (status) {
    case kScanStatusConnected:
        if (real && !job->formatConverter) {
            const ImageScanInfo& r = job->request;
            job->formatConverter = std::make_unique<ImageFormatConverter>(
                uint32_t(r.widthPixels), uint32_t(r.xResolution), uint32_t(r.heightPixels), uint32_t(r.yResolution),
                uint32_t(r.bitPerPixel / 8), r.save2Format, defaults_);
            job->formatConverter->setDelegate(this);
        }
        break;
    case kScanStatusPageStart:
        if (real && job->formatConverter)
            job->formatConverter->pageStart();
        break;
    case kScanStatusPageEnd:
        if (real && job->formatConverter)
            job->formatConverter->pageStop();
        if (real && job->request.isDFPaperSource())
            ++job->mADFPageCount;
        break;
    case kScanStatusJobEnd:
        if (real && job->formatConverter)
            job->formatConverter->jobEnd();
        break;
    case kScanStatusDiskFull:
        if (job->mADFPageCount != 0) {
            ScanDevice* device = nullptr;
            {
                std::lock_guard lock(mutex_);
                device = mDevice.get();
                if (device)
                    device->stopGetImageData();
                if (blockJpegDataDecoder)
                    blockJpegDataDecoder->cancelDecode();
            }
            if (device) {
                device->cancelScan();
                device->jobScanDone();
            }
        }
        break;
    default:
        break;
    }

    const int32_t source = job->request.paperSource;
    if (source == kPaperSourceFlatbedScan && (status == kScanStatusPaperEmpty || status == kScanStatusFeederFault))
        return;
    if (job->request.isDFPaperSource() && status == kScanStatusPaperEmpty && job->mADFPageCount != 0)
        return;

    if (status < 0) {
        ++job->failuresSinceLastPage;
        if (real && job->formatConverter) {
            if (job->formatConverter->isStart())
                job->formatConverter->pageStop();
            job->formatConverter->jobEnd();
        }
    }
    deliverStatus(status);
}

void ImageScanDevice::deliverStatus(int32_t status) {
    dispatcher_.dispatchAsync([slot = delegateSlot_, status] {
        if (ImageScanDeviceDelegate* delegate = slot->delegate.load())
            delegate->imageScanStatus(status);
    });
}

// ---------------------------------------------------------------------------------------------
// Progress

void ImageScanDevice::postScanProgress(Job& job, uint64_t percent) {
    const uint64_t previous = job.mScanProgress.exchange(percent);
    ImageScanDeviceDelegate* delegate = delegateSlot_->delegate.load();
    if (delegate != nullptr && previous != percent && !isCanceled())
        delegate->imageScanProgress(percent);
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
    if (!expectJob(job, "scanImageRow", {int(Job::State::Scanning)}))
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
    if (!isCanceled()) {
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
    if (pageEnd || isCanceled())
        closePreviewFile(*job);
}

void ImageScanDevice::realRow(Job& job, bool rotate, uint64_t row, const uint8_t* bytes, uint64_t length) {
    if (row >= job.hardware.heightPixels)
        return;
    if (isCanceled()) {
        job.mTransform->cancel();
        return;
    }
    const uint64_t channels = std::max<uint64_t>(job.hardware.bitPerPixel / 8, 1);
    job.mTransform->zoom(
        true, row, bytes, length, int32_t(job.hardware.xResolution), channels, int32_t(job.request.xResolution),
        [&](uint64_t outRow, const uint8_t* outBytes, uint64_t outLength, uint64_t outChannels) {
            if (isCanceled())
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
    if (job.formatConverter)
        job.formatConverter->writeImageLine(row, job.outRow.data(), width);
}

void ImageScanDevice::previewRow(Job& job, uint64_t row, const uint8_t* bytes, uint64_t length,
                                 uint64_t channels) {
    if (isCanceled())
        return;
    const uint64_t width = requestedRowBytes(job.request, channels);
    const uint8_t* out = applyColorMatch(job, bytes, length, width);
    ImageScanDeviceDelegate* delegate = delegateSlot_->delegate.load();
    if (delegate != nullptr && row < job.request.heightPixels) {
        appendPreviewRow(job, out, width);
        delegate->imageScanPreviewData(row, out, width);
    }
    postScanProgress(job, getScanRowProgress(job, row));
}

void ImageScanDevice::processRawUnit(const std::shared_ptr<Job>& job, uint64_t index, const uint8_t* data,
                                     uint64_t length, bool pageEnd) {
    if (!isCanceled() && index < job->hardware.heightPixels) {
        const uint64_t channels = std::max<uint64_t>(job->hardware.bitPerPixel / 8, 1);
        job->mTransform->zoom(
            true, index, data, length, int32_t(job->hardware.xResolution), channels,
            int32_t(job->request.xResolution),
            [&](uint64_t row, const uint8_t* bytes, uint64_t rowLength, uint64_t rowChannels) {
                if (isCanceled())
                    return;
                const uint64_t width = requestedRowBytes(job->request, rowChannels);
                const uint8_t* out = applyColorMatch(*job, bytes, rowLength, width);
                if (!job->realScan()) {
                    ImageScanDeviceDelegate* delegate = delegateSlot_->delegate.load();
                    if (delegate != nullptr && row < job->request.heightPixels) {
                        appendPreviewRow(*job, out, width);
                        delegate->imageScanPreviewData(row, out, width);
                    }
                } else if (job->formatConverter) {
                    job->formatConverter->writeImageLine(row, out, width);
                }
                postScanProgress(*job, getScanRowProgress(*job, row));
            });
    }
    if (pageEnd || isCanceled())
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
    if (!expectJob(job, "isReadyScan", {int(Job::State::Scanning)}))
        return false;
    const ImageScanInfo& request = job->request;
    const ImageScanInfo& hardware = job->hardware;
    const bool real = request.scanMode == 1;

    bool ready = real;
    if (real) {
        int32_t failure = 0;
        getVaild([](const std::string&) {}, [&](int32_t code) { failure = code; });
        if (failure != 0) {
            scanDeviceStatus(failure);
            return false;
        }
    }

    const uint64_t bytes = hardware.widthPixels * (hardware.bitPerPixel / 8) * hardware.heightPixels;
    const double page = double(bytes) / 1024.0 / 1024.0;
    double needed = 3.0 * page;
    if (request.save2Format == kOutputFormatPDF)
        needed = double(job->mADFPageCount.load()) * page + 3.0 * page;

    const std::string temporary = temporaryDirectory();
    const double temporaryFree = getFreeSpaceStorageInMegas(temporary);
    writeDebugLog("Storage free: %f MB in %s", temporaryFree, temporary.c_str());
    bool enough = temporaryFree > needed;
    if (enough && real) {
        const std::string folder = request.save2Directory.value_or(std::string());
        const double folderFree = getFreeSpaceStorageInMegas(folder);
        writeDebugLog("Storage free: %f MB, %s", folderFree, folder.c_str());
        enough = folderFree > needed;
    }
    if (!enough) {
        scanDeviceStatus(kScanStatusDiskFull);
        return false;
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

void ImageScanDevice::formatConvertCompeleted(const std::string& path, int32_t format) {
    expectJob(currentJob_, "formatConvertCompeleted", {int(Job::State::Scanning), int(Job::State::Ending)});
    const ImageScanInfo request = currentJob_ ? currentJob_->request : currentScanInfo();
    int32_t code = 0;
    // The extension follows what the file holds (a TIFF page that could not be converted comes
    // as its JPEG).
    const std::optional<OutputName> name = makeOutputName(request, format, &code);
    if (!name) {
        writeDebugLog("ImageScanDevice: output folder unusable (%d); the scan stays at %s", code, path.c_str());
        return;
    }
    if (isCanceled()) {
        writeDebugLog("ImageScanDevice: job cancelled; %s not copied", path.c_str());
        return;
    }
    copyIntoFolder(path, *name);
}

bool ImageScanDevice::copyIntoFolder(const std::string& temporaryPath, OutputName name) {
    const std::string target = OutputNaming::copyToFreeName(temporaryPath, name);
    if (target.empty()) {
        writeDebugLog("ImageScanDevice: copying %s to %s failed; the scan stays at %s", temporaryPath.c_str(),
                      name.path().c_str(), temporaryPath.c_str());
        return false;
    }
    // The copy is complete and flushed: the temporary file is no longer needed.
    if (!removeFile(temporaryPath))
        writeDebugLog("ImageScanDevice: could not remove %s", temporaryPath.c_str());
    writeDebugLog("ImageScanDevice: saved %s", target.c_str());
    dispatcher_.dispatchAsync([slot = delegateSlot_, target] {
        if (ImageScanDeviceDelegate* delegate = slot->delegate.load())
            delegate->imageScanFileSaved(target);
    });
    return true;
}

} // namespace rq
