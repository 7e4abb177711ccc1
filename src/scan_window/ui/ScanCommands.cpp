/*
 * Runs scan and preview jobs for the window and shows their course in a progress sheet, the status
 * bar, alerts and desktop notifications. Choosing a scanner starts a probe, whose answer sets the
 * panel's capabilities and frees the commands again. A command checks what it needs, records the
 * job in the shared job state, opens the progress sheet and then hands the request to the engine.
 * Engine and probe callbacks go through the bridge and come back as slot calls, and those slots
 * update the same job state, from which the buttons are then set. State therefore has to change
 * before the controls are refreshed. Problems and saved files are collected while a job runs and
 * shown when it fails or ends.
 */
#include "scan_window/ui/ScanCommands.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "ScanModel/DeviceLinkLease.h"
#include "app/Alert.h"
#include "app/AppResources.h"
#include "app/Localized.h"
#include "app/Sheet.h"
#include "app/UserNotifications.h"
#include "device_link/DebugLog.h"
#include "discovery/ui/ListScanner.h"
#include "discovery/ui/SearchScanner.h" // ListScanner holds a QPointer to it
#include "engine/ImageScanDevice.h"
#include "ocr/OcrLanguages.h"
#include "ocr/OcrPageTextSource.h"
#include "platform/FileSystem.h"
#include "platform/UserDefaults.h"
#include "preview/ui/Previewer.h"
#include "scan_window/ScannerProbe.h"
#include "scan_window/StatusMessages.h"
#include "scan_window/WindowEngineTiming.h"
#include "scan_window/ui/EngineBridge.h"
#include "scan_window/ui/ProgressSheet.h"
#include "scan_window/ui/SettingsPanel.h"
#include "ui_ScanWindow.h"

namespace rq {

namespace {

// The key of the saved-files notification's Open Folder action.
const QString kOpenFolderAction = QStringLiteral("open-folder");

// A function-local static is built at its first use, so the entry can be set before any
// ScanCommands object exists.
std::optional<ScannerEntry>& scannerForThisRun() {
    static std::optional<ScannerEntry> entry;
    return entry;
}

} // namespace

ScanCommands::ScanCommands(Ui::ScanWindow& controls, SettingsPanel& panel, Previewer& canvas, EngineBridge& bridge,
                           QMainWindow* window, RequestFromPanel requestFromPanel)
    : ui_(controls),
      panel_(panel),
      canvas_(canvas),
      bridge_(bridge),
      window_(window),
      requestFromPanel_(std::move(requestFromPanel)) {
    // The engine gets the bridge's dispatcher and the bridge as its delegate, so its reports reach
    // this object through the bridge and not by direct calls.
    engine_ = std::make_unique<ImageScanDevice>(bridge_.engineDispatcher(), windowEngineTiming());
    engine_->setDelegate(&bridge_);
    // The device link has one user at a time (DeviceLinkLease); the probe waits its turn.
    probe_ = std::make_unique<ScannerProbe>(
        [] { DeviceLinkLease::waitUntilFree(systemDeviceLink()); },
        [](const std::string& url, const std::function<void(int32_t)>& answered) {
            // Of the four values in the answer the probe needs just the scanner type. The callback
            // is held by reference, so it has to be called before this function returns.
            return ImageScanDevice::checkScannerInfo(
                url, [&answered](int32_t scannerType, int32_t, int32_t, uint32_t) { answered(scannerType); });
        });

    connect(ui_.scanButton, &QPushButton::clicked, this, [this] { scan(); });
    connect(ui_.previewButton, &QPushButton::clicked, this, [this] { preview(); });
    connect(ui_.clearPreviewButton, &QPushButton::clicked, this, [this] { clearPreviewer(); });
    connect(ui_.selectScannerButton, &QPushButton::clicked, this, [this] { selectScanner(); });
    connect(ui_.cancelButton, &QPushButton::clicked, this, [this] { cancelScan(); });
    // Exit closes the window; the window ends the program (and is disabled while a job runs).
    connect(ui_.exitButton, &QPushButton::clicked, window_, &QWidget::close);

    // The status line that says what the last scan saved where, with a way to the folder.
    savedLabel_ = new QLabel(window_);
    savedLabel_->setObjectName(QStringLiteral("savedStatusLabel"));
    // Paths and file names may contain characters that look like markup; plain text shows them as
    // they are.
    savedLabel_->setTextFormat(Qt::PlainText);
    openFolderButton_ = new QPushButton(localized("IDS_OPEN_FOLDER"), window_);
    openFolderButton_->setObjectName(QStringLiteral("openFolderButton"));
    openFolderButton_->setAccessibleName(localized("IDS_OPEN_FOLDER"));
    openFolderButton_->setVisible(false);
    // The label takes the spare width. As a normal status bar widget it can be covered by a
    // temporary message, while the permanent button beside it cannot.
    window_->statusBar()->addWidget(savedLabel_, 1);
    window_->statusBar()->addPermanentWidget(openFolderButton_);
    window_->statusBar()->setSizeGripEnabled(false);
    connect(openFolderButton_, &QPushButton::clicked, this, [this] { openFolder(savedFolder_); });

    UserNotifications* notifications = UserNotifications::shared();
    // The notifications object is shared, so the key tells this action from others. The folder is
    // the one the notification named, which may differ from savedFolder_ after a later save.
    connect(notifications, &UserNotifications::actionInvoked, this, [this](const QString& key) {
        if (key == kOpenFolderAction)
            openFolder(notifiedFolder_);
    });
    connect(notifications, &UserNotifications::activated, this, [this] {
        // Cleared before the window is raised: the focus change that follows then finds nothing to
        // withdraw.
        errorNotification_ = false;
        window_->raise();
        window_->activateWindow();
    });
    // Back in the app, the alert in the window says what the notification said.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focused) {
        // The focus window is null while the user is in another program. A saved-files
        // notification leaves the flag false, so it is not withdrawn here and its folder action
        // stays usable.
        if (focused != nullptr && errorNotification_) {
            UserNotifications::shared()->removeDelivered();
            errorNotification_ = false;
        }
    });
}

