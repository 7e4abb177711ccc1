/*
 * Runs one scan conversation over a device link: it connects, sends commands, reads pages and
 * reports progress, failures and image data to a delegate. setScanParameter stores the parameters
 * that getImageData later uses to pick a reader and size its reads, so it has to come before
 * startScan and getImageData. The readers hand rows or JPEG blocks on as they arrive, except the
 * back side of a two-sided stream, which is held until the front has ended. The stop flag is
 * checked between reads and also decides whether a failed read is reported.
 */
#include "ScanModel/ScanDevice.h"

#include <cstring>
#include <new>
#include <thread>

#include "ScanModel/ScanStatus.h"
#include "ScanModel/SessionStatusMapping.h"
#include "device_link/DebugLog.h"
#include "device_link/device_io.h"

namespace rq {

const char* scanDeviceStateName(ScanDeviceState state) {
    switch (state) {
    case ScanDeviceState::Created: return "created";
    case ScanDeviceState::InfoOpen: return "info channel open";
    case ScanDeviceState::Connected: return "connected";
    case ScanDeviceState::ParametersSet: return "parameters set";
    case ScanDeviceState::Scanning: return "scanning";
    case ScanDeviceState::JobDone: return "job done";
    case ScanDeviceState::Disconnected: return "disconnected";
    }
    return "unknown";
}

ScanDevice::ScanDevice(std::string networkID, ScanDeviceTiming timing, DeviceLink& link)
    : link_(link),
      timing_(timing),
      networkID_(std::move(networkID)) {}

// Returns a copy made under the lock, so a caller holds no reference into a string that
// setNetworkID may replace from another thread.
std::string ScanDevice::networkID() const {
    std::lock_guard lock(networkIDMutex_);
    return networkID_;
}

void ScanDevice::setNetworkID(std::string networkID) {
    std::lock_guard lock(networkIDMutex_);
    networkID_ = std::move(networkID);
}

void ScanDevice::postStatus(int32_t status) {
    if (delegate_ != nullptr)
        delegate_->scanDeviceStatus(status);
}

void ScanDevice::postReadFailure() {
    if (!isStopGetImageData())
        postStatus(kScanStatusCommunicationFailure);
}

// The data pointer is good only during the call: the raw reader overwrites its row buffer for the
// next row, and the JPEG readers free each block afterwards. A delegate that needs the bytes later
// must copy them.
void ScanDevice::postImageUnit(uint64_t index, const uint8_t* data, uint64_t length, bool pageEnd) {
    if (delegate_ != nullptr)
        delegate_->scanImageRow(index, data, length, pageEnd);
}

void ScanDevice::expectState(const char* operation, std::initializer_list<ScanDeviceState> expected) const {
    for (ScanDeviceState state : expected)
        if (state == state_)
            return;
    writeDebugLog("ScanDevice::%s in state %s", operation, scanDeviceStateName(state_));
}

// A zero duration returns without sleeping, so a timing of zeros removes the protocol's waits.
void ScanDevice::pause(std::chrono::milliseconds duration) const {
    if (duration.count() > 0)
        std::this_thread::sleep_for(duration);
}

bool ScanDevice::connect(const std::string& url, bool onlyGetInfo) {
    expectState("connect", {ScanDeviceState::Created, ScanDeviceState::Disconnected});
    const NetworkID id = networkIDFromText(networkID());
    // A cancel of an earlier session no longer stops reads; one of this session still does.
    link_.resumeReads();
    if (isStopGetImageData())
        link_.interruptReads();
    // A failed open leaves the state as it was, so a retry from Created or Disconnected is still
    // an expected call.
    const bool opened = link_.open(url.c_str(), kScannerPort, id.data(), onlyGetInfo ? 1 : 0) != 0;
    if (opened) {
        setState(onlyGetInfo ? ScanDeviceState::InfoOpen : ScanDeviceState::Connected);
        postStatus(kScanStatusConnected);
    } else {
        postStatus(kScanStatusNotReachable);
    }
    return opened;
}

void ScanDevice::stopGetImageData() {
    // The flag is set before the link is interrupted because connect does the reverse: it resumes
    // reads, then tests the flag. If connect wipes out this interruption, the flag is already set
    // and connect interrupts again. Swapping these two lines would let a stop slip through between
    // them.
    isStopGetImageData_.store(true);
    link_.interruptReads();
}

void ScanDevice::disconnect() {
    link_.close();
    setState(ScanDeviceState::Disconnected);
}

bool ScanDevice::sendCommand(const uint8_t* bytes, size_t size) {
    return link_.control(CM_WRITE_DATA_TO_SCANNER, 0, static_cast<uint32_t>(size), nullptr, bytes) > 0;
}

bool ScanDevice::sendCommandOrPostFailure(const std::vector<uint8_t>& command) {
    const bool sent = sendCommand(command.data(), command.size());
    if (!sent)
        postStatus(kScanStatusCommunicationFailure);
    return sent;
}

// Uses the channel that connect opened, hence the unused url. The reply is judged by its
// PacketType, not by the link's result, which only feeds a log line. The buffer starts zeroed, so
// an exchange that delivers nothing does not pass for a valid reply.
tagResponseDeviceInfo ScanDevice::checkScannerInfo(const std::string& /*url*/) {
    expectState("checkScannerInfo", {ScanDeviceState::InfoOpen, ScanDeviceState::Connected,
                                     ScanDeviceState::ParametersSet, ScanDeviceState::Scanning});
    const tagRequestDeviceInfo request = makeDeviceInfoRequest(networkIDFromText(networkID()), currentTimeStamp());
    uint8_t buffer[sizeof(tagResponseDeviceInfo)] = {};
    const int64_t result = link_.control(CM_GET_DEVICE_INFO, sizeof buffer, sizeof request, buffer, &request);
    if (result > static_cast<int64_t>(sizeof buffer))
        writeDebugLog("get more data than expected");
    const tagResponseDeviceInfo reply = parseDeviceInfoReply(buffer, sizeof buffer);
    if (reply.PacketType == kDeviceInfoReplyType) {
        writeDebugLog("Get correct respone data!");
        writeDebugLog("respone.ScannerType: %d", reply.ScannerType);
        writeDebugLog("respone.ScannerStatus: %d", reply.ScannerStatus);
        writeDebugLog("respone.DeviceCurrentStatus: %d", reply.DeviceCurrentStatus);
        // Code 0 means the reply holds nothing worth reporting, so no status is posted.
        if (const int32_t code = statusCodeForDeviceInfo(reply); code != 0)
            postStatus(code);
    }
    return reply;
}

bool ScanDevice::checkScannerInfo(const std::string& url,
                                  const std::function<void(const tagResponseDeviceInfo&)>& attributeBlcok) {
    // This call is virtual, so a derived session's own exchange runs here. An empty callback is
    // allowed; the return value still tells whether the reply was valid.
    const tagResponseDeviceInfo reply = checkScannerInfo(url);
    const bool valid = reply.PacketType == kDeviceInfoReplyType;
    if (valid && attributeBlcok)
        attributeBlcok(reply);
    return valid;
}

SCANNER_STATUS ScanDevice::getScanStatus() {
    expectState("getScanStatus",
                {ScanDeviceState::Connected, ScanDeviceState::ParametersSet, ScanDeviceState::Scanning});
    const bool sent = sendCommandOrPostFailure(buildCommand(Get_Scanner_Status));
    // The wait separates the query from the read of its answer; it also runs when the write
    // failed.
    pause(timing_.statusPause);
    if (!sent)
        return SCANNER_STATUS{};
    uint8_t buffer[sizeof(SCANNER_STATUS)] = {};
    const int64_t result = link_.control(CM_READ_STATUS, sizeof buffer, 0, buffer, nullptr);
    const SCANNER_STATUS status = parseScannerStatus(buffer, sizeof buffer);
    // On failure the caller gets whatever reached the zeroed buffer, and no codes are derived from
    // it. All zeros therefore does not prove an idle scanner; the posted failure tells the
    // difference.
    if (result <= 0) {
        postReadFailure();
        return status;
    }
    writeDebugLog("scanStatus.Behavior=%d", status.Behavior);
    writeDebugLog("scanStatus.ADFStatus=%d", status.ADFStatus);
    writeDebugLog("scanStatus.ADFPaperStatus=%d", status.ADFPaperStatus);
    // One reply can yield several codes; each is posted separately, in the order the mapping
    // returns them.
    for (int32_t code : statusCodesForScannerStatus(status)) {
        postStatus(code);
        if (code == kScanStatusPaperJam)
            writeDebugLog("==== report jam");
    }
    return status;
}

// Sends nothing to the scanner; every field but JobIdentify stays zero.
SCAN_GETPARAMETER ScanDevice::getScannerParameter() {
    // The base family has no jobs: any non-zero identifier lets the engine go on.
    constexpr uint32_t kBaseJobIdentify = 1234;
    writeDebugLog("scanGetPaprameter.JobIdentify=%d", static_cast<int>(kBaseJobIdentify));
    SCAN_GETPARAMETER reply{};
    reply.JobIdentify = kBaseJobIdentify;
    return reply;
}

bool ScanDevice::setScanParameter(const SCAN_SETPARAMETER& parameters) {
    expectState("setScanParameter", {ScanDeviceState::Connected, ScanDeviceState::ParametersSet});
    // Stored before the write and kept even if it fails. The image readers take format, paper
    // source and size from this copy, so it must match what the scanner was last asked for.
    mScanParameters = parameters;
    const bool sent = sendCommandOrPostFailure(buildCommand(Set_Scanner_Parameter, parameters));
    if (sent)
        setState(ScanDeviceState::ParametersSet);
    return sent;
}

bool ScanDevice::startScan() {
    expectState("startScan", {ScanDeviceState::ParametersSet});
    const bool sent = sendCommandOrPostFailure(buildCommand(Scanner_Start_Scan));
    if (sent) {
        setState(ScanDeviceState::Scanning);
        // Opens the page for the delegate. The matching page end comes from pageScanDone, or from
        // getDADFJpegImageData when a sheet carries two pages.
        postStatus(kScanStatusPageStart);
    }
    return sent;
}

// Only JPEG data has a separate two-sided reader; with DataFormat 0 the paper source makes no
// difference. An unknown format reads nothing and returns false without posting a status.
bool ScanDevice::getImageData() {
    expectState("getImageData", {ScanDeviceState::Scanning});
    switch (mScanParameters.DataFormat) {
    case 0: return getRawImageData();
    case 1: return mScanParameters.PaperSource == kPaperSourceDADF ? getDADFJpegImageData() : getJpegImageData();
    default: writeDebugLog("getImageData: unknown DataFormat %d", mScanParameters.DataFormat); return false;
    }
}

// Reads one row per link call. At 24 bits, 2550 pixels and 3300 rows, that is 3300 reads of 7650
// bytes, and row 3299 carries the page-end mark. Zero rows succeed without a read or a delegate
// call.
bool ScanDevice::getRawImageData() {
    const uint32_t rowBytes = rawRowBytes(mScanParameters);
    const uint32_t rows = mScanParameters.HeightPixels;
    if (rows == 0)
        return true;
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[rowBytes]());
    if (!row) {
        writeDebugLog("Fail to allocate row buffer of %u bytes!", rowBytes);
        postStatus(kScanStatusOutOfMemory);
        return false;
    }
    for (uint32_t index = 0; index < rows; ++index) {
        // A stop seen here returns true although rows are outstanding, so true alone does not
        // prove a full page. The delegate then gets no row marked as page end.
        if (isStopGetImageData())
            return true;
        // Zeroed each time so a short read never shows the previous row's bytes.
        std::memset(row.get(), 0, rowBytes);
        // Any positive count is accepted; a short row goes to the delegate at full length, its
        // tail filled with zeros.
        if (link_.control(CM_READ_DATA_FROM_SCANNER, rowBytes, 0, row.get(), nullptr) <= 0) {
            postReadFailure();
            return false;
        }
        postImageUnit(index, row.get(), rowBytes, index == rows - 1);
    }
    return true;
}

