/*
 * Tracks started jobs in a queue and turns each engine status code into what the window should do.
 * jobStarted appends at the back, status works on the front, and jobRunning looks at the back, so
 * a late code of an old job cannot disturb a newer one. The free functions beside it derive button
 * states, capabilities and scanner texts from their arguments alone.
 */
#include "scan_window/ScanCommandState.h"

#include "ScanModel/ScanStatus.h"
#include "scan_window/StatusMessages.h"

namespace rq {

ControlStates controlStates(bool jobRunning, bool probing, bool flatbedShown) {
    ControlStates states;
    states.exit = !jobRunning;
    states.scan = !jobRunning && !probing;
    states.preview = states.scan && flatbedShown;
    states.selectScanner = !jobRunning && !probing;
    return states;
}

ScannerCapabilities capabilitiesOfScannerType(int32_t scannerType) {
    // The bits are independent: type 0x0B gives flatbed, adf and dadf, but not ardf.
    ScannerCapabilities caps;
    caps.flatbed = (scannerType & 0x01) != 0;
    caps.adf = (scannerType & 0x02) != 0;
    caps.ardf = (scannerType & 0x04) != 0;
    caps.dadf = (scannerType & 0x08) != 0;
    return caps;
}

std::string windowTitleForScanner(const std::string& displayName, const std::string& url, const std::string& model) {
    if (url.find(',') != std::string::npos)
        return displayName + "-USB," + model;
    return displayName + "-" + url + "," + model;
}

std::string scannerLineForScanner(const std::string& url, const std::string& model) {
    const std::string where = url.find(',') != std::string::npos ? "USB" : url;
    return model.empty() ? where : model + " (" + where + ")";
}

void ScanCommandState::jobStarted(bool preview) {
    jobs_.push_back(Job{});
    isPreviewJob_ = preview;
    pageCounter_ = 0;
}

bool ScanCommandState::jobRunning() const {
    return !jobs_.empty() && !jobs_.back().failed;
}

StatusReaction ScanCommandState::status(int32_t code, bool flatbedShown) {
    StatusReaction reaction;
    if (jobs_.empty())
        return reaction; // nothing of ours is running: a stray report
    Job& job = jobs_.front();
    // With two jobs queued the code belongs to the older one, whose progress sheet is gone, so the
    // reaction stays empty and only the queue is updated.
    const bool newest = jobs_.size() == 1;
    switch (statusEffect(code)) {
    case StatusEffect::PageStarted:
        if (newest) {
            pageCounter_ = nextPageCounter(pageCounter_, flatbedShown);
            reaction.pageStarted = true;
        }
        break;
    case StatusEffect::JobEnded:
        if (newest && !job.failed) {
            reaction.releaseControls = true;
            reaction.closeProgress = true;
        }
        jobs_.pop_front();
        break;
    case StatusEffect::Failed:
        if (newest) {
            reaction.releaseControls = true;
            // A second failure of the same job still releases the controls and gives its message,
            // but does not ask to close the sheet again, as the first one did that.
            reaction.closeProgress = !job.failed;
            reaction.messageKey = statusMessageKey(code);
        }
        // Set while the job is still queued: job refers to the front element and is invalid after
        // pop_front. Other failures stay queued until their job end arrives.
        job.failed = true;
        if (code == kScanStatusNotReachable)
            jobs_.pop_front(); // the job never reached the scanner: no job end follows
        break;
    case StatusEffect::None: break;
    }
    return reaction;
}

} // namespace rq
