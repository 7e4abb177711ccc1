#pragma once
// The preview canvas in the main window: the last preview image (PreviewView), a ruler along the
// top and one along the left, the unit button in the corner between them, and the selection box
// drawn over the image. The window feeds it preview rows, creates the selection from paper sizes
// and reads it back as inches and as fractions of the bed.
//
// Layout: the corner button 16 x 16, the rulers 16 pixels thick and as long as the canvas side,
// the canvas at least 336 x 462 pixels. The widget grows with the window; the canvas then grows
// with it at the bed's aspect ratio, at the top and centred across, the rulers along it. The widget never scrolls. The
// box and every conversion stay in the canvas's own 336 x 462 points at any size.
//
// Events to the window: 0 the selection changed size, 1 the ruler unit changed, 2 the selection
// moved without changing size. Each is a callback registered with registerSender.
//
// Thread contract: thread-bound (the UI thread), except appendImage, which is thread-safe: rows
// come from the engine's decoder thread, go into a locked buffer stamped with their image, and
// a requested redraw reaches the canvas through a queued call on this widget. Rows that arrive
// from another thread are shown as they come: their strip is repainted at most every
// kRowRepaintIntervalMs, however fast they arrive.

#include <QAction>
#include <QElapsedTimer>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "preview/FlippedRulerOwner.h"
#include "preview/PreviewImageBuffer.h"

namespace rq {

class FlippedRulerView;
class PreviewView;
class TopLeftIconView;

class Previewer : public QWidget, public FlippedRulerOwner {
    Q_OBJECT
public:
    // Event codes of registerSender.
    static constexpr uint8_t kSelectedBoxChangedEvent = 0;
    static constexpr uint8_t kUnitChangedEvent = 1;
    static constexpr uint8_t kSelectedBoxMovedEvent = 2;

    // The rulers and the canvas at its own size.
    static constexpr QSize kMinimumSize{352, 478};
    // At most about 30 repaints a second while preview rows arrive.
    static constexpr int kRowRepaintIntervalMs = 33;

    explicit Previewer(QWidget* parent = nullptr);
    ~Previewer() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // --- What the window calls ---------------------------------------------------------------

    // Shows the placeholder image ("preview_img" in the application's data folder, or
    // previewTmpPath when set); a missing, short or long file leaves a plain light canvas.
    void restImage();
    // Stores the callback for event 0, 1 or 2, replacing an earlier one; other codes are ignored.
    // The callback is skipped when it is empty or the sender is gone.
    void registerSender(QObject* sender, std::function<void()> withCallback, uint8_t forEvent);
    template <typename T>
    void registerSender(T* sender, void (T::*withCallback)(), uint8_t forEvent) {
        registerSender(sender, std::function<void()>([sender, withCallback] { (sender->*withCallback)(); }), forEvent);
    }
    // Mouse tracking over the canvas (and the box's bound).
    void setPreviewImageTrackingArea();
    // The bed in inches: 8.5 x 11.693 flatbed, 8.5 x 14.0 feeder.
    void resetPreviewerSize(QSizeF inches);
    void resetPreviewerSize(double widthInches, double heightInches) {
        resetPreviewerSize(QSizeF(widthInches, heightInches));
    }
    // True for the flatbed, false for the feeder.
    void setIsSelectedBoxRespondToMouse(bool respond);
    bool getIsSelectedBoxRespondToMouse() const;
    // No image; rows of the preview that was filling are dropped from now on.
    void clearImage();
    // Prepares an empty image of that size in pixels; returns the stamp its rows carry (0 when
    // the size is refused).
    uint64_t drawImageWidth(int64_t width, int64_t height);
    // 0 black-and-white, 1 grey, 2 colour.
    void setImageColorMode(int32_t mode);
    int32_t imageColorMode() const;
    // Thread-safe. Appends rows after the last one (of the current image), or, with a stamp,
    // places them at the stamp's row when the stamp is the current image's. isRefreshDisplay
    // asks for a redraw (queued to the UI thread when called elsewhere).
    void appendImage(const uint8_t* data, uint32_t bytesPerRow, uint32_t rows, bool isRefreshDisplay);
    void appendImage(const uint8_t* data, uint32_t bytesPerRow, uint32_t rows, bool isRefreshDisplay,
                     PreviewRowStamp stamp);
    // Rebuilds all shown forms from the raw rows, then shows the current one.
    void updateImageRepBufferAndBufferAll();
    void updatePreviewImage();

