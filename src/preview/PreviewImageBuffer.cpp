/*
 * Stores delivered preview rows untouched in a raw bitmap and keeps three display forms of the
 * same size beside it. writeRow copies each row into the raw bitmap and, toned and converted, into
 * the form of the recorded mode; a mode switch or full update rebuilds forms from the raw bitmap.
 * The job number ties rows to the image they were meant for, and 0 means there is no image. Public
 * methods take the mutex, while the private helpers expect it to be held already and must not lock
 * it again.
 */
#include "preview/PreviewImageBuffer.h"

#include <algorithm>
#include <cstring>

namespace rq {

namespace {

bool validMode(int32_t mode) {
    return mode >= 0 && mode <= 2;
}

} // namespace

PreviewImageBuffer::PreviewImageBuffer() {
    buildToneTables();
}

void PreviewImageBuffer::buildToneTables() {
    Imager::initGammaLUT(gammaLUT_R_.data(), gammaR_, brightness_, contrast_);
    Imager::initGammaLUT(gammaLUT_G_.data(), gammaG_, brightness_, contrast_);
    Imager::initGammaLUT(gammaLUT_B_.data(), gammaB_, brightness_, contrast_);
}

// Works on whole R, G, B triples; one or two bytes left over at the end stay as they are. Table
// entries are 16 bits wide and only their low byte is kept.
void PreviewImageBuffer::toneRow(uint8_t* row, size_t bytes) const {
    for (size_t i = 0; i + 2 < bytes; i += 3) {
        row[i] = static_cast<uint8_t>(gammaLUT_R_[row[i]]);
        row[i + 1] = static_cast<uint8_t>(gammaLUT_G_[row[i + 1]]);
        row[i + 2] = static_cast<uint8_t>(gammaLUT_B_[row[i + 2]]);
    }
}

// Treating the bitmap as one long row works only because rows have no padding (bytesPerRow_ is
// exactly width x 3); with padding the channels would shift from row to row.
void PreviewImageBuffer::toneBitmap(Bitmap& bitmap) const {
    toneRow(bitmap.bytes.data(), bitmap.bytes.size());
}

PreviewImageBuffer::Bitmap* PreviewImageBuffer::formFor(int32_t mode) {
    switch (mode) {
    case 0: return &imageRepBW_;
    case 1: return &imageRepGray_;
    case 2: return &imageRepColored_;
    default: return nullptr;
    }
}

const PreviewImageBuffer::Bitmap* PreviewImageBuffer::current() const {
    if (job_ == 0)
        return nullptr;
    // The cast only lets formFor be shared: it picks an address and changes nothing. A
    // currentMode_ of -1 gives nullptr here as well.
    return const_cast<PreviewImageBuffer*>(this)->formFor(currentMode_);
}

uint64_t PreviewImageBuffer::drawImageWidth(int64_t width, int64_t height) {
    std::lock_guard lock(mutex_);
    // The old image goes before the size is checked, so a refused size leaves the buffer empty
    // rather than showing the previous image.
    imageRep_ = imageRepColored_ = imageRepGray_ = imageRepBW_ = {};
    filled_.clear();
    width_ = height_ = 0;
    bytesPerRow_ = 0;
    rowPointer_ = rowsFilled_ = 0;
    job_ = 0;
    // Each side is limited before the product is formed, so width * height is at most 2^30 and
    // cannot overflow. 32768 x 512 is exactly kMaxPixels and still accepted.
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || width * height > kMaxPixels)
        return 0;
    width_ = width;
    height_ = height;
    bytesPerRow_ = size_t(width) * 3;
    const size_t bytes = bytesPerRow_ * size_t(height);
    imageRep_.bytes.assign(bytes, 255);
    imageRepColored_.bytes.assign(bytes, 255);
    imageRepGray_.bytes.assign(bytes, 255);
    imageRepBW_.bytes.assign(bytes, 255);
    filled_.assign(size_t(height), 0);
    if (validMode(colorMode_))
        currentMode_ = colorMode_;
    buildToneTables();
    // lastJob_ survives clearImage, so a stamp is not handed out again: after job 1 is cleared the
    // next image is job 2, and late rows stamped 1 still fail the comparison in appendImage.
    job_ = ++lastJob_;
    return job_;
}

