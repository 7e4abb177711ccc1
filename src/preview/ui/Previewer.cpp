/*
 * Two paths meet on one canvas here: image rows pass through a buffer into the view, and the
 * selection box is converted between inches, bed points, canvas points and bed fractions. An image
 * starts with drawImageWidth, fills through appendImage, possibly from another thread, and ends
 * with updateImageRepBufferAndBufferAll, which settles whether it counts as a complete preview.
 * Rows written meanwhile are gathered into one dirty range that the UI thread empties at a limited
 * rate. Selection and unit changes leave through a table of callbacks indexed by event code.
 */
#include "preview/ui/Previewer.h"

#include <QImage>
#include <QMetaObject>
#include <QResizeEvent>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/Localized.h"
#include "device_link/DebugLog.h"
#include "platform/Resources.h"
#include "preview/Autocrop.h"
#include "preview/PlaceholderImage.h"
#include "preview/PreviewGeometry.h"
#include "preview/RulerScale.h"
#include "preview/ui/FlippedRulerView.h"
#include "preview/ui/PreviewView.h"
#include "preview/ui/TopLeftIconView.h"

namespace rq {

namespace {

// Read afresh for each conversion, so a new bed size applies from the next one on. The two values
// are not members of Previewer; another instance would share them.
PreviewSize bedInches() {
    return {DEFAULT_WIDTH_INCHES, DEFAULT_HEIGHT_INCHES};
}

QRectF toQRect(PreviewRect r) {
    return {r.x, r.y, r.width, r.height};
}

PreviewRect toRect(QRectF r) {
    return {r.x(), r.y(), r.width(), r.height()};
}

} // namespace

Previewer::Previewer(QWidget* parent) : QWidget(parent) {
    hRulerView_ = new FlippedRulerView(this, RulerOrientation::Horizontal);
    vRulerView_ = new FlippedRulerView(this, RulerOrientation::Vertical);
    hRulerView_->setOwner(this);
    vRulerView_->setOwner(this);
    hRulerView_->setCurrentDpi(uint32_t(currentDPI_));
    vRulerView_->setCurrentDpi(uint32_t(currentDPI_));

    topLeftView_ = new TopLeftIconView(this);
    topLeftView_->setOwner(this);
    topLeftView_->setObjectName(QStringLiteral("rulerUnitButton"));
    topLeftView_->setAccessibleName(localized("IDS_WINDOW_RULER_UNIT"));

    previewImageView_ = new PreviewView(this);
    previewImageView_->setOwner(this);

    // 352 x 478 is the 336 x 462 canvas plus 16 pixels of ruler each way, the size at which
    // placeChildren arrives at a scale of exactly 1.
    setMinimumSize(kMinimumSize);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    resize(kMinimumSize);
    // Qt holds back the resize event of a widget that is not yet shown, so the children get their
    // first places here.
    placeChildren();

    rowTimer_ = new QTimer(this);
    rowTimer_->setSingleShot(true);
    connect(rowTimer_, &QTimer::timeout, this, [this] { showWrittenRows(); });

    fitToDocumentAction_ = new QAction(localized("IDS_FIT_TO_DOCUMENT"), this);
    fitToDocumentAction_->setObjectName(QStringLiteral("fitToDocumentAction"));
    connect(fitToDocumentAction_, &QAction::triggered, this, [this] { autocrop(); });
    updateFitToDocument();
}

Previewer::~Previewer() = default;

QSizeF Previewer::canvasSize() const {
    // Conversions work in the canvas's own points, whatever size the view is shown at.
    return {kCanvasWidth, kCanvasHeight};
}

QSize Previewer::sizeHint() const {
    return kMinimumSize;
}

QSize Previewer::minimumSizeHint() const {
    return kMinimumSize;
}

void Previewer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeChildren();
}

