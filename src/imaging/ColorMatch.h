#pragma once
// Colour matching: trilinear interpolation through a 33x33x33 colour look-up table shipped as a
// bitmap file, as plain functions over a plain record.
// Thread contract: reentrant. A loaded table is only read by ColorMatch, so several threads may
// convert through one table at once; loading and destroying need the table to themselves.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace rq {

#pragma pack(push, 1)
struct tagBITMAPFILEHEADER {
    uint16_t bfType = 0;
    uint32_t bfSize = 0;
    uint16_t bfReserved1 = 0;
    uint16_t bfReserved2 = 0;
    uint32_t bfOffBits = 0;
};
struct tagBITMAPINFOHEADER {
    uint32_t biSize = 0;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 0;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};
#pragma pack(pop)
static_assert(sizeof(tagBITMAPFILEHEADER) == 14 && sizeof(tagBITMAPINFOHEADER) == 40);

// Grid geometry: 33 levels per axis, 3 bytes (blue, green, red) per entry, pixel data at 54.
inline constexpr int kColorGridLevels = 33;
inline constexpr size_t kColorGridBytes = 33u * 33u * 33u * 3u; // 107811
inline constexpr size_t kColorTablePixelOffset = 54;
inline constexpr size_t kColorTableMinFileBytes = kColorTablePixelOffset + kColorGridBytes;
inline constexpr size_t kColorWeightCount = 46656; // 8 sections x 9^3 x 8

struct ColorMatchTable {
    tagBITMAPFILEHEADER bmfHeaderLUT;
    uint32_t dwBitsSizeLUT = 0;
    std::unique_ptr<uint8_t[]> hDIBLUT; // none: no table loaded
    uint8_t* pDIBLUT = nullptr;
    const uint8_t* pLUT = nullptr; // the grid, file offset 54
    uint8_t* lpBI = nullptr;       // the info header's bytes (first word forced to 40)
    std::vector<int32_t> wTable;   // kColorWeightCount interpolation weights
    // The same weights as 16-bit pairs (w0|w1<<16, w2|w3<<16, ...) for the vector kernel.
    std::vector<uint32_t> wPairs;
};

// Fills wTable and marks the table as not loaded.
void InitColorMatch(ColorMatchTable* table);

// Loads a whole table file. False, with the table unchanged, when an argument is missing or the
// file is too short to hold the complete grid (kColorTableMinFileBytes) or longer than 4 GiB.
bool LoadCMFromBuffer(ColorMatchTable* table, const uint8_t* file, size_t length);

// Releases the loaded buffer; the weights stay.
void DestroyColorMatch(ColorMatchTable* table);

// Converts pixelCount 3-byte pixels (red, green, blue) from src to dst (dst may equal src, other
// overlaps are not allowed). False, with dst untouched, when no table is loaded. Uses the AVX2
// kernel where the processor has it; the results are the same byte for byte.
bool ColorMatch(const ColorMatchTable* table, const uint8_t* src, uint8_t* dst, size_t pixelCount);

// Row entry point for the pipeline, doing what the engine's applyColorMatch does to one scaled
// row: colorMode 2 converts through colourTable (or copies when none is loaded), colorMode 1 maps
// every byte through grayTable (256 entries), anything else copies. out receives length bytes
// and may equal row. Bytes after the last whole pixel are copied unchanged.
void colorMatchRow(const ColorMatchTable* colourTable, const uint8_t* grayTable, int colorMode, int bitPerPixel,
                   const uint8_t* row, uint8_t* out, size_t length);

// Kernels behind ColorMatch, exposed for the tests and the benchmark. The table must be loaded.
void colorMatchScalar(const ColorMatchTable& table, const uint8_t* src, uint8_t* dst, size_t pixelCount);
void colorMatchAVX2(const ColorMatchTable& table, const uint8_t* src, uint8_t* dst, size_t pixelCount);
bool colorMatchHasAVX2();

} // namespace rq