void PreviewImageBuffer::clearImage() {
    std::lock_guard lock(mutex_);
    imageRep_ = imageRepColored_ = imageRepGray_ = imageRepBW_ = {};
    filled_.clear();
    width_ = height_ = 0;
    bytesPerRow_ = 0;
    rowPointer_ = rowsFilled_ = 0;
    job_ = 0;
}

// Starts from a fresh copy of the raw bitmap, so repeated mode switches do not pile up
// conversions. The result is untoned; callers then run toneBitmap on the form they show.
void PreviewImageBuffer::regenerate(int32_t mode) {
    Bitmap* form = formFor(mode);
    if (form == nullptr)
        return;
    form->bytes = imageRep_.bytes;
    const size_t pixels = size_t(width_);
    for (int64_t r = 0; r < height_; ++r) {
        uint8_t* row = form->bytes.data() + size_t(r) * bytesPerRow_;
        if (mode == 1)
            Imager::dataToGray(row, pixels);
        else if (mode == 0)
            Imager::dataToBW(row, pixels);
    }
}

bool PreviewImageBuffer::setImageColorMode(int32_t mode) {
    std::lock_guard lock(mutex_);
    // Recorded even without an image, so that the next drawImageWidth starts in this mode. A mode
    // outside 0 to 2 leaves the form shown so far in place.
    colorMode_ = mode;
    if (job_ == 0)
        return false;
    buildToneTables();
    if (validMode(mode)) {
        regenerate(mode);
        currentMode_ = mode;
        toneBitmap(*formFor(mode));
    }
    return true;
}

int32_t PreviewImageBuffer::colorMode() const {
    std::lock_guard lock(mutex_);
    return colorMode_;
}

void PreviewImageBuffer::updateImageRepBufferAndBufferAll() {
    std::lock_guard lock(mutex_);
    if (job_ == 0)
        return;
    buildToneTables();
    for (int32_t mode : {2, 1, 0})
        regenerate(mode);
    if (validMode(colorMode_))
        currentMode_ = colorMode_;
    if (Bitmap* shown = formFor(currentMode_))
        toneBitmap(*shown);
}

// Requires an existing image, row < height_ and n <= bytesPerRow_; nothing is checked here, and
// both appendImage overloads ensure it.
void PreviewImageBuffer::writeRow(uint64_t row, const uint8_t* data, size_t n) {
    const size_t offset = size_t(row) * bytesPerRow_;
    std::memcpy(imageRep_.bytes.data() + offset, data, n);
    if (validMode(colorMode_)) {
        // Rows go into the form of the mode being filled; a mode switch regenerates it whole.
        Bitmap* form = formFor(colorMode_);
        uint8_t* out = form->bytes.data() + offset;
        std::memcpy(out, data, n);
        toneRow(out, n);
        if (colorMode_ == 1)
            Imager::dataToGray(out, n / 3);
        else if (colorMode_ == 0)
            Imager::dataToBW(out, n / 3);
    }
    // A row sent twice counts once, so rowsFilled_ is the number of different rows written and can
    // be compared with height_.
    if (!filled_[size_t(row)]) {
        filled_[size_t(row)] = 1;
        ++rowsFilled_;
    }
    // Rows may come out of order: after row 9 this is 10, and a later row 3 leaves it at 10. That
    // is why isComplete uses rowsFilled_ instead.
    rowPointer_ = std::max<uint32_t>(rowPointer_, uint32_t(row + 1));
}

