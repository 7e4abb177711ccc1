/*
 * Converts pixel rows by blending the eight colour grid entries around each pixel with precomputed
 * weights. The weights are filled once per table and outlive a change of grid; loading copies the
 * file and points pLUT at its grid. ColorMatch needs both and picks the vector or the scalar
 * kernel, while colorMatchRow chooses the treatment by colour mode and copies what was not
 * converted.
 */
#include "imaging/ColorMatch.h"

#include "imaging/GrayGammaTable.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace rq {

namespace {

constexpr size_t kFileHeaderBytes = sizeof(tagBITMAPFILEHEADER);
constexpr size_t kInfoHeaderBytes = sizeof(tagBITMAPINFOHEADER);
constexpr size_t kSpareBytes = 1024;

// Byte offsets of the 8 grid entries around (i, j, k), matched with weights 0 ... 7.
constexpr int kCornerOffsets[8] = {0, 3, 99, 102, 3267, 3270, 3366, 3369};

// Fills eight weights for each position inside a grid cell, scaled so that a full share is 1024. A
// cell is 8 steps wide, except the last one on an axis (inputs 248 to 255), which is 7 wide so
// that 255 lands exactly on level 32. With A, C and N all 8, D is 0.5 and position (0, 0, 0) gives
// W[0] = 8 * 8 / 0.5 * 8 = 1024.
void fillWeights(ColorMatchTable& table) {
    table.wTable.assign(kColorWeightCount, 0);
    for (int A = 7; A <= 8; ++A) {
        for (int C = 7; C <= 8; ++C) {
            for (int N = 7; N <= 8; ++N) {
                const int s = 4 * (A == 8) + 2 * (C == 8) + (N == 8);
                const double D = static_cast<double>(A * C * N) / 1024;
                for (int u = 0; u <= A; ++u) {
                    for (int v = 0; v <= C; ++v) {
                        for (int w = 0; w <= N; ++w) {
                            // The strides are 9 even for a 7-step cell, so both kernels use one
                            // formula; slots such a cell does not reach stay 0.
                            int32_t* W = &table.wTable[8 * (729 * s + 81 * u + 9 * v + w)];
                            // Left to right in double, rounding by adding a half and
                            // truncating; results must match these weights bit for bit.
                            auto rounded = [](double x) { return static_cast<int32_t>(x + 0.5); };
                            W[0] = rounded((C - v) * (A - u) / D * (N - w));
                            W[1] = rounded((C - v) * (A - u) / D * w);
                            W[2] = rounded(v * (A - u) / D * (N - w));
                            W[3] = rounded(v * (A - u) / D * w);
                            W[4] = rounded((C - v) * u / D * (N - w));
                            W[5] = rounded((C - v) * u / D * w);
                            W[6] = rounded(u * v / D * (N - w));
                            W[7] = rounded(u * v / D * w);
                        }
                    }
                }
            }
        }
    }
    table.wPairs.resize(kColorWeightCount / 2);
    for (size_t n = 0; n < table.wPairs.size(); ++n) {
        // A weight lies between 0 and 1024, so two fit in one word without touching each other.
        table.wPairs[n] = static_cast<uint32_t>(table.wTable[2 * n]) | static_cast<uint32_t>(table.wTable[2 * n + 1])
                                                                           << 16;
    }
}

bool hasWeights(const ColorMatchTable& table) {
    return table.wTable.size() == kColorWeightCount && table.wPairs.size() == kColorWeightCount / 2;
}

} // namespace

void InitColorMatch(ColorMatchTable* table) {
    if (!table)
        return;
    if (!hasWeights(*table))
        fillWeights(*table);
    DestroyColorMatch(table);
}