ScanCommands::~ScanCommands() {
    // The delegate goes first, so the ending job has no bridge to report to. The cancel comes
    // before the probe is destroyed because the probe may be waiting for the device link that the
    // job holds.
    engine_->setDelegate(nullptr);
    engine_->cancelScan();
    probe_.reset();
    // Lets the cancelled job end before the widgets it reports to go.
    engine_.reset();
    inhibitor_.release();
}

// Passing an empty optional clears the entry, and applyRememberedScanner then falls back to the
// user defaults.
void ScanCommands::setScannerForThisRun(std::optional<ScannerEntry> entry) {
    scannerForThisRun() = std::move(entry);
}

// Goes through setDeviceInfo and not DeviceURLSetting, so nothing is written back to the defaults.
// With neither entry present deviceInfo_ stays empty, and Scan and Preview ask for a scanner.
void ScanCommands::applyRememberedScanner() {
    if (scannerForThisRun()) {
        setDeviceInfo(*scannerForThisRun());
        return;
    }
    UserDefaults defaults;
    if (std::optional<ScannerEntry> entry = rememberedScannerEntry(defaults))
        setDeviceInfo(*entry);
}

// ---- The current scanner ------------------------------------------------------------------

void ScanCommands::selectScanner() {
    // Made anew each time; its USB probe waits until the engine has let go of the link.
    ScannerSelectionServices services;
    services.waitForDeviceLink = [] { DeviceLinkLease::waitUntilFree(systemDeviceLink()); };
    auto* dialog = new ListScanner(window_, services);
    // The result code is not used here. deleteLater leaves the deletion to the event loop, so the
    // dialog is still alive while this callback returns.
    beginSheet(dialog, window_, this, [](QDialog* sheet, qint64, void*) { sheet->deleteLater(); });
}

// Title, label and network ID are set first; setDeviceURL comes last because it starts the probe
// and refreshes the controls.
void ScanCommands::setDeviceInfo(const ScannerEntry& entry) {
    deviceInfo_ = entry;
    window_->setWindowTitle(QString::fromStdString(
        windowTitleForScanner(applicationDisplayName().toStdString(), entry.url, entry.modelName)));
    ui_.scannerLabel->setText(QString::fromStdString(scannerLineForScanner(entry.url, entry.modelName)));
    engine_->setNetworkID(entry.networkID);
    setDeviceURL(QString::fromStdString(entry.url));
}

// The scanner is adopted before it is stored, so a failed write costs just the memory of it for
// the next run and is logged without an alert.
void ScanCommands::DeviceURLSetting(const ScannerEntry& entry) {
    setDeviceInfo(entry);
    UserDefaults defaults;
    if (!rememberScannerEntry(defaults, entry))
        writeDebugLog("could not remember the scanner in the user defaults");
}