// Makes two reads: the 16-byte header, then exactly BlockLength bytes. Because that length alone
// tells where the next header starts, a reader cannot go on after a bad header or a short payload.
// The payload is fit for use only when the outcome is Ok.
ScanDevice::BlockRead ScanDevice::readJpegBlock(JPEG_BLOCK_HEADER& header, std::unique_ptr<uint8_t[]>& payload) {
    uint8_t buffer[sizeof(JPEG_BLOCK_HEADER)] = {};
    const int64_t received = link_.control(CM_READ_DATA_FROM_SCANNER, sizeof buffer, 0, buffer, nullptr);
    header = parseBlockHeader(buffer, sizeof buffer);
    if (received != static_cast<int64_t>(sizeof buffer) || !isValidBlockHeader(header, sizeof buffer)) {
        writeDebugLog("Bad JPEG block header (%lld bytes)", static_cast<long long>(received));
        return BlockRead::BadHeader;
    }
    const uint32_t length = header.BlockLength;
    // The length comes off the wire, so it is bounded before it sizes an allocation.
    if (length > kMaxJpegBlockLength) {
        writeDebugLog("JPEG block of %u bytes exceeds the limit", length);
        return BlockRead::BadHeader;
    }
    // An empty block still gets one byte of storage, so Ok comes with a non-null pointer. It then
    // returns without a second read.
    payload.reset(new (std::nothrow) uint8_t[length == 0 ? 1 : length]());
    if (!payload) {
        writeDebugLog("Fail to allocate jpgBuffer!");
        return BlockRead::NoMemory;
    }
    if (length == 0)
        return BlockRead::Ok;
    const int64_t read = link_.control(CM_READ_DATA_FROM_SCANNER, length, 0, payload.get(), nullptr);
    if (read != static_cast<int64_t>(length)) {
        writeDebugLog("JPEG block payload: %lld of %u bytes", static_cast<long long>(read), length);
        return BlockRead::ShortPayload;
    }
    return BlockRead::Ok;
}

