// The vector colour-matching kernel: eight pixels at a time, each step the same integer
// arithmetic as colorMatchScalar, so the results are identical byte for byte. Offsets are worked
// out for eight pixels at once; the grid entries are then loaded two corners at a time and weighted
// with 16-bit multiply-adds, two pixels per register.

#include "imaging/ColorMatch.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define RQ_HAVE_X86 1
#endif

namespace rq {

#if RQ_HAVE_X86

namespace {

// Byte-extracts channel c of 4 packed pixels per 128-bit lane into 8 zero-extended dwords. Lane 0
// holds pixels 0-3 from its bytes 0-11, lane 1 pixels 4-7 from its bytes 4-15.
__attribute__((target("avx2"))) inline __m256i channelMask(int c) {
    const char z = static_cast<char>(0x80);
    auto b = [](int n) { return static_cast<char>(n); };
    return _mm256_setr_epi8(b(c), z, z, z, b(3 + c), z, z, z, b(6 + c), z, z, z, b(9 + c), z, z, z, b(4 + c), z, z, z,
                            b(7 + c), z, z, z, b(10 + c), z, z, z, b(13 + c), z, z, z);
}

__attribute__((target("avx2"))) void colorMatch8(const uint8_t* lut, const uint8_t* weights, const uint8_t* src,
                                                 uint8_t* dst, size_t groups) {
    const __m256i mask0 = channelMask(0), mask1 = channelMask(1), mask2 = channelMask(2);
    const __m256i seven = _mm256_set1_epi32(7);
    const __m256i limit = _mm256_set1_epi32(248);
    const __m256i max255 = _mm256_set1_epi32(255);
    // Two neighbouring entries (6 of 8 loaded bytes) regrouped per channel: a0 b0 a1 b1 a2 b2.
    const __m128i byChannel = _mm_setr_epi8(0, 3, 1, 4, 2, 5, -1, -1, 8, 11, 9, 12, 10, 13, -1, -1);
    // Weight pair m (16-bit weights 2m, 2m+1) repeated for the three channels, in both lanes.
    __m256i weightPair[4];
    for (int m = 0; m < 4; ++m) {
        const char a = char(4 * m), b = char(4 * m + 1), c = char(4 * m + 2), d = char(4 * m + 3);
        weightPair[m] = _mm256_setr_epi8(a, b, c, d, a, b, c, d, a, b, c, d, -1, -1, -1, -1, a, b, c, d, a, b, c, d, a,
                                         b, c, d, -1, -1, -1, -1);
    }
    // The corner pairs (0,1), (2,3), (4,5), (6,7) start at these offsets from entry (i, j, k).
    constexpr int pairOffset[4] = {0, 99, 3267, 3366};
    const __m256i pixelOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    // Each pixel's blue, green, red sums back to the row's red, green, blue, 12 bytes per lane.
    const __m256i toRow = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10,
                                           9, 8, 14, 13, 12, -1, -1, -1, -1);
    for (size_t g = 0; g < groups; ++g, src += 24, dst += 24) {
        // Exactly 24 bytes are read: bytes 0-15 and 8-23.
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8));
        const __m256i in = _mm256_set_m128i(hi, lo);
        const __m256i x0 = _mm256_shuffle_epi8(in, mask0);
        const __m256i x1 = _mm256_shuffle_epi8(in, mask1);
        const __m256i x2 = _mm256_shuffle_epi8(in, mask2);

