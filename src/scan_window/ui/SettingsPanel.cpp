/*
 * Keeps four things in step: the form's controls, the panel's state_, the preview canvas and the
 * stored setting of the current paper source. A user's choice goes from a popup or field into
 * state_, then to the canvas, and is written by saveUISetting; a change made on the canvas comes
 * back through its events and takes the same way to the store. updateUI runs in the other
 * direction, from the store to the controls. Sizes are held in inches and converted for the
 * fields. The configurations list must have its rows loaded and selected before the panel reads or
 * records them.
 */
#include "scan_window/ui/SettingsPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>

#include <algorithm>
#include <utility>

#include "app/Alert.h"
#include "app/PopUpMenuItem.h"
#include "app/RQHeightFormatter.h"
#include "app/RQWidthFormatter.h"
#include "platform/Locale.h"
#include "preview/ui/Previewer.h"
#include "scan_window/PaperSizes.h"
#include "scan_window/SizeLimits.h"
#include "scan_window/ui/ConfigurationsList.h"
#include "scan_window/ui/WindowTexts.h"
#include "settings/UserConfigCoreData.h"
#include "ui_ScanWindow.h"

namespace rq {

SettingsPanel::SettingsPanel(Ui::ScanWindow& controls, UserConfigCoreData& store, Previewer& canvas,
                             ConfigurationsList& list, QWidget* window)
    : ui_(controls),
      store_(store),
      canvas_(canvas),
      list_(list),
      window_(window) {
    // The first step of a drag starts the timer and later steps leave it running, so one write
    // covers them all. Restarting it at each step would put the write off for as long as the drag
    // goes on.
    recordTimer_.setSingleShot(true);
    recordTimer_.setInterval(kRecordIntervalMs);
    connect(&recordTimer_, &QTimer::timeout, this, [this] { saveUISetting(); });
    metric_ = usesMetricSystem();
    canvas_.registerSender(this, &SettingsPanel::previwerSelectedBoxSizeChanged, Previewer::kSelectedBoxChangedEvent);
    canvas_.registerSender(this, &SettingsPanel::previewerUnitChanged, Previewer::kUnitChangedEvent);
    canvas_.registerSender(this, &SettingsPanel::previewerSelectedBoxMoved, Previewer::kSelectedBoxMovedEvent);
    widthFormatter_ = new RQWidthFormatter(window);
    heightFormatter_ = new RQHeightFormatter(window);
    ui_.widthTextField->setValidator(widthFormatter_);
    ui_.heightTextField->setValidator(heightFormatter_);

    // QComboBox emits activated for a user's choice but not when code sets the current index, so
    // showing a state in a popup does not run its action. Code that wants the action has to call
    // it, as applyCapabilities does.
    const auto onActivated = [this](QComboBox* popup, void (SettingsPanel::*action)(QComboBox*)) {
        connect(popup, &QComboBox::activated, this, [this, popup, action] { (this->*action)(popup); });
    };
    onActivated(ui_.paperSourcePopUp, &SettingsPanel::changePaperSource);
    onActivated(ui_.ColorPopUp, &SettingsPanel::changeColorMode);
    onActivated(ui_.dpiPopUp, &SettingsPanel::changeDPI);
    onActivated(ui_.paperSizePopUp, &SettingsPanel::changePaperSize);
    onActivated(ui_.unitPopUp, &SettingsPanel::changeUnit);
    onActivated(ui_.duplexPopUp, &SettingsPanel::changeDuplex);
    // Toggled, not clicked: a screen reader's "toggle" action changes the box without a click.
    connect(ui_.duplexButton, &QCheckBox::toggled, this, [this] { clickDuplexButton(); });
    for (QLineEdit* field : {ui_.widthTextField, ui_.heightTextField}) {
        // textEdited is not emitted by setText, so numbers written by showSizeInFields do not turn
        // a named paper size into a custom one. editingFinished comes with Return or the loss of
        // focus, and that is when the size is checked.
        connect(field, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });
        connect(field, &QLineEdit::editingFinished, this, [this] { checkPaperSize(); });
    }
}

