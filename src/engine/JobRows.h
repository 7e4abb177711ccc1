#pragma once
// The row pipeline of a job: image units from the session (JPEG blocks or raw rows) go through
// the decoder, the zoom (and the 180-degree turn of back sides), colour matching and, for black
// and white, the threshold, to the writer's line, the row consumer or, for a preview, the
// delegate and the preview file. Progress follows the rows. It also opens and ends the row
// consumer's pages as the job's status codes say.
//
// Thread contract: thread-bound. Units arrive on the job thread; JPEG rows are handled on the
// job's decoder thread, raw rows on the job thread. Only one of them feeds a job at a time.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/EngineReports.h"
#include "engine/ImageRowConsumer.h"
#include "engine/JobControl.h"
#include "engine/ScanJob.h"
#include "imaging/ColorMatch.h"

namespace rq {

class JobRows {
public:
    // Loads the colour tables and the grey tone table from the application's resources. The
    // consumer (none: rows go to files) is borrowed.
    JobRows(EngineReports& reports, JobControl& control, ImageRowConsumer* rowConsumer, std::string previewDataPath);
    ~JobRows();
    JobRows(const JobRows&) = delete;
    JobRows& operator=(const JobRows&) = delete;

    // One image unit of the running job (the session's scanImageRow).
    void unit(const std::shared_ptr<ScanJob>& job, uint64_t index, const uint8_t* data, uint64_t length, bool pageEnd);

    // A preview job writes its rows to the preview file as well.
    void openPreviewFile(ScanJob& job);
    void closePreviewFile(ScanJob& job);

    // Percent 0 to 100 to the delegate, when it changed and the job is not cancelled.
    void postScanProgress(ScanJob& job, uint64_t percent);

    // The row consumer's part of a status code (page start and end, a failure in a page).
    void followWithConsumer(ScanJob& job, int32_t status);
    // Ends the consumer's open page once the decoder thread has handed on the last of its rows.
    void endConsumerPage(ScanJob& job, bool complete);
    // The job is over for the consumer (its open page ends broken).
    void endConsumerJob(ScanJob& job);

private:
    void processJpegUnit(const std::shared_ptr<ScanJob>& job, uint64_t index, const uint8_t* data, uint64_t length,
                         bool pageEnd);
    void processRawUnit(const std::shared_ptr<ScanJob>& job, uint64_t index, const uint8_t* data, uint64_t length,
                        bool pageEnd);
    void realRow(ScanJob& job, bool rotate, uint64_t row, const uint8_t* bytes, uint64_t length);
    void writeLine(ScanJob& job, uint64_t row, const uint8_t* bytes, uint64_t length, uint64_t channels);
    void previewRow(ScanJob& job, uint64_t row, const uint8_t* bytes, uint64_t length, uint64_t channels);
    // The row cut or padded to the requested width, colour-matched: job.outRow.
    const uint8_t* applyColorMatch(ScanJob& job, const uint8_t* bytes, uint64_t length, uint64_t width);
    void appendPreviewRow(ScanJob& job, const uint8_t* bytes, uint64_t length);
    uint64_t getScanRowProgress(const ScanJob& job, uint64_t row) const;

    EngineReports& reports_;
    JobControl& control_;
    ImageRowConsumer* rowConsumer_;
    const std::string previewDataPath_;

    ColorMatchTable mFBColorMatch;
    ColorMatchTable mADFColorMatch;
    uint8_t mGamma_table[256] = {};
};

} // namespace rq