void Previewer::placeChildren() {
    // The largest canvas of the bed's aspect that fits beside and below the rulers, at the top
    // and centred across; never smaller than the canvas's own size.
    const int T = int(kRulerThickness);
    // The tighter direction decides. At 1024 x 940 the width allows (1024 - 16) / 336 = 3 and the
    // height (940 - 16) / 462 = 2, so the scale is 2, the canvas 672 x 924 and the left margin
    // (1024 - 16 - 672) / 2 = 168.
    const double scale = std::max(1.0,
                                  std::min(double(width() - T) / kCanvasWidth, double(height() - T) / kCanvasHeight));
    const int w = int(std::floor(kCanvasWidth * scale));
    const int h = int(std::floor(kCanvasHeight * scale));
    const int left = std::max(0, (width() - T - w) / 2);
    const int top = 0;
    topLeftView_->setGeometry(left, top, T, T);
    hRulerView_->setGeometry(left + T, top, w, T);
    vRulerView_->setGeometry(left, top + T, T, h);
    previewImageView_->setGeometry(left + T, top + T, w, h);
}

// ---------------------------------------------------------------------------------------------
// Callbacks

void Previewer::registerSender(QObject* sender, std::function<void()> withCallback, uint8_t forEvent) {
    // The code indexes callbacks_, which has three slots, so anything above 2 must stop here.
    if (forEvent > kSelectedBoxMovedEvent)
        return;
    callbacks_[forEvent] = {sender, std::move(withCallback), true};
}

bool Previewer::call(uint8_t event) {
    Callback& entry = callbacks_[event];
    // The QPointer turns null when the sender is destroyed. The member-function form of
    // registerSender captures a raw pointer to that sender, so this test must come before the
    // call.
    if (!entry.registered || entry.sender.isNull() || !entry.callback)
        return false;
    // A copy: the callback may register another one for the same event.
    const std::function<void()> callback = entry.callback;
    callback();
    return true;
}

void Previewer::setHasSelectedBoxChanged(bool changed) {
    previewImageView_->setHasSelectedBoxChanged(changed);
}

void Previewer::processSelectedBoxChanged() {
    // The flag is only read, not reset: whoever changes the box has to set it before calling this,
    // as autocrop does.
    if (previewImageView_->hasSelectedBoxChanged()) {
        call(kSelectedBoxChangedEvent);
    } else {
        call(kSelectedBoxMovedEvent);
    }
}

void Previewer::processUnitChanged() {
    call(kUnitChangedEvent);
}

// ---------------------------------------------------------------------------------------------
// Set-up

void Previewer::setPreviewImageTrackingArea() {
    previewImageView_->setupTrackingAreaWithSize(canvasSize());
}

// The rulers are redrawn for the new bed, but the box keeps its canvas points; a caller that wants
// the same size in inches has to create the box again.
void Previewer::resetPreviewerSize(QSizeF inches) {
    DEFAULT_WIDTH_INCHES = inches.width();
    DEFAULT_HEIGHT_INCHES = inches.height();
    hRulerView_->update();
    vRulerView_->update();
}

void Previewer::setIsSelectedBoxRespondToMouse(bool respond) {
    previewImageView_->setIsSelectedBoxRespondToMouse(respond);
    updateFitToDocument();
}

bool Previewer::getIsSelectedBoxRespondToMouse() const {
    return previewImageView_->getIsSelectedBoxRespondToMouse();
}

double Previewer::getDefaultWidthInInches() const {
    return bedInchesAsReported(DEFAULT_WIDTH_INCHES);
}

double Previewer::getDefaultHeightInInches() const {
    return bedInchesAsReported(DEFAULT_HEIGHT_INCHES);
}

// ---------------------------------------------------------------------------------------------
// Image

void Previewer::restImage() {
    // The default path is stored on first use, so previewTmpPath returns it from then on; setting
    // an empty path brings the default back at the next call.
    if (previewTmpPath_.isEmpty())
        previewTmpPath_ = QString::fromStdString(resourceDirectory() + kPlaceholderResource);
    const std::optional<std::vector<uint8_t>> pixels = readPlaceholderImage(previewTmpPath_.toStdString());
    if (!pixels) {
        clearImage();
        return;
    }
    // Same sequence as a real preview: start an image, append its rows (three bytes a pixel, no
    // padding), rebuild the shown forms, then show. That is why previewComplete_ has to be put
    // back to false afterwards, since the rebuild may have set it.
    drawImageWidth(kPlaceholderWidth, kPlaceholderHeight);
    appendImage(pixels->data(), uint32_t(kPlaceholderWidth * 3), uint32_t(kPlaceholderHeight), true);
    updateImageRepBufferAndBufferAll();
    updatePreviewImage();
    // The placeholder is not a preview: nothing to fit the selection to.
    previewComplete_ = false;
    updateFitToDocument();
}

