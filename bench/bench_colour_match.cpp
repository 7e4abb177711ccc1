// Colour matching throughput on one core over a page-sized image through the shipped flatbed
// table: the kernel ColorMatch picks on this processor, and the plain kernel for comparison.
// Time is the thread's CPU time, one core.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "imaging/ColorMatch.h"
#include "imaging/ColorTableLoader.h"

namespace {

// CPU time of this thread, so other work on a shared machine does not count against the figure.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// The best page rate of several passes: on a shared machine the slower passes measure the
// neighbours, not the kernel.
template <typename Kernel>
double megapixelsPerSecond(Kernel kernel, const std::vector<uint8_t>& src, std::vector<uint8_t>& dst) {
    const size_t pixels = src.size() / 3;
    kernel(src.data(), dst.data(), pixels); // warm the table and the buffers
    double best = 0;
    for (int pass = 0; pass < 15; ++pass) {
        const double start = threadSeconds();
        kernel(src.data(), dst.data(), pixels);
        const double seconds = threadSeconds() - start;
        if (seconds > 0)
            best = std::max(best, pixels / seconds / 1e6);
    }
    return best;
}

} // namespace

int main() {
    rq::ColorMatchTable table;
    if (!rq::loadColorMatchResource(&table, rq::kFlatbedColorTableName)) {
        std::fprintf(stderr, "the flatbed colour table is missing\n");
        return 1;
    }
    // A 300 dpi A4 page: 2480 x 3508 pixels.
    std::vector<uint8_t> src(size_t(2480) * 3508 * 3), fast(src.size()), plain(src.size());
    std::mt19937 rng(1);
    for (auto& b : src)
        b = uint8_t(rng());

    const double chosen = megapixelsPerSecond(
        [&](const uint8_t* s, uint8_t* d, size_t n) { rq::ColorMatch(&table, s, d, n); }, src, fast);
    const double scalar = megapixelsPerSecond(
        [&](const uint8_t* s, uint8_t* d, size_t n) { rq::colorMatchScalar(table, s, d, n); }, src, plain);
    if (fast != plain) {
        std::fprintf(stderr, "the kernels disagree\n");
        return 1;
    }
    std::printf("colour_match_mpx_per_s = %.0f Mpx/s\n", chosen);
    std::printf("colour_match_scalar_mpx_per_s = %.0f Mpx/s\n", scalar);
    std::printf("colour_match_avx2 = %d bool\n", rq::colorMatchHasAVX2() ? 1 : 0);
    return 0;
}
