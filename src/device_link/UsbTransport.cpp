/*
 * Carries the traffic with one USB scanner: it finds the interface, opens it, moves bytes and
 * closes it again. A record passes through IOUSBInit, IOUSBOpen, the transfers, IOUSBClose and
 * IOUSBTerminate in that order, and m_State decides which calls are accepted. Both bulk reads run
 * through readThroughStaging, which lets readPackets collect whole packets in the staging buffer
 * and keeps the surplus there for the next read. When a data read stalls or times out,
 * stalledReadProbe asks the device over the control pipe whether to go on waiting.
 */
#include "device_link/UsbTransport.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

#include "device_link/DebugLog.h"
#include "device_link/DeviceInfoRecords.h"
#include "device_link/device_io.h"

namespace rq {

namespace {

using Clock = std::chrono::steady_clock;

bool isStallOrTimeout(uint32_t rc) {
    return rc == kUsbPipeStalled || rc == kUsbTransactionTimeout;
}

// Logs and refuses when the record is not in one of the wanted states.
bool inState(const USBDeviceRecord* record, const char* operation, int32_t wanted, int32_t alsoWanted = -1) {
    if (record->m_State == wanted || record->m_State == alsoWanted)
        return true;
    writeDebugLog("%s: device record in state %d, not ready", operation, int(record->m_State));
    return false;
}

void clearStallTwice(USBDeviceRecord* record, uint8_t pipe) {
    record->interface->clearPipeStallBothEnds(pipe);
    record->interface->clearPipeStallBothEnds(pipe);
}

// The first pipe of the type whose direction matches (any direction for kUsbAnyDirection), or 0.
uint8_t findPipe(UsbInterface& interface, uint8_t type, uint8_t direction) {
    uint8_t count = 0;
    if (interface.numEndpoints(count) != kUsbSuccess)
        return 0;
    writeDebugLog("#VX4410Driver: Total Number of EndPoints: %d \n", count + 1);
    // count leaves out the control pipe 0, so the pipes run from 0 to count inclusive. The index
    // is an int because a uint8_t could never exceed a count of 255 and the loop would not end.
    for (int pipe = 0; pipe <= count; ++pipe) {
        UsbPipeProperties p;
        if (interface.getPipeProperties(uint8_t(pipe), p) != kUsbSuccess)
            continue;
        writeDebugLog(" Pipe Number :  %d \t pipe type : %d EndPoint Number: %d \n", p.endpointNumber, p.transferType,
                      pipe);
        if (p.transferType == type && (direction == kUsbAnyDirection || p.direction == direction))
            return uint8_t(pipe);
    }
    return 0;
}

// Asks a device whose bulk-in pipe stalled or timed out for its condition. kUsbTransactionTimeout
// when it reports itself in trouble (status 1 or bit 0x04), else 0.
uint32_t stalledReadProbe(USBDeviceRecord* record) {
    // The send time doubles as the request's tag: a reply counts once it echoes the same
    // TimeStamp, so an answer to an earlier request is passed over.
    const uint32_t sent = currentTimeStamp();
    tagRequestDeviceInfo request = makeDeviceInfoRequest(currentNetworkID(), sent);
    // 0x40 is a vendor request to the device and 0xC0 below reads from it. Both are refused unless
    // the record is idle.
    ControlIO(record, 0x40, 0x70, 0, 0, &request, sizeof request);
    tagResponseDeviceInfo reply{};
    for (int poll = 0; poll < usbTimings().probePolls; ++poll) {
        ControlIO(record, 0xC0, 0x71, 0, 0, &reply, sizeof reply);
        if (uint32_t(reply.TimeStamp) == sent) {
            const uint8_t status = reply.DeviceCurrentStatus;
            // Status 1 or 5 (bit 0x04 set) ends the read, while 2 or 3 lets it go on. So does the
            // lack of a matching reply after the last poll.
            return status == 1 || (status & 0x04) ? kUsbTransactionTimeout : kUsbSuccess;
        }
        std::this_thread::sleep_for(usbTimings().probePollPause);
    }
    return kUsbSuccess;
}

// Whether a request of wanted bytes can be served without the staging buffer overflowing: the
// last packet is read while fewer than wanted bytes (or the bytes already held) are buffered.
bool fitsStaging(uint32_t buffered, uint32_t wanted, uint32_t packet) {
    // With nothing buffered, 1000 bytes wanted and 512-byte packets, the last read starts at 999
    // bytes at the latest, and 999 + 512 = 1511 fits. With such packets the largest request that
    // fits is 4193793 bytes.
    const uint64_t before = std::max<uint64_t>(buffered, wanted > 0 ? wanted - 1 : 0);
    return before + packet <= kUsbStagingSize;
}

// Appends packets to the staged bytes until wanted bytes are held. The count is tested after a
// transfer, so one packet is asked for even when held bytes already cover the request. The caller
// must have set the record busy and copies the bytes out itself.
uint32_t readPackets(USBDeviceRecord* record, uint32_t wanted, uint32_t packet, bool statusRead) {
    const UsbTimings& t = usbTimings();
    auto lastPacket = Clock::now();
    for (;;) {
        // Only bytes restart the clock: empty packets must not hold a read open for ever.
        const auto quiet = Clock::now() - lastPacket;
        if (!statusRead && quiet > t.readLimit)
            return kUsbTransactionTimeout;
        if (statusRead && quiet > t.statusEmptyPacketLimit) {
            writeDebugLog("IOUSBReadStatus: only empty packets for %lld ms",
                          static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(quiet).count()));
            return kUsbTransactionTimeout;
        }
        if (record->bufferedCount + uint64_t(packet) > kUsbStagingSize)
            return kUsbError;
        uint32_t got = packet;
        // By default a data transfer waits 200 ms, so a stall or time-out soon reaches the probe;
        // a status transfer waits up to 90000 ms and its failure ends the read at once.
        const uint32_t rc = statusRead
                                ? record->interface->readPipeTO(record->bulkInPipe,
                                                                record->staging.get() + record->bufferedCount, got,
                                                                t.statusNoDataTimeout, t.statusCompletionTimeout)
                                : record->interface->readPipeTO(record->bulkInPipe,
                                                                record->staging.get() + record->bufferedCount, got,
                                                                t.packetNoDataTimeout, t.packetCompletionTimeout);
        if (statusRead || !isStallOrTimeout(rc)) {
            record->bufferedCount += std::min(got, packet);
            if (got > 0)
                lastPacket = Clock::now();
            if (rc != kUsbSuccess)
                return rc;
            if (record->bufferedCount >= wanted)
                return kUsbSuccess;
            continue;
        }
        clearStallTwice(record, record->bulkInPipe);
        // IOUSBControl refuses a busy record, so the state is idle for the length of the probe and
        // busy again before the next bulk transfer.
        record->m_State = kUsbStateIdle;
        const uint32_t probe = stalledReadProbe(record);
        record->m_State = kUsbStateBusy;
        if (probe != kUsbSuccess)
            return probe;
        // Bytes left from an earlier read can be enough even though this transfer added none: with
        // 502 held and 100 wanted, the read succeeds here.
        if (record->bufferedCount >= wanted)
            return kUsbSuccess;
    }
}

// The checks form a chain on rc in which a failure skips the later steps, so that one exit puts
// the state back to idle. length is zeroed first and set again on success, so the caller sees the
// full request or 0.
uint32_t readThroughStaging(USBDeviceRecord* record, void* buffer, uint32_t& length, bool statusRead) {
    const uint32_t wanted = length;
    length = 0;
    if (record == nullptr)
        return kUsbBadArgument;
    if (!inState(record, statusRead ? "IOUSBReadStatus" : "IOUSBRead", kUsbStateIdle))
        return kUsbNotReady;
    record->m_State = kUsbStateBusy;
    writeDebugLog("#VX4410Driver: Ready to read data via Bulk pipe %d and required data size is %u!\n",
                  record->bulkInPipe, wanted);

    uint32_t rc = record->interface->getPipeStatus(record->bulkInPipe);
    writeDebugLog(" The UsbBulkInPipe pipe's status is %08x!\n", rc);
    UsbPipeProperties properties;
    if (rc == kUsbSuccess)
        rc = record->interface->getPipeProperties(record->bulkInPipe, properties);
    const uint32_t packet = properties.maxPacketSize;
    if (rc == kUsbSuccess && (packet == 0 || record->staging == nullptr || (buffer == nullptr && wanted > 0)))
        rc = kUsbBadArgument;
    if (rc == kUsbSuccess && !fitsStaging(record->bufferedCount, wanted, packet)) {
        writeDebugLog("USB read of %u bytes does not fit the staging buffer", wanted);
        rc = kUsbError;
    }
    if (rc == kUsbSuccess)
        rc = readPackets(record, wanted, packet, statusRead);

    if (rc != kUsbSuccess) {
        writeDebugLog("#VX4410Driver: Failure to read data with error code %08x!\n", rc);
        if (isStallOrTimeout(rc))
            clearStallTwice(record, record->bulkInPipe);
    }

    if (rc == kUsbSuccess && record->bufferedCount >= wanted) {
        uint8_t* staging = record->staging.get();
        if (wanted > 0)
            std::memcpy(buffer, staging, wanted);
        // The surplus of the last packet moves to the front for the next read: 10 bytes wanted
        // from a 512-byte packet leave 502. The two ranges can overlap, which memmove allows and
        // memcpy does not.
        std::memmove(staging, staging + wanted, record->bufferedCount - wanted);
        record->bufferedCount -= wanted;
        length = wanted;
    } else {
        // A failed read delivers nothing: partial bytes and the surplus of earlier reads are
        // dropped together. The caller gets kUsbError whatever went wrong; the exact code goes to
        // the log.
        record->bufferedCount = 0;
        rc = kUsbError;
    }
    // Idle only once the staging buffer is no longer touched.
    record->m_State = kUsbStateIdle;
    writeDebugLog("#VX4410Driver: Finish to read data [data size is %u]!\n", length);
    return rc;
}

} // namespace

