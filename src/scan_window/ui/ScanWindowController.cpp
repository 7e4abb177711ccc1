#include "scan_window/ui/ScanWindowController.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QUrl>

#include <utility>

#include "app/Alert.h"
#include "app/AppResources.h"
#include "app/Localized.h"
#include "app/PopUpMenuItem.h"
#include "app/RQApplication.h"
#include "app/RQHeightFormatter.h"
#include "app/RQWidthFormatter.h"
#include "app/Sheet.h"
#include "platform/Locale.h"
#include "scan_window/MessageTexts.h"
#include "scan_window/PaperSizes.h"
#include "scan_window/PrefixRules.h"
#include "scan_window/SizeLimits.h"
#include "settings/UserConfigCoreData.h"
#include "ui_ScanWindow.h"

// The canvas joins the window in builds that have it; without it the selection reads as none.
#if __has_include("preview/ui/Previewer.h")
#include "preview/ui/Previewer.h"
#define RQ_WINDOW_HAS_CANVAS 1
#else
#define RQ_WINDOW_HAS_CANVAS 0
#endif
#if __has_include("settings/ui/SaveCustomSetting.h")
#include "settings/CustomSettings.h"
#include "settings/ui/SaveCustomSetting.h"
#define RQ_WINDOW_HAS_SAVE_DIALOG 1
#else
#define RQ_WINDOW_HAS_SAVE_DIALOG 0
#endif

