#include "ocr/PageTextRecognizer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>
#if RQ_OCR_OPENMP
#include <omp.h>
#endif

#include "device_link/DebugLog.h"
#include "ocr/OcrLanguages.h"
#include "ocr/WordGaps.h"

namespace rq {

namespace {

constexpr double kMinDpi = 10;
constexpr double kMaxDpi = 2400;
// Below this Tesseract misses small print: such pages are enlarged by a whole factor first.
constexpr double kRecognitionDpi = 200;
// Orientation detection looks at the shapes of letters, which a reduced copy of the page still
// shows: pages scanned finer are reduced to about this resolution first, which saves most of its
// time (thresholding and finding the blobs of a 300-dpi page cost more than the guess itself).
constexpr double kOrientationDpi = 150;
// A page read as it lies whose words Tesseract trusts this much on average (0 to 100) is taken as
// upright; text read upside down or sideways comes out as low-confidence noise, and a page without
// words scores 0.
constexpr int kUprightTextConfidence = 70;
// Orientation guesses below this confidence leave the page as it is (Tesseract's own command
// line asks for about as much before it turns a page).
constexpr float kMinOrientationConfidence = 2.0f;
// What Tesseract makes of pictures, rules and marks: words it doubts, or glyphs taller than an
// inch (headline art, logos, dot patterns). In a searchable layer a wrong word is worse than none.
constexpr float kMinWordConfidence = 60.0f;
constexpr double kMaxWordHeightInches = 1.0;

void leptonicaMessage(const char* message) {
    std::string line = message;
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    writeDebugLog("ocr: leptonica: %s", line.c_str());
}

// Tesseract prints through its "debug_file" setting, or on stderr. It is pointed at a pipe whose
// lines a reader thread copies to the debug log; the pipe and the thread live as long as the process.
const std::string& tesseractMessagePath() {
    static const std::string path = [] {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return std::string("/dev/null");
        std::thread([fd = fds[0]] {
            std::string line;
            char buffer[4096];
            for (;;) {
                const ssize_t got = read(fd, buffer, sizeof buffer);
                if (got <= 0)
                    return;
                for (ssize_t i = 0; i < got; ++i) {
                    if (buffer[i] != '\n') {
                        if (line.size() < 4096)
                            line += buffer[i];
                        continue;
                    }
                    if (!line.empty())
                        writeDebugLog("ocr: tesseract: %s", line.c_str());
                    line.clear();
                }
            }
        }).detach();
        return "/proc/self/fd/" + std::to_string(fds[1]);
    }();
    return path;
}

// Once per process, before any Tesseract call.
void quietenLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        leptSetStderrHandler(leptonicaMessage);
#if RQ_OCR_OPENMP
        // OMP_THREAD_LIMIT is read when libgomp loads, too early to set from here; no active
        // parallel level makes each of Tesseract's parallel loops run on the calling thread.
        omp_set_max_active_levels(0);
#endif
    });
}

struct PixDeleter {
    void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

PixPtr toPix(const GreyPage& page) {
    PixPtr pix(pixCreate(page.width, page.height, 8));
    if (!pix)
        return nullptr;
    l_uint32* data = pixGetData(pix.get());
    const int wpl = pixGetWpl(pix.get());
    for (int y = 0; y < page.height; ++y) {
        l_uint32* line = data + size_t(y) * size_t(wpl);
        const uint8_t* row = page.row(y);
        for (int x = 0; x < page.width; ++x)
            SET_DATA_BYTE(line, x, row[x]);
    }
    return pix;
}

bool initEngine(tesseract::TessBaseAPI& api, const std::string& dataDirectory, const std::string& languages,
                tesseract::OcrEngineMode mode) {
    api.SetVariable("debug_file", tesseractMessagePath().c_str());
    std::vector<std::string> names = {"debug_file"};
    std::vector<std::string> values = {tesseractMessagePath()};
    return api.Init(dataDirectory.c_str(), languages.c_str(), mode, nullptr, 0, &names, &values, false) == 0;
}

bool cancelRequested(void* flag, int) {
    return static_cast<std::atomic<bool>*>(flag)->load();
}

// A point of the image recognition saw (turned `quarters` quarter turns clockwise from the page,
// then enlarged `scale` times) in the page's own pixels.
struct PageMapping {
    int quarters = 0;
    int scale = 1;
    int width = 0; // of the page as scanned
    int height = 0;

