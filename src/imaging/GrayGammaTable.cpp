#include "imaging/GrayGammaTable.h"

#include <cstring>

namespace rq {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The decimal number at the start of [p, end) the way atoi reads it (leading white space, an
// optional sign, digits up to the first non-digit), kept modulo 2^32 so any length is defined;
// only its low byte is used.
uint32_t readNumber(const char* p, const char* end) {
    while (p < end && isSpace(*p))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = (*p++ == '-');
    uint32_t value = 0;
    while (p < end && *p >= '0' && *p <= '9')
        value = value * 10u + static_cast<uint32_t>(*p++ - '0');
    return negative ? 0u - value : value;
}

} // namespace

bool LoadGrayGammaTableFromBuffer(uint8_t* table, const char* text, size_t length) {
    if (!table)
        return false;
    for (size_t n = 0; n < kGrayGammaTableSize; ++n)
        table[n] = static_cast<uint8_t>(n);
    if (!text || length == 0)
        return false;

    const char* line = text;
    const char* const end = text + length;
    for (size_t n = 0; n < kGrayGammaTableSize && line < end; ++n) {
        table[n] = static_cast<uint8_t>(readNumber(line, end));
        const void* feed = std::memchr(line, '\n', static_cast<size_t>(end - line));
        if (!feed)
            break;
        line = static_cast<const char*>(feed) + 1;
    }
    return true;
}

void applyGrayGammaTable(const uint8_t* table, const uint8_t* src, uint8_t* dst, size_t length) {
    if (!table || !src || !dst)
        return;
    for (size_t n = 0; n < length; ++n)
        dst[n] = table[src[n]];
}

} // namespace rq
