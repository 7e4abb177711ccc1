#pragma once
// The window's scan commands: the current scanner and its capabilities, Scan, Preview, Clear
// preview and Cancel, the progress sheet, and what the engine's reports do to the window. The
// engine reports through the window's EngineBridge; the window connects the bridge's signals to
// the slots here, queued onto the UI thread.
// Thread contract: thread-bound (the UI thread).

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "discovery/ScannerEntry.h"
#include "scan_window/ScanCommandState.h"
#include "scan_window/ScanRequestBuilder.h"
#include "scan_window/ui/ScreenSaverInhibitor.h"

class QMainWindow;
class QLabel;
class QMessageBox;
class QPushButton;

namespace Ui {
class ScanWindow;
}

namespace rq {

class EngineBridge;
class ImageScanDevice;
class OcrPageTextSource;
class Previewer;
class ProgressSheet;
class ScannerProbe;
class SettingsPanel;

class ScanCommands : public QObject {
    Q_OBJECT
public:
    // The request of a real scan from the panel; none when the panel refuses its typed size.
    using RequestFromPanel = std::function<std::optional<ScanRequest>()>;

    // Creates the engine on the bridge (which must outlive this object) and wires the commands'
    // buttons.
    ScanCommands(Ui::ScanWindow& controls, SettingsPanel& panel, Previewer& canvas, EngineBridge& bridge,
                 QMainWindow* window, RequestFromPanel requestFromPanel);
    // Cancels the job and waits for it to end, before the canvas and the bridge go.
    ~ScanCommands() override;

    // A scanner for this run only (the demo's): used instead of the remembered one and never
    // stored. Set before the window is made.
    static void setScannerForThisRun(std::optional<ScannerEntry> entry);
    // Applies the scanner of this run, else the one remembered in the user defaults.
    void applyRememberedScanner();

    // Commands.
    void selectScanner();
    void scan();
    void preview();
    void clearPreviewer();
    void cancelScan();

    // The current scanner. setDeviceInfo titles the window and probes the scanner's capabilities
    // on the probe's queue; Scan and Preview wait for the answer.
    void setDeviceInfo(const ScannerEntry& entry);
    // A choice of the selection dialogs: adopted and remembered under "deviceInfo".
    void DeviceURLSetting(const ScannerEntry& entry);
    void setDeviceURL(const QString& url);
    const std::optional<ScannerEntry>& deviceInfo() const { return deviceInfo_; }
    QString deviceURL() const { return deviceURL_; }
    bool isProbingScanner() const { return probing_; }

    // Progress sheet and job controls.
    ProgressSheet* progressWindow();
    void showProgressWindow();
    void closeProgressWindow();
    void setControlButtonEnable(bool enable);
    void updateCommandControls();
    bool isPreviewJob() const { return state_.isPreviewJob(); }
    int32_t pageCounter() const { return state_.pageCounter(); }
    bool isJobRunning() const { return state_.jobRunning(); }
    // Some job has not ended yet (the engine may still hold the device link).
    bool isJobInFlight() const { return state_.jobsInFlight(); }
    // The stamp of the preview under way, for its rows (read on the decoder's thread).
    uint64_t previewStamp() const { return previewStamp_.load(); }

    // What the engine and the probe report (through the bridge, on the UI thread).
    void imageScanStatus(int32_t status);
    void imageScanProgress(uint64_t percent);
    void pageHasStarted();
    void probeAnswered(uint64_t request, bool answered, int32_t scannerType);
    // What the job could not save where (plain text), shown with the failure's alert.
    void imageScanSavingProblem(const QString& text);
    // Searchable text: the job's end waits for page `page` of `pages` (the progress sheet says
    // so); a page kept without text (named in the status line at the job's end).
    void recognisingText(quint64 page, quint64 pages);
    void pageKeptWithoutText(quint64 page, const QString& why);
    // A finished file under its final name (for the status line at the job's end).
    void imageScanFileSaved(const QString& path);

    // The status line "Saved 3 pages to …" (with `note` after it) and Open Folder: at a scan's
    // end, and for a collected document saved.
    void showSavedFiles(const std::vector<std::string>& files, int64_t pages, const QString& note = {});

    // The failure's alert replaces whatever sheet is attached; in the background a notification
    // carries the same text.
    void showErrorSheetWithMessage(const QString& message);
    QMessageBox* errorAlert() const;

    ImageScanDevice* scanEngine() const { return engine_.get(); }

signals:
    // The last job in flight has ended (the engine no longer holds the device link).
    void jobsEnded();

private:
    // Sets the engine's text recognition for a job's request: false, with the alert shown, when
    // its languages cannot be used.
    bool preparePageText(const ScanRequest& request);
    // Makes the default Documents folder when it is the output folder and missing.
    static void prepareOutputFolder(const std::string& folder);
    // The status line: cleared when a job starts, filled when a scan that saved files ends well.
    void startJobReport(bool scan);
    void showSavedStatus();
    static void openFolder(const QString& folder);

    Ui::ScanWindow& ui_;
    SettingsPanel& panel_;
    Previewer& canvas_;
    EngineBridge& bridge_;
    QMainWindow* const window_;
    RequestFromPanel requestFromPanel_;

    // Destroyed in reverse order: the probe first (it waits its turn on the device link), then
    // the engine (the destructor cancels and ends its job first).
    std::unique_ptr<ImageScanDevice> engine_;
    std::unique_ptr<ScannerProbe> probe_;
    ScreenSaverInhibitor inhibitor_;
    // The text recognition of searchable PDF jobs, kept open for the next job in the same
    // languages; a job holds its own until it ends.
    std::shared_ptr<OcrPageTextSource> pageText_;
    std::string pageTextLanguages_;
    // Pages of the job under way kept without text.
    QStringList pagesWithoutText_;

    ScanCommandState state_;
    std::optional<ScannerEntry> deviceInfo_;
    QString deviceURL_;
    bool probing_ = false;
    std::atomic<uint64_t> previewStamp_{0};
    QPointer<ProgressSheet> progressWindow_;
    QPointer<QMessageBox> errorAlert_;
    bool errorNotification_ = false;
    // What the job could not save where; shown below the next failure's message.
    QStringList savingProblems_;
    // What the job under way saved, for the status line.
    std::vector<std::string> savedFiles_;
    bool reportSaved_ = false;
    bool jobFailed_ = false;
    QString savedFolder_;
    // The folder of the saved-files notification shown last, for its Open Folder action.
    QString notifiedFolder_;
    QLabel* savedLabel_ = nullptr; // owned by the window's status bar
    QPushButton* openFolderButton_ = nullptr;
};

} // namespace rq
