#pragma once
// The USB transport: one interface of a USB scanner with a bulk-in pipe for replies and image data,
// a bulk-out pipe for commands, an interrupt-in pipe, and vendor control requests on the default
// pipe for the device-information exchange. Reads of any length are served from whole packets
// through a staging buffer. Plain functions over one device record, as the link has them.
// Thread contract: thread-bound (to whichever thread owns the device link).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "device_link/UsbBackend.h"

namespace rq {

// Every wait of the transport. The defaults are what the scanners are known to need; tests
// shrink them, production never changes them.
struct UsbTimings {
    std::chrono::milliseconds seizeRetryPause{1000};
    uint32_t writeNoDataTimeout = 10000; // ms
    uint32_t writeCompletionTimeout = 20000;
    uint32_t packetNoDataTimeout = 200; // data read, per packet
    uint32_t packetCompletionTimeout = 200;
    std::chrono::nanoseconds readLimit{45'999'999'999}; // without a packet
    int probePolls = 20;
    std::chrono::milliseconds probePollPause{5};
    uint32_t statusNoDataTimeout = 90000; // status read, per packet
    uint32_t statusCompletionTimeout = 90000;
    uint32_t drainNoDataTimeout = 500;
    uint32_t drainCompletionTimeout = 800;
    // A device may answer with empty packets for ever: the status read and the drain count that
    // as silence once no byte came for this long.
    std::chrono::milliseconds statusEmptyPacketLimit{90000};
    std::chrono::milliseconds drainEmptyPacketLimit{800};
    uint32_t controlTimeout = 5000; // a control transfer that never completes
    uint32_t interruptTimeout = 1000;
    int deviceInfoPolls = 200; // device-information exchange of the dispatch
    std::chrono::milliseconds deviceInfoPollPause{50};
};

// The timings the transport uses (process-global, like the link itself).
UsbTimings& usbTimings();

inline constexpr uint32_t kUsbStagingSize = 4 * 1024 * 1024;
inline constexpr uint32_t kUsbDrainPacketLimit = 512;
inline constexpr uint8_t kUsbWantedInterface = 1;

// m_State of the device record:
//
//   IOUSBInit -> 1 found --IOUSBOpen--> 2 idle <--> 4 transfer in progress
//                    ^        |  failure               (write, read, control, drain)
//                    |        v
//                    |     0 open failed
//                    +-- IOUSBClose (from 2) ; IOUSBTerminate frees a record in state 1
enum : int32_t {
    kUsbStateOpenFailed = 0,
    kUsbStateFound = 1,
    kUsbStateIdle = 2,
    kUsbStateBusy = 4,
};

// One USB device of the link (the process holds at most one, in the dispatch's g_USBSpecRef).
// Thread contract: thread-bound. m_State is atomic so that a close from another thread, which the
// link's one-user rule forbids, at least sees a running transfer and is refused.
struct USBDeviceRecord {
    std::unique_ptr<UsbInterface> interface;
    uint8_t bulkInPipe = 0;
    uint8_t bulkOutPipe = 0;
    uint8_t interruptInPipe = 0;
    std::atomic<int32_t> m_State{kUsbStateFound};
    uint16_t vendorID = 0;
    uint16_t productID = 0;
    uint32_t bufferedCount = 0;
    std::unique_ptr<uint8_t[]> staging; // kUsbStagingSize bytes while open
};

// Finds the interface numbered 1 of the device with these IDs and creates the record in slot.
uint32_t IOUSBInit(std::unique_ptr<USBDeviceRecord>& slot, uint32_t vendorID, uint32_t productID, uint32_t locationID);
// Opens the interface with seize, finds the pipes and allocates the staging buffer.
uint32_t IOUSBOpen(USBDeviceRecord* record);
// Bulk-out write; length is not changed.
uint32_t IOUSBWrite(USBDeviceRecord* record, const void* bytes, uint32_t& length);
// Bulk-in read of exactly length bytes; length becomes the bytes delivered (length or 0).
uint32_t IOUSBRead(USBDeviceRecord* record, void* buffer, uint32_t& length);
// As IOUSBRead with long per-packet time-outs and no overall limit or probe.
uint32_t IOUSBReadStatus(USBDeviceRecord* record, void* buffer, uint32_t& length);
// One read from the interrupt-in pipe; length becomes the bytes read.
uint32_t IOUSBIntRead(USBDeviceRecord* record, void* buffer, uint32_t& length);
// One control request on the default pipe (request.wLenDone gets the bytes moved).
uint32_t IOUSBControl(USBDeviceRecord* record, UsbDeviceRequest& request);
// IOUSBControl with the request built from its fields; logs the result.
uint32_t ControlIO(USBDeviceRecord* record, uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                   void* data, uint32_t length);
// Drains the bulk-in pipe; returns the last transfer result.
uint32_t clearUSBGagbageData(USBDeviceRecord* record);
// 0 when the device is open and idle; changes nothing.
uint32_t IOUSBClear(USBDeviceRecord* record);
// Clears both bulk endpoints and closes the interface, and frees the staging buffer. A close
// during a transfer is refused (busy) and changes nothing: the transfer still uses the buffer.
uint32_t IOUSBClose(USBDeviceRecord* record);
// Frees a record in state 1 and clears the slot.
uint32_t IOUSBTerminate(std::unique_ptr<USBDeviceRecord>& slot);

// The dispatch's open device record (g_USBSpecRef), or null; for tests and diagnostics.
USBDeviceRecord* currentUSBSpecRef();

} // namespace rq
