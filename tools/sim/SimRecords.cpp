/*
 * Converts the simulator's records between structs and wire bytes at fixed offsets. The encoders
 * start from a zeroed array of the record's full size, so bytes they do not set go out as 0. The
 * parsers take bare pointers and check no lengths, which is left to the caller.
 */
#include "sim/SimRecords.h"

#include <algorithm>
#include <cstring>

namespace rq::sim {

// Built from single bytes, so neither alignment nor the host's byte order matters. The bytes 2C 01
// 00 00 give 0x2C + (1 << 8) = 300.
uint32_t readLE32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

void writeLE32(uint8_t* bytes, uint32_t value) {
    bytes[0] = uint8_t(value);
    bytes[1] = uint8_t(value >> 8);
    bytes[2] = uint8_t(value >> 16);
    bytes[3] = uint8_t(value >> 24);
}

ScanParameters parseScanParameters(const uint8_t* record) {
    ScanParameters p;
    p.PaperSource = record[0];
    p.ScanMode = record[1];
    p.ColorMode = record[2];
    // byte 3 reserved
    p.XResolution = readLE32(record + 4);
    p.YResolution = readLE32(record + 8);
    p.WidthPixels = readLE32(record + 12);
    p.HeightPixels = readLE32(record + 16);
    p.XPosition = readLE32(record + 20);
    p.YPosition = readLE32(record + 24);
    p.BitsPerPixel = record[28];
    p.RGBSequence = record[29];
    p.DataFormat = record[30];
    // byte 31 reserved
    return p;
}

std::array<uint8_t, kScanParametersSize> encodeScanParameters(const ScanParameters& p) {
    std::array<uint8_t, kScanParametersSize> bytes{};
    bytes[0] = p.PaperSource;
    bytes[1] = p.ScanMode;
    bytes[2] = p.ColorMode;
    writeLE32(&bytes[4], p.XResolution);
    writeLE32(&bytes[8], p.YResolution);
    writeLE32(&bytes[12], p.WidthPixels);
    writeLE32(&bytes[16], p.HeightPixels);
    writeLE32(&bytes[20], p.XPosition);
    writeLE32(&bytes[24], p.YPosition);
    bytes[28] = p.BitsPerPixel;
    bytes[29] = p.RGBSequence;
    bytes[30] = p.DataFormat;
    return bytes;
}

// 24 bits and 100 pixels give 2400 / 8 = 300 bytes. Bits short of a whole byte are dropped: 1 bit
// and 10 pixels give 1.
uint32_t rawRowBytes(const ScanParameters& p) {
    return uint32_t(uint32_t(p.BitsPerPixel) * p.WidthPixels) / 8;
}

std::array<uint8_t, kScannerStatusSize> encodeScannerStatus(const ScannerStatus& status) {
    std::array<uint8_t, kScannerStatusSize> bytes{};
    bytes[3] = status.Behavior;
    bytes[6] = status.ADFPaperStatus;
    bytes[7] = status.ADFStatus;
    writeLE32(&bytes[8], status.RequestStamp);
    return bytes;
}

std::array<uint8_t, kJobReplySize> encodeJobReply(uint32_t jobIdentify) {
    std::array<uint8_t, kJobReplySize> bytes{};
    writeLE32(&bytes[32], jobIdentify);
    return bytes;
}

std::array<uint8_t, kBlockHeaderSize> encodeBlockHeader(uint32_t blockLength, bool lastBlock, uint8_t side) {
    std::array<uint8_t, kBlockHeaderSize> bytes{};
    // Copies the eight letters without the literal's closing zero; the length follows directly at
    // byte 8.
    std::memcpy(&bytes[0], "TWAINJPG", 8);
    writeLE32(&bytes[8], blockLength);
    bytes[12] = lastBlock ? 1 : 0;
    bytes[13] = side;
    return bytes;
}

DeviceInfoRequest parseDeviceInfoRequest(const uint8_t* request) {
    DeviceInfoRequest r;
    // Bytes 5 to 7 are skipped, as the time stamp starts at byte 8.
    std::memcpy(r.networkID.data(), request, 4);
    r.PacketType = request[4];
    r.TimeStamp = readLE32(request + 8);
    return r;
}

std::array<uint8_t, kDeviceInfoReplySize> encodeDeviceInfo(const DeviceInfo& info) {
    std::array<uint8_t, kDeviceInfoReplySize> bytes{};
    std::memcpy(&bytes[0], info.networkID.data(), 4);
    bytes[4] = info.PacketType;
    bytes[5] = info.ScannerStatus;
    writeLE32(&bytes[8], info.TimeStamp);
    bytes[12] = info.ScannerType;
    bytes[13] = info.DeviceCurrentStatus;
    // The name field runs from byte 16 to 79. Cutting the name at 63 bytes leaves at least one
    // zero at its end, and byte 15 carries the shortened length.
    const size_t nameLength = std::min(info.ModelName.size(), kModelNameSize - 1);
    bytes[15] = uint8_t(nameLength);
    std::memcpy(&bytes[16], info.ModelName.data(), nameLength);
    return bytes;
}

NetworkID networkIDFromText(const std::string& text) {
    NetworkID id{};
    // Copies the smaller of the two sizes, so a short text leaves zeros behind it, where
    // networkIDText() stops.
    std::memcpy(id.data(), text.data(), std::min(text.size(), id.size()));
    return id;
}

std::string networkIDText(const NetworkID& id) {
    const auto end = std::find(id.begin(), id.end(), uint8_t(0));
    return std::string(id.begin(), end);
}

} // namespace rq::sim
