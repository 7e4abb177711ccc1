// The main window's scan and preview commands: the current scanner and its capabilities, Scan,
// Preview, Clear preview and Cancel, the progress sheet, and what the engine's status codes and
// progress values do to the window.
#include "scan_window/ui/ScanWindowController.h"

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QWindow>

#include <mutex>

#include "app/Alert.h"
#include "app/AppResources.h"
#include "app/Localized.h"
#include "app/QtMainThreadDispatcher.h"
#include "app/Sheet.h"
#include "app/UserNotifications.h"
#include "device_link/DebugLog.h"
#include "engine/ImageScanDevice.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "scan_window/ScanCommandState.h"
#include "scan_window/ScannerProbe.h"
#include "scan_window/WindowEngineTiming.h"
#include "scan_window/ui/EngineBridge.h"
#include "scan_window/ui/ProgressSheet.h"
#include "scan_window/ui/ScreenSaverInhibitor.h"
#include "ui_ScanWindow.h"

// The canvas and the selection dialog are libraries of their own; a build without them still
// scans.
#if __has_include("preview/ui/Previewer.h")
#include "preview/ui/Previewer.h"
#define RQ_WINDOW_HAS_CANVAS 1
#endif
#if __has_include("discovery/ui/ListScanner.h")
#include "discovery/ui/ListScanner.h"
#include "discovery/ui/SearchScanner.h" // ListScanner holds a QPointer to it
#define RQ_WINDOW_HAS_SELECTION_DIALOG 1
#endif

namespace rq {

namespace {

std::optional<ScannerEntry>& scannerForThisRun() {
    static std::optional<ScannerEntry> entry;
    return entry;
}

// Lets other threads wait until the engine's jobs have ended (the device link has one user at a
// time) without keeping the engine alive: the window clears it, after cancelling its job, before
// the engine goes.
struct EngineGate {
    std::mutex mutex;
    ImageScanDevice* engine = nullptr;

    void wait() {
        std::lock_guard lock(mutex);
        if (engine != nullptr)
            engine->waitUntilJobsFinished();
    }
    void close() {
        std::lock_guard lock(mutex);
        engine = nullptr;
    }
};

} // namespace

// The commands' share of the window. Its fields are destroyed in reverse order: the probe first
// (it waits for the link through the engine), then the engine (it cancels and ends its job while
// the canvas it feeds still exists), then the bridge and the dispatcher it reported through.
struct ScanWindowController::Commands {
    QtMainThreadDispatcher dispatcher;
    EngineBridge bridge;
    std::unique_ptr<ImageScanDevice> engine;
    std::shared_ptr<EngineGate> gate = std::make_shared<EngineGate>();
    std::unique_ptr<ScannerProbe> probe;
    ScreenSaverInhibitor inhibitor;

    ScanCommandState state;
    std::optional<ScannerEntry> deviceInfo;
    QString deviceURL;
    bool probing = false;
    std::atomic<uint64_t> previewStamp{0};
    QPointer<ProgressSheet> progressWindow;
    QPointer<QMessageBox> errorAlert;
    bool errorNotification = false;
    // What the job could not save where; shown below the next failure's message.
    QStringList savingProblems;
    NotificationCenter::Token observer = 0;

