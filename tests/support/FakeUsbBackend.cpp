/*
 * Plays a USB host in memory, so code written against UsbInterface can run without hardware.
 * FakeUsbBackend turns its device list into FakeUsbInterface objects, which share the
 * FakeUsbDevice they came from: they use up its scripted faults and write their calls into its
 * record. Counted operations ask countAndFail() first, so an injected failure leaves that record
 * untouched. Transfers then check the open state and the endpoint before passing bytes to the
 * device's function, where ScriptedUsbFunction serves what the test queued.
 */
#include "FakeUsbBackend.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace rq {

void ScriptedUsbFunction::bulkOut(const uint8_t* data, size_t length) {
    bulkOutBytes.insert(bulkOutBytes.end(), data, data + length);
}

// The queue is kept and only the offset moves. With 1000 bytes queued and max 512, the calls
// return 512, 488 and then 0, which readPipeTO() turns into a time-out.
size_t ScriptedUsbFunction::bulkIn(uint8_t* buffer, size_t max) {
    const size_t n = std::min(max, bulkInLeft());
    std::copy_n(bulkInBytes_.begin() + ptrdiff_t(bulkInOffset_), n, buffer);
    bulkInOffset_ += n;
    return n;
}

size_t ScriptedUsbFunction::interruptIn(uint8_t* buffer, size_t max) {
    const size_t n = std::min(max, interruptBytes.size());
    std::copy_n(interruptBytes.begin(), n, buffer);
    // Served bytes leave the public vector, so a test can append more between reads and see what
    // is left.
    interruptBytes.erase(interruptBytes.begin(), interruptBytes.begin() + ptrdiff_t(n));
    return n;
}

void ScriptedUsbFunction::controlOut(uint8_t request, const uint8_t* data, size_t length) {
    if (request == 0x70)
        lastRequest.assign(data, data + length);
}

size_t ScriptedUsbFunction::controlIn(uint8_t request, uint8_t* buffer, size_t max) {
    // The order of the tests matters: `polls` counts only 0x71 requests made while a reply is set.
    // With answerAfterPolls = 2, polls 0 and 1 return 0 bytes with the buffer untouched, and the
    // third is answered.
    if (request != 0x71 || deviceInfoReply.empty() || polls++ < answerAfterPolls)
        return 0;
    std::vector<uint8_t> reply = deviceInfoReply;
    // The stamp goes into a copy, so deviceInfoReply stays as the test set it. Both sides need 12
    // bytes to hold bytes 8 to 11; otherwise the reply goes out unchanged.
    if (echoStamp && lastRequest.size() >= 12 && reply.size() >= 12)
        std::copy_n(lastRequest.begin() + 8, 4, reply.begin() + 8);
    const size_t n = std::min(max, reply.size());
    std::copy_n(reply.begin(), n, buffer);
    return n;
}

