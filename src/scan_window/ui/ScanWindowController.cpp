#include "scan_window/ui/ScanWindowController.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QValidator>

#include <cstdlib>
#include <utility>

#include "platform/Locale.h"
#include "scan_window/MessageTexts.h"
#include "scan_window/PaperSizes.h"
#include "scan_window/PrefixRules.h"
#include "scan_window/SizeLimits.h"
#include "settings/UserConfigCoreData.h"
#include "ui_ScanWindow.h"

namespace rq {
namespace {

constexpr qint64 kAlertFirstButton = 1000;
constexpr qint64 kAlertSecondButton = 1001;

QString text(const char* key) {
    return QString::fromStdString(localizedString(key));
}

QString text(const std::string& key) {
    return QString::fromStdString(localizedString(key));
}

struct PopupItem {
    const char* key;
    int64_t tag;
};

void fillPopup(QComboBox* popup, std::initializer_list<PopupItem> items) {
    popup->clear();
    for (const PopupItem& item : items)
        popup->addItem(text(item.key), QVariant::fromValue<qlonglong>(item.tag));
}

// The width and height fields take at most 7 characters of digits and one point.
class SizeFieldValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        if (input.size() > 7 || input.count(QLatin1Char('.')) > 1)
            return Invalid;
        for (QChar c : std::as_const(input))
            if (!c.isDigit() && c != QLatin1Char('.'))
                return Invalid;
        return Acceptable;
    }
};

// The leading decimal number of a field's text; 0 when there is none.
double leadingNumber(const QString& value) {
    const QByteArray bytes = value.trimmed().toLatin1();
    return std::strtod(bytes.constData(), nullptr);
}

QString shownValue(double value, int32_t unit) {
    if (unit == kUnitPixel)
        return QString::number(qlonglong(DoubleRound(0, value)));
    return QString::asprintf("%.2f", value);
}

} // namespace

ScanWindowController::ScanWindowController(QWidget* parent)
    : ScanWindowController(UserConfigCoreData::sharedInstance(), parent) {}

