#pragma once
// Command codes and packed records of the scanner protocol. Every record is laid out byte by byte
// as the scanner expects it: packed, little-endian fields, sizes and offsets checked below.
// Records are built and parsed by the pure functions at the end; the sessions do the I/O.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "device_link/ByteOrder.h"
#include "device_link/DeviceInfoRecords.h"

namespace rq {

// Command codes, 4 bytes each on the wire.
inline constexpr uint32_t Get_Scanner_Status = 1;
inline constexpr uint32_t Get_Scanner_Parameter = 2;
inline constexpr uint32_t Set_Scanner_Parameter = 3;
inline constexpr uint32_t Scanner_Start_Scan = 4;
inline constexpr uint32_t Set_Cancel_scan = 12;
inline constexpr uint32_t Set_Job_Done = 13;
inline constexpr uint32_t Set_Page_Done = 30;

// SCAN_GETPARAMETER.JobIdentify when the scanner is busy and opened no job.
inline constexpr uint32_t kJobIdentifyBusy = 0xFFFFFFFFu;

// SCAN_SETPARAMETER.PaperSource values.
inline constexpr uint8_t kPaperSourceFlatbed = 1;
inline constexpr uint8_t kPaperSourceADF = 2;
inline constexpr uint8_t kPaperSourceARDF = 3; // two-sided, sides one page after the other
inline constexpr uint8_t kPaperSourceDADF = 4; // two-sided, sides interleaved in one stream

// SCANNER_STATUS values.
inline constexpr uint8_t kBehaviorBusy = 3;
inline constexpr uint8_t kADFStatusReady = 0;
inline constexpr uint8_t kADFStatusPaperJam = 1;
inline constexpr uint8_t kADFStatusFeederFault = 2;
inline constexpr uint8_t kADFStatusCoverOpen = 4;

// The magic that opens every JPEG block header.
inline constexpr char kJpegBlockMagic[8] = {'T', 'W', 'A', 'I', 'N', 'J', 'P', 'G'};

#pragma pack(push, 1)
// Prefix of every command but the status query in the newer protocol families.
struct JOB_COMMAND {
    le32 Command;
    le32 JobIdentify; // for Get_Scanner_Status: the TimeStamp the scanner echoes
};

// Get_Scanner_Parameter as the TARVO family frames it.
struct TARVO_GETPARAMETER_REQUEST {
    le32 Command; // Get_Scanner_Parameter
    le32 Length;  // 4: the bytes that follow
    uint8_t PaperSource;
    uint8_t Reserved[3];
};

struct SCAN_SETPARAMETER {
    uint8_t PaperSource;
    uint8_t ScanMode;
    uint8_t ColorMode;
    uint8_t Reserved1;
    le32 XResolution;
    le32 YResolution;
    le32 WidthPixels;
    le32 HeightPixels;
    le32 XPosition;
    le32 YPosition;
    uint8_t BitsPerPixel;
    uint8_t RGBSequence;
    uint8_t DataFormat;
    uint8_t Reserved2;
};

struct SCAN_GETPARAMETER {
    le32 Words1[4];
    uint8_t Bytes[8];
    le32 Words2[2];
    le32 JobIdentify;
};

struct SCANNER_STATUS {
    uint8_t Reserved1[3];
    uint8_t Behavior;
    uint8_t Reserved2[2];
    uint8_t ADFPaperStatus;
    uint8_t ADFStatus;
    le32 RequestStamp;
};

struct JPEG_BLOCK_HEADER {
    char Magic[8];
    le32 BlockLength;
    uint8_t LastBlock;
    uint8_t Side;
    uint8_t Reserved[2];
};
#pragma pack(pop)

static_assert(sizeof(JOB_COMMAND) == 8 && offsetof(JOB_COMMAND, JobIdentify) == 4);
static_assert(sizeof(TARVO_GETPARAMETER_REQUEST) == 12);
static_assert(offsetof(TARVO_GETPARAMETER_REQUEST, PaperSource) == 8);
static_assert(sizeof(SCAN_SETPARAMETER) == 32);
static_assert(offsetof(SCAN_SETPARAMETER, ColorMode) == 2);
static_assert(offsetof(SCAN_SETPARAMETER, XResolution) == 4);
static_assert(offsetof(SCAN_SETPARAMETER, YResolution) == 8);
static_assert(offsetof(SCAN_SETPARAMETER, WidthPixels) == 12);
static_assert(offsetof(SCAN_SETPARAMETER, HeightPixels) == 16);
static_assert(offsetof(SCAN_SETPARAMETER, XPosition) == 20);
static_assert(offsetof(SCAN_SETPARAMETER, YPosition) == 24);
static_assert(offsetof(SCAN_SETPARAMETER, BitsPerPixel) == 28);
static_assert(offsetof(SCAN_SETPARAMETER, DataFormat) == 30);
static_assert(sizeof(SCAN_GETPARAMETER) == 36 && offsetof(SCAN_GETPARAMETER, JobIdentify) == 32);
static_assert(sizeof(SCANNER_STATUS) == 12);
static_assert(offsetof(SCANNER_STATUS, Behavior) == 3);
static_assert(offsetof(SCANNER_STATUS, ADFPaperStatus) == 6);
static_assert(offsetof(SCANNER_STATUS, ADFStatus) == 7);
static_assert(offsetof(SCANNER_STATUS, RequestStamp) == 8);
static_assert(sizeof(JPEG_BLOCK_HEADER) == 16);
static_assert(offsetof(JPEG_BLOCK_HEADER, BlockLength) == 8);
static_assert(offsetof(JPEG_BLOCK_HEADER, LastBlock) == 12);
static_assert(offsetof(JPEG_BLOCK_HEADER, Side) == 13);

// One command as it goes out in a single write: the code, or a JOB_COMMAND carrying the code and
// the second word, followed by the record's bytes (if any), in one contiguous buffer.
std::vector<uint8_t> buildCommand(uint32_t code, const void* record = nullptr, size_t recordSize = 0);
std::vector<uint8_t> buildJobCommand(uint32_t code, uint32_t secondWord, const void* record = nullptr,
                                     size_t recordSize = 0);

template <typename Record>
std::vector<uint8_t> buildCommand(uint32_t code, const Record& record) {
    return buildCommand(code, &record, sizeof record);
}
template <typename Record>
std::vector<uint8_t> buildJobCommand(uint32_t code, uint32_t secondWord, const Record& record) {
    return buildJobCommand(code, secondWord, &record, sizeof record);
}

// The 12-byte TARVO parameter query for a paper source.
TARVO_GETPARAMETER_REQUEST makeTarvoGetParameterRequest(uint8_t paperSource);

// Replies are read into zero-filled records: bytes beyond `length` stay zero.
SCAN_GETPARAMETER parseGetParameterReply(const uint8_t* data, size_t length);
SCANNER_STATUS parseScannerStatus(const uint8_t* data, size_t length);
JPEG_BLOCK_HEADER parseBlockHeader(const uint8_t* data, size_t length);

// A header is usable when exactly 16 bytes arrived and the magic is right.
bool isValidBlockHeader(const JPEG_BLOCK_HEADER& header, size_t receivedLength);

// Bytes of one raw row: (BitsPerPixel x WidthPixels) / 8 in 32-bit unsigned arithmetic.
uint32_t rawRowBytes(const SCAN_SETPARAMETER& parameters);

} // namespace rq
