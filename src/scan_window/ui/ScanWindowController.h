#pragma once
// The main window: the preview canvas beside the settings panel (paper source, colour mode,
// resolution, paper size, unit, width and height, two-sided switch and binding, the
// configuration list), the output-file controls, and the Scan / Preview / Cancel commands.
// The panel's rules live below the line in src/scan_window; this class shows them and records
// every change in the settings store.
// Thread contract: thread-bound (the UI thread).

#include <QMainWindow>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "discovery/ScannerEntry.h"
#include "scan_window/ConfigListRows.h"
#include "scan_window/PanelValues.h"
#include "scan_window/ScanRequestBuilder.h"
#include "scan_window/SizeUnits.h"

class QComboBox;
class QDialog;
class QLineEdit;
class QMessageBox;

namespace Ui {
class ScanWindow;
}

namespace rq {

class EngineBridge;
class ImageScanDevice;
class Previewer;
class RQHeightFormatter;
class RQWidthFormatter;
class ProgressSheet;
class SaveCustomSetting;
class UserConfig;
class UserConfigCoreData;

class ScanWindowController : public QMainWindow {
    Q_OBJECT

public:
    // The window on the process's store.
    explicit ScanWindowController(QWidget* parent = nullptr);
    // The window on the given store (which outlives the window).
    explicit ScanWindowController(UserConfigCoreData& store, QWidget* parent = nullptr);
    ~ScanWindowController() override;

    // The window's controls, named as in ScanWindow.ui.
    Ui::ScanWindow& controls() { return *ui; }
    // The preview canvas; null while the build has none.
    Previewer* previewer() const { return previewer_; }

    // ---- Sizes, units and limits ----
    // storePaperSize:inAllUnitFromUnit:
    void storePaperSize(SizeD size, int32_t inAllUnitFromUnit);
    // updatePaperSizeTextFieldSize:inUnit: stores, shows in the current unit, records the panel.
    void updatePaperSizeTextFieldSize(SizeD size, int32_t inUnit);
    double lastWidth() const;
    double lastHeight() const;
    std::optional<QString> customPaperSizeisOverMax() const;
    std::optional<QString> customPaperSizeOverMin() const;
    QString widthErrorMessage() const;
    QString heightErrorMessage() const;
    void checkCustomPaperSizeOverMax(const std::function<void(const QString&)>& overMax,
                                     const std::function<void(const QString&)>& overMin,
                                     const std::function<void()>& orGood);
    // Takes the typed size over or refuses it; true when the size stands (taken over, or not on
    // the flatbed where nothing can be typed).
    bool checkPaperSize();
    // Callbacks of the canvas (events 0 and 1) and of the application's left-press hook.
    void previwerSelectedBoxSizeChanged();
    void previewerUnitChanged();
    void globalMouseDownHandler();

    SizeD paperSizeInch() const { return sizeState.paperSizeInch; }
    SizeD paperSizeCM() const { return sizeState.paperSizeCM; }
    int64_t paperSize() const { return paperSize_; }
    int32_t unit() const { return unit_; }
    int32_t dpi() const { return sizeState.dpi; }
    int32_t colorMode() const { return colorMode_; }
    int32_t paperSource() const { return paperSource_; }

    // ---- Settings panel ----
    void fillPaperSourcePopup();
    void fillColorModePopup();
    void fillResolutionPopup();
    void fillPaperSizePopup();
    void fillUnitPopup();
    void fillDuplexPopup();

    void changePaperSource(QComboBox* sender);
    void changeColorMode(QComboBox* sender);
    void changeDPI(QComboBox* sender);
    void changePaperSize(QComboBox* sender);
    void changeUnit(QComboBox* sender);
    void clickDuplexButton();
    void changeDuplex(QComboBox* sender);

    int32_t numberOfRowsInTableView() const { return listRows().rowCount(); }
    QString objectValueForRow(int32_t row) const;
    void tableViewSelectionDidChange();
    void selectConfigListTableIndex(int32_t row);
    void reloadConfigTable();
    void manualSelectCustomSetting();
    int32_t selectedConfigRow() const;
    ConfigListRows listRows() const;

    void updateUI();
    void updateUIWithConfig(const UserConfig& config);
    void saveUISetting();

    // The request of a real scan from the panel. A typed size that was not yet taken over is
    // checked first; when it is refused there is no request (and no scan).
    std::optional<ScanRequest> scanRequestFromPanel();

    // ---- Custom settings ----
    void saveCustomSetting();
    void sheetEnd(QDialog* sheet, qint64 returnCode, void* contextInfo);
    void deleteSavedCustomSetting();
    void deleteSavedConfigureSheetEnd(qint64 returnCode);

    // ---- Output files ----
    void fillFileExtPopUpButton();
    void setScanFilePath();
    void ScanFilePathEditEnd();
    void scanFileExtChanged();
    QString fileDir() const;
    void setFileDir(const QString& dir);
    QString filePrefix() const;
    void setFilePreFix(const QString& prefix);
    int32_t fileExt() const;
    void setFileExt(int32_t extTag);
    // The folder of a typed or chosen text: a "file://" address decoded as a URL; none for a
    // relative path or a URL of another host or scheme.
    static std::optional<QString> folderFromText(const QString& text);