// Passes each block on at once and frees it before the next read, so one payload at most is in
// memory. Running out of memory posts a status; a bad header or short payload is signalled by the
// false result alone.
bool ScanDevice::getJpegImageData() {
    for (uint64_t block = 0;; ++block) {
        JPEG_BLOCK_HEADER header{};
        std::unique_ptr<uint8_t[]> payload;
        switch (readJpegBlock(header, payload)) {
        case BlockRead::Ok: break;
        case BlockRead::NoMemory: postStatus(kScanStatusOutOfMemory); return false;
        case BlockRead::BadHeader:
        case BlockRead::ShortPayload: return false;
        }
        const bool last = header.LastBlock != 0;
        postImageUnit(block, payload.get(), header.BlockLength, last);
        payload.reset();
        // The last-block test comes before the stop test, yet a stop still turns a fully delivered
        // page into false.
        if (last)
            return !isStopGetImageData();
        if (isStopGetImageData())
            return false;
    }
}

// Separates two interleaved pages. For blocks front 0, back 0, front 1 (last), back 1 (last), the
// delegate gets front 0 and 1, page end, page start, then back 0 and 1. The page end for the back
// is left to pageScanDone. Each side numbers its blocks from 0.
bool ScanDevice::getDADFJpegImageData() {
    struct HeldBlock {
        std::unique_ptr<uint8_t[]> data;
        uint32_t length;
    };
    std::vector<HeldBlock> backBlocks;
    uint64_t heldBytes = 0;
    uint64_t frontBlock = 0;
    bool frontEnded = false;
    bool backEnded = false;
    bool result = false;

    for (;;) {
        JPEG_BLOCK_HEADER header{};
        std::unique_ptr<uint8_t[]> payload;
        const BlockRead outcome = readJpegBlock(header, payload);
        if (outcome == BlockRead::BadHeader) {
            result = false;
            break;
        }
        if (outcome == BlockRead::NoMemory) {
            postStatus(kScanStatusOutOfMemory);
            result = false;
            break;
        }
        if (outcome == BlockRead::ShortPayload) {
            if (!isStopGetImageData())
                postStatus(kScanStatusCommunicationFailure);
            result = false;
            break;
        }
        const bool last = header.LastBlock != 0;
        if (header.Side == 1) {
            const uint32_t length = header.BlockLength;
            // Checked before the block is kept. Four blocks of the largest allowed size, 64 MiB,
            // fill the 256 MiB bound exactly; a fifth non-empty one ends the sheet. The sum is
            // 64-bit, so it cannot wrap.
            if (backBlocks.size() >= kMaxHeldBackBlocks || heldBytes + length > kMaxHeldBackBytes) {
                writeDebugLog("Back side exceeds %zu blocks or %llu bytes", kMaxHeldBackBlocks,
                              static_cast<unsigned long long>(kMaxHeldBackBytes));
                result = false;
                break;
            }
            heldBytes += length;
            // Moving the payload hands the buffer to the list without copying it; the local
            // pointer is empty afterwards.
            backBlocks.push_back(HeldBlock{std::move(payload), length});
            backEnded = last;
        } else if (header.Side == 0) {
            postImageUnit(frontBlock, payload.get(), header.BlockLength, last);
            frontEnded = last;
            ++frontBlock;
        } else {
            writeDebugLog("Dropped a JPEG block of side %d", header.Side);
        }
        result = true;
        if (backEnded && frontEnded)
            break;
        // Leaves with result still true, so callers need the stop flag to tell a stopped sheet
        // from a complete one.
        if (isStopGetImageData())
            break;
    }

    // Runs after every way out of the loop, failures included, to close the page that startScan
    // opened. The page start that follows is for the back side and is left out after a stop.
    postStatus(kScanStatusPageEnd);
    if (!isStopGetImageData())
        postStatus(kScanStatusPageStart);
    // After a failure the held back blocks are freed undelivered. Otherwise the last held block
    // gets the page-end mark by its position in the list.
    if (result) {
        for (size_t i = 0; i < backBlocks.size() && !isStopGetImageData(); ++i)
            postImageUnit(i, backBlocks[i].data.get(), backBlocks[i].length, i + 1 == backBlocks.size());
    }
    return result;
}

