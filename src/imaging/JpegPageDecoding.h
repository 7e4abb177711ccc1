#pragma once
// Decoding one page from its block stream with libjpeg, row by row, and the header check that
// refuses streams a scanner never sends. Thread contract: reentrant.

#include <cstdint>
#include <functional>

#include "imaging/JpegBlockStream.h"

namespace rq {

// The largest page the system can ask for: 8.5 x 14 in at 600 dpi, the width rounded up to the
// 12-pixel alignment of the newer scanners (and the full 216-mm glass), the height to 8 rows.
inline constexpr uint32_t kMaxScanWidthPixels = 5112;
inline constexpr uint32_t kMaxScanHeightPixels = 8408;

struct JpegStreamLimits {
    uint32_t maxWidth = kMaxScanWidthPixels;
    uint32_t maxHeight = kMaxScanHeightPixels;
    uint64_t maxPageBytes = kMaxJpegPageBytes; // compressed bytes held for one page
};

// Why a header is refused. A scanner sends one baseline scan at the size it was asked for;
// anything else would make libjpeg buffer the whole page.
enum class JpegHeaderRefusal { none, progressive, multiScan, tooLarge, emptyImage, components };

// What jpeg_read_header has learnt about the image, before anything is allocated for it.
struct JpegHeaderFacts {
    uint32_t width = 0;
    uint32_t height = 0;
    int components = 0;
    bool progressive = false;
    bool multipleScans = false; // progressive, or components in separate scans
};

JpegHeaderRefusal checkJpegHeader(const JpegHeaderFacts& header, const JpegStreamLimits& limits);
const char* describeJpegHeaderRefusal(JpegHeaderRefusal refusal);

enum class JpegPageOutcome {
    decoded,  // every row delivered
    refused,  // header refused: no row
    failed,   // libjpeg gave up on the data; the rows before stay delivered
    brokeOff, // the stream stopped arriving (or was too large); rows up to the break delivered
    canceled, // cancelled; rows up to the cancel delivered
};
const char* describeJpegPageOutcome(JpegPageOutcome outcome);

// (row index, row bytes, row length = output width x components, components). The bytes are
// valid only during the call.
using JpegRowHandler = std::function<void(uint64_t row, const uint8_t* bytes, uint64_t length, uint64_t components)>;

// Decodes the page in `stream` at 1/scale of its size (1, 2, 4 or 8; 0 counts as 1, more than 8
// as 8), calling `rowHandler` for every row in order. Frees the stream's blocks when done.
JpegPageOutcome decodeJpegPage(JpegBlockStream& stream, uint64_t scale, const JpegStreamLimits& limits,
                               const JpegRowHandler& rowHandler);

} // namespace rq
