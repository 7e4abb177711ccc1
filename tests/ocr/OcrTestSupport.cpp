/*
 * Turns generated pages and their known words into material the tests can compare. An answer file
 * and a PNG give the expected words and pixels; the pixels can be packed as a JPEG, placed in a
 * PDF with a text layer, and the words read back through pdftotext. Word lists are then paired by
 * text and their boxes compared, with sizes and boxes kept in page pixels and converted to and
 * from PDF points through the dpi. The functions share no state, and the readers report failure
 * through what they return, so callers check `ok` or the page width before using a result.
 */
#include "OcrTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <jpeglib.h>
#include <png.h>

#include "OutputReaders.h"

namespace rq::ocrtest {

// Each line is a key followed by its values, and lines with other keys are ignored. A file that
// can't be opened yields no lines, so the answer keeps its defaults and `ok` ends up false.
DocumentAnswer readDocumentAnswer(const std::string& path) {
    DocumentAnswer answer;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "dpi") {
            fields >> answer.dpi;
        } else if (key == "size") {
            fields >> answer.width >> answer.height;
        } else if (key == "language") {
            fields >> answer.language;
        } else if (key == "orientation") {
            fields >> answer.orientation;
        } else if (key == "word") {
            RecognizedWord word;
            int baseline = 0;
            fields >> word.box.left >> word.box.top >> word.box.right >> word.box.bottom >> baseline >> word.text;
            // The file gives one row per word, so the baseline is level and both ends share it.
            // baselineX0 and baselineX1 aren't in the file; a caller that needs them fills them in
            // from the box.
            word.baselineY0 = word.baselineY1 = baseline;
            answer.words.push_back(word);
        }
    }
    answer.ok = answer.dpi > 0 && answer.width > 0 && !answer.words.empty();
    return answer;
}

std::string documentPage(int n, const char* extension) {
    return std::string(RQ_DOCUMENT_DIR) + "/page-" + std::to_string(n) + extension;
}

GreyPage readGreyPng(const std::string& path) {
    GreyPage page;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        return page;
    // The format must be set after the header is read and before the size is computed: libpng
    // converts to it, and PNG_IMAGE_SIZE depends on it. Grey means one byte per pixel.
    png.format = PNG_FORMAT_GRAY;
    page.pixels.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, page.pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        // A fresh page is returned because `page.pixels` has already been resized and would no
        // longer look empty.
        return GreyPage{};
    }
    page.width = int(png.width);
    page.height = int(png.height);
    return page;
}

std::vector<std::pair<size_t, size_t>> matchInOrder(const std::vector<std::string>& expected,
                                                    const std::vector<std::string>& found) {
    const size_t n = expected.size(), m = found.size();
    // length[i][j] is the longest match between expected from i on and found from j on. The extra
    // row and column of zeros stand for an exhausted list, so filling runs backwards from the
    // ends.
    std::vector<std::vector<int>> length(n + 1, std::vector<int>(m + 1, 0));
    for (size_t i = n; i-- > 0;)
        for (size_t j = m; j-- > 0;)
            length[i][j] = expected[i] == found[j] ? length[i + 1][j + 1] + 1
                                                   : std::max(length[i + 1][j], length[i][j + 1]);
    std::vector<std::pair<size_t, size_t>> pairs;
    // Walks forward, dropping the word whose loss keeps the longer match. For expected {a, b, c}
    // and found {b, c}, length[1][0] is 2 and length[0][1] is 1, so "a" is skipped and the pairs
    // are (1,0) and (2,1).
    for (size_t i = 0, j = 0; i < n && j < m;) {
        if (expected[i] == found[j])
            pairs.emplace_back(i++, j++);
        else if (length[i + 1][j] >= length[i][j + 1])
            ++i;
        else
            ++j;
    }
    return pairs;
}

std::vector<std::string> texts(const std::vector<RecognizedWord>& words) {
    std::vector<std::string> out;
    for (const RecognizedWord& word : words)
        out.push_back(word.text);
    return out;
}

int edgeDistance(const PixelBox& a, const PixelBox& b) {
    return std::max({std::abs(a.left - b.left), std::abs(a.top - b.top), std::abs(a.right - b.right),
                     std::abs(a.bottom - b.bottom)});
}