    void point(double x, double y, double& px, double& py) const {
        x /= scale, y /= scale;
        switch (quarters) {
        case 1: px = y, py = height - x; break;
        case 2: px = width - x, py = height - y; break;
        case 3: px = width - y, py = x; break;
        default: px = x, py = y; break;
        }
    }
    PixelBox box(int left, int top, int right, int bottom) const {
        double x0, y0, x1, y1;
        point(left, top, x0, y0);
        point(right, bottom, x1, y1);
        PixelBox box;
        box.left = std::clamp(int(std::floor(std::min(x0, x1))), 0, width);
        box.top = std::clamp(int(std::floor(std::min(y0, y1))), 0, height);
        box.right = std::clamp(int(std::ceil(std::max(x0, x1))), 0, width);
        box.bottom = std::clamp(int(std::ceil(std::max(y0, y1))), 0, height);
        return box;
    }
};

bool hasVisibleText(const char* text) {
    for (const char* p = text; *p; ++p) {
        if (*p != ' ' && *p != '\n' && *p != '\t')
            return true;
    }
    return false;
}

} // namespace

struct PageTextRecognizer::Engines {
    tesseract::TessBaseAPI text;
    tesseract::TessBaseAPI orientation;
    std::string dataDirectory;
    bool orientationWanted = false; // false once the orientation data turned out missing
    bool orientationReady = false;
};

PageTextRecognizer::PageTextRecognizer() = default;
PageTextRecognizer::~PageTextRecognizer() = default;

bool PageTextRecognizer::open(const OcrSettings& settings, std::string& error) {
    engines_.reset();
    const std::string dataDirectory = settings.dataDirectory.empty() ? tessdataDirectory() : settings.dataDirectory;
    if (!checkOcrLanguages(settings.languages, dataDirectory, error))
        return false;
    quietenLibraries();
    auto engines = std::make_unique<Engines>();
    if (!initEngine(engines->text, dataDirectory, settings.languages, tesseract::OEM_LSTM_ONLY)) {
        error = "text recognition could not load the data of " + settings.languages + " from " + dataDirectory;
        writeDebugLog("ocr: Init(%s, %s) failed", dataDirectory.c_str(), settings.languages.c_str());
        return false;
    }
    engines->text.SetPageSegMode(tesseract::PSM_AUTO);
    // The orientation data are loaded when a page first needs them.
    engines->orientationWanted = settings.detectOrientation;
    engines->dataDirectory = dataDirectory;
    engines_ = std::move(engines);
    writeDebugLog("ocr: open with %s from %s", settings.languages.c_str(), dataDirectory.c_str());
    return true;
}