    // The selection from an inch size at a canvas point, centred at the top edge, or with a new
    // size at the current box's origin ((0, 0) without a box). No report goes out.
    void createSelectedBoxWithInchSize(QSizeF size, QPointF atPoint);
    void createSelectedBoxHorizontalCenterWithInchSize(QSizeF size);
    void updateSelectedBoxSizeWithInchSize(QSizeF size);
    // The box in canvas points ({0, 0, 0, 0} without a box), in inches, and as bed fractions.
    QRectF getSelectedBoxRect() const;
    QSizeF getSelectedBoxINCHSize() const;
    void getSelectedBoxInProportionFromX(double& fromX, double& fromY, double& toX, double& toY) const;
    // The bed size in inches, through a 32-bit float (11.693 comes back as 11.692999839782715).
    double getDefaultWidthInInches() const override;
    double getDefaultHeightInInches() const override;

    // Ruler resolution and unit ("Inches", "Centimeters", "Points"; others select inches).
    void adjustRullerForDPI(uint32_t dpi);
    void changeUnitTo(const QString& unitName);
    uint32_t getCurrentUnitIndex() const;
    uint32_t getMeasureUnitIndex(const QString& unitName) const;

    // --- Inside the subsystem ----------------------------------------------------------------

    // A rectangle in bed points (72 per inch) scaled to the canvas becomes the selection.
    void createSelectedBoxWithRect(QRectF bedPoints);
    void setHasSelectedBoxChanged(bool changed);
    // Event 0 when the last step changed the size, else event 2.
    void processSelectedBoxChanged();
    void nextUnit() override;
    void processUnitChanged() override;
    // Fits the selection to the document found in the grey preview and reports event 0; does
    // nothing without an image or on one 20 pixels or less in either direction.
    void autocrop();

    // "Fit to document": autocrop as a command, enabled on the flatbed after a complete preview
    // while no job runs. The canvas offers it in its context menu; the window may add it to a menu.
    QAction* fitToDocumentAction() const { return fitToDocumentAction_; }
    // The window tells the canvas while a scan or preview job runs (the command is disabled).
    void setIsJobRunning(bool running);

    // Pointer tracking from the canvas, in this widget's coordinates: the ruler markers follow.
    void trackPointer(QPointF point, bool press);

    // The placeholder's path; empty means the application's data folder.
    void setPreviewTmpPath(const QString& path) { previewTmpPath_ = path; }
    QString previewTmpPath() const { return previewTmpPath_; }

    FlippedRulerView* hRulerView() const { return hRulerView_; }
    FlippedRulerView* vRulerView() const { return vRulerView_; }
    TopLeftIconView* topLeftView() const { return topLeftView_; }
    PreviewView* previewImageView() const { return previewImageView_; }
    const PreviewImageBuffer& imageBuffer() const { return buffer_; }
    double xRulerLoc() const { return xRulerLoc_; }
    double yRulerLoc() const { return yRulerLoc_; }
    int64_t currentDPI() const { return currentDPI_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Callback {
        QPointer<QObject> sender;
        std::function<void()> callback;
        bool registered = false;
    };
    bool call(uint8_t event);
    QSizeF canvasSize() const;
    void updateFitToDocument();
    void requestRedraw();
    void placeChildren();
    // Rows [first, end) of the current image were written and are not yet on the canvas.
    void markRows(uint64_t first, uint64_t end);
    // On the UI thread: the rows written since the last repaint go to the canvas.
    void showWrittenRows();

    FlippedRulerView* hRulerView_ = nullptr;
    FlippedRulerView* vRulerView_ = nullptr;
    TopLeftIconView* topLeftView_ = nullptr;
    PreviewView* previewImageView_ = nullptr;
    QAction* fitToDocumentAction_ = nullptr;
    int64_t currentDPI_ = 100;
    double xRulerLoc_ = 0;
    double yRulerLoc_ = 0;
    std::atomic<bool> redrawPending_{false};
    std::atomic<uint64_t> dirtyFirst_{UINT64_MAX};
    std::atomic<uint64_t> dirtyEnd_{0};
    QTimer* rowTimer_ = nullptr;
    QElapsedTimer sinceRowRepaint_;
    bool jobRunning_ = false;
    bool previewComplete_ = false;
    QString previewTmpPath_;
    Callback callbacks_[3];
    PreviewImageBuffer buffer_;
};

} // namespace rq