std::string encodeGreyJpeg(const GreyPage& page, int quality) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer and zero size, libjpeg allocates the memory itself and updates both
    // variables by the time compression finishes. The caller owns that memory, hence the free
    // after copying.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(page.width);
    cinfo.image_height = JDIMENSION(page.height);
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    // The defaults depend on the input colour space, so that is set first; the quality comes
    // afterwards because the defaults would overwrite it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg's row type isn't const, but compression only reads the samples.
        JSAMPROW row = const_cast<uint8_t*>(page.row(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string out(reinterpret_cast<char*>(buffer), size);
    std::free(buffer);
    return out;
}

bool writeOnePagePdf(const std::string& path, const std::string& jpeg, int width, int height, bool grey, double dpi,
                     const std::string& textLayer, int rotate) {
    // A point is 1/72 inch: 2480 pixels at 300 dpi become 595.2 points.
    const double w = width * 72.0 / dpi, h = height * 72.0 / dpi;
    char box[200];
    std::snprintf(box, sizeof box, "%.3f 0 0 %.3f 0 0 cm", w, h);
    // An image is drawn in a unit square, which the matrix stretches to the page. q and Q confine
    // that scale to the image, so the text layer in the next stream starts with unscaled
    // coordinates.
    const std::string image = "q " + std::string(box) + " /Im0 Do Q\n";
    // References such as "4 0 R" count positions in this list from 1, so inserting or reordering
    // entries means renumbering them. The text layer has to select its font by the resource name
    // given in the page object.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) + "] /Rotate " +
            std::to_string(rotate) +
            " /Resources << /XObject << /Im0 4 0 R >> /Font << /RqOcrText 7 0 R >> >> /Contents [5 0 R 6 0 R] >>",
        "<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " + std::to_string(height) +
            " /ColorSpace " + (grey ? "/DeviceGray" : "/DeviceRGB") +
            " /BitsPerComponent 8 /Filter /DCTDecode /Length " + std::to_string(jpeg.size()) + " >>\nstream\n" + jpeg +
            "\nendstream",
        "<< /Length " + std::to_string(image.size()) + " >>\nstream\n" + image + "endstream",
        "<< /Length " + std::to_string(textLayer.size()) + " >>\nstream\n" + textLayer + "endstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    };
    const std::string pdf = rq::test::pdfFromObjects(objects);
    std::ofstream out(path, std::ios::binary);
    out << pdf;
    return bool(out);
}

namespace {

double attribute(const std::string& line, const char* name) {
    const size_t at = line.find(std::string(name) + "=\"");
    // The 2 skips the equals sign and opening quote, and atof stops at the closing quote:
    // xMin="72.5" gives 72.5. A missing attribute gives 0.
    return at == std::string::npos ? 0 : std::atof(line.c_str() + at + std::strlen(name) + 2);
}

std::string unescapeXml(std::string text) {
    for (auto [from, to] : {std::pair{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}}) {
        for (size_t at; (at = text.find(from)) != std::string::npos;)
            text.replace(at, std::strlen(from), to);
    }
    return text;
}

} // namespace

std::vector<RecognizedWord> pdfWords(const std::string& pdfPath, double dpi, int page) {
    const std::string pages = std::to_string(page);
    const test::CommandResult result = test::runCommand("pdftotext -bbox -f " + pages + " -l " + pages + " " +
                                                        test::quoted(pdfPath) + " - 2>&1");
    std::vector<RecognizedWord> words;
    // pdftotext reports points, so at 300 dpi an xMin of 72 becomes column 300.
    const double scale = dpi / 72.0;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        // Lines without a word element, including error messages merged in from stderr, are
        // skipped, so a page without words gives an empty list.
        const size_t open = line.find("<word ");
        if (open == std::string::npos)
            continue;
        // Searching from the tag's start finds the end of the opening tag, and the word's text
        // begins just after it.
        const size_t textStart = line.find('>', open) + 1;
        const size_t textEnd = line.find("</word>", textStart);
        RecognizedWord word;
        word.text = unescapeXml(line.substr(textStart, textEnd - textStart));
        word.box.left = int(std::lround(attribute(line, "xMin") * scale));
        word.box.top = int(std::lround(attribute(line, "yMin") * scale));
        word.box.right = int(std::lround(attribute(line, "xMax") * scale));
        word.box.bottom = int(std::lround(attribute(line, "yMax") * scale));
        words.push_back(word);
    }
    return words;
}

std::string pdfText(const std::string& pdfPath) {
    // Merging stderr puts pdftotext's own complaints into the result, where they show up in the
    // tests' failure messages.
    return test::runCommand("pdftotext " + test::quoted(pdfPath) + " - 2>&1").output;
}

} // namespace rq::ocrtest
