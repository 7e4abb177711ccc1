#pragma once
// The settings panel: paper source, colour mode, resolution, paper size, unit, the width and
// height fields, the two-sided switch and binding, and the canvas's selection that goes with
// them. Its state is a PanelState (below the line, where its rules live); this class shows it,
// takes the user's changes and records every change in the settings store.
// Thread contract: thread-bound (the UI thread).

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "scan_window/PanelState.h"
#include "scan_window/PanelValues.h"
#include "scan_window/ScanRequestBuilder.h"
#include "settings/CustomSettings.h"

class QComboBox;
class QLineEdit;
class QWidget;

namespace Ui {
class ScanWindow;
}

namespace rq {

class ConfigurationsList;
class Previewer;
class RQHeightFormatter;
class RQWidthFormatter;
class UserConfig;
class UserConfigCoreData;

class SettingsPanel : public QObject {
    Q_OBJECT
public:
    // What the panel tells the window.
    struct Hooks {
        std::function<void()> paperSourceChanged;     // Preview is for the flatbed only
        std::function<void(bool committed)> recorded; // after each write to the store
    };

    SettingsPanel(Ui::ScanWindow& controls, UserConfigCoreData& store, Previewer& canvas, ConfigurationsList& list,
                  QWidget* window);
    ~SettingsPanel() override;
    void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }

    // The state shown (tests set capabilities through it before filling the popups).
    PanelState& state() { return state_; }
    const PanelState& state() const { return state_; }
    SizeD paperSizeInch() const { return state_.size.paperSizeInch; }
    SizeD paperSizeCM() const { return state_.size.paperSizeCM; }
    int32_t dpi() const { return state_.size.dpi; }

    // ---- Popups ----
    void fillPopups();
    void fillPaperSourcePopup();
    void fillPaperSizePopup();
    void changePaperSource(QComboBox* sender);
    void changeColorMode(QComboBox* sender);
    void changeDPI(QComboBox* sender);
    void changePaperSize(QComboBox* sender);
    void changeUnit(QComboBox* sender);
    void clickDuplexButton();
    void changeDuplex(QComboBox* sender);

    // The capabilities of a newly probed scanner: the feeder goes when the scanner has none.
    void applyCapabilities(const ScannerCapabilities& capabilities);

    // ---- Sizes, units and limits ----
    // A size given in a unit: stored, shown in the current unit, and recorded in the panel state.
    void updatePaperSizeTextFieldSize(SizeD size, int32_t inUnit);
    // The typed size against the limits: the message of the field out of range, in the user's
    // language.
    std::optional<QString> customPaperSizeisOverMax() const;
    std::optional<QString> customPaperSizeOverMin() const;
    QString widthErrorMessage() const;
    QString heightErrorMessage() const;
    // Takes the typed size over or refuses it; true when the size stands (taken over, or not on
    // the flatbed where nothing can be typed).
    bool checkPaperSize();
    // Callbacks of the canvas (events 0 and 1).
    void previwerSelectedBoxSizeChanged();
    void previewerUnitChanged();
    // Event 2: the box moved without changing size.
    void previewerSelectedBoxMoved();

    // ---- The panel and the store ----
    void updateUI();
    void updateUIWithConfig(const UserConfig& config);
    void saveUISetting();
    // Writes a change the panel holds back (a drag's) now; nothing when none is pending.
    void flushPendingRecord();
    // How long a drag's changes may wait before they are written to the store.
    static constexpr int kRecordIntervalMs = 300;
    // The values Save stores under a name.
    CustomSettingValues customSettingValues() const;
    // The panel's part of a scan request; none when a typed size is refused (its message shows).
    std::optional<ScanPanel> scanPanel();

private:
    void controlTextDidChange();
    void showSizeInFields();
    SizeD typedSize() const;
    QString outOfRangeText(SizeField field) const;
    // One refusal at a time: a refusal shown while another is up waits for it to end.
    void showRefusal(const QString& message);
    void showNextRefusal();
    void applyPanelValues(const PanelValues& values);
    void updateDuplexControls(const PanelStateValues& values);
    void recorded(bool committed);
    // Records the panel within kRecordIntervalMs (the box's drags).
    void recordSoon();

    // The canvas's selection box, ruler and image.
    void canvasCreateBox(SizeD inches, QPointF at);
    void canvasChangeUnit(SizeUnit unit);

    Ui::ScanWindow& ui_;
    UserConfigCoreData& store_;
    Previewer& canvas_;
    ConfigurationsList& list_;
    QWidget* const window_;
    Hooks hooks_;
    RQWidthFormatter* widthFormatter_ = nullptr;
    RQHeightFormatter* heightFormatter_ = nullptr;

    PanelState state_;
    bool metric_ = true;
    bool checkingPaperSize_ = false;
    std::deque<QString> pendingRefusals_;
    bool refusalShown_ = false;
    QTimer recordTimer_;
};

} // namespace rq