    ~Commands() {
#ifdef RQ_WINDOW_HAS_SELECTION_DIALOG
        NotificationCenter::defaultCenter().removeObserver(observer);
#endif
        if (engine) {
            engine->setDelegate(nullptr);
            engine->cancelScan();
        }
        probe.reset();
        gate->close();
        // Lets the cancelled job end before the widgets it reports to go.
        engine.reset();
        inhibitor.release();
    }
};

void ScanWindowController::CommandsDeleter::operator()(Commands* commands) const {
    delete commands;
}

void ScanWindowController::setScannerForThisRun(std::optional<ScannerEntry> entry) {
    scannerForThisRun() = std::move(entry);
}

void ScanWindowController::initCommands() {
    commands_.reset(new Commands);
    Commands& c = *commands_;
    c.engine = std::make_unique<ImageScanDevice>(c.dispatcher, windowEngineTiming());
    c.engine->setDelegate(&c.bridge);
    c.gate->engine = c.engine.get();
    c.probe = std::make_unique<ScannerProbe>(
        [gate = c.gate] { gate->wait(); },
        [](const std::string& url, const std::function<void(int32_t)>& answered) {
            return ImageScanDevice::checkScannerInfo(
                url, [&answered](int32_t scannerType, int32_t, int32_t, uint32_t) { answered(scannerType); });
        });

#ifdef RQ_WINDOW_HAS_CANVAS
    // The engine ends before the canvas goes (see Commands), so the rows may reach it directly.
    c.bridge.setPreviewRowSink([this](uint64_t row, const uint8_t* data, uint64_t length) {
        Previewer* canvas = previewer_;
        if (canvas != nullptr && length <= UINT32_MAX)
            canvas->appendImage(data, uint32_t(length), 1, false,
                                PreviewRowStamp{commands_->previewStamp.load(), row});
    });
#endif
    connect(&c.bridge, &EngineBridge::statusReported, this, [this](int status) { imageScanStatus(status); });
    connect(&c.bridge, &EngineBridge::progressReported, this,
            [this](quint64 percent) { imageScanProgress(percent); });
    connect(&c.bridge, &EngineBridge::savingProblemReported, this,
            [this](const QString& text) { imageScanSavingProblem(text); });

#ifdef RQ_WINDOW_HAS_SELECTION_DIALOG
    c.observer = NotificationCenter::defaultCenter().addObserver(
        kScannerURLIsSettedNotification, [bridge = &c.bridge, this](const Notification& note) {
            const std::optional<ScannerEntry> entry = scannerEntryFromDictionary(note.userInfo);
            if (!entry)
                return;
            // Posted on the UI thread by the dialogs; adopted after the dialog's own work is done.
            QMetaObject::invokeMethod(bridge, [this, entry] { DeviceURLSetting(*entry); }, Qt::QueuedConnection);
        });
#endif

    connect(ui->scanButton, &QPushButton::clicked, this, [this] { scan(); });
    connect(ui->previewButton, &QPushButton::clicked, this, [this] { preview(); });
    connect(ui->clearPreviewButton, &QPushButton::clicked, this, [this] { clearPreviewer(); });
    connect(ui->selectScannerButton, &QPushButton::clicked, this, [this] { selectScanner(); });
    connect(ui->cancelButton, &QPushButton::clicked, this, [this] { cancelScan(); });

    UserNotifications* notifications = UserNotifications::shared();
    connect(notifications, &UserNotifications::activated, this, [this] {
        commands_->errorNotification = false;
        raise();
        activateWindow();
    });
    // Back in the app, the alert in the window says what the notification said.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* window) {
        if (window != nullptr && commands_->errorNotification) {
            UserNotifications::shared()->removeDelivered();
            commands_->errorNotification = false;
        }
    });
    updateCommandControls();
}

void ScanWindowController::applyRememberedScanner() {
    if (scannerForThisRun()) {
        setDeviceInfo(*scannerForThisRun());
        return;
    }
    UserDefaults defaults;
    if (std::optional<ScannerEntry> entry = rememberedScannerEntry(defaults))
        setDeviceInfo(*entry);
}

// ---- The current scanner ------------------------------------------------------------------

void ScanWindowController::selectScanner() {
#ifdef RQ_WINDOW_HAS_SELECTION_DIALOG
    // Made anew each time; its USB probe waits until the engine has let go of the link.
    ScannerSelectionServices services;
    services.waitForDeviceLink = [gate = commands_->gate] { gate->wait(); };
    auto* dialog = new ListScanner(this, services);
    beginSheet(dialog, this, this, [](QDialog* sheet, qint64, void*) { sheet->deleteLater(); });
#endif
}

void ScanWindowController::setDeviceInfo(const ScannerEntry& entry) {
    Commands& c = cmd();
    c.deviceInfo = entry;
    setWindowTitle(QString::fromStdString(windowTitleForScanner(applicationDisplayName().toStdString(), entry.url,
                                                                entry.modelName)));
    ui->scannerLabel->setText(QString::fromStdString(scannerLineForScanner(entry.url, entry.modelName)));
    c.engine->setNetworkID(entry.networkID);
    setDeviceURL(QString::fromStdString(entry.url));
}

void ScanWindowController::DeviceURLSetting(const ScannerEntry& entry) {
    setDeviceInfo(entry);
    UserDefaults defaults;
    if (!rememberScannerEntry(defaults, entry))
        writeDebugLog("could not remember the scanner in the user defaults");
}

void ScanWindowController::setDeviceURL(const QString& url) {
    Commands& c = cmd();
    c.deviceURL = url;
    c.probing = true;
    updateCommandControls();
    // The answer reaches the window through the bridge, which outlives the probe.
    c.probe->probe(url.toStdString(), [bridge = &c.bridge, this](uint64_t request, std::optional<int32_t> type) {
        QMetaObject::invokeMethod(
            bridge,
            [this, request, type] {
                Commands& c = cmd();
                if (!c.probe->isLatest(request))
                    return;
                c.probing = false;
                if (type)
                    applyScannerType(*type);
                updateCommandControls();
            },
            Qt::QueuedConnection);
    });
}