namespace {

// Recognises the page (enlarged when scanned coarse); the mapping's scale says how to bring the
// words back onto the page. Tesseract keeps a copy of the image it reads: the page at its own size
// is let go as soon as Tesseract has it, so that one page is held during recognition, not two.
bool recognizeScaled(tesseract::TessBaseAPI& api, std::atomic<bool>& cancelled, PixPtr& page, double dpi,
                     PageMapping& mapping, std::string& error) {
    mapping.scale = dpi < kRecognitionDpi ? int(std::ceil(kRecognitionDpi / dpi)) : 1;
    if (mapping.scale == 1) {
        api.SetImage(page.get());
        page.reset();
    } else {
        const PixPtr scaled(pixScale(page.get(), float(mapping.scale), float(mapping.scale)));
        if (!scaled) {
            error = "not enough memory for text recognition";
            return false;
        }
        api.SetImage(scaled.get());
    }
    api.SetSourceResolution(int(std::lround(dpi)) * mapping.scale);
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = cancelRequested;
    monitor.cancel_this = &cancelled;
    const int status = api.Recognize(&monitor);
    if (cancelled.load()) {
        api.Clear();
        error = "text recognition was cancelled";
        return false;
    }
    if (status != 0) {
        api.Clear();
        error = "text recognition failed on this page";
        return false;
    }
    return true;
}

// A page recognition can take, else false with the reason.
bool checkPage(const GreyPage& page, double dpi, std::string& error) {
    if (page.width <= 0 || page.height <= 0 || page.width > kGreyPageMaxSide || page.height > kGreyPageMaxSide ||
        page.pixels.size() != size_t(page.width) * size_t(page.height)) {
        error = "the page has no pixels or is too large for text recognition";
        return false;
    }
    if (!(dpi >= kMinDpi && dpi <= kMaxDpi)) {
        error = "the page's resolution is out of range for text recognition";
        return false;
    }
    return true;
}

// A word as recognition reported it, in the coordinates of the image it read.
struct SeenWord {
    RecognizedWord word; // text, confidence and the line's font size so far
    int left = 0, top = 0, right = 0, bottom = 0;
    double baseline[4] = {}; // x0 y0 x1 y1
    float confidence = 0;
    int lineTop = 0, lineBottom = 0;
};

// The recognized words with visible text, line by line.
std::vector<std::vector<SeenWord>> seenWords(tesseract::TessBaseAPI& api) {
    std::vector<std::vector<SeenWord>> lines;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it)
        return lines;
    float rowHeight = 0, descenders = 0, ascenders = 0;
    int lineLeft = 0, lineTop = 0, lineRight = 0, lineBottom = 0;
    do {
        if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE) || lines.empty()) {
            it->RowAttributes(&rowHeight, &descenders, &ascenders);
            it->BoundingBox(tesseract::RIL_TEXTLINE, &lineLeft, &lineTop, &lineRight, &lineBottom);
            lines.emplace_back();
        }
        std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
        SeenWord seen;
        if (!text || !hasVisibleText(text.get()) ||
            !it->BoundingBox(tesseract::RIL_WORD, &seen.left, &seen.top, &seen.right, &seen.bottom))
            continue;
        seen.word.text = text.get();
        seen.confidence = it->Confidence(tesseract::RIL_WORD);
        seen.word.confidence = std::clamp(int(std::lround(seen.confidence)), 0, 100);
        seen.word.fontSize = std::max(0.0, double(rowHeight - descenders));
        int bx0 = seen.left, by0 = seen.bottom, bx1 = seen.right, by1 = seen.bottom;
        it->Baseline(tesseract::RIL_WORD, &bx0, &by0, &bx1, &by1);
        seen.baseline[0] = bx0, seen.baseline[1] = by0, seen.baseline[2] = bx1, seen.baseline[3] = by1;
        seen.lineTop = std::min(lineTop, seen.top);
        seen.lineBottom = std::max(lineBottom, seen.bottom);
        lines.back().push_back(std::move(seen));
    } while (it->Next(tesseract::RIL_WORD));
    return lines;
}

