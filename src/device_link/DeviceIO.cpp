/*
 * Sends open, control and close calls either to USB or to the network, depending on whether the
 * URL of the last open held a comma. OpenDriver sets that route and DeviceIOControl and
 * CloseDriver follow it, so an open has to come first. On the network side, control codes are
 * turned into TCP or UDP calls and their results adjusted per code. The network ID kept here is
 * shared state that the transports read back through currentNetworkID.
 */
#include <cstdlib>
#include <cstring>

#include "device_link/DebugLog.h"
#include "device_link/DeviceIODispatch.h"
#include "device_link/NetworkTransport.h"
#include "device_link/device_io.h"

namespace rq {

namespace {

// The transport of the last open; it keeps its value after a close.
bool g_bUSB = false;
// The network ID the transports put into the requests they build themselves.
NetworkID NETWORKID = {'N', 'E', 'T', 'C'};

} // namespace

bool isUSBURL(const char* url) {
    return url != nullptr && std::strchr(url, ',') != nullptr;
}

// Each strtoul stops at the next comma, so "4660,22136,5" gives vendor 0x1234, product 0x5678 and
// location 5. A field without digits reads as 0 rather than failing; only a missing second comma
// makes the result empty.
std::optional<USBAddress> parseUSBURL(const char* url) {
    if (!isUSBURL(url))
        return std::nullopt;
    const char* firstComma = std::strchr(url, ',');
    const char* secondComma = std::strchr(firstComma + 1, ',');
    if (secondComma == nullptr)
        return std::nullopt;
    USBAddress address;
    address.vendorID = uint32_t(std::strtoul(url, nullptr, 10)) & 0xFFFFu;
    address.productID = uint32_t(std::strtoul(firstComma + 1, nullptr, 10)) & 0xFFFFu;
    address.locationID = uint32_t(std::strtoul(secondComma + 1, nullptr, 10));
    return address;
}

// Null keeps the ID already in force. Otherwise exactly four bytes are read, so no terminator is
// needed.
void setNetworkID(const uint8_t* networkID) {
    if (networkID != nullptr)
        std::memcpy(NETWORKID.data(), networkID, NETWORKID.size());
}

NetworkID currentNetworkID() {
    return NETWORKID;
}

// A malformed USB URL returns 0 before the network ID changes and leaves the route on the network.
int OpenDriver(const char* url, uint16_t port, const uint8_t* networkID, int infoOnly) {
    g_bUSB = false;
    std::optional<USBAddress> usb;
    if (isUSBURL(url)) {
        usb = parseUSBURL(url);
        if (!usb)
            return 0;
        g_bUSB = true;
    }
    setNetworkID(networkID);
    if (g_bUSB)
        return USBOpenDriver(usb->vendorID, usb->productID, usb->locationID);
    return NETOpenDriver(url, port, networkID, infoOnly);
}

int64_t DeviceIOControl(uint32_t code, uint16_t reserved, uint32_t readLength, uint32_t writeLength, void* readBuffer,
                        const void* writeBuffer) {
    if (g_bUSB)
        return USBDeviceIOControl(code, reserved, readLength, writeLength, readBuffer, writeBuffer);
    return NETDeviceIOControl(code, reserved, readLength, writeLength, readBuffer, writeBuffer);
}

int CloseDriver() {
    return g_bUSB ? USBCloseDriver() : NETCloseDriver();
}

void InterruptDeviceIO() {
    InterruptTCPRead();
}

void ResumeDeviceIO() {
    ResumeTCPRead();
}

// Only the low byte of infoOnly counts: 1 opens the UDP channel, while 0 and 0x100 open TCP.
int NETOpenDriver(const char* url, uint16_t port, const uint8_t*, int infoOnly) {
    const bool opened = (infoOnly & 0xFF) != 0 ? InitUDPConnect(url, port) : InitTCPConnect(url, port);
    return opened ? 1 : 0;
}

int64_t NETDeviceIOControl(uint32_t code, uint16_t, uint32_t readLength, uint32_t writeLength, void* readBuffer,
                           const void* writeBuffer) {
    switch (code) {
    case CM_WRITE_DATA_TO_SCANNER: {
        writeDebugLog("Network: Write to Scanner\n");
        const int64_t written = TCPWrite(writeBuffer, writeLength);
        if (written > 0)
            writeDebugLog("Network: Success to write %zd bytes data\n", ssize_t(written));
        else
            writeDebugLog("Network: Failure to write data to server and error code is %zd\n", ssize_t(written));
        writeDebugLog("Network: Return from CM_WRITE_DATA_TO_SCANNER\n");
        return written;
    }
    case CM_READ_DATA_FROM_SCANNER: {
        writeDebugLog("Network: Read from Scanner,the length is 0x%08x\n", readLength);
        const int64_t received = TCPRead(readBuffer, readLength);
        // A read counts only when complete. Short reads, the -1 that reports scanner trouble and
        // zero-length requests all come back as 0.
        if (readLength > 0 && received == int64_t(readLength)) {
            writeDebugLog("Success to read data\n");
            return received;
        }
        writeDebugLog("Failure to read data\n");
        return 0;
    }
    case CM_READ_AVAILABLE_DATA: {
        const int64_t received = TCPRead(readBuffer, readLength);
        return received > 0 ? received : 0;
    }
    // Unlike the two data reads above, a negative result is passed on, so the caller can tell a
    // time-out from a closed connection.
    case CM_READ_STATUS: {
        const int64_t received = TCPReadStatus(readBuffer, readLength);
        if (received > 0)
            writeDebugLog("Success to read data\n");
        else
            writeDebugLog("Failure to read data,and get %zd Bytes data\n", ssize_t(received));
        return received;
    }
    // The write buffer holds the request datagram and the read buffer receives the reply.
    case CM_GET_DEVICE_INFO: return GetScannerInfoWithUDP(writeBuffer, writeLength, readBuffer, readLength);
    case CM_CLEAR_GARBAGE_DATA: ClearGarbageData(); return 0;
    default: return 0;
    }
}

// Both channels are closed whichever one was opened; one that is not open is skipped.
int NETCloseDriver() {
    writeDebugLog("Network: Close Server\n");
    CloseTCPConnect();
    CloseUDPConnect();
    return 0;
}

} // namespace rq