SettingsPanel::~SettingsPanel() = default;

// ---- Popups ----

void SettingsPanel::fillPopups() {
    // Each row carries a tag, and the tag, not the row number, is what the panel compares and
    // stores: the 300 dpi row has tag 300. Rows can therefore be reordered, but changing a tag
    // changes the meaning of stored settings.
    fillPaperSourcePopup();
    fillPopup(ui_.ColorPopUp, {{"IDS_GENERAL_BLACKWHITE", code(ColorMode::blackWhite)},
                               {"IDS_GENERAL_GRAYSCALE", code(ColorMode::grayscale)},
                               {"IDS_GENERAL_TRUECOLOR", code(ColorMode::trueColor)}});
    fillPopup(ui_.dpiPopUp, {{"IDS_100DPI", 100}, {"IDS_200DPI", 200}, {"IDS_300DPI", 300}, {"IDS_600DPI", 600}});
    fillPaperSizePopup();
    fillPopup(ui_.unitPopUp, {{"IDS_SCAN_INCH", code(SizeUnit::inch)},
                              {"IDS_SCAN_CM", code(SizeUnit::centimetre)},
                              {"IDS_SCAN_PIXEL", code(SizeUnit::pixel)}});
    fillPopup(ui_.duplexPopUp, {{"IDS_DUPLEXMODE_TOP", 1},
                                {"IDS_DUPLEXMODE_BOTTOM", 2},
                                {"IDS_DUPLEXMODE_TOP_LAND", 3},
                                {"IDS_DUPLEXMODE_BOTTOM_LAND", 4}});
}

void SettingsPanel::fillPaperSourcePopup() {
    std::vector<std::pair<const char*, qint64>> items{{"IDS_GENERAL_REFLECT", code(PaperSource::flatbed)}};
    if (state_.capabilities.adf)
        items.emplace_back("IDS_GENERAL_ADF", code(PaperSource::feeder));
    fillPopup(ui_.paperSourcePopUp, items);
    // Refilling replaces the rows, so the current source is selected again. If that is the feeder
    // and its row is gone, applyCapabilities moves the panel to the flatbed.
    selectItemWithTag(ui_.paperSourcePopUp, code(state_.paperSource));
}

void SettingsPanel::fillPaperSizePopup() {
    std::vector<std::pair<const char*, qint64>> items;
    // The sizes on offer depend on the paper source, so state_.paperSource must be set before this
    // runs. Each tag in that list must be known to findPaperSize, because its result is used
    // without a check.
    for (int64_t tag : paperSizeTagsForSource(code(state_.paperSource)))
        items.emplace_back(findPaperSize(tag)->key, tag);
    fillPopup(ui_.paperSizePopUp, items);
    selectItemWithTag(ui_.paperSizePopUp, state_.paperSize);
}

void SettingsPanel::applyCapabilities(const ScannerCapabilities& capabilities) {
    state_.capabilities = capabilities;
    fillPaperSourcePopup();
    // The feeder is shown but the scanner has none. state_ is left at the feeder here on purpose:
    // changePaperSource compares the popup with it and would return at once if the flatbed were
    // already set.
    if (!capabilities.adf && !state_.flatbed()) {
        selectItemWithTag(ui_.paperSourcePopUp, code(PaperSource::flatbed));
        changePaperSource(ui_.paperSourcePopUp);
    }
    updateUI();
}