void ScanCommands::setDeviceURL(const QString& url) {
    deviceURL_ = url;
    // Set before the controls are refreshed, since they read it to hold back Scan and Preview
    // until the answer comes.
    probing_ = true;
    updateCommandControls();
    // The answer comes on the probe's thread and reaches probeAnswered through the bridge.
    probe_->probe(url.toStdString(), [bridge = &bridge_](uint64_t request, std::optional<int32_t> type) {
        bridge->probeAnswered(request, type.has_value(), type.value_or(0));
    });
}

void ScanCommands::probeAnswered(uint64_t request, bool answered, int32_t scannerType) {
    // If scanner B is chosen while A is still being probed, A's late answer is dropped here and
    // probing_ stays true until B's arrives.
    if (!probe_->isLatest(request))
        return;
    probing_ = false;
    // Without an answer the panel keeps the capabilities it had; the controls are refreshed either
    // way, so a silent scanner does not leave them waiting.
    if (answered) {
        writeDebugLog("check scanner type:%d", scannerType);
        writeDebugLog("flag=%d", (scannerType >> 7) & 1);
        const ScannerCapabilities caps = capabilitiesOfScannerType(scannerType);
        writeDebugLog("is support flatbed=%d, ADF=%d, ARDF=%d, DADF=%d", int(caps.flatbed), int(caps.adf),
                      int(caps.ardf), int(caps.dadf));
        panel_.applyCapabilities(caps);
    }
    updateCommandControls();
}

// ---- Commands -----------------------------------------------------------------------------

void ScanCommands::scan() {
    state_.resetPageCounter();
    if (!deviceInfo_) {
        beginAlert(window_, localized("IDS_MSG_SELECT_DEVICE"), QString(), {localized("IDS_OK")}, this, {});
        return;
    }
    // A typed size the limits refuse shows its message and starts nothing.
    const std::optional<ScanRequest> request = requestFromPanel_();
    // Every check that can refuse the scan comes before startJobReport and jobStarted. A refusal
    // therefore leaves the last saved-files line in place and no job state to undo.
    if (!request)
        return;
    if (!preparePageText(*request))
        return;
    prepareOutputFolder(request->info.save2Directory.value_or(std::string()));
    startJobReport(true);
    // False marks a real scan, true a preview. The state must say that a job runs before
    // setControlButtonEnable below, which reads the state and ignores its argument.
    state_.jobStarted(false);
    showProgressWindow();
    progressWindow()->setText(localized("IDS_PROGRESSDLG_TITLE"));
    // Cancel stays disabled until the engine's callback, passed to doScanImageWithURL below, comes
    // back as pageHasStarted.
    progressWindow()->setCancelEnabled(false);
    engine_->setLandScapePaperSize(request->landScapePaperSize);
    // Problems left by an earlier job that ended without an alert would otherwise appear under
    // this job's failure.
    savingProblems_.clear();
    engine_->doScanImageWithURL(deviceURL_.toStdString(), request->info,
                                [bridge = &bridge_] { bridge->pageHasStarted(); });
    setControlButtonEnable(false);
    // Held until imageScanStatus finds no job in flight any more.
    inhibitor_.inhibit(QStringLiteral("Scanning"));
}

// Called before the job starts, because it replaces the recognition the engine uses for the next
// job.
bool ScanCommands::preparePageText(const ScanRequest& request) {
    if (request.ocrLanguages.empty()) {
        // Takes away the recognition an earlier job may have set; without this a job with no
        // languages would keep it.
        engine_->setJobPageText(nullptr);
        return true;
    }
    // Language data may have been removed since the window listed them.
    std::string error;
    if (!checkOcrLanguages(request.ocrLanguages, tessdataDirectory(), error)) {
        showErrorSheetWithMessage(QString::fromStdString(error));
        return false;
    }
    // Rebuilt when the languages differ: two jobs in "deu" share one source, and a following job
    // in "eng" gets a new one. A job still using the old source keeps it alive through its own
    // shared pointer.
    if (!pageText_ || pageTextLanguages_ != request.ocrLanguages) {
        OcrReports reports;
        // Both reports go to the bridge by pointer and never touch this object, so they do not
        // depend on the thread that calls them.
        reports.waiting = [bridge = &bridge_](uint64_t page, uint64_t pages) { bridge->recognisingText(page, pages); };
        reports.withoutText = [bridge = &bridge_](uint64_t page, const std::string& why) {
            bridge->pageKeptWithoutText(page, why);
        };
        OcrSettings settings;
        settings.languages = request.ocrLanguages;
        pageText_ = std::make_shared<OcrPageTextSource>(settings, std::move(reports));
        pageTextLanguages_ = request.ocrLanguages;
    }
    engine_->setJobPageText(pageText_);
    return true;
}

