/*
 * Keeps the list widget, the two configuration vectors and the Save and Delete buttons in step.
 * Widget rows follow listRows, presets first and then the user's configurations, so each change to
 * a vector needs the same change in the widget. A row the user picks is applied to the panel
 * through the hooks and then recorded; selections made from code are muted by
 * manualChangeConfigTableSelection_. The hooks are called without a test, so they must be set
 * before the user can act.
 */
#include "scan_window/ui/ConfigurationsList.h"

#include <QListWidget>
#include <QPushButton>

#include "app/Alert.h"
#include "app/Sheet.h"
#include "scan_window/ui/WindowTexts.h"
#include "settings/UserConfigCoreData.h"
#include "settings/ui/SaveCustomSetting.h"
#include "ui_ScanWindow.h"

namespace rq {

ConfigurationsList::ConfigurationsList(Ui::ScanWindow& controls, UserConfigCoreData& store, QWidget* window)
    : ui_(controls),
      store_(store),
      window_(window) {
    connect(ui_.configTableView, &QListWidget::itemSelectionChanged, this, [this] { tableViewSelectionDidChange(); });
    connect(ui_.SaveButton, &QPushButton::clicked, this, [this] { saveCustomSetting(); });
    connect(ui_.deleteButton, &QPushButton::clicked, this, [this] { deleteSavedCustomSetting(); });
}

ConfigListRows ConfigurationsList::listRows() const {
    return {int32_t(presets_.size()), int32_t(userConfigs_.size())};
}

// Refills the vectors only; the widget shows the old rows until reloadConfigTable runs. The
// pointers come from the store and are not deleted here.
void ConfigurationsList::loadLists(PaperSource source) {
    paperSource_ = source;
    presets_ = store_.preSetConfigInPaperSource(code(source));
    userConfigs_ = store_.getConfigurationInPaperSource(code(source));
}

QString ConfigurationsList::presetTitle(const UserConfig& preset) const {
    return windowText(preset.name);
}

// Preset names go through the window's text lookup, while user names are shown exactly as stored.
QString ConfigurationsList::objectValueForRow(int32_t row) const {
    const ConfigListRows rows = listRows();
    if (!rows.isValidRow(row))
        return {};
    if (row < rows.presetCount)
        return presetTitle(*presets_[size_t(row)]);
    return QString::fromStdString(userConfigs_[size_t(rows.userIndex(row))]->name);
}

// Returns -1 when nothing is selected, a value the callers pass on to ConfigListRows without a
// check of their own.
int32_t ConfigurationsList::selectedConfigRow() const {
    const QList<QListWidgetItem*> selected = ui_.configTableView->selectedItems();
    return selected.isEmpty() ? -1 : int32_t(ui_.configTableView->row(selected.first()));
}

void ConfigurationsList::reloadConfigTable() {
    // The selection signal arrives during these calls, so the flag has to be set before the first
    // change. It is a plain bool, not a counter: a nested method that clears it would end the
    // muting early.
    manualChangeConfigTableSelection_ = true;
    ui_.configTableView->clear();
    const int32_t count = numberOfRowsInTableView();
    for (int32_t row = 0; row < count; ++row)
        ui_.configTableView->addItem(objectValueForRow(row)); // item views show plain text
    manualChangeConfigTableSelection_ = false;
    // The rebuilt list has no selected row; the caller selects one afterwards if it wants one.
    updateSaveDeleteEnabling();
}

void ConfigurationsList::selectConfigListTableIndex(int32_t row) {
    manualChangeConfigTableSelection_ = true;
    if (listRows().isValidRow(row)) {
        ui_.configTableView->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    } else {
        ui_.configTableView->clearSelection();
    }
    manualChangeConfigTableSelection_ = false;
    // Selecting the row that is already selected sends no signal, yet the number of rows may have
    // changed, so the buttons are refreshed here in any case.
    updateSaveDeleteEnabling();
}

void ConfigurationsList::manualSelectCustomSetting() {
    selectConfigListTableIndex(listRows().customRow());
}

void ConfigurationsList::tableViewSelectionDidChange() {
    // Selections made from code neither apply a configuration nor record the panel.
    if (!manualChangeConfigTableSelection_) {
        const ConfigListRows rows = listRows();
        const int32_t row = selectedConfigRow();
        if (rows.isValidRow(row))
            hooks_.applyConfiguration(row < rows.presetCount ? *presets_[size_t(row)]
                                                             : *userConfigs_[size_t(rows.userIndex(row))]);
        // Comes after the apply, so that the recorded panel already holds the chosen values. It
        // also runs when the user's action leaves no row selected.
        hooks_.recordPanel();
    }
    updateSaveDeleteEnabling();
}

void ConfigurationsList::updateSaveDeleteEnabling() {
    const ConfigListRows rows = listRows();
    const int32_t row = selectedConfigRow();
    ui_.SaveButton->setEnabled(rows.saveEnabled(row));
    ui_.deleteButton->setEnabled(rows.deleteEnabled(row));
}

// Opens the sheet only; the saving happens in sheetEnd. The enabling rule is tested again because
// this method can be called without the button.
void ConfigurationsList::saveCustomSetting() {
    const ConfigListRows rows = listRows();
    const int32_t row = selectedConfigRow();
    if (!rows.saveEnabled(row))
        return;
    // Made once and reused, so the names and the limit below are set anew each time to replace
    // those of the last use.
    if (saveCustomSettingDialog_ == nullptr)
        saveCustomSettingDialog_ = new SaveCustomSetting(window_);
    QStringList presetNames;
    for (const UserConfig* preset : presets_)
        presetNames << presetTitle(*preset);
    QStringList userNames;
    for (const UserConfig* config : userConfigs_)
        userNames << QString::fromStdString(config->name);
    // Suggests the selected row's own name. QStringList::value gives an empty string for an index
    // outside the list instead of failing.
    saveCustomSettingDialog_->setPreConfigureName(row == rows.customRow() ? presetNames.value(row)
                                                                          : userNames.value(rows.userIndex(row)));
    saveCustomSettingDialog_->setExistCustomSettingName(userNames);
    saveCustomSettingDialog_->setPreSettingName(presetNames);
    saveCustomSettingDialog_->setUpTo32(rows.upTo32());
    beginSheet(saveCustomSettingDialog_, window_, this, [this](QDialog* sheet, qint64 returnCode, void* contextInfo) {
        sheetEnd(sheet, returnCode, contextInfo);
    });
}

void ConfigurationsList::sheetEnd(QDialog* sheet, qint64 returnCode, void*) {
    // Only a dialog that ended after OK on a valid name saves; Esc or closing it saves nothing.
    if (sheet == nullptr || sheet != saveCustomSettingDialog_ || returnCode != SaveCustomSetting::kSaved ||
        !saveCustomSettingDialog_->isTheSettingNeedToSave())
        return;
    const std::string name = saveCustomSettingDialog_->customSettingName().toStdString();
    // The rq:: is needed, as the member function of the same name hides the free one. The panel's
    // values are read now, at the end of the sheet, not when it opened.
    const SavedCustomSetting saved = rq::saveCustomSetting(store_, code(paperSource_), name, hooks_.currentValues());
    if (saved.config == nullptr)
        return;
    // When nothing was added, the list keeps its rows and only the selection moves. A new
    // configuration must enter the vector before the selection below, because listRows counts the
    // vectors and would treat the new row as invalid.
    if (saved.added) {
        userConfigs_.push_back(saved.config);
        manualChangeConfigTableSelection_ = true;
        ui_.configTableView->addItem(QString::fromStdString(saved.config->name));
        manualChangeConfigTableSelection_ = false;
    }
    selectConfigListTableIndex(saved.row);
}

// Only asks; the deletion waits for the answer. A negative index means that the selected row is
// not one of the user's configurations.
void ConfigurationsList::deleteSavedCustomSetting() {
    const ConfigListRows rows = listRows();
    const int32_t index = rows.userIndex(selectedConfigRow());
    if (index < 0)
        return;
    const QString name = QString::fromStdString(userConfigs_[size_t(index)]->name);
    const QString message = windowTextFormat("IDS_DELETEITEMWARNNING", {name});
    beginAlert(window_, message, QString(), {windowText("IDS_OK"), windowText("IDS_CANCEL")}, this,
               [this](qint64 code) { deleteSavedConfigureSheetEnd(code); });
}

void ConfigurationsList::deleteSavedConfigureSheetEnd(qint64 returnCode) {
    if (returnCode != kAlertFirstButtonReturn)
        return;
    // The selection is read afresh, since the question carried neither row nor index along.
    const ConfigListRows rows = listRows();
    const int32_t row = selectedConfigRow();
    const int32_t index = rows.userIndex(row);
    if (index < 0)
        return;
    // A copy, so the name does not depend on the configuration while the store removes it.
    const std::string name = userConfigs_[size_t(index)]->name;
    store_.removeConfiguration(name, code(paperSource_));
    userConfigs_.erase(userConfigs_.begin() + index);
    // Taking out the selected row can move the selection to a neighbour; unmuted, that would apply
    // the neighbour's values to the panel.
    manualChangeConfigTableSelection_ = true;
    // takeItem hands the item over to the caller, who has to delete it.
    delete ui_.configTableView->takeItem(row);
    manualChangeConfigTableSelection_ = false;
    // Asks listRows again, because rows was counted before the erase.
    selectConfigListTableIndex(listRows().customRow());
    // The muted selection records nothing, so the new panel state is recorded explicitly.
    hooks_.recordPanel();
}

} // namespace rq
