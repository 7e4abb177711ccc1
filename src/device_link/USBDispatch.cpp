#include <cstring>
#include <thread>

#include "device_link/ByteOrder.h"
#include "device_link/DebugLog.h"
#include "device_link/UsbTransport.h"
#include "device_link/device_io.h"

// The USB variants of the link's three functions, over the USB transport and the one open record.

namespace rq {

namespace {

std::unique_ptr<USBDeviceRecord> g_USBSpecRef;

// The device has answered once the reply holds a network ID byte or the echoed time stamp.
// Only bytes within the caller's buffer are looked at.
bool deviceInfoArrived(const uint8_t* reply, uint32_t length) {
    if (length >= 1 && reply[0] != 0)
        return true;
    return length >= 12 && loadLE32(reply + 8) != 0;
}

void exchangeDeviceInfo(USBDeviceRecord* record, uint32_t readLength, uint32_t writeLength, void* readBuffer,
                        const void* writeBuffer) {
    // An OUT control transfer only reads its data.
    ControlIO(record, 0x40, 0x70, 0, 0, const_cast<void*>(writeBuffer), writeLength);
    const UsbTimings& t = usbTimings();
    for (int poll = 0; poll < t.deviceInfoPolls; ++poll) {
        const uint32_t rc = ControlIO(record, 0xC0, 0x71, 0, 0, readBuffer, readLength);
        if (rc == kUsbSuccess && readBuffer != nullptr &&
            deviceInfoArrived(static_cast<const uint8_t*>(readBuffer), readLength))
            return;
        std::this_thread::sleep_for(t.deviceInfoPollPause);
    }
}

} // namespace

USBDeviceRecord* currentUSBSpecRef() {
    return g_USBSpecRef.get();
}

int USBOpenDriver(uint32_t vendorID, uint32_t productID, uint32_t locationID) {
    if (g_USBSpecRef != nullptr) {
        // A record left from a refused close is kept only when it is ready for use; anything
        // else is closed and the device opened afresh, so a link that reports open can read.
        if (g_USBSpecRef->m_State == kUsbStateIdle && g_USBSpecRef->staging != nullptr)
            return 1;
        if (g_USBSpecRef->m_State == kUsbStateBusy)
            return 0;
        IOUSBClose(g_USBSpecRef.get());
        g_USBSpecRef.reset();
    }
    uint32_t rc = IOUSBInit(g_USBSpecRef, vendorID, productID, locationID);
    writeDebugLog("Vendor ID is 0x%04x and Product ID is 0x%04x\n", vendorID, productID);
    if (rc != kUsbSuccess) {
        writeDebugLog("IOUSBInit failed");
        g_USBSpecRef.reset();
        return 0;
    }
    rc = IOUSBOpen(g_USBSpecRef.get());
    if (rc == kUsbSuccess)
        clearUSBGagbageData(g_USBSpecRef.get());
    writeDebugLog("OpenDevice return code is %08x", rc);
    if (rc == kUsbSuccess)
        return 1;
    USBCloseDriver();
    return 0;
}

int64_t USBDeviceIOControl(uint32_t code, uint16_t, uint32_t readLength, uint32_t writeLength, void* readBuffer,
                           const void* writeBuffer) {
    USBDeviceRecord* record = g_USBSpecRef.get();
    if (record == nullptr)
        return 0;
    uint32_t length = 0;
    switch (code) {
    case CM_WRITE_DATA_TO_SCANNER:
        length = writeLength;
        return IOUSBWrite(record, writeBuffer, length) == kUsbSuccess ? int64_t(writeLength) : 0;
    case CM_READ_DATA_FROM_SCANNER:
        length = readLength;
        return IOUSBRead(record, readBuffer, length) == kUsbSuccess ? int64_t(length) : 0;
    case CM_READ_AVAILABLE_DATA:
        length = readLength;
        return IOUSBIntRead(record, readBuffer, length) == kUsbSuccess ? int64_t(length) : 0;
    case CM_READ_STATUS:
        length = readLength;
        return IOUSBReadStatus(record, readBuffer, length) == kUsbSuccess ? int64_t(length) : 0;
    case CM_GET_DEVICE_INFO: exchangeDeviceInfo(record, readLength, writeLength, readBuffer, writeBuffer); return 0;
    case CM_CLEAR_GARBAGE_DATA: clearUSBGagbageData(record); return 0;
    default: return 0;
    }
}

int USBCloseDriver() {
    if (g_USBSpecRef == nullptr)
        return 1;
    IOUSBClear(g_USBSpecRef.get());
    IOUSBClose(g_USBSpecRef.get());
    const uint32_t rc = IOUSBTerminate(g_USBSpecRef);
    writeDebugLog(" CloseDriver: IOUSBTerminate return code is %08x", rc);
    if (g_USBSpecRef != nullptr) {
        // A transfer still runs on the record: freeing it now would pull it from under that
        // transfer, so the link stays open, usable, and a later close ends it.
        if (g_USBSpecRef->m_State == kUsbStateBusy)
            return 0;
        // A record that failed to open holds no open interface; nothing else refers to it.
        g_USBSpecRef.reset();
    }
    return rc == kUsbSuccess ? 1 : 0;
}

} // namespace rq