UsbTimings& usbTimings() {
    static UsbTimings timings;
    return timings;
}

// Frees the record in slot before searching, so slot is empty after any failure. The first
// interface that matches on all four values moves into the new record, and the rest are released
// with the list. Nothing is opened yet.
uint32_t IOUSBInit(std::unique_ptr<USBDeviceRecord>& slot, uint32_t vendorID, uint32_t productID, uint32_t locationID) {
    slot.reset();
    writeDebugLog("Enter in IOUSBInit functions!\n");
    writeDebugLog("To search VID:0x%04x, PID:0x%04x, LocationID:0x%x", vendorID, productID, locationID);
    std::vector<std::unique_ptr<UsbInterface>> interfaces;
    if (!usbBackend().enumerateInterfaces(interfaces))
        return kUsbNoDevice;
    std::unique_ptr<UsbInterface> target;
    for (auto& interface : interfaces) {
        if (interface == nullptr)
            continue;
        writeDebugLog("VID:0x%04x, PID:0x%04x, LocationID:0x%x", interface->vendorID(), interface->productID(),
                      interface->locationID());
        if (interface->vendorID() == vendorID && interface->productID() == productID &&
            interface->locationID() == locationID && interface->interfaceNumber() == kUsbWantedInterface) {
            writeDebugLog("Get the target device \n");
            target = std::move(interface);
            break;
        }
    }
    if (target == nullptr)
        return kUsbNoDevice;
    slot.reset(new (std::nothrow) USBDeviceRecord);
    if (slot == nullptr) {
        writeDebugLog("VX4410Driver:Failure to Create device\n");
        return kUsbNoMemory;
    }
    slot->interface = std::move(target);
    slot->m_State = kUsbStateFound;
    slot->vendorID = uint16_t(vendorID);
    slot->productID = uint16_t(productID);
    return kUsbSuccess;
}

