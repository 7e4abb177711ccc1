#pragma once
// Recognises the words of one page with Tesseract: their text, boxes and baselines in the page's
// own pixels, and which way up the page lies (Tesseract's orientation detection, asked only about
// a page whose words it doubts as they lie, and then read again upright). Pages below
// 200 dpi are enlarged for recognition and the words mapped back. Tesseract runs on the caller's
// thread with its OpenMP threads kept to one: on a small machine more threads run slower, and the
// scan goes on beside it. Tesseract's own messages go to the debug log, never to stdout or stderr.
//
// States: closed --open()--> open --recognize()--> open. recognize() in the closed state fails.
// Thread contract: thread-bound (the OCR worker's thread); cancel() is thread-safe.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "ocr/GreyPage.h"
#include "ocr/RecognizedPage.h"

struct Pix; // Leptonica's image

namespace rq {

struct OcrSettings {
    std::string languages = "eng"; // Tesseract's names, joined with '+'
    std::string dataDirectory;     // empty: tessdataDirectory()
    bool detectOrientation = true; // needs the orientation data ("osd"); without them pages are upright
};

class PageTextRecognizer {
public:
    PageTextRecognizer();
    ~PageTextRecognizer();
    PageTextRecognizer(const PageTextRecognizer&) = delete;
    PageTextRecognizer& operator=(const PageTextRecognizer&) = delete;

    // Loads the language data once for every page to come. False with a message for the user when
    // the languages are refused (checkOcrLanguages) or Tesseract cannot start.
    bool open(const OcrSettings& settings, std::string& error);

    // Recognises a grey page scanned at `dpi` (both axes). A page without text gives no words and
    // succeeds. False with a message when the page is empty or too large, the resolution is out of
    // range (10 to 2400 dpi), the recognizer is not open, or the work was cancelled.
    bool recognize(const GreyPage& page, double dpi, RecognizedPage& result, std::string& error);
    // The same for a page JPEG file, read back grey.
    bool recognizeJpegFile(const std::string& path, double dpi, RecognizedPage& result, std::string& error);

    // Stops the recognition in progress and every later one (from any thread).
    void cancel() { cancelled_.store(true); }

private:
    struct Engines;
    // Quarter turns that bring the page upright, from the orientation data (opened on first use);
    // 0 when unsure or without them.
    int uprightQuarters(Pix* page, double dpi);
    // Takes the image over; `readAgain` makes it anew (nullptr: it cannot) for a page that must be
    // looked at once more, since the image is let go while Tesseract reads its own copy.
    bool recognizeImage(Pix* page, const std::function<Pix*()>& readAgain, double dpi, RecognizedPage& result,
                        std::string& error);
    std::unique_ptr<Engines> engines_;
    std::atomic<bool> cancelled_{false};
};

} // namespace rq