void ScanCommands::recognisingText(quint64 page, quint64 pages) {
    // Tests progressWindow_ directly, since progressWindow() would create a sheet for a report
    // that comes late.
    if (state_.jobRunning() && progressWindow_)
        progressWindow_->setText(
            localizedFormat("IDS_PROGRESSDLG_RECOGNISING", {QString::number(page), QString::number(pages)}));
}

void ScanCommands::pageKeptWithoutText(quint64 page, const QString& why) {
    (void)why; // in the debug log; the status line names the page
    pagesWithoutText_ << QString::number(page);
}

void ScanCommands::preview() {
    if (!deviceInfo_) {
        beginAlert(window_, localized("IDS_MSG_SELECT_DEVICE"), QString(), {localized("IDS_OK")}, this, {});
        return;
    }
    // True marks a preview, and the false passed to startJobReport keeps showSavedStatus from
    // announcing files for it.
    state_.jobStarted(true);
    startJobReport(false);
    showProgressWindow();
    progressWindow()->setText(localized("IDS_PROGRESSDLG_TITLE"));
    progressWindow()->setCancelEnabled(false);
    const ImageScanInfo& info = engine_->getPreviewScanInfo();
    canvas_.clearImage();
    // The stamp is stored before the engine starts, because the decoder's thread reads it to match
    // rows to this preview. It is atomic for the same reason.
    previewStamp_ = canvas_.drawImageWidth(info.widthPixels, info.heightPixels);
    canvas_.setImageColorMode(code(panel_.state().colorMode));
    engine_->doScanImageWithURL(deviceURL_.toStdString(), info, [bridge = &bridge_] { bridge->pageHasStarted(); });
    setControlButtonEnable(false);
    inhibitor_.inhibit(QStringLiteral("Scanning"));
}

void ScanCommands::pageHasStarted() {
    // A report that was queued before the job ended must not enable Cancel again.
    if (state_.jobRunning() && progressWindow_)
        progressWindow_->setCancelEnabled(true);
}

void ScanCommands::clearPreviewer() {
    canvas_.clearImage();
}

void ScanCommands::cancelScan() {
    // The button is disabled at once, so further clicks or Esc do not send a second cancel. The
    // sheet stays open until a status report or an error closes it.
    if (progressWindow_) {
        progressWindow_->setCancelEnabled(false);
        // Said at once: the scanner may take a while to stop.
        if (state_.jobRunning())
            progressWindow_->setText(localized("IDS_PROGRESSDLG_CANCELLING"));
    }
    engine_->cancelScan();
    // Done for a real scan as well as for a preview.
    canvas_.clearImage();
}

void ScanCommands::imageScanFileSaved(const QString& path) {
    savedFiles_.push_back(path.toStdString());
}

// Pass true for a scan whose files the status line should announce. Everything gathered for the
// previous job is dropped, so its files and pages cannot be counted with the new ones.
void ScanCommands::startJobReport(bool scan) {
    reportSaved_ = scan;
    jobFailed_ = false;
    savedFiles_.clear();
    savedLabel_->clear();
    openFolderButton_->setVisible(false);
    pagesWithoutText_.clear();
}