// Takes a found record to idle or to open failed. An idle record succeeds without touching the
// interface; a busy or failed one is refused. The staging buffer is allocated before the state is
// checked, so it can exist without an open interface.
uint32_t IOUSBOpen(USBDeviceRecord* record) {
    if (record == nullptr || record->interface == nullptr)
        return kUsbBadArgument;
    if (record->staging == nullptr) {
        record->staging.reset(new (std::nothrow) uint8_t[kUsbStagingSize]());
        record->bufferedCount = 0;
        if (record->staging == nullptr)
            return kUsbNoMemory;
    }
    if (record->m_State == kUsbStateIdle)
        return kUsbSuccess;
    if (record->m_State != kUsbStateFound) {
        writeDebugLog("#VX4410Driver: IOUSBOpen Device not ready!\n");
        return kUsbNotReady;
    }

    UsbInterface& interface = *record->interface;
    uint32_t rc = interface.openSeize();
    // An exclusive-access refusal gets one pause (1000 ms by default) and one more try, which
    // gives another holder time to let go. Other errors are not retried.
    if (rc == kUsbExclusiveAccess) {
        std::this_thread::sleep_for(usbTimings().seizeRetryPause);
        rc = interface.openSeize();
        writeDebugLog("UsbInterfaceInterface:Open USBInterfaceOpen %d\n", int32_t(rc));
    }
    if (rc != kUsbSuccess) {
        interface.close();
        writeDebugLog("#VX4410Driver: IOUSBOpen Device open failure with errorcode is %d!\n", int32_t(rc));
        record->m_State = kUsbStateOpenFailed;
        return rc;
    }

    const uint8_t bulkIn = findPipe(interface, kUsbBulk, kUsbIn);
    const uint8_t bulkOut = findPipe(interface, kUsbBulk, kUsbOut);
    const uint8_t interruptIn = findPipe(interface, kUsbInterrupt, kUsbIn);
    // The bulk-in pipe is required. The other two may be missing and stay 0, and then IOUSBWrite
    // or IOUSBIntRead fails with kUsbError.
    if (bulkIn == 0) {
        interface.close();
        writeDebugLog("#VX4410Driver: IOUSBOpen Device open failure with errorcode is %d!\n", int32_t(kUsbError));
        record->m_State = kUsbStateOpenFailed;
        record->interface.reset();
        return kUsbError;
    }
    writeDebugLog(" Get the Pipes : Success \n");
    record->bulkInPipe = bulkIn;
    record->bulkOutPipe = bulkOut;
    record->interruptInPipe = interruptIn;
    record->m_State = kUsbStateIdle;
    return kUsbSuccess;
}

