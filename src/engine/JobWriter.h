#pragma once
// The file writer's part of a job's status codes: the job's writer is made when the session
// connects, starts a page on 3, finishes it on 4 and ends the job (the PDF) on 5; a failure ends
// the writer's job early, keeping the pages finished so far. Each step returns the failure code
// of a page or PDF that was lost (0 when none), which the job then reports.
//
// Thread contract: thread-bound (the job thread).
//
// The writer of one job:
//
//   none --connected (1)--> made --page start (3)--> page open --page end (4)--> made
//   made / page open --job end (5), or a failure: the open page kept (dropped when cancelled),
//                      the PDF saved (discarded when cancelled)--> ended

#include <cstdint>

#include "engine/JobControl.h"
#include "engine/OutputDelivery.h"
#include "engine/ScanJob.h"
#include "imaging/ImageFormatConverter.h"

namespace rq {

class UserDefaults;

class JobWriter {
public:
    // Finished files go to `converterDelegate` (the engine's formatConvertCompeleted). The
    // defaults ("FILENUMBER" of PDF files; none: the user's) are borrowed. keepPdfPagesOnCancel:
    // see ImageScanDeviceOptions.
    JobWriter(JobControl& control, OutputDelivery& delivery, ImageFormatConverterDelegate& converterDelegate,
              bool keepPdfPagesOnCancel, UserDefaults* defaults, PageTextSource* pageText = nullptr);

    // The writer's part of a status code: made on 1, pageStart on 3, pageStop on 4, jobEnd on 5.
    int32_t followWithWriter(ScanJob& job, int32_t status);
    // A failure ends the writer's job: the open page is kept (or dropped when cancelled) and a
    // PDF of the finished pages is saved.
    int32_t endWriterOnFailure(ScanJob& job);

private:
    // Ends the writer's job and reports the pages that waited for their text and were lost then.
    WriteResult endJob(ImageFormatConverter& writer);

    JobControl& control_;
    OutputDelivery& delivery_;
    ImageFormatConverterDelegate& converterDelegate_;
    const bool keepPdfPagesOnCancel_;
    UserDefaults* defaults_;
    PageTextSource* pageText_; // text layers of PDF pages; borrowed, may be none
};

} // namespace rq