void ScanWindowController::applyScannerType(int32_t scannerType) {
    writeDebugLog("check scanner type:%d", scannerType);
    writeDebugLog("flag=%d", (scannerType >> 7) & 1);
    const ScannerCapabilities caps = capabilitiesOfScannerType(scannerType);
    isSupportFlatbed = caps.flatbed;
    isSupportADF = caps.adf;
    isSupportARDF = caps.ardf;
    isSupportDADF = caps.dadf;
    writeDebugLog("is support flatbed=%d, ADF=%d, ARDF=%d, DADF=%d", int(isSupportFlatbed), int(isSupportADF),
                  int(isSupportARDF), int(isSupportDADF));
    fillPaperSourcePopup();
    setPopupTag(ui->paperSourcePopUp, paperSource_);
    if (!isSupportADF && paperSource_ != 1) {
        setPopupTag(ui->paperSourcePopUp, 1);
        changePaperSource(ui->paperSourcePopUp);
    }
    updateUI();
}

const std::optional<ScannerEntry>& ScanWindowController::deviceInfo() const {
    return cmd().deviceInfo;
}

QString ScanWindowController::deviceURL() const {
    return cmd().deviceURL;
}

bool ScanWindowController::isProbingScanner() const {
    return cmd().probing;
}

ImageScanDevice* ScanWindowController::scanEngine() const {
    return cmd().engine.get();
}

EngineBridge* ScanWindowController::engineBridge() const {
    return &cmd().bridge;
}

// ---- Commands -----------------------------------------------------------------------------

void ScanWindowController::scan() {
    Commands& c = cmd();
    c.state.resetPageCounter();
    if (!c.deviceInfo) {
        beginAlert(this, localized("IDS_MSG_SELECT_DEVICE"), QString(), {localized("IDS_OK")}, this, {});
        return;
    }
    // A typed size the limits refuse shows its message and starts nothing.
    const std::optional<ScanRequest> request = scanRequestFromPanel();
    if (!request)
        return;
    c.state.jobStarted(false);
    showProgressWindow();
    progressWindow()->setText(localized("IDS_PROGRESSDLG_TITLE"));
    progressWindow()->setCancelEnabled(false);
    c.engine->setLandScapePaperSize(request->landScapePaperSize);
    c.savingProblems.clear();
    c.engine->doScanImageWithURL(c.deviceURL.toStdString(), request->info, [bridge = &c.bridge, this] {
        QMetaObject::invokeMethod(bridge, [this] { pageHasStarted(); }, Qt::QueuedConnection);
    });
    setControlButtonEnable(false);
    c.inhibitor.inhibit(QStringLiteral("Scanning"));
}

void ScanWindowController::preview() {
    Commands& c = cmd();
    if (!c.deviceInfo) {
        beginAlert(this, localized("IDS_MSG_SELECT_DEVICE"), QString(), {localized("IDS_OK")}, this, {});
        return;
    }
    c.state.jobStarted(true);
    showProgressWindow();
    progressWindow()->setText(localized("IDS_PROGRESSDLG_TITLE"));
    progressWindow()->setCancelEnabled(false);
    const ImageScanInfo& info = c.engine->getPreviewScanInfo();
#ifdef RQ_WINDOW_HAS_CANVAS
    if (previewer_ != nullptr) {
        previewer_->clearImage();
        c.previewStamp = previewer_->drawImageWidth(info.widthPixels, info.heightPixels);
        previewer_->setImageColorMode(colorMode_);
    }
#endif
    c.engine->doScanImageWithURL(c.deviceURL.toStdString(), info, [bridge = &c.bridge, this] {
        QMetaObject::invokeMethod(bridge, [this] { pageHasStarted(); }, Qt::QueuedConnection);
    });
    setControlButtonEnable(false);
    c.inhibitor.inhibit(QStringLiteral("Scanning"));
}

void ScanWindowController::pageHasStarted() {
    if (cmd().state.jobRunning() && cmd().progressWindow)
        cmd().progressWindow->setCancelEnabled(true);
}

void ScanWindowController::clearPreviewer() {
    canvasClearImage();
}

void ScanWindowController::cancelScan() {
    Commands& c = cmd();
    if (c.progressWindow)
        c.progressWindow->setCancelEnabled(false);
    c.engine->cancelScan();
    canvasClearImage();
}

// ---- Progress sheet and controls ----------------------------------------------------------

ProgressSheet* ScanWindowController::progressWindow() {
    Commands& c = cmd();
    if (!c.progressWindow) {
        c.progressWindow = new ProgressSheet(this);
        connect(c.progressWindow, &ProgressSheet::cancelRequested, this, [this] { cancelScan(); });
    }
    return c.progressWindow;
}