    // Capabilities learned from the scanner (set by the commands; the panel reads them).
    bool isSupportFlatbed = true;
    bool isSupportADF = false;
    bool isSupportARDF = false;
    bool isSupportDADF = false;

    // ---- Scan and preview commands, status and progress (ScanWindowCommands.cpp) ----
    // Creates the engine and wires the commands' controls (called once, before windowDidLoad).
    void initCommands();
    // Applies the scanner of this run, else the one remembered in the user defaults (windowDidLoad).
    void applyRememberedScanner();
    // A scanner for this run only (the demo's): used instead of the remembered one and never
    // stored. Set before the window is made.
    static void setScannerForThisRun(std::optional<ScannerEntry> entry);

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
    const std::optional<ScannerEntry>& deviceInfo() const;
    QString deviceURL() const;
    bool isProbingScanner() const;

    // Progress sheet and job controls.
    ProgressSheet* progressWindow();
    void showProgressWindow();
    void closeProgressWindow();
    void setControlButtonEnable(bool enable);
    bool isPreviewJob() const;
    int32_t pageCounter() const;
    bool isJobRunning() const;
    // Some job has not ended yet (the engine may still hold the device link).
    bool isJobInFlight() const;

    // What the engine reports (through the bridge, on the UI thread).
    void imageScanStatus(int32_t status);
    void imageScanProgress(uint64_t percent);

    // The failure's alert replaces whatever sheet is attached; in the background a notification
    // carries the same text.
    void showErrorSheetWithMessage(const QString& message);
    // What the job could not save where (plain text), shown with the failure's alert.
    void imageScanSavingProblem(const QString& text);
    QMessageBox* errorAlert() const;

    ImageScanDevice* scanEngine() const;
    // Where the engine's reports arrive (tests watch it).
    EngineBridge* engineBridge() const;

private:
    struct Commands;
    struct CommandsDeleter {
        void operator()(Commands* commands) const;
    };
    std::unique_ptr<Commands, CommandsDeleter> commands_;
    Commands& cmd() const { return *commands_; }
    void applyScannerType(int32_t scannerType);
    void pageHasStarted();
    void updateCommandControls();

public:
    // ---- end of the commands' section ----

private:
    void awakeFromNib();
    void windowDidLoad();
    // The labels and buttons in the user's language (the form holds the English texts).
    void localizeLabels();
    void connectControls();
    void controlTextDidChange(QLineEdit* field);
    void controlTextDidEndEditing(QLineEdit* field);
    void showSizeInFields();
    SizeD typedSize() const;
    // One refusal at a time: a refusal shown while another is up waits for it to end.
    void showRefusal(const QString& message);
    void showNextRefusal();
    void presentAlert(const QString& message, const QStringList& buttons,
                      std::function<void(qint64)> done, QWidget* parent = nullptr);
    void applyPanelValues(const PanelValues& values);
    void setPopupTag(QComboBox* popup, int64_t tag);
    int64_t popupTag(const QComboBox* popup) const;
    void loadLists();
    void updateDuplexControls(const PanelStateValues& values);
    void updateSaveDeleteEnabling();
    void showFileSettings();
    void afterCommit(bool committed);
    QString presetTitle(const UserConfig& preset) const;

    // Canvas operations; each does nothing (or gives zero) while there is no canvas.
    QRectF canvasSelectedBoxRect() const;
    SizeD canvasSelectedBoxInchSize() const;
    void canvasCreateBox(SizeD inches, QPointF at);
    void canvasCreateCentredBox(SizeD inches);
    void canvasUpdateBoxSize(SizeD inches);
    void canvasChangeUnit(int32_t unit);
    void canvasSetColorMode(int32_t colorMode);
    void canvasAdjustForDPI(int32_t dpi);
    void canvasResetSize(SizeD bedInches);
    void canvasSetRespondToMouse(bool respond);
    void canvasClearImage();
    int32_t canvasCurrentUnit() const;
    void canvasSelectionFractions(double& fromX, double& fromY) const;
    SizeD canvasBedInches() const;

    UserConfigCoreData& store;
    Ui::ScanWindow* ui = nullptr;
    Previewer* previewer_ = nullptr;
    RQWidthFormatter* widthFormatter = nullptr;
    RQHeightFormatter* heightFormatter = nullptr;
    SaveCustomSetting* saveCustomSettingDialog = nullptr;

    PaperSizeState sizeState;
    int64_t paperSize_ = 3;
    int32_t unit_ = kUnitInch;
    int32_t colorMode_ = 2;
    int32_t paperSource_ = 1;
    bool metric = true;

    std::vector<UserConfig*> presets;
    std::vector<UserConfig*> userConfigs;
    bool manualChangeConfigTableSelection = false;

    bool checkingPaperSize = false;
    bool reloadingStore = false;
    std::deque<QString> pendingRefusals;
    bool refusalShown = false;

    // lastString: the last accepted prefix, for the process.
    static inline QString lastString;
    static inline bool lastStringSet = false;
};

} // namespace rq
