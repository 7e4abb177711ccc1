/*
 * Packs command codes and records into single contiguous write buffers and unpacks reply bytes
 * into fixed-size records. Nothing here does I/O or keeps state, so each result depends on the
 * arguments alone.
 */
#include "ScanModel/ProtocolRecords.h"

#include <algorithm>
#include <cstring>

namespace rq {

namespace {

// Copies no more than the record holds, so extra reply bytes are ignored and null data gives all
// zeros. With 8 bytes for the 12-byte SCANNER_STATUS, RequestStamp stays 0.
template <typename Record>
Record parseZeroFilled(const uint8_t* data, size_t length) {
    Record record{};
    if (data != nullptr)
        std::memcpy(&record, data, std::min(length, sizeof record));
    return record;
}

} // namespace

std::vector<uint8_t> buildCommand(uint32_t code, const void* record, size_t recordSize) {
    std::vector<uint8_t> buffer(4 + recordSize);
    storeLE32(buffer.data(), code);
    // The default record pointer is null, and memcpy must not be given null even for zero bytes.
    if (recordSize > 0)
        std::memcpy(buffer.data() + 4, record, recordSize);
    return buffer;
}

// A 32-byte SCAN_SETPARAMETER gives 40 bytes: code at 0, second word at 4, record from 8.
std::vector<uint8_t> buildJobCommand(uint32_t code, uint32_t secondWord, const void* record, size_t recordSize) {
    std::vector<uint8_t> buffer(sizeof(JOB_COMMAND) + recordSize);
    storeLE32(buffer.data(), code);
    storeLE32(buffer.data() + 4, secondWord);
    if (recordSize > 0)
        std::memcpy(buffer.data() + sizeof(JOB_COMMAND), record, recordSize);
    return buffer;
}

TARVO_GETPARAMETER_REQUEST makeTarvoGetParameterRequest(uint8_t paperSource) {
    TARVO_GETPARAMETER_REQUEST request{};
    request.Command = Get_Scanner_Parameter;
    request.Length = 4;
    request.PaperSource = paperSource;
    return request;
}

SCAN_GETPARAMETER parseGetParameterReply(const uint8_t* data, size_t length) {
    return parseZeroFilled<SCAN_GETPARAMETER>(data, length);
}

SCANNER_STATUS parseScannerStatus(const uint8_t* data, size_t length) {
    return parseZeroFilled<SCANNER_STATUS>(data, length);
}

JPEG_BLOCK_HEADER parseBlockHeader(const uint8_t* data, size_t length) {
    return parseZeroFilled<JPEG_BLOCK_HEADER>(data, length);
}

bool isValidBlockHeader(const JPEG_BLOCK_HEADER& header, size_t receivedLength) {
    return receivedLength == sizeof(JPEG_BLOCK_HEADER) &&
           std::memcmp(header.Magic, kJpegBlockMagic, sizeof kJpegBlockMagic) == 0;
}

// For example, 24 bits x 2550 pixels = 61200 bits, or 7650 bytes.
uint32_t rawRowBytes(const SCAN_SETPARAMETER& parameters) {
    return static_cast<uint32_t>(uint32_t(parameters.BitsPerPixel) * uint32_t(parameters.WidthPixels)) / 8u;
}

} // namespace rq
