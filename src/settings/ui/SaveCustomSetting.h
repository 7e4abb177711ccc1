#pragma once
// The dialog that asks for the name under which the settings panel's values are saved, shown as
// a sheet on the main window. The window creates it once and, before each opening, gives it the
// proposed name, the preset names, the user configurations' names and the limit flag. OK checks
// the name (empty, a preset's, an existing one with a replace confirmation, the row limit); a
// refused name keeps the dialog open. When the sheet ends, isTheSettingNeedToSave says whether
// the window must save customSettingName: only after OK on a valid name (or a confirmed
// replacement), never after Cancel, Esc or closing, whatever happened before in that opening.
// Thread contract: thread-bound (the UI thread).

#include <QDialog>
#include <QString>
#include <QStringList>

#include <memory>

namespace Ui {
class SaveCustomSetting;
}

class QLineEdit;

namespace rq {

class SaveCustomSetting : public QDialog {
    Q_OBJECT
public:
    // The sheet end codes.
    static constexpr qint64 kSaved = 1;
    static constexpr qint64 kCancelled = 0;

    explicit SaveCustomSetting(QWidget* parent = nullptr);
    ~SaveCustomSetting() override;

    // The proposed name, also put in the field.
    void setPreConfigureName(const QString& name);
    QString preSetName() const { return preSetName_; }
    // The localised names of the current paper source's presets.
    void setPreSettingName(const QStringList& names) { preSettingName_ = names; }
    QStringList preSettingName() const { return preSettingName_; }
    // The names of the current paper source's user configurations.
    void setExistCustomSettingName(const QStringList& names) { existCustomSettingName_ = names; }
    QStringList existCustomSettingName() const { return existCustomSettingName_; }
    // Whether the list already holds 32 rows or more.
    void setUpTo32(bool upTo32) { upTo32_ = upTo32; }
    bool upTo32() const { return upTo32_; }

    QString customSettingName() const;
    bool isTheSettingNeedToSave() const { return theSettingNeedToSave_; }
    QLineEdit* customSettingNameTextField() const;

    // Actions.
    void OK();
    void Cancel();
    // End of the replace confirmation: 1000 replaces and ends the dialog, anything else keeps it.
    void alertDidEnd(QDialog* alert, qint64 returnCode, void* contextInfo);

protected:
    void windowDidLoad();
    void done(int result) override;
    void showEvent(QShowEvent* event) override;

private:
    void refuse(const char* key);

    std::unique_ptr<Ui::SaveCustomSetting> ui_;
    QString preSetName_;
    QStringList preSettingName_;
    QStringList existCustomSettingName_;
    bool upTo32_ = false;
    bool theSettingNeedToSave_ = false;
};

} // namespace rq