void SettingsPanel::changePaperSource(QComboBox* sender) {
    const std::optional<PaperSource> source = paperSourceOfCode(selectedTag(sender));
    if (!source || *source == state_.paperSource)
        return;
    // The state changes first because everything below reads it. The bed size is set before
    // updateUI places the box on it, and the lists and paper sizes are loaded before updateUI
    // selects rows in them. Nothing is saved here: each source has its own stored setting, and
    // updateUI shows the one of the new source.
    state_.paperSource = *source;
    const bool flatbed = state_.flatbed();
    hooks_.paperSourceChanged(); // Preview and Clear preview: flatbed only, and never during a job
    ui_.widthTextField->setEnabled(flatbed);
    ui_.heightTextField->setEnabled(flatbed);
    if (!flatbed)
        canvas_.clearImage();
    const SizeD bed = flatbed ? kFlatbedBedInches : kFeederBedInches;
    canvas_.resetPreviewerSize(QSizeF(bed.width, bed.height));
    // With the feeder the box does not answer the mouse and the size fields are disabled, so the
    // size comes from the paper size popup or a configuration.
    canvas_.setIsSelectedBoxRespondToMouse(flatbed);
    list_.loadLists(state_.paperSource);
    list_.reloadConfigTable();
    fillPaperSizePopup();
    updateUI();
}

void SettingsPanel::changeColorMode(QComboBox* sender) {
    // A typed size under the minimum blocks the change. The popup already shows the new row, so it
    // is put back to the value in state_ before the message appears.
    if (const std::optional<QString> message = customPaperSizeOverMin()) {
        selectItemWithTag(sender, code(state_.colorMode));
        showRefusal(*message);
        return;
    }
    const std::optional<ColorMode> mode = colorModeOfCode(selectedTag(sender));
    if (mode && *mode != state_.colorMode) {
        state_.colorMode = *mode;
        canvas_.setImageColorMode(code(state_.colorMode));
    }
    // Choosing the same row again also ends up here. The custom row is selected before the save
    // because saveUISetting records the row selected in the list.
    list_.manualSelectCustomSetting();
    saveUISetting();
}

void SettingsPanel::changeDPI(QComboBox* sender) {
    if (const std::optional<QString> message = customPaperSizeOverMin()) {
        selectItemWithTag(sender, state_.size.dpi);
        showRefusal(*message);
        return;
    }
    const int64_t tag = selectedTag(sender);
    if (tag != state_.size.dpi && isValidResolution(int32_t(tag))) {
        state_.size.dpi = int32_t(tag);
        canvas_.adjustRullerForDPI(uint32_t(state_.size.dpi));
        // Only pixel numbers depend on the resolution: 8.5 inches is 850 pixels at 100 dpi and
        // 2550 at 300 dpi. Inch and centimetre fields stay as they are.
        if (state_.unit == SizeUnit::pixel)
            showSizeInFields();
    }
    list_.manualSelectCustomSetting();
    saveUISetting();
}

void SettingsPanel::changeUnit(QComboBox* sender) {
    // The typed numbers are still in the old unit, so this check has to come before state_.unit
    // changes.
    if (const std::optional<QString> message = customPaperSizeOverMin()) {
        selectItemWithTag(sender, code(state_.unit));
        showRefusal(*message);
        return;
    }
    const std::optional<SizeUnit> unit = unitOfCode(selectedTag(sender));
    if (unit && *unit != state_.unit) {
        state_.unit = *unit;
        showSizeInFields();
        canvasChangeUnit(state_.unit);
    }
    list_.manualSelectCustomSetting();
    saveUISetting();
}

void SettingsPanel::changePaperSize(QComboBox* sender) {
    const int64_t tag = selectedTag(sender);
    if (tag == state_.paperSize || findPaperSize(tag) == nullptr)
        return;
    state_.paperSize = tag;
    // The user-defined row has no size of its own, so it leaves the fields and the box alone. A
    // named size replaces both: on the flatbed the box starts at the corner (0, 0), with the
    // feeder it is centred across the width.
    if (tag != kPaperSizeUserDefined) {
        const SizeD inches = paperSizeInches(tag);
        state_.size.setInches(inches);
        showSizeInFields();
        if (state_.flatbed())
            canvasCreateBox(inches, QPointF(0, 0));
        else
            canvas_.createSelectedBoxHorizontalCenterWithInchSize(QSizeF(inches.width, inches.height));
    }
    list_.manualSelectCustomSetting();
    saveUISetting();
}