// Sends the buffer in one bulk transfer, after checking that the pipe reports no error. Past the
// state check every failure comes back as kUsbError, a null buffer with a non-zero length
// included.
uint32_t IOUSBWrite(USBDeviceRecord* record, const void* bytes, uint32_t& length) {
    if (record == nullptr)
        return kUsbBadArgument;
    if (!inState(record, "IOUSBWrite", kUsbStateIdle, kUsbStateBusy))
        return kUsbNotReady;
    record->m_State = kUsbStateBusy;
    const int first = bytes != nullptr && length > 0 ? *static_cast<const uint8_t*>(bytes) : 0;
    writeDebugLog("#VX4410Driver: Ready to write data %d to pipe %d and size is %u!\n", first, record->bulkOutPipe,
                  length);
    const UsbTimings& t = usbTimings();
    uint32_t rc = kUsbBadArgument;
    if (record->bulkOutPipe != 0 && (bytes != nullptr || length == 0)) {
        rc = record->interface->getPipeStatus(record->bulkOutPipe);
        if (rc == kUsbSuccess)
            rc = record->interface->writePipeTO(record->bulkOutPipe, bytes, length, t.writeNoDataTimeout,
                                                t.writeCompletionTimeout);
    }
    record->m_State = kUsbStateIdle;
    if (rc != kUsbSuccess) {
        writeDebugLog("#VX4410Driver: Write Pipe : Failure  -- %08x\n", rc);
        return kUsbError;
    }
    writeDebugLog("#VX4410Driver: Write Pipe : Success \n");
    return kUsbSuccess;
}

uint32_t IOUSBRead(USBDeviceRecord* record, void* buffer, uint32_t& length) {
    return readThroughStaging(record, buffer, length, false);
}

uint32_t IOUSBReadStatus(USBDeviceRecord* record, void* buffer, uint32_t& length) {
    return readThroughStaging(record, buffer, length, true);
}

