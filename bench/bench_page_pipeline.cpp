// The page pipeline against the scanner's largest everyday page: a 600-dpi A4 colour page made
// here (noisy photographic content, baseline JPEG quality 90, about 10 MB), fed in 64-KiB blocks
// through the decoder, colour matching and the output writer. Every figure is measured in a child
// process of its own, so no measurement inherits another's memory or CPU time.
//
//   page_pipeline_cpu_ratio     CPU time of the pipeline / CPU time of `djpeg | cjpeg -quality 75`
//   preview_cpu_ms              300-dpi full-glass stream at scale 4, colour-matched to 877 x 638
//                               (preview_cold_cpu_ms: the same as a fresh process's first decode)
//   page_pipeline_peak_rss_mib  peak memory above the idle size, JPEG output
//   tiff_peak_rss_mib, pdf_peak_rss_mib   the same for TIFF and PDF output
//   pdf_peak_rss_40_pages_mib   peak memory above the idle size of a 40-page 300-dpi colour PDF job
//                               (pages written by the writer, then the PDF made of them)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "imaging/ColorMatch.h"
#include "imaging/ImageFormatConverter.h"
#include "imaging/JpegDecoder.h"
#include "platform/FileSystem.h"
#include "platform/UserDefaults.h"

namespace {

constexpr uint32_t kPageWidth = 5100, kPageHeight = 7016, kPageDpi = 600;
constexpr uint32_t kGlassWidth = 2552, kGlassHeight = 3512;
constexpr uint32_t kPreviewWidth = 638, kPreviewHeight = 877;
constexpr size_t kBlockBytes = 64 * 1024;
constexpr int kRepeats = 3;

// Smooth shapes and gradients with sensor-like noise: compresses like a photograph.
bool writeReferenceJpeg(const std::string& path, uint32_t width, uint32_t height, int quality) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    std::minstd_rand random(2024);
    std::normal_distribution<float> noise(0.0f, 9.0f);
    while (cinfo.next_scanline < height) {
        const float y = static_cast<float>(cinfo.next_scanline) / height;
        for (uint32_t x = 0; x < width; ++x) {
            const float u = static_cast<float>(x) / width;
            const float shape = std::sin(u * 9.0f + y * 3.0f) * std::cos(y * 13.0f - u * 4.0f);
            const float disc = (u - 0.5f) * (u - 0.5f) + (y - 0.4f) * (y - 0.4f) < 0.04f ? 60.0f : 0.0f;
            for (int c = 0; c < 3; ++c) {
                const float v = 128.0f +
                                80.0f * shape *
                                    (c == 0   ? 1.0f
                                     : c == 1 ? 0.7f
                                              : -0.5f) +
                                disc * (c - 1) + 40.0f * (u - y) + noise(random);
                row[x * 3 + c] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
            }
        }
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(file) == 0;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A colour table whose grid holds each level's own colour, so the kernel does its full work.
void loadIdentityTable(rq::ColorMatchTable* table) {
    rq::InitColorMatch(table);
    std::vector<uint8_t> file(rq::kColorTableMinFileBytes, 0);
    file[0] = 'B';
    file[1] = 'M';
    uint8_t* grid = file.data() + rq::kColorTablePixelOffset;
    for (int i = 0; i < 33; ++i)
        for (int j = 0; j < 33; ++j)
            for (int k = 0; k < 33; ++k) {
                uint8_t* entry = grid + 3 * (i * 1089 + j * 33 + k);
                entry[0] = static_cast<uint8_t>(std::min(255, 8 * k)); // blue
                entry[1] = static_cast<uint8_t>(std::min(255, 8 * j));
                entry[2] = static_cast<uint8_t>(std::min(255, 8 * i)); // red
            }
    rq::LoadCMFromBuffer(table, file.data(), file.size());
}

double cpuSeconds(const rusage& usage) {
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, length, field) == 0)
            return std::strtol(line.c_str() + length, nullptr, 10);
    return -1;
}

// Runs `work` in a child; the child reports CPU seconds and peak memory above its size just
// before the work (the peak is reset there when the kernel allows it).
struct Measured {
    double cpuSeconds = -1;
    double peakMiB = -1;
};