// Moves the line's word boundaries onto the gaps of the thresholded image (1 bit a pixel, as
// recognition read it), and the baselines' ends with them.
void placeInGaps(Pix* ink, std::vector<SeenWord>& line) {
    if (line.empty() || pixGetDepth(ink) != 1)
        return;
    const int width = int(pixGetWidth(ink)), height = int(pixGetHeight(ink));
    int left = width, right = 0, top = height, bottom = 0;
    for (const SeenWord& seen : line) {
        left = std::min(left, seen.left), right = std::max(right, seen.right);
        top = std::min(top, seen.lineTop), bottom = std::max(bottom, seen.lineBottom);
    }
    left = std::max(left, 0), right = std::min(right, width);
    top = std::max(top, 0), bottom = std::min(bottom, height);
    if (left >= right || top >= bottom)
        return;
    std::vector<bool> columns(size_t(right - left), false);
    const l_uint32* data = pixGetData(ink);
    const int wpl = pixGetWpl(ink);
    for (int y = top; y < bottom; ++y) {
        const l_uint32* row = data + size_t(y) * size_t(wpl);
        for (int x = left; x < right; ++x) {
            if (GET_DATA_BIT(row, x))
                columns[size_t(x - left)] = true;
        }
    }
    std::vector<WordSpan> spans;
    for (const SeenWord& seen : line)
        spans.push_back({seen.left, seen.right});
    // Half the line's height: well past a letter, short of the word after next.
    placeWordsInGaps(columns, left, (bottom - top) / 2, spans);
    for (size_t i = 0; i < line.size(); ++i) {
        SeenWord& seen = line[i];
        if (spans[i].left == seen.left && spans[i].right == seen.right)
            continue;
        seen.left = spans[i].left, seen.right = spans[i].right;
        seen.baseline[0] = seen.left, seen.baseline[2] = seen.right;
    }
}

} // namespace

int PageTextRecognizer::uprightQuarters(Pix* page, double dpi) {
    Engines& engines = *engines_;
    if (!engines.orientationWanted)
        return 0;
    if (!engines.orientationReady) {
        // Opened on the first page that needs it; without the data, pages are taken as upright.
        engines.orientationWanted = false;
        std::string ignored;
        if (!checkOcrLanguages("osd", engines.dataDirectory, ignored) ||
            !initEngine(engines.orientation, engines.dataDirectory, "osd", tesseract::OEM_TESSERACT_ONLY)) {
            writeDebugLog("ocr: no orientation data in %s: pages are taken as upright", engines.dataDirectory.c_str());
            return 0;
        }
        engines.orientation.SetPageSegMode(tesseract::PSM_OSD_ONLY);
        engines.orientationReady = engines.orientationWanted = true;
    }
    tesseract::TessBaseAPI& osd = engines.orientation;
    const float reduction = dpi > kOrientationDpi * 1.25 ? float(kOrientationDpi / dpi) : 1.0f;
    PixPtr reduced(reduction < 1.0f ? pixScale(page, reduction, reduction) : nullptr);
    osd.SetImage(reduced ? reduced.get() : page);
    osd.SetSourceResolution(int(std::lround(dpi * double(reduced ? reduction : 1.0f))));
    int degrees = 0;
    float confidence = 0;
    const char* script = nullptr;
    float scriptConfidence = 0;
    int quarters = 0;
    if (osd.DetectOrientationScript(&degrees, &confidence, &script, &scriptConfidence) &&
        confidence >= kMinOrientationConfidence && degrees % 90 == 0) {
        // `degrees` is how far the page is turned clockwise: turning it back upright is the rest
        // of a whole turn.
        quarters = ((360 - degrees) / 90) % 4;
    }
    writeDebugLog("ocr: orientation %d degrees, confidence %.1f", degrees, double(confidence));
    // Few pages need it: its data are not kept beside the text engine's for the pages to come.
    osd.End();
    engines.orientationReady = false;
    return quarters;
}

bool PageTextRecognizer::recognizeJpegFile(const std::string& path, double dpi, RecognizedPage& result,
                                           std::string& error) {
    result = RecognizedPage{};
    PixPtr pix;
    {
        GreyPage page;
        if (!readGreyJpeg(path, page, error) || !checkPage(page, dpi, error))
            return false;
        pix = toPix(page);
    } // the grey rows go before recognition: the page is held once
    if (!pix) {
        error = "not enough memory for text recognition";
        return false;
    }
    const auto readAgain = [&path]() -> Pix* {
        GreyPage page;
        std::string ignored;
        return readGreyJpeg(path, page, ignored) ? toPix(page).release() : nullptr;
    };
    return recognizeImage(pix.release(), readAgain, dpi, result, error);
}

