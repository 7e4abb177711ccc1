#include "scan_window/ui/ScanWindowController.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QShowEvent>
#include <QSizePolicy>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <utility>
#include <vector>

#include "app/Alert.h"
#include "app/AppResources.h"
#include "app/Localized.h"
#include "app/RQApplication.h"
#include "device_link/DebugLog.h"
#include "discovery/ScannerEntry.h"
#include "platform/FileSystem.h"
#include "platform/UserDefaults.h"
#include "preview/ui/Previewer.h"
#include "scan_window/ui/ConfigurationsList.h"
#include "scan_window/ui/EngineBridge.h"
#include "scan_window/ui/OutputFileControls.h"
#include "scan_window/ui/PageStrip.h"
#include "scan_window/ui/ScanCommands.h"
#include "scan_window/ui/SettingsPanel.h"
#include "scan_window/ui/WindowPlacement.h"
#include "settings/UserConfigCoreData.h"
#include "ui_ScanWindow.h"

namespace rq {

ScanWindowController::ScanWindowController(QWidget* parent)
    : ScanWindowController(UserConfigCoreData::sharedInstance(), parent) {}

ScanWindowController::ScanWindowController(UserConfigCoreData& store, QWidget* parent)
    : QMainWindow(parent),
      store_(store),
      ui_(std::make_unique<Ui::ScanWindow>()) {
    ui_->setupUi(this);
    previewer_ = new Previewer(ui_->previewArea);
    // The canvas takes all the room the panel leaves.
    ui_->previewAreaLayout->addWidget(previewer_, 1);
    previewer_->restImage();

    // The parts, and how they use each other (all on the UI thread).
    bridge_ = std::make_unique<EngineBridge>();
    configurations_ = std::make_unique<ConfigurationsList>(*ui_, store_, this);
    panel_ = std::make_unique<SettingsPanel>(*ui_, store_, *previewer_, *configurations_, this);
    files_ = std::make_unique<OutputFileControls>(*ui_, store_, this);
    commands_ = std::make_unique<ScanCommands>(*ui_, *panel_, *previewer_, *bridge_, this,
                                               [this] { return scanRequestFromPanel(); });

    // The page strip between the canvas and the panel; its document reopens what the last run
    // left (offered to the user once the window shows).
    strip_ = new PageStrip({}, ui_->centralwidget);
    ui_->mainLayout->insertWidget(1, strip_);
    const DocumentOpenReport opened = strip_->open();
    if (!opened.error.empty())
        writeDebugLog("collected pages: %s", opened.error.c_str());
    if (const std::string temporary = temporaryDirectory(); !temporary.empty()) {
        collectFolder_ = temporary + "collecting/";
        if (!createDirectory(collectFolder_, 0700))
            collectFolder_.clear();
    }
    if (strip_->isOpen() && !collectFolder_.empty()) {
        // Pages a scan delivered that were not added yet when the program ended (or could not be
        // added then) join the document now, so they are offered back with the others. A page
        // still refused stays where it is; a partial file of an interrupted delivery goes.
        std::vector<std::string> left;
        std::error_code failed;
        for (const auto& entry : std::filesystem::directory_iterator(collectFolder_, failed)) {
            const std::string path = entry.path().string();
            if (entry.path().extension() == ".part")
                std::filesystem::remove(entry.path(), failed);
            else if (entry.is_regular_file(failed) && entry.path().extension() == ".jpg")
                left.push_back(path);
        }
        std::sort(left.begin(), left.end()); // named by time: scan order
        for (const std::string& page : left) {
            if (const std::string error = strip_->addPage(page); error.empty())
                std::remove(page.c_str());
            else
                writeDebugLog("collected page %s not added: %s", page.c_str(), error.c_str());
        }
    }
    restoredPages_ = strip_->pageCount();
    connect(files_.get(), &OutputFileControls::collectPagesChanged, this, [this] { updatePageStripShown(); });
    connect(strip_, &PageStrip::pagesChanged, this, [this] { updatePageStripShown(); });
    connect(strip_, &PageStrip::saveRequested, this, [this] { saveDocument({}); });
    updatePageStripShown();

    configurations_->setPanelHooks({
        .applyConfiguration = [this](const UserConfig& config) { panel_->updateUIWithConfig(config); },
        .recordPanel = [this] { panel_->saveUISetting(); },
        .currentValues = [this] { return panel_->customSettingValues(); },
    });
    panel_->setHooks({
        .paperSourceChanged = [this] { commands_->updateCommandControls(); },
        .recorded = [this](bool committed) { afterCommit(committed); },
    });
    files_->setRecordedHook([this](bool committed) { afterCommit(committed); });
    if (RQApplication* application = RQApplication::instance())
        application->registerSender(
            this, [this] { globalMouseDownHandler(); }, RQApplication::kLeftMouseDownEvent);

    // Everything that crosses threads. The engine, the probe and the selection dialogs report
    // through the bridge; each report is queued once onto the UI thread. Preview rows alone go
    // straight to the canvas on the decoder's thread (the engine ends before the canvas goes),
    // which shows them as they come, a few dozen repaints a second at most.
    ScanCommands* commands = commands_.get();
    bridge_->setPreviewRowSink([canvas = previewer_, commands](uint64_t row, const uint8_t* data, uint64_t length) {
        if (length <= UINT32_MAX)
            canvas->appendImage(data, uint32_t(length), 1, true, PreviewRowStamp{commands->previewStamp(), row});
    });
    connect(bridge_.get(), &EngineBridge::statusReported, commands, &ScanCommands::imageScanStatus,
            Qt::QueuedConnection);
    connect(bridge_.get(), &EngineBridge::progressReported, commands, &ScanCommands::imageScanProgress,
            Qt::QueuedConnection);
    connect(bridge_.get(), &EngineBridge::savingProblemReported, commands, &ScanCommands::imageScanSavingProblem,
            Qt::QueuedConnection);
    connect(bridge_.get(), &EngineBridge::fileSavedReported, this, &ScanWindowController::fileDelivered,
            Qt::QueuedConnection);
    connect(bridge_.get(), &EngineBridge::pageStartedReported, commands, &ScanCommands::pageHasStarted,
            Qt::QueuedConnection);
    connect(bridge_.get(), &EngineBridge::recognisingTextReported, commands, &ScanCommands::recognisingText,
            Qt::QueuedConnection);
    connect(bridge_.get(), &EngineBridge::pageWithoutTextReported, commands, &ScanCommands::pageKeptWithoutText,
            Qt::QueuedConnection);
    connect(bridge_.get(), &EngineBridge::probeAnswerReported, commands, &ScanCommands::probeAnswered,
            Qt::QueuedConnection);
    connect(bridge_.get(), &EngineBridge::scannerChosenReported, commands, &ScanCommands::DeviceURLSetting,
            Qt::QueuedConnection);
    // Posted on the UI thread by the dialogs; adopted after the dialog's own work is done.
    scannerChosenObserver_ = NotificationCenter::defaultCenter().addObserver(
        kScannerURLIsSettedNotification, [bridge = bridge_.get()](const Notification& note) {
            if (const std::optional<ScannerEntry> entry = scannerEntryFromDictionary(note.userInfo))
                bridge->scannerChosen(*entry);
        });

    connect(commands, &ScanCommands::jobsEnded, this, [this] {
        if (closeRequested_) {
            closeAllowed_ = true;
            close();
        }
    });

    windowDidLoad();

    // The two-sided row keeps its room while hidden: switching the paper source never resizes
    // the window.
    for (QWidget* row : {static_cast<QWidget*>(ui_->duplexButton), static_cast<QWidget*>(ui_->duplexPopUp)}) {
        QSizePolicy policy = row->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        row->setSizePolicy(policy);
    }
    defaults_ = std::make_unique<UserDefaults>();
    WindowPlacement(*defaults_).restore(*this);
}

ScanWindowController::~ScanWindowController() {
    if (shown_ && !closeAllowed_)
        WindowPlacement(*defaults_).remember(*this);
    NotificationCenter::defaultCenter().removeObserver(scannerChosenObserver_);
    reloadingStore_ = true; // a last write needs no reload of a window that goes
    panel_->flushPendingRecord();
    commands_.reset();
}

void ScanWindowController::closeEvent(QCloseEvent* event) {
    // Unsaved pages are asked about first; a job under way ends before (its last pages join).
    // A document being saved is finished first (the question's Save closes the window after it).
    if (strip_->isSaving()) {
        closeWhenSaved_ = true;
        event->ignore();
        return;
    }
    if (!pagesSettled_ && strip_->pageCount() > 0 && !commands_->isJobInFlight()) {
        event->ignore();
        askAboutUnsavedPages();
        return;
    }
    if (closeAllowed_ || !commands_->isJobInFlight()) {
        closeAllowed_ = true;
        panel_->flushPendingRecord();
        if (shown_)
            WindowPlacement(*defaults_).remember(*this);
        event->accept();
        return;
    }
    event->ignore();
    if (closeRequested_)
        return;
    closeRequested_ = true;
    commands_->cancelScan();
    // Bounded: a scanner that never acknowledges does not keep the program alive.
    QTimer::singleShot(kCloseWaitMs, this, [this] {
        closeAllowed_ = true;
        close();
    });
}

void ScanWindowController::showEvent(QShowEvent* event) {
    if (!shown_ && restoredPages_ > 0)
        QTimer::singleShot(0, this, [this, pages = restoredPages_] { offerRestoredPages(pages); });
    shown_ = true;
    QMainWindow::showEvent(event);
}

void ScanWindowController::setScannerForThisRun(std::optional<ScannerEntry> entry) {
    ScanCommands::setScannerForThisRun(std::move(entry));
}

void ScanWindowController::localizeLabels() {
    const std::pair<QGroupBox*, const char*> groups[] = {
        {ui_->scannerGroup, "IDS_WINDOW_SCANNER"},
        {ui_->settingsGroup, "IDS_WINDOW_SETTINGS"},
        {ui_->configGroup, "IDS_WINDOW_CONFIGURATIONS"},
        {ui_->fileGroup, "IDS_WINDOW_OUTPUT_FILES"},
    };
    for (const auto& [group, key] : groups)
        group->setTitle(localized(key));
    const std::pair<QLabel*, const char*> labels[] = {
        {ui_->scannerLabel, "IDS_WINDOW_NO_SCANNER"},
        {ui_->paperSourceLabel, "IDS_WINDOW_PAPER_SOURCE"},
        {ui_->colorLabel, "IDS_WINDOW_COLOR_MODE"},
        {ui_->dpiLabel, "IDS_WINDOW_RESOLUTION"},
        {ui_->paperSizeLabel, "IDS_WINDOW_PAPER_SIZE"},
        {ui_->unitLabel, "IDS_WINDOW_UNIT"},
        {ui_->sizeLabel, "IDS_WINDOW_SIZE"},
        {ui_->fileDirLabel, "IDS_WINDOW_FOLDER"},
        {ui_->filePrefixLabel, "IDS_WINDOW_PREFIX"},
        {ui_->fileExtLabel, "IDS_WINDOW_FILE_TYPE"},
    };
    for (const auto& [label, key] : labels)
        label->setText(localized(key));
    // The main commands first: they get the first letters of their names as mnemonics.
    const std::pair<QAbstractButton*, const char*> buttons[] = {
        {ui_->scanButton, "IDS_WINDOW_SCAN"},
        {ui_->previewButton, "IDS_WINDOW_PREVIEW"},
        {ui_->cancelButton, "IDS_CANCEL"},
        {ui_->exitButton, "IDS_WINDOW_EXIT"},
        {ui_->selectScannerButton, "IDS_WINDOW_CHOOSE_SCANNER"},
        {ui_->clearPreviewButton, "IDS_WINDOW_CLEAR_PREVIEW"},
        {ui_->SaveButton, "IDS_WINDOW_SAVE"},
        {ui_->deleteButton, "IDS_WINDOW_DELETE"},
        {ui_->duplexButton, "IDS_WINDOW_TWO_SIDED"},
        {ui_->scanFilePathButton, "IDS_WINDOW_CHOOSE_FOLDER"},
        {ui_->searchableTextButton, "IDS_WINDOW_SEARCHABLE_TEXT"},
    };
    // Each command gets a mnemonic (Alt + a letter of its own), whatever the language.
    QSet<QChar> taken;
    for (const auto& [button, key] : buttons) {
        const QString text = localized(key);
        button->setText(withMnemonic(text, taken));
        button->setAccessibleName(text);
    }
    describeForScreenReaders();
}

QString ScanWindowController::withMnemonic(const QString& text, QSet<QChar>& taken) {
    QString plain = text;
    plain.replace(QStringLiteral("&"), QStringLiteral("&&"));
    for (qsizetype i = 0; i < plain.size(); ++i) {
        const QChar letter = plain.at(i).toLower();
        if (!letter.isLetter() || taken.contains(letter) || (i > 0 && plain.at(i - 1) == QLatin1Char('&')))
            continue;
        taken.insert(letter);
        return plain.left(i) + QLatin1Char('&') + plain.mid(i);
    }
    return plain;
}

void ScanWindowController::describeForScreenReaders() {
    const auto spoken = [](const QString& text) {
        QString name = text;
        name.remove(QLatin1Char('&'));
        while (name.endsWith(QLatin1Char(':')))
            name.chop(1);
        return name.trimmed();
    };
    // A field or popup is read with the label beside it.
    for (QLabel* label : findChildren<QLabel*>())
        if (QWidget* buddy = label->buddy())
            buddy->setAccessibleName(spoken(label->text()));
    ui_->widthTextField->setAccessibleName(spoken(ui_->sizeLabel->text()) + QStringLiteral(": ") +
                                           localized("IDS_WINDOW_WIDTH"));
    ui_->heightTextField->setAccessibleName(spoken(ui_->sizeLabel->text()) + QStringLiteral(": ") +
                                            localized("IDS_WINDOW_HEIGHT"));
    ui_->duplexButton->setAccessibleName(spoken(ui_->duplexButton->text()));
    ui_->duplexPopUp->setAccessibleName(localized("IDS_WINDOW_BINDING"));
    ui_->configTableView->setAccessibleName(spoken(ui_->configGroup->title()));
    ui_->fileDirTextField->setAccessibleName(spoken(ui_->fileDirLabel->text()));
    ui_->filePrefixTextField->setAccessibleName(spoken(ui_->filePrefixLabel->text()));
    ui_->fileExtPopUP->setAccessibleName(spoken(ui_->fileExtLabel->text()));
    ui_->ocrLanguagePopUp->setAccessibleName(localized("IDS_WINDOW_OCR_LANGUAGE"));
}

void ScanWindowController::orderForKeyboard() {
    // The form's own order follows when the widgets were made, which is not where they are shown.
    const Ui::ScanWindow& ui = *ui_;
    QWidget* const order[] = {
        ui.selectScannerButton,
        ui.paperSourcePopUp,
        ui.ColorPopUp,
        ui.dpiPopUp,
        ui.paperSizePopUp,
        ui.unitPopUp,
        ui.widthTextField,
        ui.heightTextField,
        ui.duplexButton,
        ui.duplexPopUp,
        ui.configTableView,
        ui.deleteButton,
        ui.SaveButton,
        ui.fileDirTextField,
        ui.scanFilePathButton,
        ui.filePrefixTextField,
        files_->collectPagesButton(),
        ui.fileExtPopUP,
        ui.searchableTextButton,
        ui.ocrLanguagePopUp,
        ui.clearPreviewButton,
        ui.previewButton,
        ui.cancelButton,
        ui.exitButton,
        ui.scanButton,
        findChild<QPushButton*>(QStringLiteral("openFolderButton")),
        // The page strip (hidden unless pages are collected).
        findChild<QWidget*>(QStringLiteral("pageStripList")),
        findChild<QPushButton*>(QStringLiteral("turnLeftButton")),
        findChild<QPushButton*>(QStringLiteral("turnRightButton")),
        findChild<QPushButton*>(QStringLiteral("turnHalfButton")),
        findChild<QPushButton*>(QStringLiteral("removePageButton")),
        findChild<QPushButton*>(QStringLiteral("undoRemoveButton")),
        findChild<QPushButton*>(QStringLiteral("clearPagesButton")),
        findChild<QPushButton*>(QStringLiteral("saveDocumentButton")),
    };
    for (size_t i = 1; i < std::size(order); ++i)
        if (order[i - 1] != nullptr && order[i] != nullptr)
            QWidget::setTabOrder(order[i - 1], order[i]);
}

void ScanWindowController::windowDidLoad() {
    orderForKeyboard();
    localizeLabels();
    setWindowTitle(applicationDisplayName()); // the same name the scanner's title starts with
    commands_->updateCommandControls();
    commands_->applyRememberedScanner();

    panel_->fillPopups();
    configurations_->loadLists(panel_->state().paperSource);
    configurations_->reloadConfigTable();
    panel_->updateUI();

    files_->fillFileExtPopUpButton();
    files_->showFileSettings();
    files_->fillOcrLanguagePopUp();
    files_->showOcrSettings();
    commands_->updateCommandControls();
    previewer_->setPreviewImageTrackingArea();
}

void ScanWindowController::afterCommit(bool committed) {
    if (committed || !store_.lastCommitConflicted() || reloadingStore_)
        return;
    reloadingStore_ = true;
    store_.reload();
    configurations_->loadLists(panel_->state().paperSource);
    configurations_->reloadConfigTable();
    panel_->updateUI();
    files_->showFileSettings();
    commands_->updateCommandControls();
    reloadingStore_ = false;
}

std::optional<ScanRequest> ScanWindowController::scanRequestFromPanel() {
    std::optional<ScanPanel> panel = panel_->scanPanel();
    if (!panel)
        return std::nullopt;
    files_->fillScanPanel(*panel);
    // Collected pages are written as JPEG pages into the private folder, then added to the strip.
    if (files_->collectsPages() && !collectFolder_.empty() && strip_->isOpen()) {
        panel->fileExt = 0;
        panel->fileDir = collectFolder_;
        panel->ocrLanguages.clear(); // text layers are a PDF's; the pages are JPEG until saved
    }
    return buildScanRequest(*panel);
}

void ScanWindowController::fileDelivered(const QString& path) {
    const std::string file = path.toStdString();
    if (collectFolder_.empty() || file.rfind(collectFolder_, 0) != 0) {
        commands_->imageScanFileSaved(path);
        return;
    }
    const std::string error = strip_->addPage(file);
    if (error.empty()) {
        std::remove(file.c_str());
        return;
    }
    // Kept where the scan put it: the next start adds it.
    beginAlert(this, localized("IDS_STRIP_FAILED"),
               QString::fromStdString(error) + QStringLiteral("\n\n") + localizedFormat("IDS_STRIP_PAGE_KEPT", {path}),
               {}, this, {});
}

void ScanWindowController::saveDocument(std::function<void()> afterSaved) {
    if (strip_->pageCount() == 0) {
        if (afterSaved)
            afterSaved();
        return;
    }
    ScanPanel settings;
    files_->fillScanPanel(settings);
    if (settings.fileDir.empty())
        settings.fileDir = files_->fileDir().toStdString();
    const int64_t pages = int64_t(strip_->pageCount());
    strip_->save(settings.fileExt, settings.fileDir, settings.filePrefix,
                 [this, pages, afterSaved = std::move(afterSaved)](const DocumentSaveResult& saved) {
                     if (std::exchange(closeWhenSaved_, false))
                         QTimer::singleShot(0, this, [this] { close(); });
                     if (!saved.error.empty()) {
                         beginAlert(this, localized("IDS_STRIP_SAVE_FAILED"), QString::fromStdString(saved.error), {},
                                    this, {});
                         return;
                     }
                     commands_->showSavedFiles(saved.files, pages);
                     if (afterSaved)
                         afterSaved();
                 });
}

void ScanWindowController::offerRestoredPages(size_t pages) {
    if (strip_->pageCount() == 0)
        return;
    QMessageBox* box = beginAlert(this, localizedFormat("IDS_STRIP_RESTORE_QUESTION", {QString::number(pages)}),
                                  localized("IDS_STRIP_RESTORE_INFO"),
                                  {localized("IDS_STRIP_KEEP"), localized("IDS_STRIP_DISCARD")}, this, {});
    // Only Discard itself (the second button, the alert's reject role) discards: Esc or closing
    // the question keeps the pages.
    connect(box, &QMessageBox::buttonClicked, this, [this, box](QAbstractButton* clicked) {
        if (box->buttonRole(clicked) == QMessageBox::RejectRole && clicked->text() == localized("IDS_STRIP_DISCARD"))
            strip_->clearPages();
    });
}

void ScanWindowController::askAboutUnsavedPages() {
    // Esc is Cancel: a stray key never throws pages away.
    beginAlert(this, localized("IDS_STRIP_QUIT_QUESTION"), localized("IDS_STRIP_QUIT_INFO"),
               {localized("IDS_STRIP_SAVE_SHORT"), localized("IDS_CANCEL"), localized("IDS_STRIP_DISCARD")}, this,
               [this](qint64 code) {
                   if (code == kAlertFirstButtonReturn) {
                       // The window closes once the document is saved; a failed save keeps it open.
                       saveDocument([this] {
                           pagesSettled_ = true;
                           QTimer::singleShot(0, this, [this] { close(); });
                       });
                       return;
                   }
                   if (code == kAlertFirstButtonReturn + 2)
                       strip_->clearPages();
                   if (code != kAlertFirstButtonReturn + 2)
                       return;
                   pagesSettled_ = true;
                   QTimer::singleShot(0, this, [this] { close(); });
               });
}

void ScanWindowController::updatePageStripShown() {
    strip_->setVisible(files_->collectsPages() || strip_->pageCount() > 0);
}

void ScanWindowController::globalMouseDownHandler() {
    panel_->checkPaperSize();
}

} // namespace rq