void Previewer::clearImage() {
    buffer_.clearImage();
    previewImageView_->setImage(QImage());
    previewComplete_ = false;
    updateFitToDocument();
}

// Completeness is withdrawn before the buffer changes, so the fit command cannot stay enabled for
// an image that is only starting to fill.
uint64_t Previewer::drawImageWidth(int64_t width, int64_t height) {
    previewComplete_ = false;
    updateFitToDocument();
    return buffer_.drawImageWidth(width, height);
}

void Previewer::setImageColorMode(int32_t mode) {
    if (buffer_.setImageColorMode(mode))
        updatePreviewImage();
}

int32_t Previewer::imageColorMode() const {
    return buffer_.colorMode();
}

void Previewer::appendImage(const uint8_t* data, uint32_t bytesPerRow, uint32_t rows, bool isRefreshDisplay) {
    const uint32_t taken = buffer_.appendImage(data, bytesPerRow, rows);
    const uint32_t end = buffer_.rowPointer();
    // The row pointer already stands behind the new rows: 8 rows taken with the pointer at 40 mark
    // [32, 40). A pointer smaller than the count would wrap the unsigned subtraction, so nothing
    // is marked then.
    if (taken > 0 && end >= taken)
        markRows(end - taken, end);
    if (isRefreshDisplay)
        requestRedraw();
}

void Previewer::appendImage(const uint8_t* data, uint32_t bytesPerRow, uint32_t rows, bool isRefreshDisplay,
                            PreviewRowStamp stamp) {
    const uint32_t taken = buffer_.appendImage(data, bytesPerRow, rows, stamp);
    // The range comes from the stamp, not from the row pointer, because stamped rows are placed by
    // their own row number. Marking comes before the redraw request, so a request dropped as a
    // duplicate still has its rows in the range the pending one will show.
    if (taken > 0)
        markRows(stamp.row, stamp.row + taken);
    if (isRefreshDisplay)
        requestRedraw();
}

// Widens the shared range without a lock. A failed exchange reloads seen, so each loop ends once
// its bound is stored or another thread has stored a wider one. Marking [40, 48) and then [16, 24)
// gives [16, 48); the rows between are merely repainted too.
void Previewer::markRows(uint64_t first, uint64_t end) {
    uint64_t seen = dirtyFirst_.load();
    while (first < seen && !dirtyFirst_.compare_exchange_weak(seen, first)) {
    }
    seen = dirtyEnd_.load();
    while (end > seen && !dirtyEnd_.compare_exchange_weak(seen, end)) {
    }
}

void Previewer::requestRedraw() {
    if (QThread::currentThread() == thread()) {
        // The whole image is about to be shown, so the pending range is emptied. This happens
        // before the copy: rows marked during it stay marked for a later repaint. A call already
        // queued then finds an empty range and returns.
        dirtyFirst_ = UINT64_MAX;
        dirtyEnd_ = 0;
        updatePreviewImage();
        return;
    }
    // Queued on this widget (dropped with it when the window has gone meanwhile), and at most
    // one at a time: rows arrive far faster than the canvas can be redrawn.
    if (redrawPending_.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (rowTimer_->isActive())
                return;
            // Without an earlier repaint the full interval counts as elapsed. With one 10 ms ago
            // the timer waits the remaining 23 ms, and redrawPending_ stays true all that time, so
            // further requests only add to the range.
            const qint64 since = sinceRowRepaint_.isValid() ? sinceRowRepaint_.elapsed() : kRowRepaintIntervalMs;
            if (since >= kRowRepaintIntervalMs)
                showWrittenRows(); // the first rows of a preview show at once
            else
                rowTimer_->start(int(kRowRepaintIntervalMs - since));
        },
        Qt::QueuedConnection);
}