void ScanCommands::openFolder(const QString& folder) {
    // The desktop's file manager, through its usual handler for a folder.
    if (!folder.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void ScanCommands::showSavedStatus() {
    // Previews, failed jobs and jobs without files announce nothing. Clearing reportSaved_ below
    // limits the announcement to one for each job.
    if (!reportSaved_ || jobFailed_ || savedFiles_.empty())
        return;
    reportSaved_ = false;
    // Several files are taken as one page each, while a single file may hold many pages and so
    // uses the page counter. Three files give 3, one file with the counter at 5 gives 5, and one
    // file with the counter at 0 gives 1.
    const int64_t pages = savedFiles_.size() > 1 ? int64_t(savedFiles_.size())
                                                 : int64_t(std::max(state_.pageCounter(), 1));
    showSavedFiles(savedFiles_, pages,
                   pagesWithoutText_.isEmpty()
                       ? QString()
                       : localizedFormat("IDS_STATUS_PAGES_WITHOUT_TEXT", {pagesWithoutText_.join(", ")}));
}

// The files must be in place already, as the text and the folder are worked out from their paths.
// An empty list leaves the former line and button untouched.
void ScanCommands::showSavedFiles(const std::vector<std::string>& files, int64_t pages, const QString& note) {
    if (files.empty())
        return;
    const QString where = QString::fromStdString(savedLocationText(files, homeDirectory()));
    savedLabel_->setText(pages == 1 ? localizedFormat("IDS_STATUS_SAVED_PAGE", {where})
                                    : localizedFormat("IDS_STATUS_SAVED_PAGES", {QString::number(pages), where}));
    if (!note.isEmpty())
        savedLabel_->setText(savedLabel_->text() + QStringLiteral(" ") + note);
    // Feeds the Open Folder button in the status bar, which appears once there is a folder to
    // open.
    savedFolder_ = QString::fromStdString(savedFolder(files));
    openFolderButton_->setVisible(true);
    // The user is elsewhere: the desktop says it, with the same way to the folder.
    if (QApplication::activeWindow() == nullptr) {
        // A copy for the notification's own action: savedFolder_ may move on with the next save
        // while this notification is still on screen.
        notifiedFolder_ = savedFolder_;
        // Marks the notification as one that a return to the window must not withdraw.
        errorNotification_ = false;
        UserNotifications::shared()->deliver(applicationDisplayName(), savedLabel_->text(),
                                             {{kOpenFolderAction, localized("IDS_OPEN_FOLDER")}});
    }
}

void ScanCommands::prepareOutputFolder(const std::string& folder) {
    // A fresh account has no Documents folder yet: the default folder is made, as the command
    // line does. A folder the user chose that has gone is left to fail with its message.
    const auto withoutSlash = [](std::string path) {
        // Trailing slashes would make equal folders compare as different: "/home/u/Documents//"
        // becomes "/home/u/Documents". The size test keeps the root "/" from becoming empty.
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        return path;
    };
    if (folder.empty() || withoutSlash(folder) != withoutSlash(documentsDirectory()) || isDirectory(folder))
        return;
    // A failure here is logged and does not stop the scan from starting.
    if (!createDirectory(folder, 0755))
        writeDebugLog("could not create the documents folder: %s", std::strerror(errno));
}

// ---- Progress sheet and controls ----------------------------------------------------------

ProgressSheet* ScanCommands::progressWindow() {
    // Made at first use and kept for later jobs. The connection belongs to the creation, so one
    // click on Cancel calls cancelScan once however many jobs have used the sheet.
    if (!progressWindow_) {
        progressWindow_ = new ProgressSheet(window_);
        connect(progressWindow_, &ProgressSheet::cancelRequested, this, [this] { cancelScan(); });
    }
    return progressWindow_;
}

void ScanCommands::showProgressWindow() {
    ProgressSheet* sheet = progressWindow();
    // A sheet that is already open is not begun twice, but its bar goes back to 0 in both cases.
    if (!isSheetOpen(sheet))
        beginSheet(sheet, window_, this, [](QDialog*, qint64, void*) {});
    sheet->setValue(0);
}

void ScanCommands::closeProgressWindow() {
    // Only the progress sheet: an alert that a failure put up stays.
    ProgressSheet* sheet = progressWindow_;
    // The pointer is read directly, so closing never creates a sheet, and calling this with no
    // sheet open does nothing.
    if (sheet != nullptr && isSheetOpen(sheet))
        endSheet(sheet);
}

// Callers have to update state_ first; passing true while a job still runs does not enable
// anything.
void ScanCommands::setControlButtonEnable(bool enable) {
    (void)enable; // the state says whether a job runs; the controls follow it
    updateCommandControls();
}

// Works the controls out afresh from the job, the probe and the panel's source, so it can be
// called at any time and as often as needed. Call it after a change to one of these.
void ScanCommands::updateCommandControls() {
    const ControlStates states = controlStates(state_.jobRunning(), probing_, panel_.state().flatbed());
    ui_.scanButton->setEnabled(states.scan);
    ui_.exitButton->setEnabled(states.exit);
    ui_.previewButton->setEnabled(states.preview);
    ui_.clearPreviewButton->setEnabled(states.preview);
    ui_.selectScannerButton->setEnabled(states.selectScanner);
    ui_.cancelButton->setEnabled(state_.jobRunning());
    canvas_.setIsJobRunning(state_.jobRunning());
}

// ---- What the engine reports --------------------------------------------------------------

void ScanCommands::imageScanStatus(int32_t status) {
    // The state takes in the status once, and the steps below act on what it returned. The page
    // count shown in the texts is read after this call.
    const StatusReaction reaction = state_.status(status, panel_.state().flatbed());
    if (reaction.pageStarted && progressWindow_)
        progressWindow_->setText(localizedFormat("IDS_PROGRESSDLG_INFO", {QString::number(state_.pageCounter())}));
    if (reaction.releaseControls)
        setControlButtonEnable(true);
    if (reaction.closeProgress)
        closeProgressWindow();
    // Set before showSavedStatus, so a job that failed does not also claim to have saved its
    // files.
    if (reaction.messageKey != nullptr)
        jobFailed_ = true;
    if (statusEffect(status) == StatusEffect::JobEnded)
        showSavedStatus();
    // The alert comes last, after the progress sheet has closed and the status line is settled. A
    // failure before the first page names page 1 and not 0.
    if (reaction.messageKey != nullptr)
        showErrorSheetWithMessage(
            localizedFormat(reaction.messageKey, {QString::number(std::max(state_.pageCounter(), 1))}));
    // Separate from the controls, which may be released earlier: the last job in flight must have
    // ended before the inhibitor goes and listeners hear that the device link is free.
    if (!state_.jobsInFlight()) {
        inhibitor_.release();
        emit jobsEnded();
    }
}

void ScanCommands::imageScanProgress(uint64_t percent) {
    // Progress still queued when the job ended would otherwise move the bar or touch the canvas.
    if (!state_.jobRunning())
        return;
    // Capped before the conversion to int, so 250 shows as 100 and a huge value cannot turn
    // negative.
    if (progressWindow_)
        progressWindow_->setValue(int(std::min<uint64_t>(percent, 100)));
    // At the end of a preview the buffered rows are brought into the image first and then shown.
    if (state_.previewComplete(percent)) {
        canvas_.updateImageRepBufferAndBufferAll();
        canvas_.updatePreviewImage();
    }
}

void ScanCommands::imageScanSavingProblem(const QString& text) {
    // Usually the failure that stops the job follows and shows it; one found after the alert is
    // up (the PDF rescued at the job's end) joins that alert.
    if (errorAlert_) {
        // Appended in place, so the alert the user is reading is not replaced.
        errorAlert_->setInformativeText(errorAlert_->informativeText() + QStringLiteral("\n\n") + text);
        return;
    }
    // Kept for showErrorSheetWithMessage, which puts it below the failure's message.
    savingProblems_ << text;
}

// ---- Errors -------------------------------------------------------------------------------

void ScanCommands::showErrorSheetWithMessage(const QString& message) {
    // Asked before the alert appears: showing it moves the activation around.
    const bool inBackground = QApplication::activeWindow() == nullptr;
    // The progress sheet and any earlier error alert are ended first, so the new alert takes their
    // place on the window.
    closeProgressWindow();
    if (errorAlert_)
        endSheet(errorAlert_);
    // The message stays as it is; where it failed and what was kept go below it.
    QString text = message;
    for (const QString& problem : std::as_const(savingProblems_))
        text += QStringLiteral("\n\n") + problem;
    // Emptied once they are in the text, so the next failure does not repeat them. Problems that
    // arrive while this alert is up are added to it directly.
    savingProblems_.clear();
    errorAlert_ = beginAlert(window_, QString(), text, {localized("IDS_OK")}, this, {});
    if (inBackground) {
        UserNotifications* notifications = UserNotifications::shared();
        // Withdraws what was delivered before, so the new failure stands alone. The notification
        // carries the message without the saving problems, which are left to the alert.
        notifications->removeDelivered();
        notifications->deliver(applicationDisplayName(), message);
        // Lets the focus handler withdraw the notification when the user comes back and sees the
        // alert.
        errorNotification_ = true;
    }
}

QMessageBox* ScanCommands::errorAlert() const {
    return errorAlert_;
}

} // namespace rq
