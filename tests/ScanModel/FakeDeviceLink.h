#pragma once
// A scripted device link for the session's tests: reads are served from queued replies, writes
// are recorded, and any one operation fails on command (failOperation = its 0-based number).
// Used where an exact malformed or short reply is needed that a real peer cannot produce.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ScanModel/DeviceLink.h"
#include "ScanModel/ProtocolRecords.h"
#include "ScanModel/ScanDeviceDelegate.h"
#include "device_link/device_io.h"

namespace rq::test {

struct FakeReply {
    FakeReply(std::vector<uint8_t> bytes_ = {}, std::optional<int64_t> result_ = std::nullopt, bool echoStamp_ = false)
        : bytes(std::move(bytes_)),
          result(result_),
          echoStamp(echoStamp_) {}

    std::vector<uint8_t> bytes;
    std::optional<int64_t> result; // what the read returns; default: the bytes copied
    bool echoStamp = false;        // put the stamp of the last request into bytes 8 to 11
};

class FakeDeviceLink : public DeviceLink {
public:
    // Replies to CM_READ_DATA_FROM_SCANNER and CM_READ_STATUS, in order.
    std::deque<FakeReply> reads;
    // Replies to CM_GET_DEVICE_INFO, in order.
    std::deque<FakeReply> infos;
    std::vector<std::vector<uint8_t>> writes; // every command written, and every info request
    std::vector<uint32_t> operations;         // every control code, in order
    int failOperation = -1;                   // this control call returns 0 and does nothing
    int openResult = 1;
    std::string openedURL;
    uint16_t openedPort = 0;
    std::string openedNetworkID;
    int openedInfoOnly = -1;
    int closes = 0;

    int open(const char* url, uint16_t port, const uint8_t* networkID, int infoOnly) override {
        openedURL = url;
        openedPort = port;
        openedNetworkID.assign(reinterpret_cast<const char*>(networkID), 4);
        openedInfoOnly = infoOnly;
        return openResult;
    }

    int64_t control(uint32_t code, uint32_t readLength, uint32_t writeLength, void* readBuffer,
                    const void* writeBuffer) override {
        const int number = static_cast<int>(operations.size());
        operations.push_back(code);
        if (number == failOperation)
            return 0;
        switch (code) {
        case CM_WRITE_DATA_TO_SCANNER: {
            const auto* bytes = static_cast<const uint8_t*>(writeBuffer);
            writes.emplace_back(bytes, bytes + writeLength);
            return writeLength;
        }
        case CM_READ_DATA_FROM_SCANNER:
        case CM_READ_STATUS: return serve(reads, readLength, readBuffer);
        case CM_GET_DEVICE_INFO: {
            const auto* bytes = static_cast<const uint8_t*>(writeBuffer);
            writes.emplace_back(bytes, bytes + writeLength);
            return serve(infos, readLength, readBuffer);
        }
        default: return 0;
        }
    }

    int close() override {
        ++closes;
        return 0;
    }

    // Queues one JPEG block: its header, then its payload.
    void addBlock(const std::vector<uint8_t>& payload, bool last, uint8_t side = 0) {
        addHeader(static_cast<uint32_t>(payload.size()), last, side);
        if (!payload.empty())
            reads.push_back(FakeReply{payload, std::nullopt, false});
    }
    void addHeader(uint32_t length, bool last, uint8_t side = 0, const char* magic = "TWAINJPG") {
        JPEG_BLOCK_HEADER header{};
        std::memcpy(header.Magic, magic, 8);
        header.BlockLength = length;
        header.LastBlock = last ? 1 : 0;
        header.Side = side;
        const auto* bytes = reinterpret_cast<const uint8_t*>(&header);
        reads.push_back(FakeReply{std::vector<uint8_t>(bytes, bytes + sizeof header), std::nullopt, false});
    }

private:
    int64_t serve(std::deque<FakeReply>& queue, uint32_t readLength, void* readBuffer) {
        if (queue.empty())
            return 0; // as the network link after its idle limit
        FakeReply reply = std::move(queue.front());
        queue.pop_front();
        if (reply.echoStamp && reply.bytes.size() >= 12 && !writes.empty() && writes.back().size() >= 8) {
            const std::vector<uint8_t>& request = writes.back();
            // A status query carries its stamp at 4, a device-information request at 8.
            const size_t at = request.size() == 12 ? 8 : 4;
            std::memcpy(reply.bytes.data() + 8, request.data() + at, 4);
        }
        const size_t copied = std::min<size_t>(readLength, reply.bytes.size());
        if (copied > 0)
            std::memcpy(readBuffer, reply.bytes.data(), copied);
        return reply.result.value_or(static_cast<int64_t>(copied));
    }
};

// Records what a session tells its delegate, compactly: "S-7" for a status code, "U2/100E" for
// unit 2 of 100 bytes ending the page.
class RecordingDelegate : public ScanDeviceDelegate {
public:
    std::vector<std::string> events;
    std::vector<std::vector<uint8_t>> units;
    std::function<void(uint64_t)> onUnit;

    void scanDeviceStatus(int32_t status) override { events.push_back("S" + std::to_string(status)); }
    void scanImageRow(uint64_t index, const uint8_t* data, uint64_t length, bool pageEnd) override {
        events.push_back("U" + std::to_string(index) + "/" + std::to_string(length) + (pageEnd ? "E" : ""));
        units.emplace_back(data, data + length);
        if (onUnit)
            onUnit(index);
    }
};

} // namespace rq::test
