#pragma once
// Output delivery: the name of each output file, the checks before a page (output folder, free
// space in the temporary and the output folder, the scanner's state), and the finished files the
// writer hands over: each goes into the user's folder under a new name, or, when that folder
// cannot take it, into the rescue folder; the temporary file is deleted either way. What could
// not be saved where is reported to the delegate (saving problems, incomplete pages), and a file
// that was lost leaves its failure code in the job for the writer's status code to report.
//
// Thread contract: thread-bound (the job thread).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ScanModel/ScanDeviceDelegate.h"
#include "engine/EngineReports.h"
#include "engine/ImageRowConsumer.h"
#include "engine/ImageScanDeviceDelegate.h"
#include "engine/JobControl.h"
#include "engine/OutputNaming.h"
#include "engine/ScanJob.h"
#include "imaging/ImageFormatConverter.h"

namespace rq {

class OutputDelivery {
public:
    // Free bytes of the file system holding a path; no value when it cannot be read.
    using FreeSpaceFunction = std::function<std::optional<uint64_t>(const std::string& path)>;

    // Status codes the checks find go to `statusSink` (the engine's scanDeviceStatus). The
    // consumer (none: files) and the naming are borrowed. keepPdfPagesOnCancel: see
    // ImageScanDeviceOptions.
    OutputDelivery(EngineReports& reports, JobControl& control, ScanDeviceDelegate& statusSink,
                   ImageRowConsumer* rowConsumer, bool keepPdfPagesOnCancel, FreeSpaceFunction freeSpace,
                   OutputNaming& naming);

    // Validates the output folder and prefix of `request` and makes a new, unused file name;
    // exactly one callback is called, at once.
    void getVaild(const ImageScanInfo& request, const std::function<void(const std::string& path)>& success,
                  const std::function<void(int32_t status)>& error);
    // Output folder, free space and the scanner's state before a page of the running job.
    bool isReadyScan(const std::shared_ptr<ScanJob>& job);
    // Free megabytes of the file system holding path; 0 when it cannot be read.
    double getFreeSpaceStorageInMegas(const std::string& path) const;

    // A finished file of `job` (none: `request` alone says where it goes).
    void formatConvertCompeleted(const std::shared_ptr<ScanJob>& job, const ImageScanInfo& request,
                                 const FinishedFile& file);

    // Tells the delegate what could not be saved where (see ScanSavingProblem).
    void noteSavingProblem(ScanSavingProblem::What what, uint64_t page, const std::string& folder,
                           const std::string& reason, const std::string& keptPath = {});
    // A page kept with rows missing is announced once the file that holds it is saved.
    void noteIncompletePage(ScanJob& job, const WriteResult& result);
    void announceIncompletePages(ScanJob& job, const std::string& path);

private:
    std::optional<OutputName> makeOutputName(const ImageScanInfo& request, int32_t format, int32_t* error);
    // Delivers a finished file to the request's folder, or rescues it when that fails (then
    // `failure` says why). Returns where it went, or empty when it is lost.
    std::string deliverFinishedFile(ScanJob* job, const ImageScanInfo& request, const FinishedFile& file,
                                    int32_t* failure);
    // Why files cannot be made in `folder` (an errno), or 0.
    static int folderProblem(const std::string& folder);
    void announceSaved(const std::string& path);

    EngineReports& reports_;
    JobControl& control_;
    ScanDeviceDelegate& statusSink_;
    ImageRowConsumer* rowConsumer_;
    const bool keepPdfPagesOnCancel_;
    FreeSpaceFunction freeSpace_;
    OutputNaming& naming_;
};

} // namespace rq