void SettingsPanel::clickDuplexButton() {
    // The configuration row is left as it is, since duplex is not among the values
    // customSettingValues hands out.
    ui_.duplexPopUp->setEnabled(ui_.duplexButton->isChecked());
    saveUISetting();
}

void SettingsPanel::changeDuplex(QComboBox*) {
    saveUISetting();
}

// ---- Sizes, units and limits ----

void SettingsPanel::updatePaperSizeTextFieldSize(SizeD size, int32_t inUnit) {
    // The size arrives in inUnit but is shown in state_.unit; the two may differ, as when
    // previewerUnitChanged passes inches while centimetres are shown.
    state_.size.storePaperSize(size, inUnit);
    showSizeInFields();
    saveUISetting();
}

void SettingsPanel::showSizeInFields() {
    // The format follows the unit; a unit without a format gets two decimals. state_.unit and the
    // resolution must be set before this is called, or the numbers belong to the old ones.
    const char* format = fieldFormatForUnit(code(state_.unit));
    widthFormatter_->setFormat(QString::fromLatin1(format ? format : "%.2f"));
    heightFormatter_->setFormat(QString::fromLatin1(format ? format : "%.2f"));
    ui_.widthTextField->setText(widthFormatter_->stringForObjectValue(state_.lastWidth()));
    ui_.heightTextField->setText(heightFormatter_->stringForObjectValue(state_.lastHeight()));
}

SizeD SettingsPanel::typedSize() const {
    // The numbers are in the unit shown, not in inches. A text that gives no value leaves its
    // QVariant empty, which reads as 0 and so goes into the limit checks as a size of 0.
    QVariant width;
    QVariant height;
    widthFormatter_->getObjectValue(&width, ui_.widthTextField->text(), nullptr);
    heightFormatter_->getObjectValue(&height, ui_.heightTextField->text(), nullptr);
    return {width.toDouble(), height.toDouble()};
}

QString SettingsPanel::outOfRangeText(SizeField field) const {
    const int32_t unit = code(state_.unit);
    // The limits depend on the unit and, through the resolution, on the pixel count. The message
    // names the whole range, from the shared minimum to the maximum of the given field, so the
    // checks for too large and too small use the same text. A limit of 8.5 inches reads 8.50,
    // while pixels have no decimals.
    const std::optional<SizeLimits> limits = sizeLimits(unit, state_.size.dpi);
    if (!limits)
        return {};
    const char* key = state_.unit == SizeUnit::inch         ? "IDS_OUTRANGE_INCH"
                      : state_.unit == SizeUnit::centimetre ? "IDS_OUTRANGE_CM"
                                                            : "IDS_OUTRANGE_PIXEL";
    const char* format = state_.unit == SizeUnit::pixel ? "%.0f" : "%.2f";
    const double maximum = field == SizeField::width ? limits->maxWidth : limits->maxHeight;
    return windowTextFormat(key, {QString::asprintf(format, limits->minimum), QString::asprintf(format, maximum)});
}

std::optional<QString> SettingsPanel::customPaperSizeisOverMax() const {
    if (const std::optional<SizeField> field = state_.overMaximum(typedSize()))
        return outOfRangeText(*field);
    return std::nullopt;
}

std::optional<QString> SettingsPanel::customPaperSizeOverMin() const {
    if (const std::optional<SizeField> field = state_.underMinimum(typedSize()))
        return outOfRangeText(*field);
    return std::nullopt;
}

QString SettingsPanel::widthErrorMessage() const {
    return outOfRangeText(SizeField::width);
}

QString SettingsPanel::heightErrorMessage() const {
    return outOfRangeText(SizeField::height);
}