namespace {

void waitOut(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Thread contract: thread-bound.
class FakeUsbInterface final : public UsbInterface {
public:
    FakeUsbInterface(FakeUsbBackend& backend, std::shared_ptr<FakeUsbDevice> device, size_t index)
        : backend_(backend),
          device_(std::move(device)),
          spec_(device_->interfaces[index]) {}
    // An interface dropped while open still shows up in `closes` and resets openInterface.
    ~FakeUsbInterface() override {
        if (open_)
            close();
    }

    uint16_t vendorID() const override { return device_->vendorID; }
    uint16_t productID() const override { return device_->productID; }
    uint32_t locationID() const override { return device_->locationID; }
    uint8_t interfaceNumber() const override { return spec_.number; }

    uint32_t openSeize() override {
        if (backend_.countAndFail())
            return kUsbError;
        // Refused attempts are counted too. With heldByOtherClient = 2, two calls report exclusive
        // access, the third opens, and seizeAttempts is 3.
        ++device_->seizeAttempts;
        if (device_->heldByOtherClient > 0) {
            --device_->heldByOtherClient;
            return kUsbExclusiveAccess;
        }
        open_ = true;
        device_->openInterface = spec_.number;
        device_->lastOpenedInterface = spec_.number;
        return kUsbSuccess;
    }

    // Not counted as a backend operation, so failOperation() cannot hit it. A second close returns
    // kUsbNotOpen and leaves `closes` alone.
    uint32_t close() override {
        if (!open_)
            return kUsbNotOpen;
        open_ = false;
        device_->openInterface = -1;
        ++device_->closes;
        return kUsbSuccess;
    }

    uint32_t numEndpoints(uint8_t& count) override {
        if (backend_.countAndFail())
            return kUsbError;
        count = uint8_t(spec_.endpoints.size());
        return kUsbSuccess;
    }

    uint32_t getPipeProperties(uint8_t pipe, UsbPipeProperties& p) override {
        if (backend_.countAndFail())
            return kUsbError;
        // Pipe 0 is the default control pipe, which every USB device has and the endpoint list
        // does not name.
        if (pipe == 0) {
            p = {kUsbAnyDirection, 0, kUsbControl, 64};
            return kUsbSuccess;
        }
        const FakeUsbEndpoint* e = endpoint(pipe);
        if (e == nullptr)
            return kUsbBadArgument;
        // Splits the address into direction and number: 0x83 becomes an IN pipe with endpoint
        // number 3.
        p = {uint8_t((e->address & 0x80) ? kUsbIn : kUsbOut), uint8_t(e->address & 0x0F), e->transferType,
             e->maxPacketSize};
        return kUsbSuccess;
    }

    uint32_t getPipeStatus(uint8_t pipe) override {
        if (backend_.countAndFail())
            return kUsbError;
        if (!open_)
            return kUsbNotOpen;
        // The status is one value for the whole device; the pipe number is only checked for
        // existence.
        return pipe == 0 || endpoint(pipe) != nullptr ? device_->pipeStatus : kUsbBadArgument;
    }

    uint32_t readPipeTO(uint8_t pipe, void* buffer, uint32_t& size, uint32_t, uint32_t completion) override {
        // `size` is the capacity on entry and the byte count on return. Clearing it first makes
        // every early exit report no data.
        const uint32_t max = size;
        size = 0;
        if (backend_.countAndFail())
            return kUsbError;
        const FakeUsbEndpoint* e = endpoint(pipe);
        if (!open_ || e == nullptr || !(e->address & 0x80) || e->transferType != kUsbBulk)
            return kUsbBadArgument;
        // Recorded before the faults below, so stalled, empty and timed-out reads count as well,
        // while rejected ones do not.
        ++device_->bulkInReads;
        device_->bulkInTimeouts.push_back(completion);
        // Runs ahead of the script, so faults the hook sets apply to this same read. The open
        // state was tested above, so closing from the hook does not reject the read in progress.
        if (device_->onBulkIn)
            device_->onBulkIn();
        // Empty packets come before bulkInScript, whose entries wait until these have run out.
        // They report success with size 0, unlike a silent pipe, which times out.
        if (device_->emptyPackets > 0) {
            --device_->emptyPackets;
            return kUsbSuccess;
        }
        if (!device_->bulkInScript.empty()) {
            const FakeBulkIn event = device_->bulkInScript.front();
            device_->bulkInScript.pop_front();
            if (event == FakeBulkIn::Stall)
                return kUsbPipeStalled;
            // Timeout and Silent end alike here. The function is not asked, so its queued bytes
            // are still there for the next read.
            waitOut(completion);
            return kUsbTransactionTimeout;
        }
        size = uint32_t(device_->function->bulkIn(static_cast<uint8_t*>(buffer), max));
        if (size > 0)
            return kUsbSuccess;
        waitOut(completion);
        return kUsbTransactionTimeout;
    }

    uint32_t writePipeTO(uint8_t pipe, const void* buffer, uint32_t size, uint32_t, uint32_t) override {
        if (backend_.countAndFail())
            return kUsbError;
        const FakeUsbEndpoint* e = endpoint(pipe);
        if (!open_ || e == nullptr || (e->address & 0x80) || e->transferType != kUsbBulk)
            return kUsbBadArgument;
        // The whole buffer is taken at once; there are no partial writes, and the time-outs play
        // no part.
        device_->function->bulkOut(static_cast<const uint8_t*>(buffer), size);
        return kUsbSuccess;
    }

    // Serves interrupt-in endpoints only, and neither uses up bulkInScript nor adds to the bulk-in
    // record.
    uint32_t readPipe(uint8_t pipe, void* buffer, uint32_t& size, uint32_t timeout) override {
        const uint32_t max = size;
        size = 0;
        if (backend_.countAndFail())
            return kUsbError;
        const FakeUsbEndpoint* e = endpoint(pipe);
        if (!open_ || e == nullptr || !(e->address & 0x80) || e->transferType != kUsbInterrupt)
            return kUsbBadArgument;
        size = uint32_t(device_->function->interruptIn(static_cast<uint8_t*>(buffer), max));
        if (size > 0)
            return kUsbSuccess;
        waitOut(timeout);
        return kUsbTransactionTimeout;
    }

    uint32_t controlRequest(UsbDeviceRequest& r, uint32_t) override {
        r.wLenDone = 0;
        if (backend_.countAndFail())
            return kUsbError;
        if (!open_)
            return kUsbNotOpen;
        UsbDeviceRequest kept = r;
        // The caller's buffer may be gone by the time a test looks at the record, so its pointer
        // is not kept.
        kept.pData = nullptr;
        device_->controlRequests.push_back(kept);
        auto* data = static_cast<uint8_t*>(r.pData);
        // 0xC0 is a vendor request from the device and 0x40 one to it. Any other type is recorded
        // and succeeds with wLenDone 0. A controlIn() that returns 0 is a success as well, so a
        // polling caller has to look at wLenDone.
        if (r.bmRequestType == 0xC0)
            r.wLenDone = uint32_t(device_->function->controlIn(r.bRequest, data, r.wLength));
        else if (r.bmRequestType == 0x40)
            device_->function->controlOut(r.bRequest, data, r.wLength), r.wLenDone = r.wLength;
        return kUsbSuccess;
    }

    uint32_t clearPipeStall(uint8_t) override {
        if (backend_.countAndFail())
            return kUsbError;
        // Counted apart from the both-ends clear, so a test can tell which one was used. There is
        // no stall state to reset: a scripted stall is used up by the read that reports it.
        ++device_->hostStallClears;
        return kUsbSuccess;
    }

    uint32_t clearPipeStallBothEnds(uint8_t) override {
        if (backend_.countAndFail())
            return kUsbError;
        ++device_->stallClears;
        return kUsbSuccess;
    }

private:
    // A pipe is the 1-based place in the endpoint list, not the endpoint number. On the
    // two-interface layout of makeScannerDevice(), interface 1 has 0x81, 0x02 and 0x83 as pipes 1,
    // 2 and 3; 0 and 4 give nullptr.
    const FakeUsbEndpoint* endpoint(uint8_t pipe) const {
        return pipe >= 1 && pipe <= spec_.endpoints.size() ? &spec_.endpoints[pipe - 1] : nullptr;
    }

    // Held by reference, so the backend has to outlive the interfaces it handed out.
    FakeUsbBackend& backend_;
    std::shared_ptr<FakeUsbDevice> device_;
    // A copy made at enumeration: later changes to the device's interface list show only in
    // interfaces enumerated afterwards.
    const FakeUsbInterfaceSpec spec_;
    bool open_ = false;
};

} // namespace

std::shared_ptr<FakeUsbDevice> makeScannerDevice(uint16_t vendorID, uint16_t productID, uint32_t locationID,
                                                 uint16_t packetSize) {
    auto device = std::make_shared<FakeUsbDevice>();
    device->vendorID = vendorID;
    device->productID = productID;
    device->locationID = locationID;
    // The order of the endpoints sets their pipe numbers. packetSize applies to the bulk pipes,
    // while the interrupt pipe stays at 8 bytes. The default function is silent until the test
    // puts in its own.
    device->interfaces = {
        {0, {{0x81, kUsbBulk, packetSize}}},
        {1, {{0x81, kUsbBulk, packetSize}, {0x02, kUsbBulk, packetSize}, {0x83, kUsbInterrupt, 8}}},
    };
    return device;
}

bool FakeUsbBackend::enumerateDevices(std::vector<UsbDeviceInfo>& out) {
    out.clear();
    // enumerationFails is tested first, so a call it fails does not use up an operation of the
    // fail counter.
    if (enumerationFails || countAndFail())
        return false;
    for (const auto& d : devices)
        out.push_back({d->vendorID, d->productID, d->locationID});
    return true;
}

// Each call makes new, closed objects, ordered by device and then by interface. They share
// ownership of the device, so its record stays valid even if the test removes it from `devices`.
bool FakeUsbBackend::enumerateInterfaces(std::vector<std::unique_ptr<UsbInterface>>& out) {
    out.clear();
    if (enumerationFails || countAndFail())
        return false;
    for (const auto& d : devices)
        for (size_t i = 0; i < d->interfaces.size(); ++i)
            out.push_back(std::make_unique<FakeUsbInterface>(*this, d, i));
    return true;
}

} // namespace rq