// Makes a single transfer straight into the caller's buffer, without staging, so fewer bytes than
// asked for still count as success.
uint32_t IOUSBIntRead(USBDeviceRecord* record, void* buffer, uint32_t& length) {
    const uint32_t wanted = length;
    length = 0;
    if (record == nullptr)
        return kUsbBadArgument;
    if (!inState(record, "IOUSBIntRead", kUsbStateIdle))
        return kUsbNotReady;
    record->m_State = kUsbStateBusy;
    uint32_t got = wanted;
    // Pipe 0 is the control pipe: without an interrupt-in pipe there is nothing to read.
    uint32_t rc = kUsbError;
    if (record->interruptInPipe != 0 && (buffer != nullptr || wanted == 0))
        rc = record->interface->readPipe(record->interruptInPipe, buffer, got, usbTimings().interruptTimeout);
    record->m_State = kUsbStateIdle;
    if (rc != kUsbSuccess)
        return kUsbError;
    length = std::min(got, wanted);
    return kUsbSuccess;
}

// Marks the record busy for one control transfer. kUsbNotReady means that nothing was sent, while
// a transfer that failed gives kUsbError.
uint32_t IOUSBControl(USBDeviceRecord* record, UsbDeviceRequest& request) {
    if (record == nullptr)
        return kUsbBadArgument;
    writeDebugLog("inUSBSpecRef->m_State  = %d\n", int(record->m_State));
    if (!inState(record, "IOUSBControl", kUsbStateIdle))
        return kUsbNotReady;
    record->m_State = kUsbStateBusy;
    const uint32_t rc = record->interface->controlRequest(request, usbTimings().controlTimeout);
    record->m_State = kUsbStateIdle;
    return rc == kUsbSuccess ? kUsbSuccess : kUsbError;
}

uint32_t ControlIO(USBDeviceRecord* record, uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                   void* data, uint32_t length) {
    uint32_t rc = kUsbBadArgument;
    // A setup packet carries a 16-bit length; a longer buffer cannot be sent as one request.
    if (length <= 0xFFFF && (data != nullptr || length == 0)) {
        // The length check makes this cast exact; 65536 would otherwise turn into 0.
        UsbDeviceRequest r{requestType, request, value, index, uint16_t(length), data, 0};
        rc = IOUSBControl(record, r);
    }
    writeDebugLog("IOUSBControl return 0x%08x!\n", rc);
    return rc;
}

// Reads and discards bulk-in packets until the pipe falls silent. The loop has no successful end:
// silence gives kUsbTimeout or kUsbTransactionTimeout, so a non-zero result is the normal outcome.
// A device that keeps sending bytes holds the call open, as there is no overall limit.
uint32_t clearUSBGagbageData(USBDeviceRecord* record) {
    if (record == nullptr)
        return kUsbBadArgument;
    if (!inState(record, "clearUSBGagbageData", kUsbStateIdle))
        return kUsbNotReady;
    record->m_State = kUsbStateBusy;
    writeDebugLog("#VX4410Driver: Ready to read data via Bulk pipe %d and required data size is %u!\n",
                  record->bulkInPipe, kUsbDrainPacketLimit);
    UsbInterface& interface = *record->interface;
    const uint32_t status = interface.getPipeStatus(record->bulkInPipe);
    writeDebugLog(" The UsbBulkInPipe pipe's status is %08x!\n", status);
    if (status == kUsbSuccess)
        interface.clearPipeStallBothEnds(record->bulkInPipe);

    UsbPipeProperties properties;
    uint32_t packet = kUsbDrainPacketLimit;
    if (interface.getPipeProperties(record->bulkInPipe, properties) == kUsbSuccess && properties.maxPacketSize > 0)
        packet = std::min<uint32_t>(properties.maxPacketSize, kUsbDrainPacketLimit);
    uint8_t scratch[kUsbDrainPacketLimit];
    const UsbTimings& t = usbTimings();
    uint32_t rc = kUsbSuccess;
    uint32_t count = 0;
    int otherFailures = 0;
    auto lastBytes = Clock::now();
    for (;;) {
        count = packet;
        rc = interface.readPipeTO(record->bulkInPipe, scratch, count, t.drainNoDataTimeout, t.drainCompletionTimeout);
        if (rc == kUsbSuccess) {
            writeDebugLog("get garbage data %d bytes!\n", int(count));
            writeDebugLog("NEW ADD (*UsbItfItf)->ReadPipeTO return --- %x\n", 0u);
            if (count > 0) {
                lastBytes = Clock::now();
            } else if (Clock::now() - lastBytes > t.drainEmptyPacketLimit) {
                // Empty packets alone are silence: end as on a time-out.
                rc = kUsbTimeout;
                break;
            }
            continue;
        }
        writeDebugLog("NEW ADD (*UsbItfItf)->ReadPipeTO return --- %x\n", rc);
        if (rc == kUsbTimeout || rc == kUsbOverrun || isStallOrTimeout(rc)) {
            writeDebugLog(" NEW ADD Clear Pipe Stall\n");
            interface.clearPipeStallBothEnds(record->bulkInPipe);
        }
        // Either time-out means silence and ends the drain. Other failures, stalls and overruns
        // among them, are tolerated ten times and the 11th ends it; successful reads in between do
        // not reset the count.
        if (rc == kUsbTimeout || rc == kUsbTransactionTimeout || ++otherFailures >= 11)
            break;
    }
    record->m_State = kUsbStateIdle;
    writeDebugLog("#VX4410Driver: Finish to read data [data size is %u]!\n", count);
    return rc;
}

