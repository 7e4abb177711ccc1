#pragma once
// The device link: one entry point for all traffic with the scanner, over USB or the network.
// Exactly one link is open in the process at a time; its state is process-global. Callers
// guarantee one user at a time (thread contract: thread-bound to whichever thread owns the link).

#include <cstdint>

#include "device_link/DeviceInfoRecords.h"

namespace rq {

// Operation codes of DeviceIOControl (2 has no operation).
inline constexpr uint32_t CM_WRITE_DATA_TO_SCANNER = 0;
inline constexpr uint32_t CM_READ_DATA_FROM_SCANNER = 1;
inline constexpr uint32_t CM_READ_AVAILABLE_DATA = 3;
inline constexpr uint32_t CM_READ_STATUS = 4;
inline constexpr uint32_t CM_GET_DEVICE_INFO = 5;
inline constexpr uint32_t CM_CLEAR_GARBAGE_DATA = 6;

// The scanner's port for the TCP data channel and the UDP information queries.
inline constexpr uint16_t kScannerPort = 53550;

// Opens the link to the scanner named by url: "%u,%u,%u" (vendor, product, location) for USB,
// else an IPv4 or IPv6 address ("addr%iface" for a scope). networkID, when not null, replaces
// the link's NETWORKID. For a network URL a non-zero low byte of infoOnly opens only the UDP
// information channel, zero only the TCP data channel. Returns 1 on success, 0 on failure.
int OpenDriver(const char* url, uint16_t port, const uint8_t* networkID, int infoOnly);

// Performs one numbered operation on the open link. See the CM_ constants for what each does;
// returns a byte count, or 0 or a negative value on failure.
int64_t DeviceIOControl(uint32_t code, uint16_t reserved, uint32_t readLength, uint32_t writeLength, void* readBuffer,
                        const void* writeBuffer);

// Closes whatever the link has open. Callers ignore the result.
int CloseDriver();

// A cancel from another thread: a data or status read waiting on the scanner returns at once with
// nothing, and so does every one after it, until ResumeDeviceIO. Writes and the drain of
// CM_CLEAR_GARBAGE_DATA still work (the cancel sequence needs them). Thread-safe. The network
// link waits on the interrupt beside its socket; USB transfers keep their own time-outs.
void InterruptDeviceIO();
// Reads wait on the scanner again (a new session starts). Thread-safe.
void ResumeDeviceIO();

// Replaces NETWORKID with the four bytes at networkID, when it is not null.
void setNetworkID(const uint8_t* networkID);

// The link's current NETWORKID (initially "NETC").
NetworkID currentNetworkID();

// The network variants, called by the dispatch.
int NETOpenDriver(const char* url, uint16_t port, const uint8_t* networkID, int infoOnly);
int64_t NETDeviceIOControl(uint32_t code, uint16_t reserved, uint32_t readLength, uint32_t writeLength,
                           void* readBuffer, const void* writeBuffer);
int NETCloseDriver();

// The USB variants, called by the dispatch and the USB probe.
int USBOpenDriver(uint32_t vendorID, uint32_t productID, uint32_t locationID);
int64_t USBDeviceIOControl(uint32_t code, uint16_t reserved, uint32_t readLength, uint32_t writeLength,
                           void* readBuffer, const void* writeBuffer);
int USBCloseDriver();

} // namespace rq
