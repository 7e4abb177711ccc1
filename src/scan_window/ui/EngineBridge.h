#pragma once
// The scan engine's delegate on the window's side. Preview rows go straight to a sink on the
// decoder's thread (the canvas guards its rows itself); status codes and progress values reach
// the window only as signals queued on this object, so a report that arrives after the window
// (and with it this bridge) is gone is dropped. The engine must be destroyed or given another
// delegate before the bridge goes.
// Thread contract: thread-safe delegate calls; signals are emitted on the bridge's (UI) thread.

#include <QObject>

#include <functional>
#include <mutex>

#include "engine/ImageScanDeviceDelegate.h"

namespace rq {

class EngineBridge : public QObject, public ImageScanDeviceDelegate {
    Q_OBJECT
public:
    // (row, bytes, length) on the decoder's thread; bytes valid only during the call.
    using PreviewRowSink = std::function<void(uint64_t row, const uint8_t* data, uint64_t length)>;

    explicit EngineBridge(QObject* parent = nullptr);

    void setPreviewRowSink(PreviewRowSink sink);

    void imageScanPreviewData(uint64_t row, const uint8_t* data, uint64_t length) override;
    void imageScanStatus(int32_t status) override;
    void imageScanProgress(uint64_t percent) override;
    void imageScanSavingProblem(const ScanSavingProblem& problem) override;

signals:
    void statusReported(int status);
    void progressReported(quint64 percent);
    // What could not be saved where, as plain text for the alert's informative part.
    void savingProblemReported(const QString& text);

private:
    std::mutex sinkMutex_;
    PreviewRowSink sink_;
};

} // namespace rq
