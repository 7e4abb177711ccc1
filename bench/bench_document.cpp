// Saving a collected document: 200 colour pages at 300 dpi (A4, noisy photographic content,
// baseline JPEG quality 80, about 1.5 MB each) collected with CollectedDocument, then saved as one
// PDF, against copying the same pages' bytes (each copy synced, as the save syncs its pages) in
// the same run. Medians of three runs, alternated so that both see the same page cache.
//
//   document_save_ms     saveAs(PDF) of the 200 pages, delivery included
//   document_copy_ms     copying the 200 page files
//   document_save_ratio  the first over the second
//   document_thumbnail_ms  one page's thumbnail fitted into 160 pixels, median of the 200
//   document_layer_rss_200_pages_mib  resident memory above the idle size with the 200 pages collected
//                               and their 160-pixel thumbnails held (what a page strip holds)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "engine/CollectedDocument.h"
#include "imaging/ImageFormatConverter.h"
#include "platform/FileSystem.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kWidth = 2550, kHeight = 3508, kDpi = 300;
constexpr int kPages = 200;
// Only this many files are encoded; page i of the document is added from file i % 4, so each file
// goes in 50 times.
constexpr int kDistinctPages = 4;
constexpr int kRuns = 3;

// The seed shifts the pattern and starts the noise, so the same seed gives the same page and each
// of the test files differs. False means the file could not be opened or closed; an error inside
// libjpeg, a failed write included, ends the process instead, because the standard error handler
// exits.
bool writePage(const std::string& path, unsigned seed) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr error{};
    // The error handler has to be in place before jpeg_create_compress, which can already report
    // errors through it.
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first, and they reset the quality, so
    // jpeg_set_quality has to follow.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 80, TRUE);
    // Unit 1 is dots per inch, so the file declares 300 dpi.
    cinfo.density_unit = 1;
    cinfo.X_density = kDpi;
    cinfo.Y_density = kDpi;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(size_t(kWidth) * 3);
    std::minstd_rand random(seed);
    std::normal_distribution<float> noise(0.0f, 6.0f);
    // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
    while (cinfo.next_scanline < kHeight) {
        const float y = float(cinfo.next_scanline) / kHeight;
        for (uint32_t x = 0; x < kWidth; ++x) {
            const float u = float(x) / kWidth;
            const float shape = std::sin(u * 9.0f + y * 3.0f + float(seed)) * std::cos(y * 13.0f - u * 4.0f);
            // shape stays within -1 to 1, so red and blue run from 80 to 220 and green, scaled by
            // 0.7, from 101 to 199 before the noise. The noise has no bound, and converting a
            // float outside 0 to 255 to uint8_t is undefined, hence the clamp.
            for (int c = 0; c < 3; ++c)
                row[x * 3 + c] = uint8_t(
                    std::clamp(150.0f + 70.0f * shape * (c == 1 ? 0.7f : 1.0f) + noise(random), 0.0f, 255.0f));
        }
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Closing flushes what stdio still buffers, so a full disk may only show here.
    return std::fclose(file) == 0;
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Resident set size in MiB, from /proc/self/status.
double residentMiB() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return 0;
    char line[256];
    double kib = 0;
    // sscanf returns 1 only on the VmRSS line, and the other lines leave kib at 0. A value of
    // 51200 kB becomes 50 MiB.
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmRSS: %lf kB", &kib) == 1)
            break;
    std::fclose(status);
    return kib / 1024.0;
}

// Takes a copy, so the caller's order is kept. An even count gives the upper of the two middle
// values: 200 thumbnails use index 100, three runs use index 1. The list must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main() {
    // mkdtemp replaces the six X characters in place, so base holds the real directory name from
    // here on.
    std::string base = (fs::temp_directory_path() / "rqscan-bench-document-XXXXXX").string();
    if (mkdtemp(base.data()) == nullptr)
        return 1;
    rq::setBaseDirectoriesForTesting(base + "/cache", base + "/data", base + "/config");
    const std::string sources = base + "/sources";
    fs::create_directories(sources);
    std::vector<std::string> pages;
    for (int i = 0; i < kDistinctPages; ++i) {
        pages.push_back(sources + "/page" + std::to_string(i) + ".jpg");
        if (!writePage(pages.back(), unsigned(i + 1))) {
            std::fprintf(stderr, "cannot write the test pages\n");
            return 1;
        }
    }

    int status = 0;
    // Read after the test pages are encoded, so memory the encoder left resident counts as idle
    // and not as the document's.
    const double idle = residentMiB();
    {
        rq::CollectedDocument document;
        if (const rq::DocumentOpenReport report = document.open(); !report.error.empty()) {
            std::fprintf(stderr, "cannot open the document: %s\n", report.error.c_str());
            return 1;
        }
        for (int i = 0; i < kPages; ++i) {
            if (const std::string error = document.add(pages[size_t(i % kDistinctPages)]); !error.empty()) {
                std::fprintf(stderr, "cannot add a page: %s\n", error.c_str());
                return 1;
            }
        }
        std::vector<double> thumbnails;
        // Keeps all the thumbnails alive until the block ends, so the resident figure below
        // includes them.
        std::vector<rq::JpegThumbnail> held;
        for (size_t i = 0; i < document.pageCount(); ++i) {
            const Clock::time_point start = Clock::now();
            held.push_back(document.thumbnail(i, 160));
            // A failed thumbnail or copy marks the run as failed but does not stop it; the figures
            // are still printed and the exit code is 1.
            if (!held.back().ok)
                status = 1;
            thumbnails.push_back(msSince(start));
        }
        // Read before the first copy or save, so their buffers stay out of the figure.
        const double collected = residentMiB() - idle;

        std::vector<double> saves;
        std::vector<double> copies;
        for (int run = 0; run < kRuns; ++run) {
            const std::string copied = base + "/copy" + std::to_string(run);
            fs::create_directories(copied);
            Clock::time_point start = Clock::now();
            // Copies the document's own page files, named by index, so pages that came from the
            // same source do not overwrite each other.
            for (size_t i = 0; i < document.pageCount(); ++i)
                if (!rq::copyFile(document.pages()[i].path, copied + "/" + std::to_string(i) + ".jpg"))
                    status = 1;
            copies.push_back(msSince(start));
            // Removed after the time is taken and before the save's clock starts, so neither
            // figure pays for it.
            fs::remove_all(copied);

            const std::string saved = base + "/saved" + std::to_string(run);
            fs::create_directories(saved);
            start = Clock::now();
            const rq::DocumentSaveResult result = document.saveAs(rq::kOutputFormatPDF, saved, "Doc");
            saves.push_back(msSince(start));
            if (!result.error.empty()) {
                std::fprintf(stderr, "cannot save: %s\n", result.error.c_str());
                status = 1;
            }
            fs::remove_all(saved);
        }
        document.clear();
        // The ratio is taken between the two medians, not per run: medians of 900 ms and 600 ms
        // print 1.50.
        const double save = median(saves);
        const double copy = median(copies);
        std::printf("document_save_ms = %.0f ms\n", save);
        std::printf("document_copy_ms = %.0f ms\n", copy);
        std::printf("document_save_ratio = %.2f x\n", save / copy);
        std::printf("document_thumbnail_ms = %.1f ms\n", median(thumbnails));
        std::printf("document_layer_rss_200_pages_mib = %.1f MiB\n", collected);
    }
    fs::remove_all(base);
    return status;
}
