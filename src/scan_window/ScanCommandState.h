#pragma once
// The window's command state without Qt: which controls a job leaves enabled, what each status
// code of the engine does to the job's controls, progress sheet and page counter, the scanner's
// capabilities from its type byte, and the window title for a scanner.
// Thread contract: reentrant (one ScanCommandState belongs to the UI thread).

#include <cstdint>
#include <deque>
#include <string>

namespace rq {

// What the command buttons show.
struct ControlStates {
    bool scan = false;
    bool preview = false; // also Clear preview
    bool exit = false;
    bool selectScanner = false;

    bool operator==(const ControlStates&) const = default;
};

// Between jobs Scan and Exit are enabled, Preview only on the flatbed; a job disables them all.
// While the window waits for a scanner's capabilities Scan and Preview wait too, and so does
// choosing another scanner (the device link has one user at a time).
ControlStates controlStates(bool jobRunning, bool probing, bool flatbedShown);

// The capability bits of a scanner's type byte (bit 0 flatbed, 1 feeder, 2 turning feeder,
// 3 two-sided feeder).
struct ScannerCapabilities {
    bool flatbed = false;
    bool adf = false;
    bool ardf = false;
    bool dadf = false;

    bool operator==(const ScannerCapabilities&) const = default;
};
ScannerCapabilities capabilitiesOfScannerType(int32_t scannerType);

// "<name>-USB,<model>" for a USB scanner URL (it holds a comma), else "<name>-<url>,<model>".
std::string windowTitleForScanner(const std::string& displayName, const std::string& url, const std::string& model);
// The window's scanner line: "<model> (USB)" or "<model> (<url>)"; the URL alone without a model.
std::string scannerLineForScanner(const std::string& url, const std::string& model);

// What one status code does to the window.
struct StatusReaction {
    bool pageStarted = false; // the progress text shows pageCounter
    bool releaseControls = false;
    bool closeProgress = false;       // only ever for the progress sheet, never for an alert
    const char* messageKey = nullptr; // the alert (and notification) to show, or none
};

// The jobs the window has started, as it sees them. The engine runs them one after the other and
// reports their codes in order, so the codes belong to the oldest job that has not ended; a job
// ends with 5, or with -2 when it never reached the scanner (no 5 follows then).
//
//   running --3--> running (page counter advances)      running --(-9)--> running
//   running --5--> ended: release, close
//   running --other failure--> failed: release, close, message; failed --5--> ended (nothing more)
//   running --(-2)--> ended: release, close, message
//
// A failed job's own 5 finds its controls released already and closes nothing, so the failure's
// alert stays up; and when the user has started the next job meanwhile, the old job's 5 leaves
// the new job's progress alone.
class ScanCommandState {
public:
    void jobStarted(bool preview);
    StatusReaction status(int32_t code, bool flatbedShown);

    // The newest job has neither ended nor failed: its progress sheet is up.
    bool jobRunning() const;
    // Some job has not ended yet (the engine may still be using the device link).
    bool jobsInFlight() const { return !jobs_.empty(); }
    bool isPreviewJob() const { return isPreviewJob_; }
    int32_t pageCounter() const { return pageCounter_; }
    void resetPageCounter() { pageCounter_ = 0; }
    // A preview's progress reaching 100 shows the whole image; a scan's never touches the canvas.
    bool previewComplete(uint64_t percent) const { return isPreviewJob_ && percent == 100 && jobRunning(); }

private:
    struct Job {
        bool failed = false;
    };
    std::deque<Job> jobs_;
    bool isPreviewJob_ = false;
    int32_t pageCounter_ = 0;
};

} // namespace rq
