#pragma once
// What lies on the simulated scanner: the flatbed page and the feeder's sheets, each either the
// generated test chart or an image file. Renders any page side over any area of the bed.
// Thread contract: thread-safe (immutable once loaded).

#include <memory>
#include <string>
#include <vector>

#include "sim/SimRaster.h"
#include "sim/TestChart.h"

namespace rq {

// One side of one page: the flatbed page, or sheet `sheet` (from 1) of the feeder.
struct SimPageRef {
    bool flatbed = true;
    int sheet = 0;
    SimSide side = SimSide::Front;
};

class SimGlass {
public:
    SimGlass();
    ~SimGlass();

    // Loads the image files (PNG, JPEG or TIFF). An empty glass file
    // puts the test chart on the flatbed; no sheet files put chart pages in the feeder. Back files
    // give the sheets' back sides in the same order (blank paper where none is given). A file named
    // twice is loaded once. False with a message when a file cannot be read or is too large.
    bool load(const std::string& glassFile, const std::vector<std::string>& sheetFiles, double imageDpi,
              std::string& error, const std::vector<std::string>& sheetBackFiles = {});

    // Names the content of a page side, for caching: equal keys render equally.
    std::string key(const SimPageRef& page) const;

    // The flatbed shows chart page 1 (or the glass file); feeder sheet n shows chart page n, or
    // sheet file (n - 1) modulo the number of files, whose back side is its back file or blank paper.
    SimRaster render(const SimPageRef& page, const SimScanArea& area) const;

    struct Image; // a loaded image file (opaque)

private:
    SimRaster renderImage(const Image& image, const SimScanArea& area) const;

    std::shared_ptr<const Image> glass_;
    std::vector<std::shared_ptr<const Image>> sheets_;
    std::vector<std::shared_ptr<const Image>> backs_; // null: blank paper
    double imageDpi_ = 300;
};

} // namespace rq
