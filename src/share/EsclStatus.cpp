/*
 * Builds two XML documents as strings from plain records: the scanner's status with its jobs, and
 * the size of a job's page. Both start with the same header and namespace declarations, and each
 * leaf value goes through one helper that escapes it. Enum values become their wire names through
 * small switch functions, and job addresses come from one function so both documents agree on
 * them.
 */
#include "share/EsclStatus.h"

#include "share/EsclCapabilities.h"

namespace rq::share {
namespace {

// Escapes the text but writes the name as it is, so names must be fixed strings that are valid XML
// names.
void element(std::string& out, const char* name, const std::string& text) {
    out += std::string("<") + name + ">" + xmlText(text) + "</" + name + ">";
}

// The switch has no default, so compilers can warn when a new state lacks a name. The return after
// it catches a value outside the enum and reports Stopped, not a scanner ready for work.
const char* scannerStateName(ScannerState state) {
    switch (state) {
    case ScannerState::Idle: return "Idle";
    case ScannerState::Processing: return "Processing";
    case ScannerState::Stopped: return "Stopped";
    }
    return "Stopped";
}

// Null means there is no feeder state to report; statusXml then leaves the element out.
const char* adfStateName(AdfState state) {
    switch (state) {
    case AdfState::None: return nullptr;
    case AdfState::Loaded: return "ScannerAdfLoaded";
    case AdfState::Empty: return "ScannerAdfEmpty";
    case AdfState::Jam: return "ScannerAdfJam";
    }
    return nullptr;
}

constexpr const char* kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
// Starts with a space because it is appended straight after the root's tag name. The prefixes
// declared here must match those used in the element names below.
constexpr const char* kNamespaces = " xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\""
                                    " xmlns:pwg=\"http://www.pwg.org/schemas/2010/12/sm\"";

} // namespace

// An out-of-range value is reported as Aborted, a final state, so a client would not wait on it.
const char* esclJobStateName(EsclJobState state) {
    switch (state) {
    case EsclJobState::Pending: return "Pending";
    case EsclJobState::Processing: return "Processing";
    case EsclJobState::Completed: return "Completed";
    case EsclJobState::Canceled: return "Canceled";
    case EsclJobState::Aborted: return "Aborted";
    }
    return "Aborted";
}

// Joins without escaping; callers here pass the result through element(), which escapes it for
// XML.
std::string jobPath(const std::string& id) {
    return "/eSCL/ScanJobs/" + id;
}

std::string statusXml(const EsclStatusInfo& status) {
    std::string out = kHeader;
    out += "<scan:ScannerStatus";
    out += kNamespaces;
    out += ">";
    element(out, "pwg:Version", kEsclVersion);
    element(out, "pwg:State", scannerStateName(status.state));
    if (const char* adf = adfStateName(status.adf))
        element(out, "scan:AdfState", adf);
    // With no jobs the Jobs element is left out altogether, rather than written empty.
    if (!status.jobs.empty()) {
        out += "<scan:Jobs>";
        // Jobs are written in the order of the vector, so the caller decides which comes first.
        for (const EsclJobInfo& job : status.jobs) {
            out += "<scan:JobInfo>";
            element(out, "pwg:JobUri", jobPath(job.id));
            element(out, "pwg:JobUuid", job.id);
            element(out, "scan:Age", std::to_string(job.ageSeconds));
            element(out, "pwg:ImagesCompleted", std::to_string(job.imagesCompleted));
            element(out, "pwg:ImagesToTransfer", std::to_string(job.imagesToTransfer));
            element(out, "pwg:JobState", esclJobStateName(job.state));
            // An empty reason drops the wrapper as well as the inner element.
            if (!job.reason.empty()) {
                out += "<pwg:JobStateReasons>";
                element(out, "pwg:JobStateReason", job.reason);
                out += "</pwg:JobStateReasons>";
            }
            out += "</scan:JobInfo>";
        }
        out += "</scan:Jobs>";
    }
    out += "</scan:ScannerStatus>\n";
    return out;
}

// Writes the numbers as given: zero sizes appear as 0 and are not left out.
std::string scanImageInfoXml(const EsclImageInfo& info) {
    std::string out = kHeader;
    out += "<scan:ScanImageInfo";
    out += kNamespaces;
    out += ">";
    element(out, "pwg:JobUri", jobPath(info.jobId));
    element(out, "pwg:JobUuid", info.jobId);
    element(out, "scan:ActualWidth", std::to_string(info.width));
    element(out, "scan:ActualHeight", std::to_string(info.height));
    element(out, "scan:ActualBytesPerLine", std::to_string(info.bytesPerLine));
    out += "</scan:ScanImageInfo>\n";
    return out;
}

} // namespace rq::share
