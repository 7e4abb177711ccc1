#pragma once
// The one door between the engine and the window. Every report of the engine (its delegate
// calls, the page-started callback of a job, the probe's answer, the selection dialogs' choice) arrives here on whatever thread
// the engine or the probe is on, and leaves as one signal that the window receives queued on the
// UI thread, never inside the engine's call. Preview rows are the exception: they go straight to
// a sink on the decoder's thread (the canvas guards its rows itself). A report that arrives
// after the window (and with it this bridge) is gone is dropped. The engine must be destroyed or
// given another delegate before the bridge goes.
// Thread contract: thread-safe entry points; signals are emitted on the calling thread, so every
// receiver connects them with Qt::QueuedConnection.

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>

#include "discovery/ScannerEntry.h"
#include "engine/ImageScanDeviceDelegate.h"
#include "platform/MainThread.h"

namespace rq {

class EngineBridge : public QObject, public ImageScanDeviceDelegate {
    Q_OBJECT
public:
    // (row, bytes, length) on the decoder's thread; bytes valid only during the call.
    using PreviewRowSink = std::function<void(uint64_t row, const uint8_t* data, uint64_t length)>;

    explicit EngineBridge(QObject* parent = nullptr);

    // The dispatcher to give the engine: it runs the engine's main-thread reports at once on the
    // engine's thread, so that they reach the window through this bridge's single queue.
    MainThreadDispatcher& engineDispatcher() { return dispatcher_; }

    void setPreviewRowSink(PreviewRowSink sink);
    // The sink now set (a copy), so a watcher can put itself in front of it.
    PreviewRowSink previewRowSink() const;

    // ImageScanDeviceDelegate.
    void imageScanPreviewData(uint64_t row, const uint8_t* data, uint64_t length) override;
    void imageScanStatus(int32_t status) override;
    void imageScanProgress(uint64_t percent) override;
    void imageScanFileSaved(const std::string& path) override;
    void imageScanPageIncomplete(uint64_t page, uint64_t rows, const std::string& path) override;
    void imageScanSavingProblem(const ScanSavingProblem& problem) override;

    // Searchable text, from the job thread: the job's end waits for the text of page `page` of
    // `pages`; a page went into the PDF without text, and why.
    void recognisingText(uint64_t page, uint64_t pages);
    void pageKeptWithoutText(uint64_t page, const std::string& why);

    // The job's first page has started (the engine's scanStarted callback).
    void pageHasStarted();
    // The probe's answer to request `request`: the scanner's type, or none (answered false).
    void probeAnswered(uint64_t request, bool answered, int32_t scannerType);
    // A scanner chosen in the selection dialogs (their notification, on the UI thread): adopted
    // after the dialog's own work is done.
    void scannerChosen(const ScannerEntry& entry);

signals:
    void statusReported(int status);
    void progressReported(quint64 percent);
    void fileSavedReported(const QString& path);
    void pageIncompleteReported(quint64 page, quint64 rows, const QString& path);
    // What could not be saved where, as plain text for the alert's informative part.
    void savingProblemReported(const QString& text);
    void pageStartedReported();
    void recognisingTextReported(quint64 page, quint64 pages);
    void pageWithoutTextReported(quint64 page, const QString& why);
    void probeAnswerReported(quint64 request, bool answered, int scannerType);
    void scannerChosenReported(const rq::ScannerEntry& entry);

private:
    // Runs the work at once on the posting thread.
    class CallingThreadDispatcher : public MainThreadDispatcher {
    public:
        void dispatchAsync(std::function<void()> work) override {
            if (work)
                work();
        }
    };

    CallingThreadDispatcher dispatcher_;
    mutable std::mutex sinkMutex_;
    PreviewRowSink sink_;
};

} // namespace rq
