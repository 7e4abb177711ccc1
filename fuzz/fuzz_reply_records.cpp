// Arbitrary bytes as scanner replies: device information, status, job parameters, block headers,
// the network-ID and model-name helpers that read them, and the scanner-URL reader.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "ScanModel/ProtocolRecords.h"
#include "device_link/DeviceIODispatch.h"
#include "device_link/DeviceInfoRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace rq;

    const tagResponseDeviceInfo info = parseDeviceInfoReply(data, size);
    const std::string model = modelNameOf(info);
    // The name may fill its whole field, with no terminator, but may never be longer than it.
    if (model.size() > sizeof info.ModelName)
        __builtin_trap();
    NetworkID id{};
    std::memcpy(id.data(), info.NetworkID, id.size());
    const std::string idText = networkIDText(id);
    // The text form may not be longer than the ID's own bytes.
    if (idText.size() > id.size() || networkIDFromText(idText) != networkIDFromText(std::string_view(idText)))
        __builtin_trap();

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const NetworkID fromText = networkIDFromText(text);
    // Four or more characters must come through as the ID's first bytes unchanged. The size test
    // comes first because a shorter input has no four bytes to compare.
    if (size >= 4 && std::memcmp(fromText.data(), data, 4) != 0)
        __builtin_trap();

    const SCANNER_STATUS status = parseScannerStatus(data, size);
    const SCAN_GETPARAMETER parameters = parseGetParameterReply(data, size);
    // The volatile write keeps the parsed values in use, so the optimiser cannot drop the two
    // parses.
    volatile uint32_t sink = status.Behavior + uint32_t(status.RequestStamp) + uint32_t(parameters.JobIdentify);
    (void)sink;

    // A stored or typed scanner URL.
    const std::string url(text);
    const auto usb = parseUSBURL(url.c_str());
    // Both IDs must fit in 16 bits, and isUSBURL must agree with the parser about the same text.
    if (usb && (usb->vendorID > 0xFFFF || usb->productID > 0xFFFF || !isUSBURL(url.c_str())))
        __builtin_trap();

    const JPEG_BLOCK_HEADER header = parseBlockHeader(data, size);
    const bool valid = isValidBlockHeader(header, size);
    // An accepted header has exactly the record's size and starts with this eight-byte mark.
    if (valid && (size != sizeof header || std::memcmp(data, "TWAINJPG", 8) != 0))
        __builtin_trap();
    return 0;
}
