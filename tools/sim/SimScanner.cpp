/*
 * Models one scanner: its feeder, faults, job ownership and page output. openJob() gives the
 * scanner to one connection until closeJob(); in between, beginPage() decides which sides a page
 * has and moves the sheet counts, and pageData() turns a side into bytes. The changing state sits
 * behind mutex_, while pageData() renders and encodes without holding it. A planned jam takes
 * effect only through applyJam().
 */
#include "sim/SimScanner.h"

#include <algorithm>
#include <cstring>

#include "sim/SimJpegEncoder.h"

namespace rq {

using namespace sim;

// The whole ID is compared, case included, and any other ID gets Kestrel.
SimFraming framingForNetworkID(const std::string& networkID) {
    if (networkID == "NETL")
        return SimFraming::Base;
    if (networkID == "NETC")
        return SimFraming::Tarvo;
    return SimFraming::Kestrel;
}

const char* framingName(SimFraming framing) {
    switch (framing) {
    case SimFraming::Base: return "base";
    case SimFraming::Kestrel: return "KESTREL";
    case SimFraming::Tarvo: return "TARVO";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

namespace {

// A type set in the configuration wins. Otherwise "NETL" gets flatbed and ADF, 0x01 | 0x02 = 0x03,
// and other IDs get all four bits, 0x0F.
uint8_t defaultScannerType(const SimConfig& config) {
    if (config.scannerType != 0)
        return config.scannerType;
    const uint8_t all = kScannerTypeFlatbed | kScannerTypeADF | kScannerTypeARDF | kScannerTypeDADF;
    return config.networkID == "NETL" ? uint8_t(kScannerTypeFlatbed | kScannerTypeADF) : all;
}

} // namespace

// The other members are built from config_, as the parameter has been moved from. config_ must
// therefore stay declared ahead of them.
SimScanner::SimScanner(SimConfig config)
    : config_(std::move(config)),
      framing_(framingForNetworkID(config_.networkID)),
      networkID_(networkIDFromText(config_.networkID)),
      scannerType_(defaultScannerType(config_)),
      cache_(config_.cacheBytes),
      faults_(config_.faults) {
    // The first failed check sets error_ and the rest are skipped, so image files are loaded only
    // for a valid configuration. load() writes its own message to error_.
    if (config_.networkID.empty() || config_.networkID.size() > 4)
        error_ = "network ID must be 1 to 4 characters";
    else if (config_.blockSize == 0)
        error_ = "block size must be at least 1";
    else if (config_.modelName.size() > 63)
        error_ = "model name longer than 63 bytes";
    else
        glass_.load(config_.glassFile, config_.sheetFiles, config_.imageDpi, error_, config_.sheetBackFiles);
    // With sheet files the feeder holds one sheet per file, whatever feederSheets says.
    sheetsLeft_ = config_.sheetFiles.empty() ? std::max(0, config_.feederSheets) : int(config_.sheetFiles.size());
}

SimScanner::~SimScanner() = default;

std::unique_ptr<SimConnection> SimScanner::connect() {
    return std::unique_ptr<SimConnection>(new SimConnection(*this, nextConnectionId()));
}

// An id must not be 0, because jobOwner_ uses 0 for no open job.
uint64_t SimScanner::nextConnectionId() {
    std::lock_guard lock(mutex_);
    return ++connections_;
}

// Refused requests are recorded as well, with the reason in the note. An empty result means there
// is no reply to give.
std::optional<std::array<uint8_t, 80>> SimScanner::answerDeviceInfo(const uint8_t* request, size_t length,
                                                                    const std::string& peer) {
    SimCommand command;
    command.channel = SimChannel::Information;
    command.peer = peer;
    if (request != nullptr)
        command.raw.assign(request, request + std::min<size_t>(length, 128));
    std::optional<std::array<uint8_t, 80>> reply;
    if (request == nullptr || (length != kDeviceInfoRequestSize && length != kDeviceInfoReplySize)) {
        command.accepted = false;
        command.note = "not a device-information request (length " + std::to_string(length) + ")";
    } else {
        const DeviceInfoRequest parsed = parseDeviceInfoRequest(request);
        command.code = parsed.PacketType;
        command.networkID = networkIDText(parsed.networkID);
        command.timeStamp = parsed.TimeStamp;
        if (parsed.PacketType != kDeviceInfoRequestType) {
            command.accepted = false;
            command.note = "packet type is not 16";
        } else if (faults().silentUDP) {
            command.accepted = false;
            command.note = "information channel silent";
        } else {
            const DeviceInfo info = deviceInfo(parsed.TimeStamp);
            reply = encodeDeviceInfo(info);
            char note[64];
            std::snprintf(note, sizeof note, "reply status %u error bits 0x%02x", unsigned(info.ScannerStatus),
                          unsigned(info.DeviceCurrentStatus));
            command.note = note;
        }
    }
    record(std::move(command));
    return reply;
}

// Several error bits can be set together here, whereas status() reports a single value. The
// configured fields are filled in before the lock, which only the faults and the jam need.
DeviceInfo SimScanner::deviceInfo(uint32_t timeStamp) const {
    DeviceInfo info;
    info.networkID = networkID_;
    info.PacketType = kDeviceInfoReplyType;
    info.TimeStamp = timeStamp;
    info.ScannerType = scannerType_;
    info.ModelName = config_.modelName;
    std::lock_guard lock(mutex_);
    info.ScannerStatus = faults_.busy ? 1 : 0;
    uint8_t bits = 0;
    if (faults_.coverOpen)
        bits |= kDeviceErrorCoverOpen;
    if (faults_.feederFault)
        bits |= kDeviceErrorFeederFault | kSimHaltedOnFeederFaultBit;
    if (jammed_)
        bits |= kDeviceErrorPaperJam | kSimHaltedOnJamBit;
    info.DeviceCurrentStatus = bits;
    return info;
}

ScannerStatus SimScanner::status(uint32_t stamp) const {
    ScannerStatus status;
    std::lock_guard lock(mutex_);
    status.Behavior = faults_.busy ? kBehaviorBusy : 0;
    status.ADFPaperStatus = sheetsLeft_ > 0 ? 1 : 0;
    // The reply has room for one feeder state, so the order sets the priority: a jam hides an open
    // cover, which hides a feeder fault.
    if (jammed_)
        status.ADFStatus = kADFStatusPaperJam;
    else if (faults_.coverOpen)
        status.ADFStatus = kADFStatusCoverOpen;
    else if (faults_.feederFault)
        status.ADFStatus = kADFStatusFeederFault;
    status.RequestStamp = faults_.wrongStatusStamp ? stamp + 1 : stamp;
    return status;
}

SimFaults SimScanner::faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

void SimScanner::setFaults(const SimFaults& faults) {
    std::lock_guard lock(mutex_);
    faults_ = faults;
}

void SimScanner::loadSheets(int count) {
    std::lock_guard lock(mutex_);
    sheetsLeft_ = std::max(0, count);
    // The new stack has no half-scanned sheet, so the next ARDF page begins with a front.
    backPendingSheet_ = 0;
}

int SimScanner::sheetsLeft() const {
    std::lock_guard lock(mutex_);
    return sheetsLeft_;
}

int SimScanner::sheetsFed() const {
    std::lock_guard lock(mutex_);
    return sheetsFed_;
}

int SimScanner::pagesStarted() const {
    std::lock_guard lock(mutex_);
    return pagesStarted_;
}

bool SimScanner::jammed() const {
    std::lock_guard lock(mutex_);
    return jammed_;
}

void SimScanner::clearJam() {
    std::lock_guard lock(mutex_);
    // beginPage() leaves a jammed sheet in the count, so clearing the jam removes it here. Without
    // a jam the count stays as it is.
    if (jammed_ && sheetsLeft_ > 0)
        --sheetsLeft_;
    jammed_ = false;
    backPendingSheet_ = 0;
}

bool SimScanner::jobOpen() const {
    std::lock_guard lock(mutex_);
    return jobOwner_ != 0;
}

std::vector<SimCommand> SimScanner::transcript() const {
    return transcript_.commands();
}

void SimScanner::clearTranscript() {
    transcript_.clear();
}

void SimScanner::setLogSink(std::function<void(const std::string&)> sink) {
    sink_ = std::move(sink);
}

// Returns the bytes of one side, raw for format 0 and JPEG for any other value, or null if
// encoding fails. Two threads that miss on the same key both render it, and the later insert
// replaces the earlier one.
std::shared_ptr<const std::vector<uint8_t>> SimScanner::pageData(const SimPageRef& page, const SimScanArea& area,
                                                                 uint8_t dataFormat) {
    char shape[160];
    // The key must contain whatever changes the bytes, so a new render setting belongs here too.
    // The longest text has 96 characters and fits the buffer.
    std::snprintf(shape, sizeof shape, "|%ux%u@%u,%u|%ux%u|c%u|f%u|q%d", unsigned(area.xResolution),
                  unsigned(area.yResolution), unsigned(area.xPosition), unsigned(area.yPosition), unsigned(area.width),
                  unsigned(area.height), unsigned(area.channels), unsigned(dataFormat), config_.jpegQuality);
    const std::string key = glass_.key(page) + shape;
    if (auto data = cache_.find(key))
        return data;
    SimRaster raster = glass_.render(page, area);
    std::shared_ptr<const std::vector<uint8_t>> data;
    if (dataFormat == 0) {
        data = std::make_shared<const std::vector<uint8_t>>(std::move(raster.pixels));
    } else {
        std::vector<uint8_t> jpeg;
        if (!SimJpegEncoder::encode(raster, area.xResolution, area.yResolution, config_.jpegQuality, jpeg))
            return nullptr;
        data = std::make_shared<const std::vector<uint8_t>>(std::move(jpeg));
    }
    // A page too large for the cache is not stored, but the caller still gets it through data.
    cache_.insert(key, data);
    return data;
}

uint32_t SimScanner::openJob(uint64_t connection) {
    std::lock_guard lock(mutex_);
    // The owning connection may open again and gets a new identifier; other connections are told
    // the scanner is busy.
    if (faults_.busy || (jobOwner_ != 0 && jobOwner_ != connection))
        return kJobIdentifyBusy;
    // The demo's feeder is full again for each new job, as if the user reloaded it.
    if (config_.refillFeederEachJob && jobOwner_ != connection && config_.sheetFiles.empty() && !jammed_)
        sheetsLeft_ = std::max(0, config_.feederSheets);
    jobOwner_ = connection;
    uint32_t id = nextJobId_++;
    // 0 and the busy marker 0xFFFFFFFF are never handed out as identifiers. Counting restarts with
    // 0x101 for this job and 0x102 for the next.
    if (id == 0 || id == kJobIdentifyBusy) {
        nextJobId_ = 0x102;
        id = 0x101;
    }
    return id;
}

void SimScanner::closeJob(uint64_t connection) {
    std::lock_guard lock(mutex_);
    // A connection that does not own the job cannot end it.
    if (jobOwner_ == connection)
        jobOwner_ = 0;
    // A sheet whose back was never asked for leaves the feeder with the job.
    if (backPendingSheet_ != 0 && backPendingOwner_ == connection) {
        backPendingSheet_ = 0;
        if (sheetsLeft_ > 0)
            --sheetsLeft_;
    }
}

// Checks the scanner and takes the paper under one lock, so two callers cannot claim the same
// sheet. Refusals come before any count changes. The plan carries a copy of the faults, so a later
// setFaults() does not alter a page already begun.
SimScanner::PagePlan SimScanner::beginPage(uint64_t connection, uint8_t paperSource) {
    PagePlan plan;
    std::lock_guard lock(mutex_);
    plan.faults = faults_;
    if (faults_.busy) {
        plan.refusal = "busy";
        return plan;
    }
    if (faults_.coverOpen) {
        plan.refusal = "cover open";
        return plan;
    }
    // The flatbed works despite a jam, a feeder fault or an empty feeder.
    if (paperSource != kPaperSourceFlatbed) {
        if (jammed_) {
            plan.refusal = "paper jam";
            return plan;
        }
        if (faults_.feederFault) {
            plan.refusal = "feeder fault";
            return plan;
        }
        if (sheetsLeft_ <= 0) {
            plan.refusal = "no paper in the feeder";
            return plan;
        }
    }
    switch (paperSource) {
    case kPaperSourceFlatbed: plan.sides.push_back({true, 0, SimSide::Front}); break;
    case kPaperSourceADF:
        plan.sheet = ++sheetsFed_;
        --sheetsLeft_;
        plan.sides.push_back({false, plan.sheet, SimSide::Front});
        break;
    case kPaperSourceARDF:
        // ARDF delivers a sheet in two calls. With 2 sheets loaded, the first call gives the front
        // and leaves the count at 2; the second gives the back and lowers it to 1.
        if (backPendingSheet_ != 0) {
            plan.sheet = backPendingSheet_;
            backPendingSheet_ = 0;
            --sheetsLeft_;
            plan.sides.push_back({false, plan.sheet, SimSide::Back});
        } else {
            plan.sheet = ++sheetsFed_;
            backPendingSheet_ = plan.sheet;
            backPendingOwner_ = connection;
            plan.sides.push_back({false, plan.sheet, SimSide::Front});
        }
        break;
    case kPaperSourceDADF:
        // DADF takes both sides in one pass, so one plan lists front and back and the sheet leaves
        // the count at once.
        plan.sheet = ++sheetsFed_;
        --sheetsLeft_;
        plan.sides.push_back({false, plan.sheet, SimSide::Front});
        plan.sides.push_back({false, plan.sheet, SimSide::Back});
        break;
    default: plan.refusal = "unknown paper source"; return plan;
    }
    // The jammed sheet stays in the feeder until the jam is cleared.
    plan.jam = plan.sheet != 0 && plan.sheet == faults_.paperJamSheet &&
               !(paperSource == kPaperSourceARDF && plan.sides.front().side == SimSide::Back);
    // The page still counts as begun, with ok and jam both set. With 1 sheet, ADF lowers the count
    // to 0, this puts it back to 1, and clearJam() takes it to 0. sheetsFed_ is not put back, so
    // the next sheet has a new number and does not jam again.
    if (plan.jam) {
        if (paperSource == kPaperSourceARDF)
            backPendingSheet_ = 0; // it was not taken off the count yet
        else
            ++sheetsLeft_;
    }
    // Refused pages do not use up a number, but a page that jams does.
    plan.pageNumber = ++pagesStarted_;
    plan.ok = true;
    return plan;
}

// Kept apart from beginPage() so that the caller decides when the planned jam shows in the status
// and starts to block the feeder.
void SimScanner::applyJam() {
    std::lock_guard lock(mutex_);
    jammed_ = true;
}

void SimScanner::record(SimCommand command) {
    // The text must be made before the command is moved into the transcript.
    if (sink_)
        sink_(command.describe());
    transcript_.add(std::move(command));
}

} // namespace rq