// Only tells the scanner: the session state stays as it is, and a running reader ends through
// stopGetImageData, not through this call. The pause runs even when the write failed.
bool ScanDevice::cancelScan() {
    const bool sent = sendCommandOrPostFailure(buildCommand(Set_Cancel_scan));
    if (sent)
        postStatus(kScanStatusCancelAcknowledged);
    pause(timing_.cancelPause);
    return sent;
}

bool ScanDevice::pageScanDone() {
    expectState("pageScanDone", {ScanDeviceState::Scanning});
    const bool sent = sendCommandOrPostFailure(buildCommand(Set_Page_Done));
    if (sent) {
        // Returning to Connected lets setScanParameter start the next page as an expected call.
        // After a failed write the session stays in Scanning and no page end is posted.
        setState(ScanDeviceState::Connected);
        postStatus(kScanStatusPageEnd);
    }
    return sent;
}

// Unlike pageScanDone, this ends the job locally even when the write fails; the delegate then sees
// the communication failure first and the job end after it.
bool ScanDevice::jobScanDone() {
    const bool sent = sendCommandOrPostFailure(buildCommand(Set_Job_Done));
    setState(ScanDeviceState::JobDone);
    postStatus(kScanStatusJobEnd);
    return sent;
}

// The link's result is ignored, so a failure here is neither posted nor returned.
void ScanDevice::clearGarbageData() {
    link_.control(CM_CLEAR_GARBAGE_DATA, 0, 0, nullptr, nullptr);
}

} // namespace rq