void ScanWindowController::showProgressWindow() {
    ProgressSheet* sheet = progressWindow();
    if (!isSheetOpen(sheet))
        beginSheet(sheet, this, this, [](QDialog*, qint64, void*) {});
    sheet->setValue(0);
}

void ScanWindowController::closeProgressWindow() {
    // Only the progress sheet: an alert that a failure put up stays.
    ProgressSheet* sheet = cmd().progressWindow;
    if (sheet != nullptr && isSheetOpen(sheet))
        endSheet(sheet);
}

void ScanWindowController::setControlButtonEnable(bool enable) {
    (void)enable; // the state says whether a job runs; the controls follow it
    updateCommandControls();
}

void ScanWindowController::updateCommandControls() {
    const Commands& c = cmd();
    const bool flatbed = paperSource_ == 1;
    const ControlStates states = controlStates(c.state.jobRunning(), c.probing, flatbed);
    ui->scanButton->setEnabled(states.scan);
    ui->exitButton->setEnabled(states.exit);
    ui->previewButton->setEnabled(states.preview);
    ui->clearPreviewButton->setEnabled(states.preview);
    ui->selectScannerButton->setEnabled(states.selectScanner);
    ui->cancelButton->setEnabled(c.state.jobRunning());
#ifdef RQ_WINDOW_HAS_CANVAS
    if (previewer_ != nullptr)
        previewer_->setIsJobRunning(c.state.jobRunning());
#endif
}

bool ScanWindowController::isPreviewJob() const {
    return cmd().state.isPreviewJob();
}

int32_t ScanWindowController::pageCounter() const {
    return cmd().state.pageCounter();
}

bool ScanWindowController::isJobRunning() const {
    return cmd().state.jobRunning();
}

bool ScanWindowController::isJobInFlight() const {
    return cmd().state.jobsInFlight();
}

// ---- What the engine reports --------------------------------------------------------------

void ScanWindowController::imageScanStatus(int32_t status) {
    Commands& c = cmd();
    const StatusReaction reaction = c.state.status(status, paperSource_ == 1);
    if (reaction.pageStarted && c.progressWindow)
        c.progressWindow->setText(
            localizedFormat("IDS_PROGRESSDLG_INFO", {QString::number(c.state.pageCounter())}));
    if (reaction.releaseControls)
        setControlButtonEnable(true);
    if (reaction.closeProgress)
        closeProgressWindow();
    if (reaction.messageKey != nullptr)
        showErrorSheetWithMessage(localized(reaction.messageKey));
    if (!c.state.jobsInFlight())
        c.inhibitor.release();
}

void ScanWindowController::imageScanProgress(uint64_t percent) {
    Commands& c = cmd();
    if (!c.state.jobRunning())
        return;
    if (c.progressWindow)
        c.progressWindow->setValue(int(std::min<uint64_t>(percent, 100)));
#ifdef RQ_WINDOW_HAS_CANVAS
    if (c.state.previewComplete(percent) && previewer_ != nullptr) {
        previewer_->updateImageRepBufferAndBufferAll();
        previewer_->updatePreviewImage();
    }
#endif
}

void ScanWindowController::imageScanSavingProblem(const QString& text) {
    Commands& c = cmd();
    // Usually the failure that stops the job follows and shows it; one found after the alert is
    // up (the PDF rescued at the job's end) joins that alert.
    if (c.errorAlert) {
        c.errorAlert->setInformativeText(c.errorAlert->informativeText() + QStringLiteral("\n\n") + text);
        return;
    }
    c.savingProblems << text;
}

// ---- Errors -------------------------------------------------------------------------------

void ScanWindowController::showErrorSheetWithMessage(const QString& message) {
    Commands& c = cmd();
    // Asked before the alert appears: showing it moves the activation around.
    const bool inBackground = QApplication::activeWindow() == nullptr;
    closeProgressWindow();
    if (c.errorAlert)
        endSheet(c.errorAlert);
    // The message stays as it is; where it failed and what was kept go below it.
    QString text = message;
    for (const QString& problem : std::as_const(c.savingProblems))
        text += QStringLiteral("\n\n") + problem;
    c.savingProblems.clear();
    c.errorAlert = beginAlert(this, QString(), text, {localized("IDS_OK")}, this, {});
    if (inBackground) {
        UserNotifications* notifications = UserNotifications::shared();
        notifications->removeDelivered();
        notifications->deliver(applicationDisplayName(), message);
        c.errorNotification = true;
    }
}

QMessageBox* ScanWindowController::errorAlert() const {
    return cmd().errorAlert;
}

} // namespace rq