Measured inChild(const std::function<void()>& prepare, const std::function<void()>& work) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        prepare();
        { std::ofstream("/proc/self/clear_refs") << "5"; } // resets the peak to the current size
        const long idleKiB = statusKiB("VmRSS:");
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        work();
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        const long peakKiB = std::max(statusKiB("VmHWM:"), after.ru_maxrss);
        Measured m{cpuSeconds(after) - cpuSeconds(before), (peakKiB - idleKiB) / 1024.0};
        if (write(pipeFds[1], &m, sizeof m) != static_cast<ssize_t>(sizeof m))
            _exit(1);
        _exit(0);
    }
    close(pipeFds[1]);
    Measured m;
    if (read(pipeFds[0], &m, sizeof m) != static_cast<ssize_t>(sizeof m))
        m = {};
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return m;
}

class Sink : public rq::ImageFormatConverterDelegate {
public:
    void formatConvertCompeleted(const rq::FinishedFile& file) override { files.push_back(file.path); }
    std::vector<std::string> files;
};

// One page through decoder, colour matching and writer, as the engine runs it.
void runPagePipeline(const std::vector<uint8_t>& page, int32_t format, rq::UserDefaults& defaults,
                     const rq::ColorMatchTable& table) {
    Sink sink;
    rq::ImageFormatConverter writer(kPageWidth, kPageDpi, kPageHeight, kPageDpi, 3, format, &defaults);
    writer.setDelegate(&sink);
    writer.pageStart();
    {
        rq::JpegDecoder decoder;
        std::vector<uint8_t> out(kPageWidth * 3);
        const auto rowHandler = [&](uint64_t row, const uint8_t* bytes, uint64_t length, uint64_t) {
            rq::colorMatchRow(&table, nullptr, 2, 24, bytes, out.data(), length);
            writer.writeImageLine(row, out.data(), length);
        };
        const size_t blocks = (page.size() + kBlockBytes - 1) / kBlockBytes;
        for (size_t i = 0; i < blocks; ++i) {
            const size_t at = i * kBlockBytes;
            decoder.decodeBlockData(i, page.data() + at, std::min(kBlockBytes, page.size() - at), i + 1 == blocks,
                                    rowHandler);
        }
    }
    writer.pageStop();
    writer.jobEnd();
    for (const std::string& file : sink.files)
        rq::removeFile(file);
}

// A feeder job of 40 letter pages at 300 dpi in colour into one PDF, rows straight into the
// writer: the memory of a PDF job must not grow with its pages.
void runPdfJob(rq::UserDefaults& defaults) {
    constexpr uint32_t width = 2550, height = 3300, pages = 40;
    Sink sink;
    rq::ImageFormatConverter writer(width, 300, height, 300, 3, rq::kOutputFormatPDF, &defaults);
    writer.setDelegate(&sink);
    std::vector<uint8_t> row(width * 3);
    std::minstd_rand random(1);
    for (uint32_t page = 0; page < pages; ++page) {
        writer.pageStart();
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width * 3; ++x)
                row[x] = static_cast<uint8_t>((x / 3 + y + page * 17) / 8 + (random() & 7));
            writer.writeImageLine(y, row.data(), row.size());
        }
        writer.pageStop();
    }
    writer.jobEnd();
    if (sink.files.size() != 1)
        std::fprintf(stderr, "the PDF job handed over %zu files\n", sink.files.size());
    for (const std::string& file : sink.files)
        rq::removeFile(file);
}

// A 300-dpi full-glass stream decoded at scale 4 and colour-matched to the preview's 877 rows.
void runPreview(const std::vector<uint8_t>& glass, const rq::ColorMatchTable& table) {
    rq::JpegDecoder decoder;
    std::vector<uint8_t> out(kPreviewWidth * 3);
    uint64_t delivered = 0;
    const auto rowHandler = [&](uint64_t row, const uint8_t* bytes, uint64_t, uint64_t) {
        if (row >= kPreviewHeight)
            return;
        rq::colorMatchRow(&table, nullptr, 2, 24, bytes, out.data(), kPreviewWidth * 3);
        ++delivered;
    };
    const size_t blocks = (glass.size() + kBlockBytes - 1) / kBlockBytes;
    for (size_t i = 0; i < blocks; ++i) {
        const size_t at = i * kBlockBytes;
        decoder.decodeBlockData(i, glass.data() + at, std::min(kBlockBytes, glass.size() - at), i + 1 == blocks, 4,
                                rowHandler);
    }
    if (delivered != kPreviewHeight)
        std::fprintf(stderr, "preview delivered %llu rows\n", static_cast<unsigned long long>(delivered));
}

} // namespace

