#pragma once
// What the text-recognition tests share: the document pages' answers, grey PNG pages, words
// matched in order, a one-page PDF of a JPEG and a text layer, and pdftotext's words read back.

#include <string>
#include <vector>

#include "ocr/GreyPage.h"
#include "ocr/RecognizedPage.h"

namespace rq::ocrtest {

// One page-N.words file of the document pages (tools/docpages).
struct DocumentAnswer {
    bool ok = false;
    double dpi = 0;
    int width = 0, height = 0;
    std::string language;
    int orientation = 0;
    std::vector<RecognizedWord> words; // text, box, baseline row in baselineY0
};
DocumentAnswer readDocumentAnswer(const std::string& path);

// The generated pages: RQ_DOCUMENT_DIR/page-N.png and .words.
std::string documentPage(int n, const char* extension);

// An 8-bit grey PNG (the document pages), empty on failure.
GreyPage readGreyPng(const std::string& path);

// Pairs (expected index, found index) of a longest run of equal texts in order.
std::vector<std::pair<size_t, size_t>> matchInOrder(const std::vector<std::string>& expected,
                                                    const std::vector<std::string>& found);
std::vector<std::string> texts(const std::vector<RecognizedWord>& words);

// Largest distance between the edges of two boxes.
int edgeDistance(const PixelBox& a, const PixelBox& b);
inline double millimetresToPixels(double mm, double dpi) {
    return mm / 25.4 * dpi;
}

// Encodes the page as a grey baseline JPEG (quality 85) with libjpeg.
std::string encodeGreyJpeg(const GreyPage& page, int quality = 85);

// A one-page PDF: the JPEG drawn over the whole page (pixels x 72 / dpi), the text layer as a
// second content stream with its font resource, /Rotate as given.
bool writeOnePagePdf(const std::string& path, const std::string& jpeg, int width, int height, bool grey, double dpi,
                     const std::string& textLayer, int rotate);

// pdftotext -bbox of one page: each word with its box converted to the page's pixels at `dpi`.
std::vector<RecognizedWord> pdfWords(const std::string& pdfPath, double dpi, int page = 1);
// pdftotext's plain text of the file.
std::string pdfText(const std::string& pdfPath);

} // namespace rq::ocrtest
