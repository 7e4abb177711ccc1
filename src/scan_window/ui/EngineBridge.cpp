/*
 * Turns each engine report into a Qt signal, converting strings to QString on the way so that a
 * queued connection can carry its own copy. Preview rows bypass the signals and go to the sink,
 * which sinkMutex_ guards.
 */
#include "scan_window/ui/EngineBridge.h"

#include "device_link/DebugLog.h"
#include "scan_window/StatusMessages.h"

namespace rq {

EngineBridge::EngineBridge(QObject* parent) : QObject(parent) {}

void EngineBridge::setPreviewRowSink(PreviewRowSink sink) {
    std::lock_guard lock(sinkMutex_);
    sink_ = std::move(sink);
}

// The copy is called outside the lock, so it may still run after another sink has been set.
EngineBridge::PreviewRowSink EngineBridge::previewRowSink() const {
    std::lock_guard lock(sinkMutex_);
    return sink_;
}

void EngineBridge::imageScanPreviewData(uint64_t row, const uint8_t* data, uint64_t length) {
    // Held during the sink's call: setPreviewRowSink waits for a row in progress, and the bridge
    // does not call the old sink afterwards. The mutex is not recursive, so a sink that sets or
    // reads the sink from here would deadlock.
    std::lock_guard lock(sinkMutex_);
    if (sink_)
        sink_(row, data, length);
}

void EngineBridge::imageScanStatus(int32_t status) {
    emit statusReported(status);
}

void EngineBridge::imageScanProgress(uint64_t percent) {
    writeDebugLog("progress %lu", static_cast<unsigned long>(percent));
    emit progressReported(percent);
}

void EngineBridge::imageScanFileSaved(const std::string& path) {
    emit fileSavedReported(QString::fromStdString(path));
}

void EngineBridge::imageScanPageIncomplete(uint64_t page, uint64_t rows, const std::string& path) {
    emit pageIncompleteReported(page, rows, QString::fromStdString(path));
}

void EngineBridge::imageScanSavingProblem(const ScanSavingProblem& problem) {
    // The sentence is built on the calling thread, so the signal carries plain text and not the
    // engine's struct.
    emit savingProblemReported(QString::fromStdString(savingProblemText(problem)));
}

void EngineBridge::recognisingText(uint64_t page, uint64_t pages) {
    emit recognisingTextReported(page, pages);
}

void EngineBridge::pageKeptWithoutText(uint64_t page, const std::string& why) {
    writeDebugLog("page %lu kept without text: %s", static_cast<unsigned long>(page), why.c_str());
    emit pageWithoutTextReported(page, QString::fromStdString(why));
}

void EngineBridge::pageHasStarted() {
    emit pageStartedReported();
}

void EngineBridge::probeAnswered(uint64_t request, bool answered, int32_t scannerType) {
    emit probeAnswerReported(request, answered, scannerType);
}

void EngineBridge::scannerChosen(const ScannerEntry& entry) {
    emit scannerChosenReported(entry);
}

} // namespace rq
