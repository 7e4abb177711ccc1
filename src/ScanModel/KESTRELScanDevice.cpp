/*
 * Runs a scan job over the device link as a series of commands and replies. getScannerParameter
 * fetches the job identifier that the later set, start, cancel, page-done and job-done commands
 * carry, so it comes before them. The state moves from Connected through ParametersSet to
 * Scanning, and back to Connected after each page. Results reach the listener as posted status
 * codes as well as return values.
 */
#include "ScanModel/KESTRELScanDevice.h"

#include <algorithm>
#include <cstring>

#include "ScanModel/ScanStatus.h"
#include "ScanModel/SessionStatusMapping.h"
#include "device_link/DebugLog.h"
#include "device_link/device_io.h"

namespace rq {

tagResponseDeviceInfo KESTRELScanDevice::checkScannerInfo(const std::string& url) {
    return checkScannerInfoIgnoringBusy(url, false);
}

tagResponseDeviceInfo KESTRELScanDevice::checkScannerInfoIgnoringBusy(const std::string& /*url*/, bool ignoreBusy) {
    expectState("checkScannerInfo", {ScanDeviceState::InfoOpen, ScanDeviceState::Connected,
                                     ScanDeviceState::ParametersSet, ScanDeviceState::Scanning});
    const uint32_t stamp = currentTimeStamp();
    // The request carries the current stamp, and the reply must bring the same one back to count
    // as the answer to it.
    const tagRequestDeviceInfo request = makeDeviceInfoRequest(networkIDFromText(networkID()), stamp);
    uint8_t buffer[sizeof(tagResponseDeviceInfo)] = {};
    const int64_t result = link().control(CM_GET_DEVICE_INFO, sizeof buffer, sizeof request, buffer, &request);
    if (result > static_cast<int64_t>(sizeof buffer))
        writeDebugLog("get more data than expected");
    const tagResponseDeviceInfo reply = parseDeviceInfoReply(buffer, sizeof buffer);
    // The ID is four bytes without a terminator; never read past them.
    writeDebugLog("respone.NetworkID:%.4s", reinterpret_cast<const char*>(reply.NetworkID));
    // A reply of another type or with another stamp is still returned, but no status is posted for
    // it, so the caller has to check the reply itself.
    if (reply.PacketType != kDeviceInfoReplyType || reply.TimeStamp != stamp)
        return reply;
    writeDebugLog("Get correct respone data!");
    writeDebugLog("respone.DeviceType: %d", reply.ScannerType);
    writeDebugLog("respone.ScannerStatus: %d", reply.ScannerStatus);
    writeDebugLog("respone.HighErrorCode: %d", reply.DeviceCurrentStatus);
    const int32_t code = statusCodeForHighErrorCode(reply, ignoreBusy);
    if (code == kScanStatusPaperJam)
        writeDebugLog("==== report jam");
    // Code 0 means there is nothing to report.
    if (code != 0)
        postStatus(code);
    return reply;
}

SCANNER_STATUS KESTRELScanDevice::getScanStatus() {
    expectState("getScanStatus",
                {ScanDeviceState::Connected, ScanDeviceState::ParametersSet, ScanDeviceState::Scanning});
    const uint32_t stamp = currentTimeStamp();
    const bool sent = sendCommandOrPostFailure(buildJobCommand(Get_Scanner_Status, stamp));
    // The pause is taken even when sending failed, so a caller that polls in a loop keeps its
    // pace.
    pause(timing().statusPause);
    if (!sent)
        return SCANNER_STATUS{};
    uint8_t buffer[sizeof(SCANNER_STATUS)] = {};
    const int64_t result = link().control(CM_READ_STATUS, sizeof buffer, 0, buffer, nullptr);
    const SCANNER_STATUS status = parseScannerStatus(buffer, sizeof buffer);
    // A failed read and a stale reply both give an all-zero status, and neither posts any scanner
    // status codes from the reply.
    if (result <= 0)
        return SCANNER_STATUS{};
    if (status.RequestStamp != stamp) {
        writeDebugLog("Stale status reply: stamp %u, sent %u", static_cast<uint32_t>(status.RequestStamp), stamp);
        return SCANNER_STATUS{};
    }
    writeDebugLog("scanStatus.Behavior=%d", status.Behavior);
    writeDebugLog("scanStatus.ADFStatus=%d", status.ADFStatus);
    writeDebugLog("scanStatus.ADFPaperStatus=%d", status.ADFPaperStatus);
    // One reply can yield several codes; they are posted in the order the mapping gives them.
    for (int32_t code : statusCodesForScannerStatus(status))
        postStatus(code);
    return status;
}

std::vector<uint8_t> KESTRELScanDevice::getScannerParameterRequest() const {
    return buildCommand(Get_Scanner_Parameter);
}

SCAN_GETPARAMETER KESTRELScanDevice::getScannerParameter() {
    expectState("getScannerParameter", {ScanDeviceState::Connected});
    uint8_t buffer[sizeof(SCAN_GETPARAMETER)] = {};
    const bool sent = sendCommandOrPostFailure(getScannerParameterRequest());
    pause(timing().parameterPause);
    if (sent) {
        const int64_t result = link().control(CM_READ_DATA_FROM_SCANNER, sizeof buffer, 0, buffer, nullptr);
        if (result <= 0)
            postReadFailure();
        // A read that failed part-way may have left the first bytes of an identifier behind:
        // only bytes the link reports as read count, so a failed read opens job 0.
        const size_t kept = result > 0 ? std::min<size_t>(size_t(result), sizeof buffer) : 0;
        // With a result of 2 the first two bytes stay and the rest become zero; with 0 or -1, kept
        // is 0 and the whole buffer is cleared.
        std::memset(buffer + kept, 0, sizeof buffer - kept);
    }
    SCAN_GETPARAMETER reply = parseGetParameterReply(buffer, sizeof buffer);
    // The busy marker comes in the identifier field and is no real job, so it is reported as a
    // status and replaced by 0 before it can be stored.
    if (reply.JobIdentify == kJobIdentifyBusy) {
        postStatus(kScanStatusDeviceBusy);
        reply.JobIdentify = 0;
    }
    mJobIdentify = reply.JobIdentify;
    writeDebugLog("scanGetPaprameter.JobIdentify=%d", static_cast<int>(mJobIdentify));
    return reply;
}

bool KESTRELScanDevice::setScanParameter(const SCAN_SETPARAMETER& parameters) {
    expectState("setScanParameter", {ScanDeviceState::Connected, ScanDeviceState::ParametersSet});
    // Stored before sending, so the parameters are kept even when the command fails.
    mScanParameters = parameters;
    const bool sent = sendCommandOrPostFailure(buildJobCommand(Set_Scanner_Parameter, mJobIdentify, parameters));
    if (sent)
        setState(ScanDeviceState::ParametersSet);
    return sent;
}

bool KESTRELScanDevice::startScan() {
    expectState("startScan", {ScanDeviceState::ParametersSet});
    const bool sent = sendCommandOrPostFailure(buildJobCommand(Scanner_Start_Scan, mJobIdentify));
    if (sent) {
        // The state changes before the status goes out, so a listener that reacts to the page
        // start finds the session already scanning.
        setState(ScanDeviceState::Scanning);
        postStatus(kScanStatusPageStart);
    }
    return sent;
}

// Cancelling checks no state and changes none. The acknowledgement status means only that the
// command was sent, as no reply is read here.
bool KESTRELScanDevice::cancelScan() {
    const bool sent = sendCommandOrPostFailure(buildJobCommand(Set_Cancel_scan, mJobIdentify));
    if (sent)
        postStatus(kScanStatusCancelAcknowledged);
    pause(timing().cancelPause);
    return sent;
}

bool KESTRELScanDevice::pageScanDone() {
    expectState("pageScanDone", {ScanDeviceState::Scanning});
    const bool sent = sendCommandOrPostFailure(buildJobCommand(Set_Page_Done, mJobIdentify));
    if (sent) {
        // Back to Connected, not ParametersSet: startScan expects ParametersSet, so the parameters
        // are set again before another start.
        setState(ScanDeviceState::Connected);
        postStatus(kScanStatusPageEnd);
    }
    return sent;
}

bool KESTRELScanDevice::jobScanDone() {
    const bool sent = sendCommandOrPostFailure(buildJobCommand(Set_Job_Done, mJobIdentify));
    // Unlike after a page, the state and the end status do not depend on the send: the job ends
    // here even if the scanner could not be told, and only the return value shows the failure.
    setState(ScanDeviceState::JobDone);
    postStatus(kScanStatusJobEnd);
    return sent;
}

} // namespace rq