int main() {
    char pattern[] = "/tmp/rq-bench-pipeline-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 1;
    const std::string folder = pattern;
    rq::setBaseDirectoriesForTesting(folder + "/cache", folder + "/data", folder + "/config");
    const std::string pagePath = folder + "/page.jpg";
    const std::string glassPath = folder + "/glass.jpg";

    // Made in a child, so this process stays small for the children it forks.
    inChild([] {},
            [&] {
                writeReferenceJpeg(pagePath, kPageWidth, kPageHeight, 90);
                writeReferenceJpeg(glassPath, kGlassWidth, kGlassHeight, 90);
            });
    std::error_code error;
    const auto pageBytes = std::filesystem::file_size(pagePath, error);
    if (error) {
        std::fprintf(stderr, "cannot make the reference page\n");
        return 1;
    }
    std::printf("reference_page_mib = %.1f MiB\n", pageBytes / 1048576.0);

    std::vector<uint8_t> page;
    rq::ColorMatchTable table;
    rq::UserDefaults defaults(folder + "/defaults");
    const auto preparePage = [&] {
        page = readFile(pagePath);
        loadIdentityTable(&table);
    };

    double pipelineCpu = 1e9, referenceCpu = 1e9;
    double peak[3] = {1e9, 1e9, 1e9};
    const int32_t formats[3] = {rq::kOutputFormatJPEG, rq::kOutputFormatTIFF, rq::kOutputFormatPDF};
    for (int r = 0; r < kRepeats; ++r) {
        for (int f = 0; f < 3; ++f) {
            const Measured m = inChild(preparePage, [&] { runPagePipeline(page, formats[f], defaults, table); });
            peak[f] = std::min(peak[f], m.peakMiB);
            if (f == 0)
                pipelineCpu = std::min(pipelineCpu, m.cpuSeconds);
        }
        rusage before{}, after{};
        getrusage(RUSAGE_CHILDREN, &before);
        const std::string command = "djpeg '" + pagePath + "' | cjpeg -quality 75 > '" + folder + "/reference-out.jpg'";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "djpeg | cjpeg failed\n");
            return 1;
        }
        getrusage(RUSAGE_CHILDREN, &after);
        referenceCpu = std::min(referenceCpu, cpuSeconds(after) - cpuSeconds(before));
    }

    // The preview twice: in a process that has run a preview before (as the app has after its
    // first one), and as the very first decode of a fresh process.
    double previewCpu = 1e9, previewColdCpu = 1e9;
    std::vector<uint8_t> glass;
    const auto prepareGlass = [&] {
        glass = readFile(glassPath);
        loadIdentityTable(&table);
    };
    for (int r = 0; r < 5; ++r) {
        const Measured warm = inChild(
            [&] {
                prepareGlass();
                runPreview(glass, table);
            },
            [&] { runPreview(glass, table); });
        previewCpu = std::min(previewCpu, warm.cpuSeconds);
        const Measured cold = inChild(prepareGlass, [&] { runPreview(glass, table); });
        previewColdCpu = std::min(previewColdCpu, cold.cpuSeconds);
    }

    std::printf("page_pipeline_cpu_s = %.3f s\n", pipelineCpu);
    std::printf("djpeg_cjpeg_cpu_s = %.3f s\n", referenceCpu);
    std::printf("page_pipeline_cpu_ratio = %.2f x\n", pipelineCpu / referenceCpu);
    std::printf("preview_cpu_ms = %.1f ms\n", previewCpu * 1000.0);
    std::printf("preview_cold_cpu_ms = %.1f ms\n", previewColdCpu * 1000.0);
    std::printf("page_pipeline_peak_rss_mib = %.1f MiB\n", peak[0]);
    std::printf("tiff_peak_rss_mib = %.1f MiB\n", peak[1]);
    std::printf("pdf_peak_rss_mib = %.1f MiB\n", peak[2]);

    const Measured pdfJob = inChild([] {}, [&] { runPdfJob(defaults); });
    std::printf("pdf_peak_rss_40_pages_mib = %.1f MiB\n", pdfJob.peakMiB);

    rq::setBaseDirectoriesForTesting("", "", "");
    std::filesystem::remove_all(folder, error);
    return 0;
}
