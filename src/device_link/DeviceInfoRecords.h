#pragma once
// The device-information exchange: a 12-byte request and an 80-byte reply, sent over the
// information channel (UDP datagrams on the network, vendor control requests on USB). The link
// builds these itself for its reachability checks; sessions, discovery and the probes use them too.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "device_link/ByteOrder.h"

namespace rq {

// Four raw bytes naming the protocol family ("NETL", "NETA", "NETB", "NETC").
using NetworkID = std::array<uint8_t, 4>;

// The first four bytes of the text's UTF-8 form, zero-filled when it is shorter.
NetworkID networkIDFromText(std::string_view text);
// The bytes up to the first zero byte, as text.
std::string networkIDText(const NetworkID& id);

inline constexpr uint8_t kDeviceInfoRequestType = 16;
inline constexpr uint8_t kDeviceInfoReplyType = 32;

// Capability bits of tagResponseDeviceInfo.ScannerType.
inline constexpr uint8_t kScannerTypeFlatbed = 0x01;
inline constexpr uint8_t kScannerTypeADF = 0x02;
inline constexpr uint8_t kScannerTypeARDF = 0x04;
inline constexpr uint8_t kScannerTypeDADF = 0x08;

// Error bits of tagResponseDeviceInfo.DeviceCurrentStatus (the job-aware families report errors
// in that byte).
inline constexpr uint8_t kDeviceErrorCoverOpen = 0x01;
inline constexpr uint8_t kDeviceErrorFeederFault = 0x02;
inline constexpr uint8_t kDeviceErrorPaperJam = 0x04;

#pragma pack(push, 1)
struct tagRequestDeviceInfo {
    uint8_t NetworkID[4];
    uint8_t PacketType;
    uint8_t Reserved[3];
    le32 TimeStamp;
};

struct tagResponseDeviceInfo {
    uint8_t NetworkID[4];
    uint8_t PacketType;
    uint8_t ScannerStatus;
    uint8_t Reserved1[2];
    le32 TimeStamp;
    uint8_t ScannerType;
    uint8_t DeviceCurrentStatus; // error bits in the job-aware protocol families
    uint8_t Reserved2;
    uint8_t ModelNameLength;
    char ModelName[64];
};
#pragma pack(pop)

static_assert(sizeof(tagRequestDeviceInfo) == 12);
static_assert(offsetof(tagRequestDeviceInfo, PacketType) == 4);
static_assert(offsetof(tagRequestDeviceInfo, TimeStamp) == 8);
static_assert(sizeof(tagResponseDeviceInfo) == 80);
static_assert(offsetof(tagResponseDeviceInfo, PacketType) == 4);
static_assert(offsetof(tagResponseDeviceInfo, ScannerStatus) == 5);
static_assert(offsetof(tagResponseDeviceInfo, TimeStamp) == 8);
static_assert(offsetof(tagResponseDeviceInfo, ScannerType) == 12);
static_assert(offsetof(tagResponseDeviceInfo, DeviceCurrentStatus) == 13);
static_assert(offsetof(tagResponseDeviceInfo, ModelNameLength) == 15);
static_assert(offsetof(tagResponseDeviceInfo, ModelName) == 16);

// A request carrying the given network ID, packet type 16 and the time stamp.
tagRequestDeviceInfo makeDeviceInfoRequest(const NetworkID& id, uint32_t timeStamp);

// The current time in whole seconds since 1970, truncated to 32 bits, as the stamps carry it.
uint32_t currentTimeStamp();

// Reads up to 80 bytes into a zero-filled reply, so a short datagram leaves zeros behind it.
tagResponseDeviceInfo parseDeviceInfoReply(const uint8_t* data, size_t length);

// The model name of a reply: the text before the first NUL within the 64-byte field.
std::string modelNameOf(const tagResponseDeviceInfo& reply);

} // namespace rq