bool SettingsPanel::checkPaperSize() {
    // The feeder's fields cannot be edited, so there is nothing typed to check.
    if (!state_.flatbed())
        return true;
    // An alert opening moves the focus, which ends the field's editing: the check is not run
    // again from inside itself.
    if (checkingPaperSize_)
        return false;
    // While this is set, a nested call returns false, and a caller such as scanPanel then gets no
    // result.
    checkingPaperSize_ = true;
    // Over the maximum is shown first, then under the minimum.
    QStringList refusals;
    if (const std::optional<QString> over = customPaperSizeisOverMax())
        refusals << *over;
    if (const std::optional<QString> under = customPaperSizeOverMin())
        refusals << *under;
    const bool good = refusals.isEmpty();
    if (good) {
        // The accepted text becomes the stored size first; the canvas then gets the inches worked
        // out from it, and the save records both the size and the box.
        state_.size.storePaperSize(typedSize(), code(state_.unit));
        const SizeD inches = state_.size.paperSizeInch;
        canvas_.updateSelectedBoxSizeWithInchSize(QSizeF(inches.width, inches.height));
        saveUISetting();
    } else {
        // The fields go back to the last accepted size before the message is shown, so the refused
        // numbers are never stored.
        showSizeInFields();
        for (const QString& message : std::as_const(refusals))
            showRefusal(message);
    }
    checkingPaperSize_ = false;
    return good;
}

void SettingsPanel::previwerSelectedBoxSizeChanged() {
    // The canvas leads here: the new size is limited by clampSelectionInches, stored and shown in
    // the fields, but not sent back to the canvas. The paper size becomes user-defined because the
    // box no longer has to match a named one.
    state_.paperSize = kPaperSizeUserDefined;
    selectItemWithTag(ui_.paperSizePopUp, state_.paperSize);
    list_.manualSelectCustomSetting();
    const QSizeF inches = canvas_.getSelectedBoxINCHSize();
    state_.size.storePaperSize(clampSelectionInches({inches.width(), inches.height()}), kUnitInch);
    showSizeInFields();
    recordSoon();
}

void SettingsPanel::previewerSelectedBoxMoved() {
    // Its size stands; where it stands is part of the panel's state, stored as x, y.
    list_.manualSelectCustomSetting();
    recordSoon();
}

void SettingsPanel::recordSoon() {
    // A drag reports every step; the store (which syncs to disk) hears of it at most every
    // kRecordIntervalMs and at its end, so a step never waits for the disk.
    if (!recordTimer_.isActive())
        recordTimer_.start();
}

void SettingsPanel::flushPendingRecord() {
    // Writes a change still waiting for the timer at once, and does nothing when none is waiting.
    // It goes to the setting of the current paper source, so it has to run before that source
    // changes if the change belongs to it.
    if (recordTimer_.isActive())
        saveUISetting();
}

void SettingsPanel::previewerUnitChanged() {
    const std::optional<SizeUnit> unit = unitOfCode(int64_t(canvas_.getCurrentUnitIndex()));
    if (!unit)
        return;
    // The canvas already shows this unit, so only the panel follows. The size itself stays the
    // same and is just shown anew: 8.5 inches becomes 21.59 cm.
    state_.unit = *unit;
    selectItemWithTag(ui_.unitPopUp, code(state_.unit));
    // The custom row first, so that the state recorded below names it.
    list_.manualSelectCustomSetting();
    updatePaperSizeTextFieldSize(state_.size.paperSizeInch, kUnitInch);
}

void SettingsPanel::controlTextDidChange() {
    // Typing only marks the size as custom. The number may be half written, so it is neither
    // checked nor stored until checkPaperSize runs.
    state_.paperSize = kPaperSizeUserDefined;
    selectItemWithTag(ui_.paperSizePopUp, state_.paperSize);
    list_.manualSelectCustomSetting();
}

void SettingsPanel::showRefusal(const QString& message) {
    // Messages wait in a queue so that one alert is open at a time. If the width is too large and
    // the height too small, checkPaperSize sends two: the first opens at once, the second waits
    // until the first is answered, and the answer to that one finds the queue empty and clears
    // refusalShown_.
    pendingRefusals_.push_back(message);
    if (!refusalShown_)
        showNextRefusal();
}

