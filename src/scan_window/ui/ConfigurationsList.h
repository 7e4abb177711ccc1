#pragma once
// The configurations list of the settings panel: the built-in configurations of the paper
// source, the custom row and the user's named configurations, with the Save and Delete buttons
// and their sheets. Choosing a row applies it to the panel; saving takes the panel's values.
// Thread contract: thread-bound (the UI thread).

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

#include "scan_window/ConfigListRows.h"
#include "scan_window/PanelState.h"
#include "settings/CustomSettings.h"

class QDialog;
class QWidget;

namespace Ui {
class ScanWindow;
}

namespace rq {

class SaveCustomSetting;
class UserConfig;
class UserConfigCoreData;

class ConfigurationsList : public QObject {
    Q_OBJECT
public:
    // What the list asks of the settings panel.
    struct PanelHooks {
        std::function<void(const UserConfig&)> applyConfiguration; // a chosen row's values
        std::function<void()> recordPanel;                         // the panel state into the store
        std::function<CustomSettingValues()> currentValues;        // what Save stores
    };

    ConfigurationsList(Ui::ScanWindow& controls, UserConfigCoreData& store, QWidget* window);
    void setPanelHooks(PanelHooks hooks) { hooks_ = std::move(hooks); }

    // The configurations of a paper source, from the store.
    void loadLists(PaperSource source);
    ConfigListRows listRows() const;
    int32_t numberOfRowsInTableView() const { return listRows().rowCount(); }
    QString objectValueForRow(int32_t row) const;
    int32_t selectedConfigRow() const;
    void reloadConfigTable();
    // Selects a row from code: nothing is applied or recorded.
    void selectConfigListTableIndex(int32_t row);
    void manualSelectCustomSetting();
    void tableViewSelectionDidChange();

    // Save and Delete with their sheets.
    void saveCustomSetting();
    void sheetEnd(QDialog* sheet, qint64 returnCode, void* contextInfo);
    void deleteSavedCustomSetting();
    void deleteSavedConfigureSheetEnd(qint64 returnCode);

private:
    void updateSaveDeleteEnabling();
    QString presetTitle(const UserConfig& preset) const;

    Ui::ScanWindow& ui_;
    UserConfigCoreData& store_;
    QWidget* const window_;
    PanelHooks hooks_;
    PaperSource paperSource_ = PaperSource::flatbed;
    std::vector<UserConfig*> presets_;
    std::vector<UserConfig*> userConfigs_;
    bool manualChangeConfigTableSelection_ = false;
    SaveCustomSetting* saveCustomSettingDialog_ = nullptr;
};

} // namespace rq