ScanWindowController::ScanWindowController(UserConfigCoreData& store_, QWidget* parent)
    : QMainWindow(parent), store(store_), ui(new Ui::ScanWindow) {
    ui->setupUi(this);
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
    ui->widthTextField->setValidator(new SizeFieldValidator(ui->widthTextField));
    ui->heightTextField->setValidator(new SizeFieldValidator(ui->heightTextField));
    connectControls();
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

void ScanWindowController::windowDidLoad() {
    const QString displayName = QGuiApplication::applicationDisplayName();
    setWindowTitle(displayName.isEmpty() ? QStringLiteral("RQ Scan") : displayName);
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
    FileSetting& files = store.fileSetting();
    ui->fileDirTextField->setText(QString::fromStdString(files.dir));
    const QString prefix = QString::fromStdString(files.prefix);
    ui->filePrefixTextField->setText(isAcceptablePrefix(files.prefix) ? prefix : QStringLiteral("Scan"));
    setPopupTag(ui->fileExtPopUP, files.extTag == 1 || files.extTag == 2 ? files.extTag : 0);
}

// ---- Popups ----

void ScanWindowController::setPopupTag(QComboBox* popup, int64_t tag) {
    popup->setCurrentIndex(popup->findData(QVariant::fromValue<qlonglong>(tag)));
}

int64_t ScanWindowController::popupTag(const QComboBox* popup) const {
    const QVariant data = popup->currentData();
    return data.isValid() ? data.toLongLong() : -1;
}

void ScanWindowController::fillPaperSourcePopup() {
    ui->paperSourcePopUp->clear();
    ui->paperSourcePopUp->addItem(text("IDS_GENERAL_REFLECT"), QVariant::fromValue<qlonglong>(1));
    if (isSupportADF)
        ui->paperSourcePopUp->addItem(text("IDS_GENERAL_ADF"), QVariant::fromValue<qlonglong>(2));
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
    ui->paperSizePopUp->clear();
    for (int64_t tag : paperSizeTagsForSource(paperSource_))
        ui->paperSizePopUp->addItem(text(findPaperSize(tag)->key), QVariant::fromValue<qlonglong>(tag));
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
    ui->widthTextField->setText(shownValue(lastWidth(), unit_));
    ui->heightTextField->setText(shownValue(lastHeight(), unit_));
}

SizeD ScanWindowController::typedSize() const {
    return {leadingNumber(ui->widthTextField->text()), leadingNumber(ui->heightTextField->text())};
}

std::optional<QString> ScanWindowController::customPaperSizeisOverMax() const {
    if (auto message = rq::customPaperSizeisOverMax(typedSize(), unit_, sizeState.dpi))
        return QString::fromStdString(*message);
    return std::nullopt;
}

std::optional<QString> ScanWindowController::customPaperSizeOverMin() const {
    if (auto message = rq::customPaperSizeOverMin(typedSize(), unit_, sizeState.dpi))
        return QString::fromStdString(*message);
    return std::nullopt;
}

QString ScanWindowController::widthErrorMessage() const {
    return QString::fromStdString(rq::widthErrorMessage(unit_, sizeState.dpi).value_or(std::string()));
}

QString ScanWindowController::heightErrorMessage() const {
    return QString::fromStdString(rq::heightErrorMessage(unit_, sizeState.dpi).value_or(std::string()));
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
    auto* box = new QMessageBox(parent ? parent : this);
    box->setTextFormat(Qt::PlainText);
    box->setText(message);
    QList<QAbstractButton*> order;
    for (const QString& title : buttons)
        order.append(box->addButton(title, order.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [box, order, done = std::move(done)] {
        const qsizetype index = order.indexOf(box->clickedButton());
        if (done)
            done(index < 0 ? kAlertSecondButton : kAlertFirstButton + index);
    });
    box->open();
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
    store.setUISetting(setting, paperSource_);
}

void ScanWindowController::changePaperSource(QComboBox* sender) {
    const int64_t tag = popupTag(sender);
    if (tag == paperSource_ || (tag != 1 && tag != 2))
        return;
    paperSource_ = int32_t(tag);
    const bool flatbed = paperSource_ == 1;
    ui->previewButton->setEnabled(flatbed);
    ui->clearPreviewButton->setEnabled(flatbed);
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

void ScanWindowController::saveCustomSetting() {
    // The save dialog joins here once it is available.
}

void ScanWindowController::sheetEnd(QDialog*, qint64, void*) {}

void ScanWindowController::deleteSavedCustomSetting() {
    const ConfigListRows rows = listRows();
    const int32_t index = rows.userIndex(selectedConfigRow());
    if (index < 0)
        return;
    const QString name = QString::fromStdString(userConfigs[size_t(index)]->name);
    const QString format = text("IDS_DELETEITEMWARNNING").replace(QLatin1String("%s"), QLatin1String("%@"));
    const QString message = QString(format).replace(QLatin1String("%@"), name);
    presentAlert(message, {text("IDS_OK"), text("IDS_CANCEL")},
                 [this](qint64 code) { deleteSavedConfigureSheetEnd(code); });
}

void ScanWindowController::deleteSavedConfigureSheetEnd(qint64 returnCode) {
    if (returnCode != kAlertFirstButton)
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
    store.setFileSetting(files);
}

QString ScanWindowController::filePrefix() const {
    return QString::fromStdString(store.fileSetting().prefix);
}

void ScanWindowController::setFilePreFix(const QString& prefix) {
    FileSetting& files = store.fileSetting();
    files.prefix = prefix.toStdString();
    store.setFileSetting(files);
}

int32_t ScanWindowController::fileExt() const {
    return store.fileSetting().extTag;
}

void ScanWindowController::setFileExt(int32_t extTag) {
    FileSetting& files = store.fileSetting();
    files.extTag = int16_t(extTag);
    store.setFileSetting(files);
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
    chooser->setWindowModality(Qt::WindowModal);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    connect(chooser, &QFileDialog::fileSelected, this, [this](const QString& folder) {
        if (folder.isEmpty())
            return;
        ui->fileDirTextField->setText(folder);
        setFileDir(folder);
    });
    chooser->open();
}

// ---- Canvas ----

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

} // namespace rq
