/*
 * Turns a job's status codes into calls on its file writer, and what the writer reports back into
 * one failure code. followWithWriter makes the writer on connect and steers it page by page;
 * endWriterOnFailure closes it early, and both finish the job through endJob. Finished files go
 * out through the converter delegate, and a delivery that fails leaves its code in
 * job.copyFailure. The page end, the job end and the failure path therefore clear that field
 * before they call the writer and read it afterwards.
 */
#include "engine/JobWriter.h"

#include "ScanModel/ScanStatus.h"
#include "engine/SavingFailure.h"
#include "imaging/JpegDecoder.h"
#include "imaging/JpegPageDecoding.h"
#include "platform/FileSystem.h"

namespace rq {

JobWriter::JobWriter(JobControl& control, OutputDelivery& delivery, ImageFormatConverterDelegate& converterDelegate,
                     bool keepPdfPagesOnCancel, UserDefaults* defaults, PageTextSource* pageText)
    : control_(control),
      delivery_(delivery),
      converterDelegate_(converterDelegate),
      keepPdfPagesOnCancel_(keepPdfPagesOnCancel),
      defaults_(defaults),
      pageText_(pageText) {}

// The lost pages are reported one by one here, but the returned result still carries them, so the
// caller decides which code the job gets.
WriteResult JobWriter::endJob(ImageFormatConverter& writer) {
    const WriteResult result = writer.jobEnd();
    for (const auto& [page, error] : result.lostPages)
        delivery_.noteSavingProblem(ScanSavingProblem::What::page, page, temporaryDirectoryPath(), errorText(error));
    return result;
}

int32_t JobWriter::followWithWriter(ScanJob& job, int32_t status) {
    ImageFormatConverter* writer = job.formatConverter.get();
    switch (status) {
    case kScanStatusConnected:
        // A repeated connect keeps the writer already made, and with it the pages it holds.
        if (!writer) {
            const ImageScanInfo& r = job.request;
            // Colour depth is passed as whole bytes per pixel: 24 bits give 3, 8 bits give 1.
            job.formatConverter = std::make_unique<ImageFormatConverter>(
                uint32_t(r.widthPixels), uint32_t(r.xResolution), uint32_t(r.heightPixels), uint32_t(r.yResolution),
                uint32_t(r.bitPerPixel / 8), r.save2Format, defaults_);
            job.formatConverter->setDelegate(&converterDelegate_);
            // The job's own text source goes before the shared one. The writer gets a bare
            // pointer, so the source must outlive its use by the writer.
            job.formatConverter->setPageTextSource(job.pageText ? job.pageText.get() : pageText_);
        }
        return 0;
    case kScanStatusPageStart:
        // A writer whose job a failure already ended refuses without a cause: that page was
        // accounted for by the failure.
        if (writer && !writer->pageStart() && writer->pageStartError() != 0) {
            // pageStart yields only an error number, so a lost result is built around it to go
            // through the same code mapping as the other losses.
            WriteResult lost;
            lost.outcome = WriteResult::Outcome::lost;
            lost.error = writer->pageStartError();
            // The page number has not moved on yet at page start, hence the + 1; the page end uses
            // it as it is.
            delivery_.noteSavingProblem(ScanSavingProblem::What::page, job.pageNumber + 1, temporaryDirectoryPath(),
                                        errorText(lost.error));
            // The page cannot be kept: stop reading it; the job ends after telling the scanner.
            control_.stopReading();
            return savingFailureCode(lost, false);
        }
        return 0;
    case kScanStatusPageEnd: {
        if (!writer)
            return 0;
        // Cleared so that a code found after pageStop belongs to this page and not to an earlier
        // one.
        job.copyFailure = 0;
        const WriteResult result = writer->pageStop();
        if (result.lost()) {
            if (result.error != 0)
                delivery_.noteSavingProblem(ScanSavingProblem::What::page, job.pageNumber, temporaryDirectoryPath(),
                                            errorText(result.error));
            return savingFailureCode(result, false);
        }
        delivery_.noteIncompletePage(job, result);
        if (job.copyFailure != 0)
            return job.copyFailure;
        // The transfer went well but libjpeg gave up on the data part way: what could be decoded
        // is kept, and the job must not read as a success.
        JpegDecoder* decoder = control_.decoder();
        if (decoder != nullptr && job.hardware.format == 1 && decoder->lastPageOutcome() == JpegPageOutcome::failed)
            return kScanStatusCommunicationFailure;
        return 0;
    }
    case kScanStatusJobEnd: {
        if (!writer)
            return 0;
        job.copyFailure = 0;
        const WriteResult result = endJob(*writer);
        if (result.lost())
            return savingFailureCode(result, true);
        // The document itself was kept but some of its pages were not: the first lost page's error
        // gives the code, mapped as a page loss (false) and not as a document loss. A copy failure
        // goes first.
        if (job.copyFailure == 0 && !result.lostPages.empty()) {
            WriteResult page;
            page.outcome = WriteResult::Outcome::lost;
            page.error = result.lostPages.front().second;
            return savingFailureCode(page, false);
        }
        return job.copyFailure;
    }
    default: return 0;
    }
}

// Safe to call without a writer, which gives 0. Otherwise the open page is settled first, then the
// document, and the first failure found is the one returned.
int32_t JobWriter::endWriterOnFailure(ScanJob& job) {
    ImageFormatConverter* writer = job.formatConverter.get();
    if (!writer)
        return 0;
    job.copyFailure = 0;
    WriteResult page;
    if (writer->isStart()) {
        if (control_.canceled(job)) {
            writer->abandonPage(); // a cancelled page is not kept
        } else {
            // Rows the scanner already sent are decoded before the page is closed.
            if (JpegDecoder* decoder = control_.decoder(); decoder != nullptr)
                decoder->endPage();
            page = writer->pageStop();
            if (page.outcome == WriteResult::Outcome::written && job.copyFailure == 0)
                delivery_.noteIncompletePage(job, page);
            if (page.lost() && page.error != 0)
                delivery_.noteSavingProblem(ScanSavingProblem::What::page, job.pageNumber, temporaryDirectoryPath(),
                                            errorText(page.error));
        }
    }
    // Only a PDF with keepPdfPagesOnCancel set outlives a cancel; its open page was already
    // dropped above, so it holds just the finished pages.
    if (control_.canceled(job) && !(keepPdfPagesOnCancel_ && job.request.save2Format == kOutputFormatPDF)) {
        writer->discardJob();
        return 0;
    }
    int32_t failure = page.lost() ? savingFailureCode(page, false) : job.copyFailure;
    // The page's copy failure is already held in `failure`; clearing the field lets the check
    // after endJob see only the document's own.
    job.copyFailure = 0;
    const WriteResult document = endJob(*writer);
    if (failure == 0)
        failure = document.lost() ? savingFailureCode(document, true) : job.copyFailure;
    return failure;
}

} // namespace rq
