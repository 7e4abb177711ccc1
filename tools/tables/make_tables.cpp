// Writes the shipped correction tables: the flatbed and feeder colour look-up tables
// (norvik32_fb.bmp, norvik32_adf.bmp) and the grey tone table (GAMATbl_norvik.txt).
//
//   make_tables <output folder>
//
// The colour tables are 24-bit bitmaps one row high whose pixel data, from byte 54, is the
// 33 x 33 x 33 grid read as a flat array: entry (i, j, k) for input red level i, green level j and
// blue level k holds the corrected colour as blue, green, red. Level n is input 8 n, level 32 is 255.
// The corrections are mild: a slight gamma lift and white balance, a little stronger for the feeder
// whose lamp and sensor sit further from the paper.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Correction {
    double gamma;      // applied as pow(x, 1 / gamma)
    double gain[3];    // red, green, blue white balance
    double saturation; // 1 keeps the colourfulness
};

constexpr Correction kFlatbed{1.04, {1.000, 0.996, 0.985}, 1.02};
constexpr Correction kFeeder{1.08, {0.992, 1.000, 1.012}, 1.05};
constexpr double kGreyGamma = 1.10;

constexpr int kLevels = 33;

double levelValue(int n) {
    return n == kLevels - 1 ? 255.0 : 8.0 * n;
}

uint8_t toByte(double v) {
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
}

void correct(const Correction& k, const double in[3], uint8_t out[3]) {
    double x[3];
    for (int c = 0; c < 3; ++c)
        x[c] = std::pow(in[c] / 255.0, 1.0 / k.gamma);
    const double luma = 0.299 * x[0] + 0.587 * x[1] + 0.114 * x[2];
    for (int c = 0; c < 3; ++c) {
        const double saturated = luma + (x[c] - luma) * k.saturation;
        out[c] = toByte(saturated * k.gain[c] * 255.0);
    }
}

void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int s = 0; s < 32; s += 8)
        b.push_back(static_cast<uint8_t>(v >> s));
}

std::vector<uint8_t> colourTable(const Correction& k) {
    const uint32_t entries = kLevels * kLevels * kLevels;
    const uint32_t rowBytes = (entries * 3 + 3) & ~3u; // one row, padded after the last entry
    std::vector<uint8_t> file;
    put16(file, 0x4D42); // "BM"
    put32(file, 54 + rowBytes);
    put16(file, 0);
    put16(file, 0);
    put32(file, 54);
    put32(file, 40);
    put32(file, entries); // width
    put32(file, 1);       // height
    put16(file, 1);       // planes
    put16(file, 24);      // bits per pixel
    put32(file, 0);       // no compression
    put32(file, rowBytes);
    put32(file, 2835); // 72 dpi
    put32(file, 2835);
    put32(file, 0);
    put32(file, 0);
    for (int i = 0; i < kLevels; ++i) {
        for (int j = 0; j < kLevels; ++j) {
            for (int l = 0; l < kLevels; ++l) {
                const double in[3] = {levelValue(i), levelValue(j), levelValue(l)};
                uint8_t rgb[3];
                correct(k, in, rgb);
                file.push_back(rgb[2]);
                file.push_back(rgb[1]);
                file.push_back(rgb[0]);
            }
        }
    }
    file.resize(54 + rowBytes, 0);
    return file;
}

std::string toneTable() {
    std::string text;
    for (int n = 0; n < 256; ++n) {
        text += std::to_string(toByte(std::pow(n / 255.0, 1.0 / kGreyGamma) * 255.0));
        text += '\n';
    }
    return text;
}

bool write(const std::string& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    const auto fb = colourTable(kFlatbed);
    const auto adf = colourTable(kFeeder);
    const auto tone = toneTable();
    const bool ok = write(dir + "norvik32_fb.bmp", fb.data(), fb.size()) &&
                    write(dir + "norvik32_adf.bmp", adf.data(), adf.size()) &&
                    write(dir + "GAMATbl_norvik.txt", tone.data(), tone.size());
    return ok ? 0 : 1;
}