        // Grid entry (i, j, k) as a byte offset: 3267 i + 99 j + 3 k.
        __m256i entry = _mm256_mullo_epi32(_mm256_srli_epi32(x0, 3), _mm256_set1_epi32(3267));
        entry = _mm256_add_epi32(entry, _mm256_mullo_epi32(_mm256_srli_epi32(x1, 3), _mm256_set1_epi32(99)));
        entry = _mm256_add_epi32(entry, _mm256_mullo_epi32(_mm256_srli_epi32(x2, 3), _mm256_set1_epi32(3)));
        // Weight entry 729 s + 81 u + 9 v + w, as a byte offset (8 16-bit weights per entry).
        __m256i e = _mm256_and_si256(_mm256_cmpgt_epi32(limit, x0), _mm256_set1_epi32(4 * 729));
        e = _mm256_add_epi32(e, _mm256_and_si256(_mm256_cmpgt_epi32(limit, x1), _mm256_set1_epi32(2 * 729)));
        e = _mm256_add_epi32(e, _mm256_and_si256(_mm256_cmpgt_epi32(limit, x2), _mm256_set1_epi32(729)));
        e = _mm256_add_epi32(e, _mm256_mullo_epi32(_mm256_and_si256(x0, seven), _mm256_set1_epi32(81)));
        e = _mm256_add_epi32(e, _mm256_mullo_epi32(_mm256_and_si256(x1, seven), _mm256_set1_epi32(9)));
        e = _mm256_add_epi32(e, _mm256_and_si256(x2, seven));
        e = _mm256_slli_epi32(e, 4);
        alignas(32) uint32_t entryOffset[8], weightOffset[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(entryOffset), entry);
        _mm256_store_si256(reinterpret_cast<__m256i*>(weightOffset), e);

        // Two pixels per register, pixel 2k in the low lane and 2k+1 in the high one; each lane ends
        // as the three channel sums Σ Wn × entry_n[c] and a zero.
        __m256i value[4];
        for (int k = 0; k < 4; ++k) {
            const uint8_t* p = lut + entryOffset[2 * k];
            const uint8_t* q = lut + entryOffset[2 * k + 1];
            const __m256i W = _mm256_inserti128_si256(
                _mm256_castsi128_si256(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + weightOffset[2 * k]))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + weightOffset[2 * k + 1])), 1);
            __m256i sum = _mm256_setzero_si256();
            for (int m = 0; m < 4; ++m) {
                const __m128i corners = _mm_unpacklo_epi64(
                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + pairOffset[m])),
                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + pairOffset[m])));
                const __m256i widened = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(corners, byChannel));
                sum = _mm256_add_epi32(sum, _mm256_madd_epi16(widened, _mm256_shuffle_epi8(W, weightPair[m])));
            }
            // Sums are never negative, so "255 from 0x40000 up, else sum >> 10" is a minimum.
            value[k] = _mm256_min_epi32(_mm256_srli_epi32(sum, 10), max255);
        }
        const __m256i words01 = _mm256_packus_epi32(value[0], value[1]); // lanes: p0 p2 | p1 p3
        const __m256i words23 = _mm256_packus_epi32(value[2], value[3]); // lanes: p4 p6 | p5 p7
        const __m256i bytes = _mm256_packus_epi16(words01, words23);     // p0 p2 p4 p6 | p1 p3 p5 p7
        const __m256i packed = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(bytes, pixelOrder), toRow);
        const __m128i outLo = _mm256_castsi256_si128(packed);
        const __m128i outHi = _mm256_extracti128_si256(packed, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), outLo);
        _mm_storeu_si32(dst + 8, _mm_srli_si128(outLo, 8));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 12), outHi);
        _mm_storeu_si32(dst + 20, _mm_srli_si128(outHi, 8));
    }
}

} // namespace

bool colorMatchHasAVX2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

void colorMatchAVX2(const ColorMatchTable& table, const uint8_t* src, uint8_t* dst, size_t pixelCount) {
    if (!colorMatchHasAVX2()) {
        colorMatchScalar(table, src, dst, pixelCount);
        return;
    }
    // Entries are loaded 8 bytes at a time, up to 2 bytes past the grid's end: the loaded buffer
    // keeps spare bytes after the grid for that.
    const size_t groups = pixelCount / 8;
    colorMatch8(table.pLUT, reinterpret_cast<const uint8_t*>(table.wPairs.data()), src, dst, groups);
    colorMatchScalar(table, src + groups * 24, dst + groups * 24, pixelCount - groups * 8);
}

#else

bool colorMatchHasAVX2() {
    return false;
}

void colorMatchAVX2(const ColorMatchTable& table, const uint8_t* src, uint8_t* dst, size_t pixelCount) {
    colorMatchScalar(table, src, dst, pixelCount);
}

#endif

} // namespace rq