void SettingsPanel::showNextRefusal() {
    if (pendingRefusals_.empty()) {
        refusalShown_ = false;
        return;
    }
    refusalShown_ = true;
    const QString message = pendingRefusals_.front();
    pendingRefusals_.pop_front();
    beginAlert(window_, message, QString(), {windowText("IDS_OK")}, this, [this](qint64) { showNextRefusal(); });
}

// ---- The panel and the store ----

void SettingsPanel::applyPanelValues(const PanelValues& values) {
    // Shows the values without saving them. A colour or unit code that is not known falls back to
    // true colour or inches, so state_ always holds a value the code can handle.
    state_.colorMode = colorModeOfCode(values.colorMode).value_or(ColorMode::trueColor);
    selectItemWithTag(ui_.ColorPopUp, code(state_.colorMode));
    state_.size.dpi = values.dpi;
    selectItemWithTag(ui_.dpiPopUp, values.dpi);
    // The rulers count pixels at the resolution shown, whichever path set it.
    canvas_.adjustRullerForDPI(uint32_t(std::max(values.dpi, 1)));
    state_.paperSize = values.paperSize;
    selectItemWithTag(ui_.paperSizePopUp, state_.paperSize);
    state_.unit = unitOfCode(values.unit).value_or(SizeUnit::inch);
    selectItemWithTag(ui_.unitPopUp, code(state_.unit));
    // The size comes after the resolution and the unit, because the fields are written from all
    // three.
    state_.size.setInches(values.inches);
    showSizeInFields();
    // On the flatbed the box returns to its recorded place; with the feeder x and y are not used
    // and the box is centred.
    if (state_.flatbed())
        canvasCreateBox(values.inches, QPointF(values.x, values.y));
    else
        canvas_.createSelectedBoxHorizontalCenterWithInchSize(QSizeF(values.inches.width, values.inches.height));
}

void SettingsPanel::updateUIWithConfig(const UserConfig& config) {
    // Shows a configuration without writing to the store or changing the list's selection; a
    // caller that wants it recorded has to do that itself.
    applyPanelValues(panelValuesOf(config, code(state_.paperSource), metric_));
    canvasChangeUnit(state_.unit);
    canvas_.setImageColorMode(code(state_.colorMode));
}

void SettingsPanel::updateUI() {
    // The stored row is read against the rows now in the list, so the list must already be loaded
    // for this paper source.
    const ConfigListRows rows = list_.listRows();
    UISetting& setting = store_.uiSettingInPaperSource(code(state_.paperSource));
    const PanelStateValues values = panelStateValuesOf(setting, code(state_.paperSource), metric_, rows.rowCount(),
                                                       rows.customRow());
    list_.selectConfigListTableIndex(values.configRow);
    applyPanelValues(values);
    updateDuplexControls(values);
    canvasChangeUnit(state_.unit);
}

void SettingsPanel::updateDuplexControls(const PanelStateValues& values) {
    const bool offered = state_.duplexOffered();
    ui_.duplexButton->setVisible(offered);
    ui_.duplexButton->setEnabled(offered);
    ui_.duplexPopUp->setVisible(offered);
    if (offered) {
        // Without the blocker, setChecked would emit toggled and clickDuplexButton would save the
        // panel while the orientation popup still shows its old row, overwriting the stored
        // orientation. Because the signal is held back, the popup is enabled by hand below.
        const QSignalBlocker showingOnly(ui_.duplexButton);
        ui_.duplexButton->setChecked(values.duplex);
        ui_.duplexPopUp->setEnabled(values.duplex);
        selectItemWithTag(ui_.duplexPopUp, values.duplexOrientation);
    }
}