bool LoadCMFromBuffer(ColorMatchTable* table, const uint8_t* file, size_t length) {
    if (!table || !file || length == 0)
        return false;
    // A file that cannot hold the whole grid would send lookups past the data: refuse it, so the
    // source passes rows through unchanged instead.
    if (length < kColorTableMinFileBytes || length > std::numeric_limits<uint32_t>::max())
        return false;
    if (!hasWeights(*table))
        fillWeights(*table);

    // From here on the old grid is gone; the checks that can refuse the file are all above.
    DestroyColorMatch(table);
    table->dwBitsSizeLUT = static_cast<uint32_t>(length);
    std::memcpy(&table->bmfHeaderLUT, file, kFileHeaderBytes);
    table->hDIBLUT = std::make_unique<uint8_t[]>(length - kFileHeaderBytes + kSpareBytes);
    std::memcpy(table->hDIBLUT.get(), file + kFileHeaderBytes, length - kFileHeaderBytes);
    table->pDIBLUT = table->hDIBLUT.get();
    table->lpBI = table->pDIBLUT;
    const uint32_t infoSize = kInfoHeaderBytes;
    std::memcpy(table->lpBI, &infoSize, sizeof infoSize);
    // The grid starts 14 + 40 = 54 bytes into the file, whatever bfOffBits says.
    table->pLUT = table->pDIBLUT + kInfoHeaderBytes;
    return true;
}

// The three raw pointers lead into hDIBLUT's buffer, so they must be cleared together with it.
void DestroyColorMatch(ColorMatchTable* table) {
    if (!table)
        return;
    table->hDIBLUT.reset();
    table->pDIBLUT = nullptr;
    table->pLUT = nullptr;
    table->lpBI = nullptr;
}

void colorMatchScalar(const ColorMatchTable& table, const uint8_t* src, uint8_t* dst, size_t pixelCount) {
    const int32_t* weights = table.wTable.data();
    const uint8_t* lut = table.pLUT;
    for (size_t p = 0; p < pixelCount; ++p, src += 3, dst += 3) {
        // The whole pixel is read before any byte is written, which is what lets dst equal src.
        const unsigned x0 = src[0], x1 = src[1], x2 = src[2];
        // For x0 = 100 the cell is 100 >> 3 = 12 and the position 100 & 7 = 4, halfway to level
        // 13; 100 is below 248, so the 8-step weights apply.
        const unsigned s = 4 * (x0 < 248) + 2 * (x1 < 248) + (x2 < 248);
        const int32_t* W = weights + 8 * (729 * s + 81 * (x0 & 7) + 9 * (x1 & 7) + (x2 & 7));
        const uint8_t* entry = lut + 3 * ((x0 >> 3) * 1089 + (x1 >> 3) * 33 + (x2 >> 3));
        uint8_t value[3];
        for (int c = 0; c < 3; ++c) {
            int32_t sum = 0;
            for (int n = 0; n < 8; ++n)
                sum += W[n] * entry[kCornerOffsets[n] + c];
            // 0x40000 is 256 * 1024, the first sum that no longer fits a byte after the shift.
            value[c] = sum >= 0x40000 ? 255 : static_cast<uint8_t>(sum >> 10);
        }
        // The table holds blue, green, red; rows are red, green, blue.
        dst[0] = value[2];
        dst[1] = value[1];
        dst[2] = value[0];
    }
}

bool ColorMatch(const ColorMatchTable* table, const uint8_t* src, uint8_t* dst, size_t pixelCount) {
    if (!table || !table->hDIBLUT || !table->pLUT || !hasWeights(*table) || !src || !dst)
        return false;
    // The processor is asked once, on the first call that gets this far.
    static const bool avx2 = colorMatchHasAVX2();
    if (avx2) {
        colorMatchAVX2(*table, src, dst, pixelCount);
    } else {
        colorMatchScalar(*table, src, dst, pixelCount);
    }
    return true;
}

void colorMatchRow(const ColorMatchTable* colourTable, const uint8_t* grayTable, int colorMode, int bitPerPixel,
                   const uint8_t* row, uint8_t* out, size_t length) {
    if (!row || !out || length == 0)
        return;
    // Counts the bytes already converted from the start of the row; the copy at the end covers the
    // rest. A 10-byte row at 24 bits converts 3 pixels, 9 bytes, and copies the last one.
    size_t done = 0;
    if (colorMode == 2) {
        const int bytesPerPixel = bitPerPixel / 8;
        if (bytesPerPixel > 0) {
            // Never more 3-byte pixels than the row holds, whatever the pixel size claims.
            const size_t pixels = std::min(length / static_cast<size_t>(bytesPerPixel), length / 3);
            if (ColorMatch(colourTable, row, out, pixels))
                done = pixels * 3;
        }
    } else if (colorMode == 1 && grayTable) {
        applyGrayGammaTable(grayTable, row, out, length);
        done = length;
    }
    if (done < length && out != row)
        std::memcpy(out + done, row + done, length - done);
}

} // namespace rq