uint32_t PreviewImageBuffer::appendImage(const uint8_t* data, uint32_t bytesPerRow, uint32_t rows) {
    std::lock_guard lock(mutex_);
    if (job_ == 0 || data == nullptr)
        return 0;
    // Source rows wider than the image are cut and shorter ones leave the rest of the row as it
    // was. The step through data still uses the caller's bytesPerRow.
    const size_t n = std::min<size_t>(bytesPerRow, bytesPerRow_);
    uint32_t taken = 0;
    for (; taken < rows && int64_t(rowPointer_) < height_; ++taken)
        writeRow(rowPointer_, data + size_t(taken) * bytesPerRow, n);
    return taken;
}

uint32_t PreviewImageBuffer::appendImage(const uint8_t* data, uint32_t bytesPerRow, uint32_t rows,
                                         PreviewRowStamp stamp) {
    std::lock_guard lock(mutex_);
    if (job_ == 0 || stamp.job != job_ || data == nullptr)
        return 0;
    const size_t n = std::min<size_t>(bytesPerRow, bytesPerRow_);
    uint32_t taken = 0;
    // Comparing by subtraction avoids overflow in stamp.row + taken, and the test before it keeps
    // the subtraction from wrapping. With 877 rows and stamp.row = 875, five offered rows give 2
    // taken.
    for (; taken < rows && stamp.row < uint64_t(height_) && uint64_t(height_) - stamp.row > taken; ++taken)
        writeRow(stamp.row + taken, data + size_t(taken) * bytesPerRow, n);
    return taken;
}

bool PreviewImageBuffer::hasImage() const {
    std::lock_guard lock(mutex_);
    return job_ != 0;
}

int64_t PreviewImageBuffer::width() const {
    std::lock_guard lock(mutex_);
    return width_;
}

int64_t PreviewImageBuffer::height() const {
    std::lock_guard lock(mutex_);
    return height_;
}

uint64_t PreviewImageBuffer::currentJob() const {
    std::lock_guard lock(mutex_);
    return job_;
}

uint32_t PreviewImageBuffer::rowPointer() const {
    std::lock_guard lock(mutex_);
    return rowPointer_;
}

bool PreviewImageBuffer::isComplete() const {
    std::lock_guard lock(mutex_);
    return job_ != 0 && int64_t(rowsFilled_) == height_;
}

namespace {

// Lends the vector's memory without copying, so the result holds only until the vector is
// reassigned, that is, while the lock is held.
BitmapRep repOf(const std::vector<uint8_t>& bytes, int64_t width, int64_t height, size_t bytesPerRow) {
    BitmapRep rep;
    rep.bitmapData = const_cast<uint8_t*>(bytes.data());
    rep.width = double(width);
    rep.height = double(height);
    rep.bytesPerRow = bytesPerRow;
    return rep;
}

} // namespace

bool PreviewImageBuffer::visitCurrent(const std::function<void(const BitmapRep&)>& visit) const {
    std::lock_guard lock(mutex_);
    const Bitmap* shown = current();
    if (shown == nullptr)
        return false;
    // The mutex is not recursive: visit must not call any locking method of this buffer, not even
    // width(), or the thread blocks on itself.
    visit(repOf(shown->bytes, width_, height_, bytesPerRow_));
    return true;
}

bool PreviewImageBuffer::visitGray(const std::function<void(const BitmapRep&)>& visit) const {
    std::lock_guard lock(mutex_);
    if (job_ == 0)
        return false;
    // writeRow fills only the recorded mode's form, so after filling in another mode the grey form
    // has these rows only once updateImageRepBufferAndBufferAll or a switch to mode 1 has rebuilt
    // it.
    visit(repOf(imageRepGray_.bytes, width_, height_, bytesPerRow_));
    return true;
}

bool PreviewImageBuffer::visitRaw(const std::function<void(const BitmapRep&)>& visit) const {
    std::lock_guard lock(mutex_);
    if (job_ == 0)
        return false;
    visit(repOf(imageRep_.bytes, width_, height_, bytesPerRow_));
    return true;
}

} // namespace rq
