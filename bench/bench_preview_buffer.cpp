// Preview rows into the canvas's buffer: one 638-pixel row (a 75 dpi preview of the glass)
// appended with its stamp, through the lock, the tone tables and the shown form of the mode.
// Time is the thread's CPU time; the best of several passes over a whole preview.

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

#include "preview/PreviewImageBuffer.h"

namespace {

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

} // namespace

int main() {
    constexpr int kWidth = 638, kHeight = 877;
    std::vector<uint8_t> page(size_t(kWidth) * kHeight * 3);
    std::mt19937 rng(15);
    for (uint8_t& b : page)
        b = uint8_t(rng());

    double best[3] = {1e9, 1e9, 1e9};
    rq::PreviewImageBuffer buffer;
    for (int pass = 0; pass < 30; ++pass) {
        const int mode = pass % 3;
        buffer.setImageColorMode(mode);
        const uint64_t job = buffer.drawImageWidth(kWidth, kHeight);
        const double start = threadSeconds();
        for (uint64_t row = 0; row < kHeight; ++row)
            buffer.appendImage(page.data() + row * kWidth * 3, kWidth * 3, 1, {job, row});
        best[mode] = std::min(best[mode], (threadSeconds() - start) / kHeight);
        if (!buffer.isComplete()) {
            std::fprintf(stderr, "rows went missing\n");
            return 1;
        }
    }
    std::printf("preview_row_append_us = %.2f us\n", best[2] * 1e6);
    std::printf("preview_row_append_grey_us = %.2f us\n", best[1] * 1e6);
    std::printf("preview_row_append_bw_us = %.2f us\n", best[0] * 1e6);
    return 0;
}
