#pragma once
// The job state machine: takes one job from the queue through probing, connecting and the
// flatbed or feeder page loop to its end, and decides what each status code of the session does
// (the writer's and the row consumer's part, the codes the window never sees, a lost page that
// stops the job) before it goes to the delegate. The states are drawn in engine/ScanJob.h.
//
// The job holds the device link's lease (ScanModel/DeviceLinkLease.h) from its probe to its
// disconnect: a probe from another thread waits for the job, and the job for the probe. Beside
// it, the job holds the scanner's in-use lock (platform/ScannerUseLock.h) for the same stretch:
// a scanner another process uses ends the job at once, with -14 when a network client has it
// and -8 otherwise.
//
// Thread contract: thread-bound (the engine's job thread).

#include <cstdint>
#include <memory>
#include <string>

#include "ScanModel/DeviceLink.h"
#include "ScanModel/ScanDevice.h"
#include "engine/EngineReports.h"
#include "engine/ImageRowConsumer.h"
#include "engine/ImageScanDeviceTiming.h"
#include "engine/JobControl.h"
#include "engine/JobRows.h"
#include "engine/JobWriter.h"
#include "engine/ScanJob.h"

namespace rq {

class ImageScanDevice;

class ScanJobRunner {
public:
    // The engine is the sessions' delegate and answers isReadyScan and networkID; the parts and
    // the link are borrowed from it.
    ScanJobRunner(ImageScanDevice& engine, EngineReports& reports, JobControl& control, JobRows& rows,
                  JobWriter& writer, DeviceLink& link, ImageScanDeviceTiming timing, ImageRowConsumer* rowConsumer,
                  std::string scannerUser);

    // Runs one job from the queue to its end.
    void runJob(const std::shared_ptr<ScanJob>& job);
    // The job running now; empty between jobs.
    const std::shared_ptr<ScanJob>& currentJob() const { return currentJob_; }
    // A status code from the session or the engine's own checks.
    void scanDeviceStatus(int32_t status);

private:
    void runJobSteps(const std::shared_ptr<ScanJob>& job);
    void runFlatbed(ScanJob& job, ScanDevice& device);
    void runFeeder(ScanJob& job, ScanDevice& device);
    // A page failed: asks the scanner what happened and reports -3 when nobody reported anything.
    void explainPageFailure(ScanJob& job, ScanDevice& device, bool askScanner);
    // The disk filled between feeder pages: cancel and end the job on the scanner at once.
    void endScannerJobOnFullDisk(ScanDevice& device);
    void finishJob(const std::shared_ptr<ScanJob>& job);

    void countPage(ScanJob& job, int32_t status);
    // True for codes the window never sees (paper-empty on the flatbed or after feeder pages).
    bool isFilteredOut(const ScanJob& job, int32_t status) const;
    // A page or PDF was lost: the job reports it once and stops after the current step.
    void pageLost(ScanJob& job, int32_t code);

    ImageScanDevice& engine_;
    EngineReports& reports_;
    JobControl& control_;
    JobRows& rows_;
    JobWriter& writer_;
    DeviceLink& link_;
    const ImageScanDeviceTiming timing_;
    ImageRowConsumer* rowConsumer_;
    const std::string scannerUser_; // the name this process's in-use locks record

    std::shared_ptr<ScanJob> currentJob_;
};

} // namespace rq
