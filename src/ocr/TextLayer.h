#pragma once
// The invisible text layer of a searchable PDF page, as a pure function of the page's words: PDF
// content-stream operators in text render mode 3 (neither filled nor stroked), in the standard
// Type 1 font Helvetica with WinAnsi encoding, each word on its baseline and stretched to its box,
// so a viewer selects and finds the words where the picture shows them.
//
// The PDF writer adds, per page:
//   resources: /Font << /<kTextLayerFontName> <kTextLayerFontDictionary> >>
//   contents:  after the page image's stream, a second stream with textLayerContent(page)
// The page's /MediaBox is the image's size in points (pixels x 72 / dpi), its /Rotate the page's
// uprightRotation; the layer is written in the unrotated page's space, like the image.
// Thread contract: reentrant.

#include <cstdint>
#include <string>
#include <string_view>

#include "ocr/RecognizedPage.h"

namespace rq {

inline constexpr const char* kTextLayerFontName = "RqOcrText";
inline constexpr const char* kTextLayerFontDictionary =
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

// The content-stream bytes (ASCII) of the layer; empty for a page without words or without a
// usable size and resolution.
std::string textLayerContent(const RecognizedPage& page);

// UTF-8 text as WinAnsi bytes: characters WinAnsi lacks (and malformed UTF-8) become '?',
// ligatures their letters, control characters a space.
std::string toWinAnsi(std::string_view utf8);

// A PDF literal string, parentheses included: '(' ')' '\' escaped, bytes outside printable ASCII
// as octal escapes.
std::string pdfLiteralString(std::string_view bytes);

// Advance of WinAnsi bytes in Helvetica, in thousandths of the font size.
int helveticaWidth(std::string_view winAnsi);

} // namespace rq