bool PageTextRecognizer::recognize(const GreyPage& page, double dpi, RecognizedPage& result, std::string& error) {
    result = RecognizedPage{};
    if (!checkPage(page, dpi, error))
        return false;
    PixPtr pix = toPix(page);
    if (!pix) {
        error = "not enough memory for text recognition";
        return false;
    }
    return recognizeImage(
        pix.release(), [&page] { return toPix(page).release(); }, dpi, result, error);
}

bool PageTextRecognizer::recognizeImage(Pix* image, const std::function<Pix*()>& readAgain, double dpi,
                                        RecognizedPage& result, std::string& error) {
    PixPtr page(image);
    if (!engines_) {
        writeDebugLog("ocr: recognize in state closed");
        error = "text recognition is not ready";
        return false;
    }
    if (cancelled_.load()) {
        error = "text recognition was cancelled";
        return false;
    }
    const int resolution = int(std::lround(dpi));
    pixSetResolution(page.get(), resolution, resolution);

    PageMapping mapping;
    mapping.width = int(pixGetWidth(page.get()));
    mapping.height = int(pixGetHeight(page.get()));
    result.width = mapping.width;
    result.height = mapping.height;
    result.dpi = dpi;

    // The page is read as it lies first. Most pages come upright, and Tesseract is sure of their
    // words: only a page it doubts is asked its orientation (which costs the orientation data's
    // loading and a look at the page), and read again once turned upright.
    tesseract::TessBaseAPI& api = engines_->text;
    if (!recognizeScaled(api, cancelled_, page, dpi, mapping, error))
        return false;
    const int meanConfidence = api.MeanTextConf();
    if (meanConfidence < kUprightTextConfidence && engines_->orientationWanted) {
        // The first reading is dropped before the orientation data are loaded: both at once would
        // hold half as much memory again as recognition alone.
        api.Clear();
        if (!page) {
            page.reset(readAgain());
            if (!page || int(pixGetWidth(page.get())) != mapping.width ||
                int(pixGetHeight(page.get())) != mapping.height) {
                error = "the page could not be read again to find which way up it lies";
                return false;
            }
            pixSetResolution(page.get(), resolution, resolution);
        }
        const int quarters = uprightQuarters(page.get(), dpi);
        writeDebugLog("ocr: mean confidence %d as scanned, %d quarter turns to upright", meanConfidence, quarters);
        if (quarters != 0) {
            // Turned upright in place of the page as scanned, which is not needed again.
            page.reset(pixRotateOrth(page.get(), quarters));
            if (!page) {
                error = "not enough memory for text recognition";
                return false;
            }
        }
        if (!recognizeScaled(api, cancelled_, page, dpi, mapping, error))
            return false;
        mapping.quarters = quarters;
    }
    result.uprightRotation = mapping.quarters * 90;

    std::vector<std::vector<SeenWord>> lines = seenWords(api);
    PixPtr ink(api.GetThresholdedImage());
    for (std::vector<SeenWord>& line : lines) {
        if (ink)
            placeInGaps(ink.get(), line);
        for (SeenWord& seen : line) {
            RecognizedWord& word = seen.word;
            word.box = mapping.box(seen.left, seen.top, seen.right, seen.bottom);
            mapping.point(seen.baseline[0], seen.baseline[1], word.baselineX0, word.baselineY0);
            mapping.point(seen.baseline[2], seen.baseline[3], word.baselineX1, word.baselineY1);
            word.fontSize /= mapping.scale;
            if (seen.confidence < kMinWordConfidence || word.box.height() > kMaxWordHeightInches * dpi) {
                writeDebugLog("ocr: dropped \"%s\" (confidence %.0f, %d px high)", word.text.c_str(),
                              double(seen.confidence), word.box.height());
                continue;
            }
            if (word.box.width() > 0 && word.box.height() > 0)
                result.words.push_back(std::move(word));
        }
    }
    api.Clear();
    return true;
}

} // namespace rq
