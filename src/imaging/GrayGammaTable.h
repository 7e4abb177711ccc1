#pragma once
// The grey tone table: 256 bytes, output = table[input], read from a text file of one decimal
// number per line.
// Thread contract: reentrant.

#include <cstddef>
#include <cstdint>

namespace rq {

inline constexpr size_t kGrayGammaTableSize = 256;

// Fills table (256 bytes) from the text. Without text the table becomes the identity and the
// result is false. Each line's number is stored by its low byte; when the text ends before 256
// lines, the entries not read keep the identity.
bool LoadGrayGammaTableFromBuffer(uint8_t* table, const char* text, size_t length);

// dst[n] = table[src[n]] for length bytes; dst may equal src.
void applyGrayGammaTable(const uint8_t* table, const uint8_t* src, uint8_t* dst, size_t length);

} // namespace rq
