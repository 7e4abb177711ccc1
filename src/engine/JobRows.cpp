/*
 * Turns a job's image units into output rows. Units of format 1 go to the decoder, whose callbacks
 * bring in the rows on its own thread; a unit of format 0 is itself one row. Rows are scaled to
 * the request, turned on decoded pages that need it, fitted to the requested width and colour
 * matched. They then go to the row consumer or the file writer, or for a preview to the delegate
 * and the preview file. The working buffers belong to the job, and stopping is tested again along
 * the way because rows can still arrive after a cancel.
 */
#include "engine/JobRows.h"

#include <algorithm>

#include "ScanModel/ProtocolRecords.h"
#include "ScanModel/ScanStatus.h"
#include "device_link/DebugLog.h"
#include "imaging/ColorTableLoader.h"
#include "imaging/ImageTransform.h"
#include "imaging/JpegDecoder.h"
#include "imaging/JpegPageDecoding.h"

namespace rq {

namespace {

// Bytes of one output row. No scanner delivers rows wider than the largest page the system can
// ask for, so a request beyond it (from a caller that skipped the window's limits) cannot make
// every row allocate without bound.
uint64_t requestedRowBytes(const ImageScanInfo& request, uint64_t channels) {
    // The limit applies to pixels, before the channels multiply: a 638-pixel colour row takes 638
    // * 3 = 1914 bytes.
    return std::min<uint64_t>(request.widthPixels, kMaxScanWidthPixels) * channels;
}

} // namespace

JobRows::JobRows(EngineReports& reports, JobControl& control, ImageRowConsumer* rowConsumer,
                 std::string previewDataPath)
    : reports_(reports),
      control_(control),
      rowConsumer_(rowConsumer),
      previewDataPath_(std::move(previewDataPath)) {
    // Missing tables leave colour rows unchanged and grey rows on the identity.
    loadColorMatchResource(&mFBColorMatch, kFlatbedColorTableName);
    loadColorMatchResource(&mADFColorMatch, kFeederColorTableName);
    loadGrayGammaResource(mGamma_table);
}

JobRows::~JobRows() {
    // applyColorMatch reads both tables for every row, so no row may be under way by now.
    DestroyColorMatch(&mFBColorMatch);
    DestroyColorMatch(&mADFColorMatch);
}

// ---------------------------------------------------------------------------------------------
// Image units (job thread)

void JobRows::unit(const std::shared_ptr<ScanJob>& job, uint64_t index, const uint8_t* data, uint64_t length,
                   bool pageEnd) {
    switch (job->hardware.format) {
    case 0: processRawUnit(job, index, data, length, pageEnd); break;
    case 1: processJpegUnit(job, index, data, length, pageEnd); break;
    default: writeDebugLog("ImageScanDevice: image unit of format %d dropped", job->hardware.format); break;
    }
}

void JobRows::processJpegUnit(const std::shared_ptr<ScanJob>& job, uint64_t index, const uint8_t* data, uint64_t length,
                              bool pageEnd) {
    // A stopping job feeds the decoder no more blocks but still goes on to the close below.
    if (!control_.stopping(*job)) {
        JpegDecoder* decoder = control_.decoder();
        if (decoder == nullptr)
            return;
        if (job->realScan()) {
            // The turn is settled at the page's first unit and kept for the rest of the page. The
            // callback holds its own copy of the answer, so rows decoded late keep their page's
            // value even when the next page has changed rotatePage; it also shares ownership of
            // the job, which keeps the buffers alive.
            if (index == 0)
                job->rotatePage = ImageTransform::isNeedRotate180(job->request.paperSource, job->landScapePaperSize,
                                                                  job->request.twoSidedScanOpt,
                                                                  int64_t(job->mADFPageCount.load()));
            decoder->decodeBlockData(
                index, data, length, pageEnd,
                [this, job, rotate = job->rotatePage](uint64_t row, const uint8_t* bytes, uint64_t rowLength,
                                                      uint64_t) { realRow(*job, rotate, row, bytes, rowLength); });
        } else {
            // previewRow does no zoom, so the decoder is given the whole-number ratio of the two
            // resolutions: 300 dpi from the scanner for a 75 dpi request gives 4. The lower bounds
            // avoid a division by zero and a scale of 0 when the scanner's resolution is below the
            // requested one.
            const uint64_t wanted = std::max<uint64_t>(job->request.xResolution, 1);
            const uint64_t scale = std::max<uint64_t>(job->hardware.xResolution / wanted, 1);
            decoder->decodeBlockData(
                index, data, length, pageEnd, scale,
                [this, job](uint64_t row, const uint8_t* bytes, uint64_t rowLength, uint64_t components) {
                    previewRow(*job, row, bytes, rowLength, components);
                });
        }
    }
    // A stopping job closes the file at whatever unit comes next, since the page's last one may
    // never arrive.
    if (pageEnd || control_.stopping(*job))
        closePreviewFile(*job);
}

void JobRows::processRawUnit(const std::shared_ptr<ScanJob>& job, uint64_t index, const uint8_t* data, uint64_t length,
                             bool pageEnd) {
    // For raw units the index is the row number at the scanner's resolution, so it is checked
    // against the hardware height and not the requested one.
    if (!control_.stopping(*job) && index < job->hardware.heightPixels) {
        // 24 bits give 3 channels and 8 bits give 1; for 1 bit the division gives 0, which is
        // raised to 1.
        const uint64_t channels = std::max<uint64_t>(job->hardware.bitPerPixel / 8, 1);
        job->mTransform->zoom(true, index, data, length, int32_t(job->hardware.xResolution), channels,
                              int32_t(job->request.xResolution),
                              [&](uint64_t row, const uint8_t* bytes, uint64_t rowLength, uint64_t rowChannels) {
                                  // Tested per output row, as the job may be cancelled while the
                                  // zoom is still handing rows out.
                                  if (control_.stopping(*job))
                                      return;
                                  const uint64_t width = requestedRowBytes(job->request, rowChannels);
                                  const uint8_t* out = applyColorMatch(*job, bytes, rowLength, width);
                                  if (!job->realScan()) {
                                      if (row < job->request.heightPixels)
                                          reports_.now([&](ImageScanDeviceDelegate& delegate) {
                                              // The append sits inside the report, so a row that
                                              // is not reported does not enter the file either,
                                              // and the two stay in step.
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
    if (pageEnd || control_.stopping(*job))
        closePreviewFile(*job);
}

// ---------------------------------------------------------------------------------------------
// Rows (decoder thread)

void JobRows::realRow(ScanJob& job, bool rotate, uint64_t row, const uint8_t* bytes, uint64_t length) {
    // Counted in scanner rows, before the zoom; surplus decoded rows are dropped before they reach
    // the transform.
    if (row >= job.hardware.heightPixels)
        return;
    if (control_.stopping(job)) {
        job.mTransform->cancel();
        return;
    }
    const uint64_t channels = std::max<uint64_t>(job.hardware.bitPerPixel / 8, 1);
    job.mTransform->zoom(true, row, bytes, length, int32_t(job.hardware.xResolution), channels,
                         int32_t(job.request.xResolution),
                         [&](uint64_t outRow, const uint8_t* outBytes, uint64_t outLength, uint64_t outChannels) {
                             if (control_.stopping(job))
                                 return;
                             if (rotate) {
                                 // Only the requested width is turned: padding the scanner adds to align its rows
                                 // would otherwise end up at the left edge of every back side.
                                 const uint64_t width = requestedRowBytes(job.request, outChannels);
                                 // The row is made exactly as wide as the request before it is
                                 // turned. For a grey request of 638 pixels, a 640-byte row loses
                                 // its last 2 bytes, and a 630-byte row gains 8 white ones.
                                 job.fitRow.assign(outBytes, outBytes + std::min(outLength, width));
                                 job.fitRow.resize(width, 0xFF);
                                 // Rows count from 0, so for a requested height of 877 the page's
                                 // last row is 876.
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
                             // On a turned page this counts the rows handed to rotate180, not the
                             // rows already written.
                             postScanProgress(job, getScanRowProgress(job, outRow));
                         });
}

// Returns exactly width bytes held in job.outRow, valid until the next call for the same job. The
// input must not point into outRow, because refilling or resizing that buffer could invalidate it.
// A row longer than width is cut, as only width bytes are matched.
const uint8_t* JobRows::applyColorMatch(ScanJob& job, const uint8_t* bytes, uint64_t length, uint64_t width) {
    const uint8_t* source = bytes;
    if (length < width) {
        // A row shorter than asked for (the scanner sent a smaller image) is padded with paper
        // white rather than read past its end.
        job.outRow.assign(bytes, bytes + length);
        job.outRow.resize(width, 0xFF);
        // Source and destination are now the same buffer, so colorMatchRow must be able to work in
        // place.
        source = job.outRow.data();
    } else {
        job.outRow.resize(width);
    }
    // The hardware description decides: source 1 takes the flatbed table, and the feeder sources
    // 2, 3 and 4 take the other.
    const ColorMatchTable* table = job.hardware.paperSource == kPaperSourceFlatbedScan ? &mFBColorMatch
                                                                                       : &mADFColorMatch;
    colorMatchRow(table, mGamma_table, job.hardware.colorMode, int(job.hardware.bitPerPixel), source, job.outRow.data(),
                  width);
    return job.outRow.data();
}

void JobRows::writeLine(ScanJob& job, uint64_t row, const uint8_t* bytes, uint64_t length, uint64_t channels) {
    const uint64_t width = requestedRowBytes(job.request, channels);
    applyColorMatch(job, bytes, length, width);
    // The threshold comes after the matching, so the tone table has its say in which side a grey
    // falls on: 127 becomes 0 and 128 becomes 255. The row keeps one byte per sample; it is not
    // packed into bits here.
    if (job.request.colorMode == 0 || job.request.bitPerPixel == 1)
        for (uint8_t& b : job.outRow)
            b = b < 128 ? 0 : 255;
    // A consumer takes precedence over the file writer, so a row goes to one of them and not to
    // both.
    if (rowConsumer_ != nullptr)
        rowConsumer_->rowPageLine(row, job.outRow.data(), width);
    else if (job.formatConverter)
        job.formatConverter->writeImageLine(row, job.outRow.data(), width);
}

void JobRows::previewRow(ScanJob& job, uint64_t row, const uint8_t* bytes, uint64_t length, uint64_t channels) {
    // Only a cancel stops a row here; stopRequested, which the real-scan path also obeys, is not
    // consulted.
    if (control_.canceled(job))
        return;
    const uint64_t width = requestedRowBytes(job.request, channels);
    const uint8_t* out = applyColorMatch(job, bytes, length, width);
    if (row < job.request.heightPixels)
        reports_.now([&](ImageScanDeviceDelegate& delegate) {
            appendPreviewRow(job, out, width);
            delegate.imageScanPreviewData(row, out, width);
        });
    postScanProgress(job, getScanRowProgress(job, row));
}

// ---------------------------------------------------------------------------------------------
// The preview file

void JobRows::openPreviewFile(ScanJob& job) {
    if (job.realScan() || previewDataPath_.empty())
        return;
    // Rows may be appended on the decoder thread while the job thread opens or closes the file, so
    // every use of the handle takes this lock.
    std::lock_guard lock(job.previewMutex);
    if (job.mPreviewFile != nullptr)
        std::fclose(job.mPreviewFile);
    // This mode empties the previous preview. If the open fails the handle is null, appends do
    // nothing, and the delegate still gets its rows.
    job.mPreviewFile = std::fopen(previewDataPath_.c_str(), "wb+");
}

void JobRows::appendPreviewRow(ScanJob& job, const uint8_t* bytes, uint64_t length) {
    std::lock_guard lock(job.previewMutex);
    // A short write, as on a full disk, gives up the file for good but not the preview: later
    // appends find a null handle and skip it.
    if (job.mPreviewFile != nullptr && std::fwrite(bytes, 1, length, job.mPreviewFile) != length) {
        writeDebugLog("ImageScanDevice: preview file write failed");
        std::fclose(job.mPreviewFile);
        job.mPreviewFile = nullptr;
    }
}

void JobRows::closePreviewFile(ScanJob& job) {
    std::lock_guard lock(job.previewMutex);
    if (job.mPreviewFile != nullptr) {
        std::fclose(job.mPreviewFile);
        // Clearing the handle makes a second close harmless, which matters because a stopping job
        // comes here for every further unit.
        job.mPreviewFile = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Progress

void JobRows::postScanProgress(ScanJob& job, uint64_t percent) {
    // Exchanging in one atomic step means that two threads arriving with the same percentage
    // report it once. The value is stored even when a cancel keeps it from being reported.
    const uint64_t previous = job.mScanProgress.exchange(percent);
    if (previous != percent && !control_.canceled(job))
        reports_.progress(percent);
}

uint64_t JobRows::getScanRowProgress(const ScanJob& job, uint64_t row) const {
    const uint64_t height = job.request.heightPixels;
    if (height == 0)
        return 100;
    // Rows count from 0, hence the + 1. For a height of 877, row 0 gives 0.11 and so 0, row 438
    // gives 50.06 and so 50, and row 876 gives 100. Rows past the requested height stay at 100.
    const double percent = double(row + 1) * 100.0 / double(height);
    return percent >= 100.0 ? 100 : uint64_t(percent);
}

// ---------------------------------------------------------------------------------------------
// The row consumer's pages (job thread)

void JobRows::followWithConsumer(ScanJob& job, int32_t status) {
    // Needs a row consumer, which is called without a test for null. A page still open when the
    // next one starts is ended as broken first, so the consumer sees each start matched by an end.
    if (status == kScanStatusPageStart) {
        endConsumerPage(job, false);
        const ImageScanInfo& r = job.request;
        RowPageFormat format;
        format.page = job.pageNumber;
        // The same limit as in requestedRowBytes, so the width announced here agrees with the
        // length of the rows that follow.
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

void JobRows::endConsumerPage(ScanJob& job, bool complete) {
    // Makes repeated ends harmless: a negative status that follows a normal page end does not end
    // that page twice.
    if (!job.consumerPageOpen)
        return;
    // Rows come from the decoder thread and the end from this one: a page that breaks off may
    // still be being decoded. Its stream is ended and drained first, so no row of it can follow
    // its end or land in the next page. Called before the next page's first block, so only this
    // page is ended; a page that finished normally has nothing left to wait for.
    if (JpegDecoder* decoder = control_.decoder(); decoder != nullptr) {
        decoder->endPage();
        // A two-sided stream that breaks ends its front page as if it were whole; the decoder
        // knows better. The rows it had go on, and the page ends broken rather than padded.
        if (complete && job.hardware.format == 1 && decoder->lastPageOutcome() != JpegPageOutcome::decoded)
            complete = false;
    }
    job.consumerPageOpen = false;
    rowConsumer_->rowPageEnd(complete);
}

void JobRows::endConsumerJob(ScanJob& job) {
    // A page still open when the job ends did not get its page-end status, so it is closed as
    // broken before the consumer hears that the job is over.
    endConsumerPage(job, false);
    rowConsumer_->rowJobEnd();
}

} // namespace rq
