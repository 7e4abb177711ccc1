#include "engine/ScanJobRunner.h"

#include <cstring>

#include "ScanModel/DeviceLinkLease.h"
#include "ScanModel/ScanDeviceFamily.h"
#include "ScanModel/ScanStatus.h"
#include "device_link/DebugLog.h"
#include "device_link/device_io.h"
#include "engine/ImageScanDevice.h"
#include "engine/ScanRequestConversion.h"
#include "engine/ScannerInfoProbe.h"
#include "imaging/ImageTransform.h"
#include "imaging/JpegDecoder.h"
#include "platform/ScannerUseLock.h"

namespace rq {

namespace {

bool isZero(const uint8_t (&id)[4]) {
    return id[0] == 0 && id[1] == 0 && id[2] == 0 && id[3] == 0;
}

} // namespace

ScanJobRunner::ScanJobRunner(ImageScanDevice& engine, EngineReports& reports, JobControl& control, JobRows& rows,
                             JobWriter& writer, DeviceLink& link, ImageScanDeviceTiming timing,
                             ImageRowConsumer* rowConsumer, std::string scannerUser)
    : engine_(engine),
      reports_(reports),
      control_(control),
      rows_(rows),
      writer_(writer),
      link_(link),
      timing_(timing),
      rowConsumer_(rowConsumer),
      scannerUser_(std::move(scannerUser)) {}

// ---------------------------------------------------------------------------------------------
// The job

void ScanJobRunner::runJob(const std::shared_ptr<ScanJob>& job) {
    if (!control_.shuttingDown())
        runJobSteps(job);
    if (rowConsumer_ != nullptr && job->realScan())
        rows_.endConsumerJob(*job);
}

void ScanJobRunner::runJobSteps(const std::shared_ptr<ScanJob>& job) {
    currentJob_ = job;
    job->state = JobState::Probing;
    // The link is this job's from its probe to its disconnect (the lease ends with this call).
    const DeviceLinkLease lease = DeviceLinkLease::acquire(link_, "scan job");
    // The scanner has one user across processes too (the app, the command line, the network
    // share): a job that finds it taken ends before it says a word to the scanner.
    const ScannerUseLock use = ScannerUseLock::acquire(job->url, scannerUser_);
    if (use.outcome() == ScannerUseLock::Outcome::NoLocks)
        writeDebugLog("ImageScanDevice: scanning without the in-use lock: %s", use.otherUser().c_str());
    if (use.outcome() == ScannerUseLock::Outcome::InUse && !control_.canceled(*job)) {
        writeDebugLog("ImageScanDevice: the scanner is in use by %s", use.otherUser().c_str());
        scanDeviceStatus(isNetworkScannerUser(use.otherUser()) ? kScanStatusInUseByNetworkClient
                                                               : kScanStatusDeviceBusy);
        job->state = JobState::Ended;
        currentJob_.reset();
        return;
    }

    uint32_t replyID = 0;
    const bool answered = lease && !control_.canceled(*job) &&
                          probeScannerInfo(job->url, link_,
                                           [&](int32_t, int32_t, int32_t, uint32_t id) { replyID = id; });
    // A cancel that came before the connection: nothing is connected, and the codes say so.
    if (control_.canceled(*job)) {
        writeDebugLog("ImageScanDevice: job cancelled before it connected");
        reports_.status(kScanStatusCancelAcknowledged);
        reports_.status(kScanStatusJobEnd);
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
    std::unique_ptr<ScanDevice> created = makeScanDevice(family, engine_.networkID(), job->request.paperSource,
                                                         timing_.session, link_);
    created->setDelegate(&engine_);
    // A cancel between the check above and here is passed on to this session.
    ScanDevice* device = control_.adoptSession(std::move(created), *job);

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
    control_.startDecoder(timing_.decoder, *job);
    rows_.openPreviewFile(*job);

    if (!control_.stopping(*job)) {
        switch (job->request.paperSource) {
        case kPaperSourceFlatbedScan: runFlatbed(*job, *device); break;
        case kPaperSourceADFScan:
        case kPaperSourceARDFScan:
        case kPaperSourceDADFScan: runFeeder(*job, *device); break;
        default: writeDebugLog("ImageScanDevice: paper source %d, nothing to scan", job->request.paperSource); break;
        }
    }

    job->state = JobState::Ending;
    if (control_.stopping(*job)) {
        device->cancelScan();
        device->clearGarbageData();
    }
    device->jobScanDone();
    device->disconnect();
    finishJob(job);
}

void ScanJobRunner::finishJob(const std::shared_ptr<ScanJob>& job) {
    // Rows still on their way (a page that broke off) stop here, before anything of the job goes.
    std::unique_ptr<JpegDecoder> decoder = control_.takeDecoder();
    if (decoder)
        decoder->abandonPages();
    decoder.reset();
    rows_.closePreviewFile(*job);
    if (job->formatConverter) {
        // A job that never reached its end code still saves what it has (a cancelled one drops it).
        if (const int32_t failure = writer_.endWriterOnFailure(*job); failure != 0)
            pageLost(*job, failure);
        job->formatConverter.reset();
    }
    job->state = JobState::Ended;
    currentJob_.reset();
}

// ---------------------------------------------------------------------------------------------
// The page loops

void ScanJobRunner::runFlatbed(ScanJob& job, ScanDevice& device) {
    if (!engine_.isReadyScan() || control_.stopping(job))
        return;
    if (device.getScannerParameter().JobIdentify == 0)
        return;
    if (control_.stopping(job) || !device.setScanParameter(job.parameters))
        return;
    if (control_.stopping(job) || !device.startScan())
        return;
    rows_.postScanProgress(job, 0);
    if (control_.stopping(job))
        return;
    if (job.scanStarted)
        job.scanStarted();
    if (!device.getImageData()) {
        explainPageFailure(job, device, false);
        return;
    }
    if (!control_.stopping(job))
        device.pageScanDone();
}

void ScanJobRunner::runFeeder(ScanJob& job, ScanDevice& device) {
    job.mADFPageCount = 0;
    if (!engine_.isReadyScan() || control_.stopping(job))
        return;
    if (device.getScannerParameter().JobIdentify == 0)
        return;
    for (bool firstSheet = true;; firstSheet = false) {
        if (control_.stopping(job))
            return;
        // A consumer that hands pages on one by one says when the next sheet is wanted.
        if (!firstSheet && rowConsumer_ != nullptr && job.realScan() && !rowConsumer_->rowNextSheet()) {
            writeDebugLog("ImageScanDevice: the row consumer wants no further sheet");
            return;
        }
        if (control_.stopping(job))
            return;
        bool ok = device.setScanParameter(job.parameters);
        if (ok && !control_.stopping(job)) {
            ok = device.startScan();
            if (ok && !control_.stopping(job)) {
                rows_.postScanProgress(job, 0);
                if (!control_.stopping(job)) {
                    if (job.scanStarted)
                        job.scanStarted();
                    ok = device.getImageData();
                }
            }
        }
        if (ok && !control_.stopping(job))
            ok = device.pageScanDone();
        if (control_.stopping(job))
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
        if (!control_.stopping(job))
            ok = engine_.isReadyScan();
        if (!ok && job.diskFullAfterPages) {
            endScannerJobOnFullDisk(device);
            return;
        }
        if (noMorePaper || !ok)
            return;
    }
}

void ScanJobRunner::endScannerJobOnFullDisk(ScanDevice& device) {
    // The scanner's job is cancelled and ended at once; the job's own end then sends job done a
    // second time. Scanners have always been sent this doubled job done and accept it.
    control_.stopReading();
    device.cancelScan();
    device.jobScanDone();
}

void ScanJobRunner::explainPageFailure(ScanJob& job, ScanDevice& device, bool askScanner) {
    if (control_.stopping(job))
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
// Status codes

void ScanJobRunner::scanDeviceStatus(int32_t status) {
    writeDebugLog("scanDeviceStatus: statusCode: %d", status);
    const std::shared_ptr<ScanJob> job = currentJob_;
    if (!job) {
        reports_.status(status);
        return;
    }
    int32_t savingFailure = job->realScan() && rowConsumer_ == nullptr ? writer_.followWithWriter(*job, status) : 0;
    countPage(*job, status);
    if (status == kScanStatusDiskFull && job->mADFPageCount != 0)
        job->diskFullAfterPages = true;
    if (isFilteredOut(*job, status))
        return;
    if (status < 0) {
        ++job->failuresSinceLastPage;
        if (job->realScan() && savingFailure == 0)
            savingFailure = writer_.endWriterOnFailure(*job);
    }
    if (status == kScanStatusPageStart)
        ++job->pageNumber;
    reports_.status(status);
    if (rowConsumer_ != nullptr && job->realScan())
        rows_.followWithConsumer(*job, status);
    // A lost page or PDF is reported after the code that revealed it, so the page number the
    // window counts is the lost page's.
    if (savingFailure != 0)
        pageLost(*job, savingFailure);
}

void ScanJobRunner::countPage(ScanJob& job, int32_t status) {
    if (status == kScanStatusPageEnd && job.realScan() && job.request.isDFPaperSource())
        ++job.mADFPageCount;
}

bool ScanJobRunner::isFilteredOut(const ScanJob& job, int32_t status) const {
    const int32_t source = job.request.paperSource;
    if (source == kPaperSourceFlatbedScan && (status == kScanStatusPaperEmpty || status == kScanStatusFeederFault))
        return true;
    // The feeder simply ran empty after its last sheet.
    return job.request.isDFPaperSource() && status == kScanStatusPaperEmpty && job.mADFPageCount != 0;
}

void ScanJobRunner::pageLost(ScanJob& job, int32_t code) {
    job.stopRequested = true;
    if (job.lossReported || control_.canceled(job))
        return;
    job.lossReported = true;
    writeDebugLog("ImageScanDevice: page %llu lost (%d)", static_cast<unsigned long long>(job.pageNumber), code);
    scanDeviceStatus(code);
}

} // namespace rq