void Previewer::showWrittenRows() {
    // Cleared first: rows written from here on ask for the next repaint.
    redrawPending_ = false;
    const uint64_t first = dirtyFirst_.exchange(UINT64_MAX);
    const uint64_t end = dirtyEnd_.exchange(0);
    sinceRowRepaint_.restart();
    if (first >= end)
        return;
    const QSize size(int(buffer_.width()), int(buffer_.height()));
    // A strip can only be laid over an image of the same size, so a different size takes the full
    // path.
    if (previewImageView_->sourceSize() != size) {
        // A new image: shown whole (white below the rows written so far).
        updatePreviewImage();
        previewImageView_->repaint();
        return;
    }
    QImage rows;
    buffer_.visitCurrent([&](const BitmapRep& rep) {
        // The image may have been replaced since its size was read above, so the size is compared
        // again inside the visit and the end is cut to the actual height.
        const uint64_t last = std::min<uint64_t>(end, uint64_t(rep.height));
        if (first >= last || int64_t(rep.width) != size.width() || int64_t(rep.height) != size.height())
            return;
        // The QImage constructor only wraps the buffer's memory; copy() gives the strip pixels of
        // its own that outlive the visit. With rows of 1020 bytes, first = 32 starts at byte
        // 32640.
        rows = QImage(rep.bitmapData + first * rep.bytesPerRow, int(rep.width), int(last - first),
                      qsizetype(rep.bytesPerRow), QImage::Format_RGB888)
                   .copy();
    });
    if (!rows.isNull())
        previewImageView_->updateRows(int(first), rows);
}

// Does not redraw the canvas; follow it with updatePreviewImage, as restImage does.
void Previewer::updateImageRepBufferAndBufferAll() {
    buffer_.updateImageRepBufferAndBufferAll();
    previewComplete_ = buffer_.isComplete();
    updateFitToDocument();
}

void Previewer::updatePreviewImage() {
    QImage shown;
    buffer_.visitCurrent([&shown](const BitmapRep& rep) {
        // The stride is passed because QImage otherwise assumes rows padded to four bytes: 85
        // packed pixels take 255 bytes, not 256. The copy meets setImage's demand for an image
        // that owns its pixels. If the visit supplies no image, shown stays null and the plain
        // canvas appears.
        shown = QImage(rep.bitmapData, int(rep.width), int(rep.height), qsizetype(rep.bytesPerRow),
                       QImage::Format_RGB888)
                    .copy();
    });
    previewImageView_->setImage(std::move(shown));
}

// ---------------------------------------------------------------------------------------------
// Selection

void Previewer::createSelectedBoxWithInchSize(QSizeF size, QPointF atPoint) {
    writeDebugLog("w = %.0f, h = %.0f", double(hRulerView_->width()), double(vRulerView_->height()));
    writeDebugLog("self w = %.0f, h = %.0f", double(width()), double(height()));
    writeDebugLog("self w = %.0f, h = %.0f", double(width()), double(height()));
    const QSizeF A = canvasSize();
    const PreviewRect rect = inchSizeToCanvas({size.width(), size.height()}, {atPoint.x(), atPoint.y()},
                                              {A.width(), A.height()}, bedInches());
    previewImageView_->createSelectedBoxWithRect(toQRect(rect));
}

void Previewer::createSelectedBoxHorizontalCenterWithInchSize(QSizeF size) {
    const QSizeF A = canvasSize();
    const PreviewRect rect = inchSizeToCanvasCentred({size.width(), size.height()}, {A.width(), A.height()},
                                                     bedInches());
    // Only the origin of the centred rectangle is used; the size is converted again from inches.
    createSelectedBoxWithInchSize(size, QPointF(rect.x, rect.y));
}

void Previewer::updateSelectedBoxSizeWithInchSize(QSizeF size) {
    createSelectedBoxWithInchSize(size, getSelectedBoxRect().topLeft());
}

QRectF Previewer::getSelectedBoxRect() const {
    return previewImageView_->getSelectedBoxRect();
}

QSizeF Previewer::getSelectedBoxINCHSize() const {
    const PreviewSize inches = canvasBoxToInches(toRect(getSelectedBoxRect()), {kCanvasWidth, kCanvasHeight},
                                                 bedInches());
    return {inches.width, inches.height};
}