void SettingsPanel::saveUISetting() {
    // This write includes whatever the timer was waiting to record, so the timer is stopped.
    recordTimer_.stop();
    // The setting is a reference into the store: it is filled in place and then committed by
    // setUISetting, whose result goes to the recorded hook. Several values are read from the
    // popups rather than from state_, so a caller must bring the popups up to date first.
    UISetting& setting = store_.uiSettingInPaperSource(code(state_.paperSource));
    setting.configIndex = list_.selectedConfigRow();
    setting.color = int16_t(selectedTag(ui_.ColorPopUp));
    setting.dpi = int16_t(selectedTag(ui_.dpiPopUp));
    setting.papersizetag = int16_t(selectedTag(ui_.paperSizePopUp));
    setting.unit = int16_t(selectedTag(ui_.unitPopUp));
    // Width and height are recorded in inches whatever unit is shown, so a later change of unit or
    // resolution does not alter them.
    setting.width = state_.size.paperSizeInch.width;
    setting.height = state_.size.paperSizeInch.height;
    const QRectF box = canvas_.getSelectedBoxRect();
    setting.x = box.x();
    setting.y = box.y();
    setting.duplex = ui_.duplexButton->isChecked();
    setting.duplexOrientation = int32_t(selectedTag(ui_.duplexPopUp));
    hooks_.recorded(store_.setUISetting(setting, code(state_.paperSource)));
}

CustomSettingValues SettingsPanel::customSettingValues() const {
    // Taken from state_, so a size still being typed is not included until checkPaperSize has
    // accepted it.
    const QRectF box = canvas_.getSelectedBoxRect();
    CustomSettingValues values;
    values.colorMode = code(state_.colorMode);
    values.dpi = state_.size.dpi;
    values.paperSize = int(state_.paperSize);
    values.unit = code(state_.unit);
    values.x = box.x();
    values.y = box.y();
    values.widthInches = state_.size.paperSizeInch.width;
    values.heightInches = state_.size.paperSizeInch.height;
    return values;
}

std::optional<ScanPanel> SettingsPanel::scanPanel() {
    // This also stores an accepted size, so the values below describe the same size as the fields.
    if (!checkPaperSize())
        return std::nullopt;
    ScanPanel panel;
    panel.paperSource = int32_t(selectedTag(ui_.paperSourcePopUp));
    panel.colorMode = code(state_.colorMode);
    panel.dpi = state_.size.dpi;
    panel.paperSize = state_.paperSize;
    panel.unit = code(state_.unit);
    // These are the numbers as shown, to be read together with panel.unit and, for pixels,
    // panel.dpi.
    const SizeD fields = typedSize();
    panel.widthField = fields.width;
    panel.heightField = fields.height;
    // The call also reports the far corner, which is dropped: the extent of the scan comes from
    // the two fields.
    double toX = 0;
    double toY = 0;
    canvas_.getSelectedBoxInProportionFromX(panel.fromX, panel.fromY, toX, toY);
    panel.bedInches = {canvas_.getDefaultWidthInInches(), canvas_.getDefaultHeightInInches()};
    // The box can keep its tick while it is hidden, since updateDuplexControls does not clear it;
    // the state therefore has the last word on duplex.
    panel.duplexOn = state_.duplexOn(ui_.duplexButton->isChecked());
    panel.duplexOrientation = int32_t(selectedTag(ui_.duplexPopUp));
    panel.isSupportDADF = state_.capabilities.dadf;
    return panel;
}

// ---- Canvas ----

void SettingsPanel::canvasCreateBox(SizeD inches, QPointF at) {
    canvas_.createSelectedBoxWithInchSize(QSizeF(inches.width, inches.height), at);
}

void SettingsPanel::canvasChangeUnit(SizeUnit unit) {
    // The code is used as an index into MeasureUnits, so a value that is not a known unit is
    // ignored instead of reading outside the table.
    if (unitOfCode(code(unit)))
        canvas_.changeUnitTo(QString::fromLatin1(MeasureUnits[size_t(code(unit))]));
}

} // namespace rq
