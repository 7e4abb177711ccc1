// The vector colour-matching kernel: eight pixels at a time, each step the same integer
// arithmetic as colorMatchScalar, so the results are identical byte for byte.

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
    return _mm256_setr_epi8(b(c), z, z, z, b(3 + c), z, z, z, b(6 + c), z, z, z, b(9 + c), z, z, z,
                            b(4 + c), z, z, z, b(7 + c), z, z, z, b(10 + c), z, z, z, b(13 + c), z, z, z);
}

// One pair of grid corners: adds w_a * a[c] + w_b * b[c] for every channel.
__attribute__((target("avx2"))) inline void accumulatePair(__m256i a, __m256i b, __m256i weights,
                                                            __m256i& acc0, __m256i& acc1, __m256i& acc2) {
    const __m256i lo = _mm256_set1_epi32(0xFF);
    const __m256i hi = _mm256_set1_epi32(0x00FF0000);
    // Each dword: the corner a value in its low 16 bits, the corner b value in its high 16 bits.
    const __m256i c0 = _mm256_or_si256(_mm256_and_si256(a, lo), _mm256_and_si256(_mm256_slli_epi32(b, 16), hi));
    const __m256i c1 = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(a, 8), lo),
                                       _mm256_and_si256(_mm256_slli_epi32(b, 8), hi));
    const __m256i c2 = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(a, 16), lo), _mm256_and_si256(b, hi));
    acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(c0, weights));
    acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(c1, weights));
    acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(c2, weights));
}

__attribute__((target("avx2"))) void colorMatch8(const int* lut, const int* pairs, const uint8_t* src,
                                                 uint8_t* dst, size_t groups) {
    const __m256i mask0 = channelMask(0), mask1 = channelMask(1), mask2 = channelMask(2);
    const __m256i seven = _mm256_set1_epi32(7);
    const __m256i limit = _mm256_set1_epi32(248);
    const __m256i max255 = _mm256_set1_epi32(255);
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                          0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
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

        // Weight entry 729 s + 81 u + 9 v + w, as the index of its first weight pair (4 per entry).
        __m256i e = _mm256_and_si256(_mm256_cmpgt_epi32(limit, x0), _mm256_set1_epi32(4 * 729));
        e = _mm256_add_epi32(e, _mm256_and_si256(_mm256_cmpgt_epi32(limit, x1), _mm256_set1_epi32(2 * 729)));
        e = _mm256_add_epi32(e, _mm256_and_si256(_mm256_cmpgt_epi32(limit, x2), _mm256_set1_epi32(729)));
        e = _mm256_add_epi32(e, _mm256_mullo_epi32(_mm256_and_si256(x0, seven), _mm256_set1_epi32(81)));
        e = _mm256_add_epi32(e, _mm256_mullo_epi32(_mm256_and_si256(x1, seven), _mm256_set1_epi32(9)));
        e = _mm256_add_epi32(e, _mm256_and_si256(x2, seven));
        e = _mm256_slli_epi32(e, 2);

        __m256i acc0 = _mm256_setzero_si256(), acc1 = acc0, acc2 = acc0;
        // The corner pairs (0,1), (2,3), (4,5), (6,7) lie at 0/3, 99/102, 3267/3270, 3366/3369.
        const int pairBase[4] = {0, 99, 3267, 3366};
        for (int m = 0; m < 4; ++m) {
            const __m256i offA = _mm256_add_epi32(entry, _mm256_set1_epi32(pairBase[m]));
            const __m256i offB = _mm256_add_epi32(offA, _mm256_set1_epi32(3));
            const __m256i a = _mm256_i32gather_epi32(lut, offA, 1);
            const __m256i b = _mm256_i32gather_epi32(lut, offB, 1);
            const __m256i w = _mm256_i32gather_epi32(pairs, _mm256_add_epi32(e, _mm256_set1_epi32(m)), 4);
            accumulatePair(a, b, w, acc0, acc1, acc2);
        }
        // Sums are never negative, so "255 from 0x40000 up, else sum >> 10" is a minimum.
        const __m256i v0 = _mm256_min_epi32(_mm256_srli_epi32(acc0, 10), max255);
        const __m256i v1 = _mm256_min_epi32(_mm256_srli_epi32(acc1, 10), max255);
        const __m256i v2 = _mm256_min_epi32(_mm256_srli_epi32(acc2, 10), max255);
        // Back from the table's blue, green, red to the row's red, green, blue.
        const __m256i rgb = _mm256_or_si256(v2, _mm256_or_si256(_mm256_slli_epi32(v1, 8), _mm256_slli_epi32(v0, 16)));
        const __m256i packed = _mm256_shuffle_epi8(rgb, pack);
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
    // The gathers read 4 bytes per entry, one past the last grid byte at most: the loaded buffer
    // keeps spare bytes after the grid for that.
    const size_t groups = pixelCount / 8;
    colorMatch8(reinterpret_cast<const int*>(table.pLUT), reinterpret_cast<const int*>(table.wPairs.data()),
                src, dst, groups);
    colorMatchScalar(table, src + groups * 24, dst + groups * 24, pixelCount - groups * 8);
}

#else

bool colorMatchHasAVX2() { return false; }

void colorMatchAVX2(const ColorMatchTable& table, const uint8_t* src, uint8_t* dst, size_t pixelCount) {
    colorMatchScalar(table, src, dst, pixelCount);
}

#endif

} // namespace rq