void Previewer::getSelectedBoxInProportionFromX(double& fromX, double& fromY, double& toX, double& toY) const {
    const ScanFractions f = canvasBoxToFractions(toRect(getSelectedBoxRect()), {kCanvasWidth, kCanvasHeight});
    fromX = f.fromX;
    fromY = f.fromY;
    toX = f.toX;
    toY = f.toY;
}

void Previewer::createSelectedBoxWithRect(QRectF bedPoints) {
    const PreviewRect rect = bedPointsToCanvas(toRect(bedPoints), {kCanvasWidth, kCanvasHeight}, bedInches());
    previewImageView_->createSelectedBoxWithRect(toQRect(rect));
}

void Previewer::autocrop() {
    std::optional<AutocropEdges> edges;
    int64_t w = 0, h = 0;
    // Width and height are taken in the same visit as the edges, so the pixel edges are scaled by
    // the image they were found in.
    buffer_.visitGray([&](const BitmapRep& grey) {
        edges = findDocumentEdges(grey);
        w = int64_t(grey.width);
        h = int64_t(grey.height);
    });
    if (!edges)
        return;
    // The edges go from image pixels to bed points and then to canvas points. Creating the box
    // reports nothing by itself, so the flag is set and the report sent here, as event 0 even if
    // the size happens to stay the same.
    createSelectedBoxWithRect(toQRect(autocropBedRect(*edges, w, h, bedInches())));
    setHasSelectedBoxChanged(true);
    processSelectedBoxChanged();
}

void Previewer::setIsJobRunning(bool running) {
    jobRunning_ = running;
    updateFitToDocument();
}

// Has to run after every change to one of the three conditions, since nothing re-evaluates them
// when the menu opens.
void Previewer::updateFitToDocument() {
    if (fitToDocumentAction_ != nullptr)
        fitToDocumentAction_->setEnabled(previewComplete_ && !jobRunning_ && getIsSelectedBoxRespondToMouse());
}

// ---------------------------------------------------------------------------------------------
// Rulers and unit

void Previewer::adjustRullerForDPI(uint32_t dpi) {
    currentDPI_ = dpi;
    hRulerView_->setCurrentDpi(dpi);
    vRulerView_->setCurrentDpi(dpi);
}

uint32_t Previewer::getMeasureUnitIndex(const QString& unitName) const {
    return rulerUnitIndex(unitName.toStdString());
}

void Previewer::changeUnitTo(const QString& unitName) {
    // nextUnit advances the count before using it, so it is set one step short, plus a full cycle
    // of 3 to avoid going below zero. For index 1 the count becomes 3, then 4, and 4 % 3 = 1.
    // Unlike a click on the corner button, this does not report a unit change.
    topLeftView_->setClickCount(getMeasureUnitIndex(unitName) + 2);
    nextUnit();
}

uint32_t Previewer::getCurrentUnitIndex() const {
    return topLeftView_->getClickCount() % 3;
}

void Previewer::nextUnit() {
    topLeftView_->increaseClickCount();
    topLeftView_->updateTitle();
    const QString unit = QString::fromLatin1(kRulerUnitNames[topLeftView_->getClickCount() % 3]);
    hRulerView_->setMeasurementUnits(unit);
    vRulerView_->setMeasurementUnits(unit);
}

void Previewer::trackPointer(QPointF p, bool press) {
    if (press)
        writeDebugLog(" Get mouse");
    // The markers sit at the pointer's place along the rulers, which run beside the canvas.
    const double x = p.x() - previewImageView_->x();
    // Positions are in view pixels, not canvas points: with the canvas at x = 184, a pointer at
    // 284 gives 100 along the top ruler. The stored position is handed over as the old one before
    // it is overwritten.
    const double y = p.y() - previewImageView_->y();
    hRulerView_->moveRulerlineFromLocation(xRulerLoc_, x);
    vRulerView_->moveRulerlineFromLocation(yRulerLoc_, y);
    xRulerLoc_ = x;
    yRulerLoc_ = y;
}

} // namespace rq
