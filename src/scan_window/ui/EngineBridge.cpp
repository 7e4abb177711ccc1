#include "scan_window/ui/EngineBridge.h"

#include <QMetaObject>

#include "device_link/DebugLog.h"
#include "scan_window/StatusMessages.h"

namespace rq {

EngineBridge::EngineBridge(QObject* parent) : QObject(parent) {}

void EngineBridge::setPreviewRowSink(PreviewRowSink sink) {
    std::lock_guard lock(sinkMutex_);
    sink_ = std::move(sink);
}

void EngineBridge::imageScanPreviewData(uint64_t row, const uint8_t* data, uint64_t length) {
    std::lock_guard lock(sinkMutex_);
    if (sink_)
        sink_(row, data, length);
}

void EngineBridge::imageScanStatus(int32_t status) {
    // Queued even on the UI thread: the window's reaction never runs inside the engine's call.
    QMetaObject::invokeMethod(this, [this, status] { emit statusReported(status); }, Qt::QueuedConnection);
}

void EngineBridge::imageScanProgress(uint64_t percent) {
    writeDebugLog("progress %lu", static_cast<unsigned long>(percent));
    QMetaObject::invokeMethod(this, [this, percent] { emit progressReported(percent); }, Qt::QueuedConnection);
}

void EngineBridge::imageScanSavingProblem(const ScanSavingProblem& problem) {
    const QString text = QString::fromStdString(savingProblemText(problem));
    QMetaObject::invokeMethod(this, [this, text] { emit savingProblemReported(text); }, Qt::QueuedConnection);
}

} // namespace rq
