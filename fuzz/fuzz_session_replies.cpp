// Feeds arbitrary bytes to a session as the scanner's replies: block headers and payloads, raw
// rows, two-sided streams, status, parameter and device-information replies. The session talks
// through the DeviceLink seam here, served from the input, rather than through sockets: the real
// link would add time-outs, a reachability check and a peer thread per input without reaching
// any more of the session's parsing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ScanModel/ScanDeviceDelegate.h"
#include "ScanModel/ScanDeviceFamily.h"
#include "device_link/device_io.h"

namespace {

using namespace rq;

// Serves reads from the input as a byte stream, the way the network link does: a read gets
// exactly what it asked for, or 0 when the stream cannot fill it. One control byte per
// operation may fail it or shorten it.
class StreamLink final : public DeviceLink {
public:
    StreamLink(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    int open(const char*, uint16_t, const uint8_t*, int) override { return 1; }
    int close() override { return 0; }

    int64_t control(uint32_t code, uint32_t readLength, uint32_t writeLength, void* readBuffer,
                    const void* writeBuffer) override {
        if (++operations_ > 100000)
            return 0; // keeps a stream of empty blocks from running long
        switch (code) {
        case CM_WRITE_DATA_TO_SCANNER:
            if (writeBuffer != nullptr && writeLength > 0)
                std::memcpy(scratch_, writeBuffer, std::min<size_t>(writeLength, sizeof scratch_));
            return nextByte() == 0xFF ? 0 : writeLength;
        case CM_READ_DATA_FROM_SCANNER:
        case CM_READ_STATUS:
        case CM_GET_DEVICE_INFO: {
            const uint8_t mode = nextByte();
            size_t length = readLength;
            if (mode == 0xFE) // short reply: as many bytes as the next byte says
                length = std::min<size_t>(length, nextByte());
            if (size_ - offset_ < length)
                return 0;
            if (length > 0)
                std::memcpy(readBuffer, data_ + offset_, length);
            offset_ += length;
            return mode == 0xFD ? -1 : static_cast<int64_t>(length);
        }
        default: return 0;
        }
    }

private:
    uint8_t nextByte() { return offset_ < size_ ? data_[offset_++] : 0; }

    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
    size_t operations_ = 0;
    uint8_t scratch_[64] = {};
};

class CheckingDelegate final : public ScanDeviceDelegate {
public:
    void scanDeviceStatus(int32_t) override {}
    void scanImageRow(uint64_t, const uint8_t* data, uint64_t length, bool) override {
        // Touch every byte so an overrun shows under ASan.
        uint8_t sum = 0;
        for (uint64_t i = 0; i < length; ++i)
            sum = static_cast<uint8_t>(sum + data[i]);
        sink_ = static_cast<uint8_t>(sink_ ^ sum);
    }

private:
    volatile uint8_t sink_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    // Byte 0 picks the family, byte 1 the paper source and format, byte 2 the row geometry.
    const auto family = static_cast<ScanDeviceFamily>(data[0] % 3);
    const uint8_t source = static_cast<uint8_t>(1 + (data[1] & 3));
    const uint8_t format = static_cast<uint8_t>((data[1] >> 2) % 3);
    StreamLink link(data + 3, size - 3);
    CheckingDelegate delegate;
    ScanDeviceTiming noPauses{std::chrono::milliseconds(0), std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
    auto session = makeScanDevice(family, "NETC", source, noPauses, link);
    session->setDelegate(&delegate);

    session->connect("127.0.0.1", false);
    session->checkScannerInfo("127.0.0.1", [](const tagResponseDeviceInfo&) {});
    session->getScanStatus();
    session->getScannerParameter();
    SCAN_SETPARAMETER parameters{};
    parameters.PaperSource = source;
    parameters.DataFormat = format;
    parameters.BitsPerPixel = (data[2] & 1) ? 24 : 8;
    parameters.WidthPixels = 1u + (data[2] >> 1); // rows stay small: raw rows are caller-sized
    parameters.HeightPixels = data[2];
    session->setScanParameter(parameters);
    session->startScan();
    // A few pages, as a feeder job reads them.
    for (int page = 0; page < 3; ++page)
        session->getImageData();
    session->pageScanDone();
    session->jobScanDone();
    session->disconnect();
    return 0;
}