uint32_t IOUSBClear(USBDeviceRecord* record) {
    if (record == nullptr)
        return kUsbBadArgument;
    if (record->m_State == kUsbStateIdle)
        return kUsbSuccess;
    writeDebugLog("#VX4410Driver: Cannot clear endpoints now!\n");
    return kUsbNotReady;
}

// From idle, clears both bulk endpoints, releases the interface and returns the record to found.
// IOUSBOpen rejects a record without an interface, so opening the device again needs IOUSBInit
// first.
uint32_t IOUSBClose(USBDeviceRecord* record) {
    if (record == nullptr)
        return kUsbBadArgument;
    uint32_t rc = kUsbSuccess;
    if (record->m_State == kUsbStateIdle) {
        UsbInterface& interface = *record->interface;
        for (const uint8_t pipe : {record->bulkInPipe, record->bulkOutPipe}) {
            // The request names the endpoint by its address, which is the endpoint number with bit
            // 7 set for the in direction: in endpoint 2 becomes 0x82, out endpoint 2 stays 0x02.
            UsbPipeProperties p;
            if (pipe == 0 || interface.getPipeProperties(pipe, p) != kUsbSuccess)
                continue;
            // CLEAR_FEATURE(ENDPOINT_HALT) to the endpoint, then the host side.
            UsbDeviceRequest clear{0x02, 1,       0, uint16_t(p.endpointNumber | (p.direction == kUsbIn ? 0x80 : 0)),
                                   0,    nullptr, 0};
            // The results of both clears are ignored, so an endpoint that cannot be cleared does
            // not keep the interface from being closed.
            interface.controlRequest(clear, usbTimings().controlTimeout);
            interface.clearPipeStall(pipe);
        }
        interface.close();
        record->interface.reset();
        record->m_State = kUsbStateFound;
    } else if (record->m_State == kUsbStateFound) {
        writeDebugLog("IOUSBClose: device record in state %d, not open", int(record->m_State));
        rc = kUsbNotOpen;
    } else {
        writeDebugLog("IOUSBClose: device record in state %d, busy", int(record->m_State));
        rc = kUsbBusy;
    }
    // A transfer still running (state 4) reads into the buffer: it stays until a close that
    // finds the record idle.
    if (record->m_State != kUsbStateBusy) {
        // This also runs after a failed open, where IOUSBOpen had allocated the buffer before the
        // interface refused.
        record->staging.reset();
        record->bufferedCount = 0;
    }
    writeDebugLog("#VX4410Driver: IOUSBClose return %d!\n", int32_t(rc));
    return rc;
}

// An open record must go through IOUSBClose first: in any state but found the call is refused and
// the record stays in slot.
uint32_t IOUSBTerminate(std::unique_ptr<USBDeviceRecord>& slot) {
    if (slot == nullptr)
        return kUsbBadArgument;
    if (slot->m_State != kUsbStateFound) {
        writeDebugLog("IOUSBTerminate: device record in state %d, not ready", int(slot->m_State));
        return kUsbNotReady;
    }
    slot.reset();
    return kUsbSuccess;
}

} // namespace rq
