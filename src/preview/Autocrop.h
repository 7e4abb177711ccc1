#pragma once
// Autocrop: finds the document on the bed in the grey preview (top, left, bottom, right in
// preview pixels) and turns it into a rectangle in bed points.
// Thread contract: reentrant.

#include <cstdint>
#include <optional>

#include "imaging/Imager.h"
#include "preview/PreviewGeometry.h"

namespace rq {

struct AutocropEdges {
    int64_t top = 0;
    int64_t left = 0;
    int64_t bottom = 0;
    int64_t right = 0;
    bool operator==(const AutocropEdges&) const = default;
};

// The smallest side autocrop looks at: its first checks read rows and columns 10 and size - 10.
inline constexpr int64_t kAutocropMinimumSide = 21;

// The edges of the document in a grey bitmap (first byte of each pixel); where a search finds
// nothing the edges are the whole image. No value for an image 20 pixels or less in either
// direction, or one without data.
std::optional<AutocropEdges> findDocumentEdges(const BitmapRep& grey);

// The edges in bed points (72 per inch) on a bed of the given inches, for an image w x h.
PreviewRect autocropBedRect(const AutocropEdges& edges, int64_t w, int64_t h, PreviewSize bedInches);

} // namespace rq
