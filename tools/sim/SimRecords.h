#pragma once
// The simulated scanner's own reading of the wire: the command codes and every record it
// receives or sends, parsed and written byte by byte at the offsets of the protocol tables. It
// shares no code with the client's sessions, so a field the client puts in the wrong place is
// read in the right place here, and the end-to-end tests see the difference.
// Thread contract: reentrant (plain values and pure functions).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace rq::sim {

// Command codes: the first 32-bit word of every command, little-endian.
inline constexpr uint32_t Get_Scanner_Status = 1;
inline constexpr uint32_t Get_Scanner_Parameter = 2;
inline constexpr uint32_t Set_Scanner_Parameter = 3;
inline constexpr uint32_t Scanner_Start_Scan = 4;
inline constexpr uint32_t Set_Cancel_scan = 12;
inline constexpr uint32_t Set_Job_Done = 13;
inline constexpr uint32_t Set_Page_Done = 30;

// Job identifier of a parameter reply when the scanner is busy and opened no job.
inline constexpr uint32_t kJobIdentifyBusy = 0xFFFFFFFFu;

// Paper sources of the parameter record.
inline constexpr uint8_t kPaperSourceFlatbed = 1;
inline constexpr uint8_t kPaperSourceADF = 2;
inline constexpr uint8_t kPaperSourceARDF = 3;
inline constexpr uint8_t kPaperSourceDADF = 4;

// Values of the status reply.
inline constexpr uint8_t kBehaviorBusy = 3;
inline constexpr uint8_t kADFStatusPaperJam = 1;
inline constexpr uint8_t kADFStatusFeederFault = 2;
inline constexpr uint8_t kADFStatusCoverOpen = 4;

// Device-information packet types, capability bits and error bits.
inline constexpr uint8_t kDeviceInfoRequestType = 16;
inline constexpr uint8_t kDeviceInfoReplyType = 32;
inline constexpr uint8_t kScannerTypeFlatbed = 0x01;
inline constexpr uint8_t kScannerTypeADF = 0x02;
inline constexpr uint8_t kScannerTypeARDF = 0x04;
inline constexpr uint8_t kScannerTypeDADF = 0x08;
inline constexpr uint8_t kDeviceErrorCoverOpen = 0x01;
inline constexpr uint8_t kDeviceErrorFeederFault = 0x02;
inline constexpr uint8_t kDeviceErrorPaperJam = 0x04;

// Sizes on the wire.
inline constexpr size_t kCommandCodeSize = 4;
inline constexpr size_t kJobCommandSize = 8;
inline constexpr size_t kScanParametersSize = 32;
inline constexpr size_t kJobReplySize = 36;
inline constexpr size_t kScannerStatusSize = 12;
inline constexpr size_t kBlockHeaderSize = 16;
inline constexpr size_t kDeviceInfoRequestSize = 12;
inline constexpr size_t kDeviceInfoReplySize = 80;
inline constexpr size_t kModelNameSize = 64;

using NetworkID = std::array<uint8_t, 4>;

uint32_t readLE32(const uint8_t* bytes);
void writeLE32(uint8_t* bytes, uint32_t value);

// The 32-byte parameter record of Set_Scanner_Parameter.
struct ScanParameters {
    uint8_t PaperSource = 0;
    uint8_t ScanMode = 0;
    uint8_t ColorMode = 0;
    uint32_t XResolution = 0;
    uint32_t YResolution = 0;
    uint32_t WidthPixels = 0;
    uint32_t HeightPixels = 0;
    uint32_t XPosition = 0;
    uint32_t YPosition = 0;
    uint8_t BitsPerPixel = 0;
    uint8_t RGBSequence = 0;
    uint8_t DataFormat = 0;
};
// record holds kScanParametersSize bytes.
ScanParameters parseScanParameters(const uint8_t* record);
std::array<uint8_t, kScanParametersSize> encodeScanParameters(const ScanParameters& parameters);
// Bytes of one raw row: (BitsPerPixel x WidthPixels) / 8 in 32-bit unsigned arithmetic.
uint32_t rawRowBytes(const ScanParameters& parameters);

// The 12-byte reply to Get_Scanner_Status.
struct ScannerStatus {
    uint8_t Behavior = 0;
    uint8_t ADFPaperStatus = 0;
    uint8_t ADFStatus = 0;
    uint32_t RequestStamp = 0;
};
std::array<uint8_t, kScannerStatusSize> encodeScannerStatus(const ScannerStatus& status);

// The 36-byte reply to Get_Scanner_Parameter: zeros but for the job identifier.
std::array<uint8_t, kJobReplySize> encodeJobReply(uint32_t jobIdentify);

// The 16-byte header in front of every block of JPEG page data.
std::array<uint8_t, kBlockHeaderSize> encodeBlockHeader(uint32_t blockLength, bool lastBlock, uint8_t side);

// The 12-byte device-information request (an 80-byte one is read by its first 12 bytes).
struct DeviceInfoRequest {
    NetworkID networkID{};
    uint8_t PacketType = 0;
    uint32_t TimeStamp = 0;
};
// request holds at least kDeviceInfoRequestSize bytes.
DeviceInfoRequest parseDeviceInfoRequest(const uint8_t* request);

// The 80-byte device-information reply.
struct DeviceInfo {
    NetworkID networkID{};
    uint8_t PacketType = 0;
    uint8_t ScannerStatus = 0;
    uint32_t TimeStamp = 0;
    uint8_t ScannerType = 0;
    uint8_t DeviceCurrentStatus = 0;
    std::string ModelName; // at most 63 bytes are sent, NUL-terminated
};
std::array<uint8_t, kDeviceInfoReplySize> encodeDeviceInfo(const DeviceInfo& info);

// The first four bytes of text, zero-filled; and back, up to the first zero byte.
NetworkID networkIDFromText(const std::string& text);
std::string networkIDText(const NetworkID& id);

} // namespace rq::sim