namespace rq {
namespace {

// The translation of a key; without one, the English text the program ships, then the key.
QString text(const std::string& key) {
    const QString translated = localized(QString::fromStdString(key));
    if (translated != QString::fromStdString(key))
        return translated;
    return QString::fromStdString(localizedString(key));
}

// The text of `key` used as a format: each "%@" (or "%s") takes the next argument as it is.
QString textFormat(const std::string& key, const QStringList& arguments) {
    QString format = text(key);
    format.replace(QLatin1String("%s"), QLatin1String("%@"));
    QString out;
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u'@') {
            if (next < arguments.size())
                out += arguments[next];
            ++next;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

void fillPopup(QComboBox* popup, const std::vector<std::pair<const char*, qint64>>& items) {
    QList<PopUpMenuItem> entries;
    for (const auto& [key, tag] : items)
        entries.append(PopUpMenuItem::popUpMenuItemWith(QString::fromLatin1(key), tag));
    fillContentwith(popup, entries);
    // The keys are shown through the program's English texts until a translation has them.
    for (int i = 0; i < popup->count() && size_t(i) < items.size(); ++i)
        popup->setItemText(i, text(items[size_t(i)].first));
}

// The out-of-range text of a unit with the minimum and the width's or height's maximum.
QString outOfRangeText(int32_t unit, int32_t dpi, bool width) {
    const std::optional<SizeLimits> limits = sizeLimits(unit, dpi);
    const char* key = unit == kUnitInch ? "IDS_OUTRANGE_INCH" : unit == kUnitCentimetre ? "IDS_OUTRANGE_CM"
                                                                                        : "IDS_OUTRANGE_PIXEL";
    if (!limits)
        return {};
    const char* format = unit == kUnitPixel ? "%.0f" : "%.2f";
    return textFormat(key, {QString::asprintf(format, limits->minimum),
                            QString::asprintf(format, width ? limits->maxWidth : limits->maxHeight)});
}

} // namespace

ScanWindowController::ScanWindowController(QWidget* parent)
    : ScanWindowController(UserConfigCoreData::sharedInstance(), parent) {}

ScanWindowController::ScanWindowController(UserConfigCoreData& store_, QWidget* parent)
    : QMainWindow(parent), store(store_), ui(new Ui::ScanWindow) {
    ui->setupUi(this);
#if RQ_WINDOW_HAS_CANVAS
    previewer_ = new Previewer(ui->previewArea);
    ui->previewAreaLayout->addWidget(previewer_, 0, Qt::AlignLeft | Qt::AlignTop);
#endif
    metric = usesMetricSystem();
    awakeFromNib();
    initCommands();
    windowDidLoad();
}

ScanWindowController::~ScanWindowController() {
    delete ui;
}

// ---- Start-up ----

void ScanWindowController::awakeFromNib() {
#if RQ_WINDOW_HAS_CANVAS
    previewer_->restImage();
    previewer_->registerSender(this, &ScanWindowController::previwerSelectedBoxSizeChanged,
                               Previewer::kSelectedBoxChangedEvent);
    previewer_->registerSender(this, &ScanWindowController::previewerUnitChanged, Previewer::kUnitChangedEvent);
#endif
    widthFormatter = new RQWidthFormatter(this);
    heightFormatter = new RQHeightFormatter(this);
    ui->widthTextField->setValidator(widthFormatter);
    ui->heightTextField->setValidator(heightFormatter);
    connectControls();
    if (RQApplication* application = RQApplication::instance())
        application->registerSender(this, [this] { globalMouseDownHandler(); }, RQApplication::kLeftMouseDownEvent);
}

void ScanWindowController::connectControls() {
    const auto onActivated = [this](QComboBox* popup, void (ScanWindowController::*action)(QComboBox*)) {
        connect(popup, &QComboBox::activated, this, [this, popup, action] { (this->*action)(popup); });
    };
    onActivated(ui->paperSourcePopUp, &ScanWindowController::changePaperSource);
    onActivated(ui->ColorPopUp, &ScanWindowController::changeColorMode);
    onActivated(ui->dpiPopUp, &ScanWindowController::changeDPI);
    onActivated(ui->paperSizePopUp, &ScanWindowController::changePaperSize);
    onActivated(ui->unitPopUp, &ScanWindowController::changeUnit);
    onActivated(ui->duplexPopUp, &ScanWindowController::changeDuplex);
    connect(ui->duplexButton, &QCheckBox::clicked, this, [this] { clickDuplexButton(); });
    connect(ui->configTableView, &QListWidget::itemSelectionChanged, this,
            [this] { tableViewSelectionDidChange(); });
    connect(ui->SaveButton, &QPushButton::clicked, this, [this] { saveCustomSetting(); });
    connect(ui->deleteButton, &QPushButton::clicked, this, [this] { deleteSavedCustomSetting(); });
    for (QLineEdit* field : {ui->widthTextField, ui->heightTextField, ui->fileDirTextField,
                             ui->filePrefixTextField})
        connect(field, &QLineEdit::textEdited, this, [this, field] { controlTextDidChange(field); });
    for (QLineEdit* field : {ui->widthTextField, ui->heightTextField})
        connect(field, &QLineEdit::editingFinished, this, [this, field] { controlTextDidEndEditing(field); });
    connect(ui->fileDirTextField, &QLineEdit::editingFinished, this, [this] { ScanFilePathEditEnd(); });
    connect(ui->fileExtPopUP, &QComboBox::activated, this, [this] { scanFileExtChanged(); });
    connect(ui->scanFilePathButton, &QPushButton::clicked, this, [this] { setScanFilePath(); });
}

void ScanWindowController::localizeLabels() {
    const std::pair<QGroupBox*, const char*> groups[] = {
        {ui->scannerGroup, "IDS_WINDOW_SCANNER"},          {ui->settingsGroup, "IDS_WINDOW_SETTINGS"},
        {ui->configGroup, "IDS_WINDOW_CONFIGURATIONS"},    {ui->fileGroup, "IDS_WINDOW_OUTPUT_FILES"},
    };
    for (const auto& [group, key] : groups)
        group->setTitle(localized(key));
    const std::pair<QLabel*, const char*> labels[] = {
        {ui->scannerLabel, "IDS_WINDOW_NO_SCANNER"},     {ui->paperSourceLabel, "IDS_WINDOW_PAPER_SOURCE"},
        {ui->colorLabel, "IDS_WINDOW_COLOR_MODE"},       {ui->dpiLabel, "IDS_WINDOW_RESOLUTION"},
        {ui->paperSizeLabel, "IDS_WINDOW_PAPER_SIZE"},   {ui->unitLabel, "IDS_WINDOW_UNIT"},
        {ui->sizeLabel, "IDS_WINDOW_SIZE"},              {ui->fileDirLabel, "IDS_WINDOW_FOLDER"},
        {ui->filePrefixLabel, "IDS_WINDOW_PREFIX"},      {ui->fileExtLabel, "IDS_WINDOW_FILE_TYPE"},
    };
    for (const auto& [label, key] : labels)
        label->setText(localized(key));
    const std::pair<QAbstractButton*, const char*> buttons[] = {
        {ui->selectScannerButton, "IDS_WINDOW_CHOOSE_SCANNER"}, {ui->duplexButton, "IDS_WINDOW_TWO_SIDED"},
        {ui->deleteButton, "IDS_WINDOW_DELETE"},               {ui->SaveButton, "IDS_WINDOW_SAVE"},
        {ui->scanFilePathButton, "IDS_WINDOW_CHOOSE_FOLDER"},  {ui->clearPreviewButton, "IDS_WINDOW_CLEAR_PREVIEW"},
        {ui->previewButton, "IDS_WINDOW_PREVIEW"},             {ui->cancelButton, "IDS_CANCEL"},
        {ui->exitButton, "IDS_WINDOW_EXIT"},                   {ui->scanButton, "IDS_WINDOW_SCAN"},
    };
    for (const auto& [button, key] : buttons)
        button->setText(localized(key));
}

void ScanWindowController::windowDidLoad() {
    localizeLabels();
    setWindowTitle(applicationDisplayName()); // the same name the scanner's title starts with
    paperSource_ = 1;
    applyRememberedScanner();

    fillPaperSourcePopup();
    fillColorModePopup();
    fillResolutionPopup();
    fillPaperSizePopup();
    fillUnitPopup();
    fillDuplexPopup();
    setPopupTag(ui->paperSourcePopUp, 1);

    loadLists();
    reloadConfigTable();
    updateUI();

    fillFileExtPopUpButton();
    showFileSettings();
#if RQ_WINDOW_HAS_CANVAS
    previewer_->setPreviewImageTrackingArea();
#endif
}

void ScanWindowController::showFileSettings() {
    FileSetting& files = store.fileSetting();
    ui->fileDirTextField->setText(QString::fromStdString(files.dir));
    const QString prefix = QString::fromStdString(files.prefix);
    ui->filePrefixTextField->setText(isAcceptablePrefix(files.prefix) ? prefix : QStringLiteral("Scan"));
    lastString = ui->filePrefixTextField->text();
    lastStringSet = true;
    setPopupTag(ui->fileExtPopUP, files.extTag == 1 || files.extTag == 2 ? files.extTag : 0);
    updateCommandControls();
}

// ---- Popups ----

void ScanWindowController::setPopupTag(QComboBox* popup, int64_t tag) {
    selectItemWithTag(popup, tag);
}

int64_t ScanWindowController::popupTag(const QComboBox* popup) const {
    return selectedTag(popup);
}

void ScanWindowController::fillPaperSourcePopup() {
    std::vector<std::pair<const char*, qint64>> items{{"IDS_GENERAL_REFLECT", 1}};
    if (isSupportADF)
        items.emplace_back("IDS_GENERAL_ADF", 2);
    fillPopup(ui->paperSourcePopUp, items);
    setPopupTag(ui->paperSourcePopUp, paperSource_);
}

void ScanWindowController::fillColorModePopup() {
    fillPopup(ui->ColorPopUp, {{"IDS_GENERAL_BLACKWHITE", 0}, {"IDS_GENERAL_GRAYSCALE", 1},
                               {"IDS_GENERAL_TRUECOLOR", 2}});
}

void ScanWindowController::fillResolutionPopup() {
    fillPopup(ui->dpiPopUp, {{"IDS_100DPI", 100}, {"IDS_200DPI", 200}, {"IDS_300DPI", 300}, {"IDS_600DPI", 600}});
}

void ScanWindowController::fillPaperSizePopup() {
    std::vector<std::pair<const char*, qint64>> items;
    for (int64_t tag : paperSizeTagsForSource(paperSource_))
        items.emplace_back(findPaperSize(tag)->key, tag);
    fillPopup(ui->paperSizePopUp, items);
    setPopupTag(ui->paperSizePopUp, paperSize_);
}

void ScanWindowController::fillUnitPopup() {
    fillPopup(ui->unitPopUp, {{"IDS_SCAN_INCH", 0}, {"IDS_SCAN_CM", 1}, {"IDS_SCAN_PIXEL", 2}});
}

void ScanWindowController::fillDuplexPopup() {
    fillPopup(ui->duplexPopUp, {{"IDS_DUPLEXMODE_TOP", 1}, {"IDS_DUPLEXMODE_BOTTOM", 2},
                                {"IDS_DUPLEXMODE_TOP_LAND", 3}, {"IDS_DUPLEXMODE_BOTTOM_LAND", 4}});
}

void ScanWindowController::fillFileExtPopUpButton() {
    fillPopup(ui->fileExtPopUP, {{"IDS_IMAGE_TYPE_JPEG", 0}, {"IDS_IMAGE_TYPE_TIFF", 2}, {"IDS_IMAGE_TYPE_PDF", 1}});
}

// ---- Sizes, units and limits ----

void ScanWindowController::storePaperSize(SizeD size, int32_t inAllUnitFromUnit) {
    sizeState.storePaperSize(size, inAllUnitFromUnit);
}

void ScanWindowController::updatePaperSizeTextFieldSize(SizeD size, int32_t inUnit) {
    storePaperSize(size, inUnit);
    showSizeInFields();
    saveUISetting();
}

double ScanWindowController::lastWidth() const { return sizeState.lastWidth(unit_); }

double ScanWindowController::lastHeight() const { return sizeState.lastHeight(unit_); }

void ScanWindowController::showSizeInFields() {
    const QString format = QString::fromLatin1(fieldFormatForUnit(unit_) ? fieldFormatForUnit(unit_) : "%.2f");
    widthFormatter->setFormat(format);
    heightFormatter->setFormat(format);
    ui->widthTextField->setText(widthFormatter->stringForObjectValue(lastWidth()));
    ui->heightTextField->setText(heightFormatter->stringForObjectValue(lastHeight()));
}

SizeD ScanWindowController::typedSize() const {
    QVariant width;
    QVariant height;
    widthFormatter->getObjectValue(&width, ui->widthTextField->text(), nullptr);
    heightFormatter->getObjectValue(&height, ui->heightTextField->text(), nullptr);
    return {width.toDouble(), height.toDouble()};
}

// The checks themselves are below the line; the window shows their messages in the user's
// language.
std::optional<QString> ScanWindowController::customPaperSizeisOverMax() const {
    const std::optional<SizeLimits> limits = sizeLimits(unit_, sizeState.dpi);
    if (!limits)
        return std::nullopt;
    const SizeD size = typedSize();
    std::optional<QString> message;
    if (compareFloat(limits->decimals, size.width, limits->maxWidth) > 0)
        message = widthErrorMessage();
    if (compareFloat(limits->decimals, size.height, limits->maxHeight) > 0)
        message = heightErrorMessage();
    return message;
}

std::optional<QString> ScanWindowController::customPaperSizeOverMin() const {
    const std::optional<SizeLimits> limits = sizeLimits(unit_, sizeState.dpi);
    if (!limits)
        return std::nullopt;
    const SizeD size = typedSize();
    std::optional<QString> message;
    if (compareFloat(limits->decimals, size.width, limits->minimum) < 0)
        message = widthErrorMessage();
    if (compareFloat(limits->decimals, size.height, limits->minimum) < 0)
        message = heightErrorMessage();
    return message;
}

QString ScanWindowController::widthErrorMessage() const {
    return outOfRangeText(unit_, sizeState.dpi, true);
}

QString ScanWindowController::heightErrorMessage() const {
    return outOfRangeText(unit_, sizeState.dpi, false);
}

void ScanWindowController::checkCustomPaperSizeOverMax(const std::function<void(const QString&)>& overMax,
                                                       const std::function<void(const QString&)>& overMin,
                                                       const std::function<void()>& orGood) {
    const std::optional<QString> over = customPaperSizeisOverMax();
    if (over)
        overMax(*over);
    if (const std::optional<QString> under = customPaperSizeOverMin())
        overMin(*under);
    else if (!over)
        orGood();
}

bool ScanWindowController::checkPaperSize() {
    if (paperSource_ != 1)
        return true;
    // An alert opening moves the focus, which ends the field's editing: the check is not run
    // again from inside itself.
    if (checkingPaperSize)
        return false;
    checkingPaperSize = true;
    QStringList refusals;
    bool good = false;
    const auto refuse = [&refusals](const QString& message) { refusals.append(message); };
    checkCustomPaperSizeOverMax(refuse, refuse, [&good] { good = true; });
    if (good) {
        storePaperSize(typedSize(), unit_);
        canvasUpdateBoxSize(sizeState.paperSizeInch);
        saveUISetting();
    } else {
        showSizeInFields();
        for (const QString& message : std::as_const(refusals))
            showRefusal(message);
    }
    checkingPaperSize = false;
    return good;
}

void ScanWindowController::globalMouseDownHandler() {
    checkPaperSize();
}

void ScanWindowController::previwerSelectedBoxSizeChanged() {
    paperSize_ = kPaperSizeUserDefined;
    setPopupTag(ui->paperSizePopUp, paperSize_);
    manualSelectCustomSetting();
    updatePaperSizeTextFieldSize(clampSelectionInches(canvasSelectedBoxInchSize()), kUnitInch);
}

void ScanWindowController::previewerUnitChanged() {
    const int32_t canvasUnit = canvasCurrentUnit();
    if (!isValidUnit(canvasUnit))
        return;
    unit_ = canvasUnit;
    setPopupTag(ui->unitPopUp, unit_);
    // The custom row first, so that the state recorded below names it.
    manualSelectCustomSetting();
    updatePaperSizeTextFieldSize(sizeState.paperSizeInch, kUnitInch);
}

void ScanWindowController::controlTextDidChange(QLineEdit* field) {
    if (field == ui->widthTextField || field == ui->heightTextField) {
        paperSize_ = kPaperSizeUserDefined;
        setPopupTag(ui->paperSizePopUp, paperSize_);
        manualSelectCustomSetting();
    } else if (field == ui->fileDirTextField) {
        if (const std::optional<QString> folder = folderFromText(field->text()))
            setFileDir(*folder);
    } else if (field == ui->filePrefixTextField) {
        if (!lastStringSet) {
            lastString = filePrefix();
            lastStringSet = true;
        }
        const QString typed = field->text();
        const std::string accepted = acceptPrefixChange(lastString.toStdString(), typed.toStdString());
        if (accepted != typed.toStdString()) {
            const int cursor = field->cursorPosition();
            field->setText(lastString);
            field->setCursorPosition(std::max(0, cursor - int(typed.size() - lastString.size())));
        }
        lastString = field->text();
        setFilePreFix(lastString);
    }
}

void ScanWindowController::controlTextDidEndEditing(QLineEdit* field) {
    if (field == ui->widthTextField || field == ui->heightTextField)
        checkPaperSize();
}

void ScanWindowController::showRefusal(const QString& message) {
    pendingRefusals.push_back(message);
    if (!refusalShown)
        showNextRefusal();
}

void ScanWindowController::showNextRefusal() {
    if (pendingRefusals.empty()) {
        refusalShown = false;
        return;
    }
    refusalShown = true;
    const QString message = pendingRefusals.front();
    pendingRefusals.pop_front();
    presentAlert(message, {text("IDS_OK")}, [this](qint64) { showNextRefusal(); });
}

void ScanWindowController::presentAlert(const QString& message, const QStringList& buttons,
                                        std::function<void(qint64)> done, QWidget* parent) {
    beginAlert(parent ? parent : this, message, QString(), buttons, this, std::move(done));
}

// ---- Settings panel ----

ConfigListRows ScanWindowController::listRows() const {
    return {int32_t(presets.size()), int32_t(userConfigs.size())};
}

void ScanWindowController::loadLists() {
    presets = store.preSetConfigInPaperSource(paperSource_);
    userConfigs = store.getConfigurationInPaperSource(paperSource_);
}

QString ScanWindowController::presetTitle(const UserConfig& preset) const {
    return text(preset.name);
}

QString ScanWindowController::objectValueForRow(int32_t row) const {
    const ConfigListRows rows = listRows();
    if (!rows.isValidRow(row))
        return {};
    if (row < rows.presetCount)
        return presetTitle(*presets[size_t(row)]);
    return QString::fromStdString(userConfigs[size_t(rows.userIndex(row))]->name);
}

int32_t ScanWindowController::selectedConfigRow() const {
    const QList<QListWidgetItem*> selected = ui->configTableView->selectedItems();
    return selected.isEmpty() ? -1 : int32_t(ui->configTableView->row(selected.first()));
}

void ScanWindowController::reloadConfigTable() {
    manualChangeConfigTableSelection = true;
    ui->configTableView->clear();
    const int32_t count = numberOfRowsInTableView();
    for (int32_t row = 0; row < count; ++row)
        ui->configTableView->addItem(objectValueForRow(row)); // item views show plain text
    manualChangeConfigTableSelection = false;
    updateSaveDeleteEnabling();
}

void ScanWindowController::selectConfigListTableIndex(int32_t row) {
    manualChangeConfigTableSelection = true;
    if (listRows().isValidRow(row)) {
        ui->configTableView->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    } else {
        ui->configTableView->clearSelection();
    }
    manualChangeConfigTableSelection = false;
    updateSaveDeleteEnabling();
}

void ScanWindowController::manualSelectCustomSetting() {
    selectConfigListTableIndex(listRows().customRow());
}

void ScanWindowController::tableViewSelectionDidChange() {
    // Selections made from code neither apply a configuration nor record the panel.
    if (!manualChangeConfigTableSelection) {
        const ConfigListRows rows = listRows();
        const int32_t row = selectedConfigRow();
        if (rows.isValidRow(row))
            updateUIWithConfig(row < rows.presetCount ? *presets[size_t(row)]
                                                      : *userConfigs[size_t(rows.userIndex(row))]);
        saveUISetting();
    }
    updateSaveDeleteEnabling();
}

void ScanWindowController::updateSaveDeleteEnabling() {
    const ConfigListRows rows = listRows();
    const int32_t row = selectedConfigRow();
    ui->SaveButton->setEnabled(rows.saveEnabled(row));
    ui->deleteButton->setEnabled(rows.deleteEnabled(row));
}

void ScanWindowController::applyPanelValues(const PanelValues& values) {
    colorMode_ = values.colorMode;
    setPopupTag(ui->ColorPopUp, colorMode_);
    sizeState.dpi = values.dpi;
    setPopupTag(ui->dpiPopUp, values.dpi);
    paperSize_ = values.paperSize;
    setPopupTag(ui->paperSizePopUp, paperSize_);
    unit_ = values.unit;
    setPopupTag(ui->unitPopUp, unit_);
    sizeState.setInches(values.inches);
    showSizeInFields();
    if (paperSource_ == 1)
        canvasCreateBox(values.inches, QPointF(values.x, values.y));
    else
        canvasCreateCentredBox(values.inches);
}

void ScanWindowController::updateUIWithConfig(const UserConfig& config) {
    applyPanelValues(panelValuesOf(config, paperSource_, metric));
    canvasChangeUnit(unit_);
    canvasSetColorMode(colorMode_);
}

void ScanWindowController::updateUI() {
    const ConfigListRows rows = listRows();
    UISetting& setting = store.uiSettingInPaperSource(paperSource_);
    const PanelStateValues values =
        panelStateValuesOf(setting, paperSource_, metric, rows.rowCount(), rows.customRow());
    selectConfigListTableIndex(values.configRow);
    applyPanelValues(values);
    updateDuplexControls(values);
    canvasChangeUnit(unit_);
}

void ScanWindowController::updateDuplexControls(const PanelStateValues& values) {
    const bool offered = (isSupportARDF || isSupportDADF) && paperSource_ == 2;
    ui->duplexButton->setVisible(offered);
    ui->duplexButton->setEnabled(offered);
    ui->duplexPopUp->setVisible(offered);
    if (offered) {
        ui->duplexButton->setChecked(values.duplex);
        ui->duplexPopUp->setEnabled(values.duplex);
        setPopupTag(ui->duplexPopUp, values.duplexOrientation);
    }
}

void ScanWindowController::saveUISetting() {
    UISetting& setting = store.uiSettingInPaperSource(paperSource_);
    setting.configIndex = selectedConfigRow();
    setting.color = int16_t(popupTag(ui->ColorPopUp));
    setting.dpi = int16_t(popupTag(ui->dpiPopUp));
    setting.papersizetag = int16_t(popupTag(ui->paperSizePopUp));
    setting.unit = int16_t(popupTag(ui->unitPopUp));
    setting.width = sizeState.paperSizeInch.width;
    setting.height = sizeState.paperSizeInch.height;
    const QRectF box = canvasSelectedBoxRect();
    setting.x = box.x();
    setting.y = box.y();
    setting.duplex = ui->duplexButton->isChecked();
    setting.duplexOrientation = int32_t(popupTag(ui->duplexPopUp));
    afterCommit(store.setUISetting(setting, paperSource_));
}

void ScanWindowController::afterCommit(bool committed) {
    // The command line shares the store: when it changed what this window writes, the window's
    // change is dropped and the panel shows the store as it now stands.
    if (committed || !store.lastCommitConflicted() || reloadingStore)
        return;
    reloadingStore = true;
    store.reload();
    loadLists();
    reloadConfigTable();
    updateUI();
    showFileSettings();
    reloadingStore = false;
}

void ScanWindowController::changePaperSource(QComboBox* sender) {
    const int64_t tag = popupTag(sender);
    if (tag == paperSource_ || (tag != 1 && tag != 2))
        return;
    paperSource_ = int32_t(tag);
    const bool flatbed = paperSource_ == 1;
    updateCommandControls(); // Preview and Clear preview: flatbed only, and never during a job
    ui->widthTextField->setEnabled(flatbed);
    ui->heightTextField->setEnabled(flatbed);
    if (!flatbed)
        canvasClearImage();
    canvasResetSize(flatbed ? kFlatbedBedInches : kFeederBedInches);
    canvasSetRespondToMouse(flatbed);
    loadLists();
    reloadConfigTable();
    fillPaperSizePopup();
    updateUI();
}

void ScanWindowController::changeColorMode(QComboBox* sender) {
    if (const std::optional<QString> message = customPaperSizeOverMin()) {
        setPopupTag(sender, colorMode_);
        showRefusal(*message);
        return;
    }
    const int64_t tag = popupTag(sender);
    if (tag != colorMode_ && isValidColorMode(int32_t(tag))) {
        colorMode_ = int32_t(tag);
        canvasSetColorMode(colorMode_);
    }
    manualSelectCustomSetting();
    saveUISetting();
}

void ScanWindowController::changeDPI(QComboBox* sender) {
    if (const std::optional<QString> message = customPaperSizeOverMin()) {
        setPopupTag(sender, sizeState.dpi);
        showRefusal(*message);
        return;
    }
    const int64_t tag = popupTag(sender);
    if (tag != sizeState.dpi && isValidResolution(int32_t(tag))) {
        sizeState.dpi = int32_t(tag);
        canvasAdjustForDPI(sizeState.dpi);
        if (unit_ == kUnitPixel)
            showSizeInFields();
    }
    manualSelectCustomSetting();
    saveUISetting();
}

void ScanWindowController::changeUnit(QComboBox* sender) {
    if (const std::optional<QString> message = customPaperSizeOverMin()) {
        setPopupTag(sender, unit_);
        showRefusal(*message);
        return;
    }
    const int64_t tag = popupTag(sender);
    if (tag != unit_ && isValidUnit(int32_t(tag))) {
        unit_ = int32_t(tag);
        showSizeInFields();
        canvasChangeUnit(unit_);
    }
    manualSelectCustomSetting();
    saveUISetting();
}

void ScanWindowController::changePaperSize(QComboBox* sender) {
    const int64_t tag = popupTag(sender);
    if (tag == paperSize_ || findPaperSize(tag) == nullptr)
        return;
    paperSize_ = tag;
    if (tag != kPaperSizeUserDefined) {
        const SizeD inches = paperSizeInches(tag);
        sizeState.setInches(inches);
        showSizeInFields();
        if (paperSource_ == 1)
            canvasCreateBox(inches, QPointF(0, 0));
        else
            canvasCreateCentredBox(inches);
    }
    manualSelectCustomSetting();
    saveUISetting();
}

void ScanWindowController::clickDuplexButton() {
    ui->duplexPopUp->setEnabled(ui->duplexButton->isChecked());
    saveUISetting();
}

void ScanWindowController::changeDuplex(QComboBox*) {
    saveUISetting();
}

std::optional<ScanRequest> ScanWindowController::scanRequestFromPanel() {
    if (!checkPaperSize())
        return std::nullopt;
    ScanPanel panel;
    panel.paperSource = int32_t(popupTag(ui->paperSourcePopUp));
    panel.colorMode = colorMode_;
    panel.dpi = sizeState.dpi;
    panel.paperSize = paperSize_;
    panel.unit = unit_;
    const SizeD fields = typedSize();
    panel.widthField = fields.width;
    panel.heightField = fields.height;
    canvasSelectionFractions(panel.fromX, panel.fromY);
    panel.bedInches = canvasBedInches();
    panel.duplexOn = ui->duplexButton->isEnabled() && !ui->duplexButton->isHidden() &&
                     ui->duplexButton->isChecked();
    panel.duplexOrientation = int32_t(popupTag(ui->duplexPopUp));
    panel.isSupportDADF = isSupportDADF;
    panel.fileExt = int32_t(popupTag(ui->fileExtPopUP));
    const std::optional<QString> folder = folderFromText(ui->fileDirTextField->text());
    panel.fileDir = folder ? folder->toStdString() : std::string();
    panel.filePrefix = ui->filePrefixTextField->text().toStdString();
    return buildScanRequest(panel);
}

// ---- Custom settings ----

#if RQ_WINDOW_HAS_SAVE_DIALOG
void ScanWindowController::saveCustomSetting() {
    const ConfigListRows rows = listRows();
    const int32_t row = selectedConfigRow();
    if (!rows.saveEnabled(row))
        return;
    if (saveCustomSettingDialog == nullptr)
        saveCustomSettingDialog = new SaveCustomSetting(this);
    QStringList presetNames;
    for (const UserConfig* preset : presets)
        presetNames << presetTitle(*preset);
    QStringList userNames;
    for (const UserConfig* config : userConfigs)
        userNames << QString::fromStdString(config->name);
    saveCustomSettingDialog->setPreConfigureName(row == rows.customRow() ? presetNames.value(row)
                                                                         : userNames.value(rows.userIndex(row)));
    saveCustomSettingDialog->setExistCustomSettingName(userNames);
    saveCustomSettingDialog->setPreSettingName(presetNames);
    saveCustomSettingDialog->setUpTo32(rows.upTo32());
    beginSheet(saveCustomSettingDialog, this, this,
               [this](QDialog* sheet, qint64 returnCode, void* contextInfo) { sheetEnd(sheet, returnCode, contextInfo); });
}

void ScanWindowController::sheetEnd(QDialog* sheet, qint64 returnCode, void*) {
    // Only a dialog that ended after OK on a valid name saves; Esc or closing it saves nothing.
    if (sheet == nullptr || sheet != saveCustomSettingDialog || returnCode != SaveCustomSetting::kSaved ||
        !saveCustomSettingDialog->isTheSettingNeedToSave())
        return;
    const std::string name = saveCustomSettingDialog->customSettingName().toStdString();
    const QRectF box = canvasSelectedBoxRect();
    CustomSettingValues values;
    values.colorMode = colorMode_;
    values.dpi = sizeState.dpi;
    values.paperSize = int(paperSize_);
    values.unit = unit_;
    values.x = box.x();
    values.y = box.y();
    values.widthInches = sizeState.paperSizeInch.width;
    values.heightInches = sizeState.paperSizeInch.height;
    const SavedCustomSetting saved = rq::saveCustomSetting(store, paperSource_, name, values);
    if (saved.config == nullptr)
        return;
    if (saved.added) {
        userConfigs.push_back(saved.config);
        manualChangeConfigTableSelection = true;
        ui->configTableView->addItem(QString::fromStdString(saved.config->name));
        manualChangeConfigTableSelection = false;
    }
    selectConfigListTableIndex(saved.row);
}
#else
void ScanWindowController::saveCustomSetting() {}
void ScanWindowController::sheetEnd(QDialog*, qint64, void*) {}
#endif

void ScanWindowController::deleteSavedCustomSetting() {
    const ConfigListRows rows = listRows();
    const int32_t index = rows.userIndex(selectedConfigRow());
    if (index < 0)
        return;
    const QString name = QString::fromStdString(userConfigs[size_t(index)]->name);
    const QString message = textFormat("IDS_DELETEITEMWARNNING", {name});
    presentAlert(message, {text("IDS_OK"), text("IDS_CANCEL")},
                 [this](qint64 code) { deleteSavedConfigureSheetEnd(code); });
}

void ScanWindowController::deleteSavedConfigureSheetEnd(qint64 returnCode) {
    if (returnCode != kAlertFirstButtonReturn)
        return;
    const ConfigListRows rows = listRows();
    const int32_t row = selectedConfigRow();
    const int32_t index = rows.userIndex(row);
    if (index < 0)
        return;
    const std::string name = userConfigs[size_t(index)]->name;
    store.removeConfiguration(name, paperSource_);
    userConfigs.erase(userConfigs.begin() + index);
    manualChangeConfigTableSelection = true;
    delete ui->configTableView->takeItem(row);
    manualChangeConfigTableSelection = false;
    selectConfigListTableIndex(listRows().customRow());
    saveUISetting();
}

// ---- Output files ----

std::optional<QString> ScanWindowController::folderFromText(const QString& value) {
    QString path = value;
    if (value.startsWith(QLatin1String("file://"))) {
        const QUrl url(value, QUrl::StrictMode);
        const QString host = url.host();
        if (!url.isValid() || !url.isLocalFile() || !(host.isEmpty() || host == QLatin1String("localhost")))
            return std::nullopt;
        path = url.path(QUrl::FullyDecoded);
    }
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return std::nullopt;
    return path;
}

QString ScanWindowController::fileDir() const {
    return QString::fromStdString(store.fileSetting().dir);
}

void ScanWindowController::setFileDir(const QString& dir) {
    FileSetting& files = store.fileSetting();
    files.dir = dir.toStdString();
    afterCommit(store.setFileSetting(files));
}

QString ScanWindowController::filePrefix() const {
    return QString::fromStdString(store.fileSetting().prefix);
}

void ScanWindowController::setFilePreFix(const QString& prefix) {
    FileSetting& files = store.fileSetting();
    files.prefix = prefix.toStdString();
    afterCommit(store.setFileSetting(files));
}

int32_t ScanWindowController::fileExt() const {
    return store.fileSetting().extTag;
}

void ScanWindowController::setFileExt(int32_t extTag) {
    FileSetting& files = store.fileSetting();
    files.extTag = int16_t(extTag);
    afterCommit(store.setFileSetting(files));
}

void ScanWindowController::ScanFilePathEditEnd() {
    if (const std::optional<QString> folder = folderFromText(ui->fileDirTextField->text()))
        setFileDir(*folder);
    else
        ui->fileDirTextField->setText(fileDir()); // a relative path is not taken
}

void ScanWindowController::scanFileExtChanged() {
    const int64_t tag = popupTag(ui->fileExtPopUP);
    if (tag >= 0 && tag <= 2)
        setFileExt(int32_t(tag));
}

void ScanWindowController::setScanFilePath() {
    ui->fileDirTextField->selectAll();
    auto* chooser = new QFileDialog(this);
    chooser->setFileMode(QFileDialog::Directory);
    chooser->setOption(QFileDialog::ShowDirsOnly);
    chooser->setOption(QFileDialog::DontUseNativeDialog);
    chooser->setDirectory(fileDir());
    beginSheet(chooser, this, this, [this](QDialog* sheet, qint64 returnCode, void*) {
        auto* dialog = static_cast<QFileDialog*>(sheet);
        const QStringList chosen = dialog->selectedFiles();
        dialog->deleteLater();
        if (returnCode != QDialog::Accepted || chosen.size() != 1)
            return;
        const std::optional<QString> folder = folderFromText(chosen.first());
        if (!folder)
            return;
        ui->fileDirTextField->setText(*folder);
        setFileDir(*folder);
    });
}

// ---- Canvas ----

#if RQ_WINDOW_HAS_CANVAS
QRectF ScanWindowController::canvasSelectedBoxRect() const { return previewer_->getSelectedBoxRect(); }

SizeD ScanWindowController::canvasSelectedBoxInchSize() const {
    const QSizeF inches = previewer_->getSelectedBoxINCHSize();
    return {inches.width(), inches.height()};
}

void ScanWindowController::canvasCreateBox(SizeD inches, QPointF at) {
    previewer_->createSelectedBoxWithInchSize(QSizeF(inches.width, inches.height), at);
}

void ScanWindowController::canvasCreateCentredBox(SizeD inches) {
    previewer_->createSelectedBoxHorizontalCenterWithInchSize(QSizeF(inches.width, inches.height));
}

void ScanWindowController::canvasUpdateBoxSize(SizeD inches) {
    previewer_->updateSelectedBoxSizeWithInchSize(QSizeF(inches.width, inches.height));
}

void ScanWindowController::canvasChangeUnit(int32_t unit) {
    if (isValidUnit(unit))
        previewer_->changeUnitTo(QString::fromLatin1(MeasureUnits[size_t(unit)]));
}

void ScanWindowController::canvasSetColorMode(int32_t colorMode) { previewer_->setImageColorMode(colorMode); }
void ScanWindowController::canvasAdjustForDPI(int32_t dpi) { previewer_->adjustRullerForDPI(uint32_t(dpi)); }

void ScanWindowController::canvasResetSize(SizeD bedInches) {
    previewer_->resetPreviewerSize(QSizeF(bedInches.width, bedInches.height));
}

void ScanWindowController::canvasSetRespondToMouse(bool respond) { previewer_->setIsSelectedBoxRespondToMouse(respond); }
void ScanWindowController::canvasClearImage() { previewer_->clearImage(); }
int32_t ScanWindowController::canvasCurrentUnit() const { return int32_t(previewer_->getCurrentUnitIndex()); }

void ScanWindowController::canvasSelectionFractions(double& fromX, double& fromY) const {
    double toX = 0;
    double toY = 0;
    previewer_->getSelectedBoxInProportionFromX(fromX, fromY, toX, toY);
}

SizeD ScanWindowController::canvasBedInches() const {
    return {previewer_->getDefaultWidthInInches(), previewer_->getDefaultHeightInInches()};
}
#else
QRectF ScanWindowController::canvasSelectedBoxRect() const { return {}; }
SizeD ScanWindowController::canvasSelectedBoxInchSize() const { return sizeState.paperSizeInch; }
void ScanWindowController::canvasCreateBox(SizeD, QPointF) {}
void ScanWindowController::canvasCreateCentredBox(SizeD) {}
void ScanWindowController::canvasUpdateBoxSize(SizeD) {}
void ScanWindowController::canvasChangeUnit(int32_t) {}
void ScanWindowController::canvasSetColorMode(int32_t) {}
void ScanWindowController::canvasAdjustForDPI(int32_t) {}
void ScanWindowController::canvasResetSize(SizeD) {}
void ScanWindowController::canvasSetRespondToMouse(bool) {}
void ScanWindowController::canvasClearImage() {}
int32_t ScanWindowController::canvasCurrentUnit() const { return unit_; }

void ScanWindowController::canvasSelectionFractions(double& fromX, double& fromY) const {
    fromX = 0;
    fromY = 0;
}

SizeD ScanWindowController::canvasBedInches() const {
    return paperSource_ == 1 ? kFlatbedBedInches : kFeederBedInches;
}
#endif

} // namespace rq
