/*
 * Judges the typed name when OK is clicked and turns the verdict into an alert, a replace question
 * or the end of the sheet. The lists and the limit flag from the setters feed
 * checkCustomSettingName, and a replace question hands the decision on to alertDidEnd. These steps
 * share theSettingNeedToSave_, which is raised only just before endSheet with kSaved, while
 * Cancel, done and a fresh showing lower it.
 */
#include "settings/ui/SaveCustomSetting.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>

#include <string>
#include <vector>

#include "app/Alert.h"
#include "app/Localized.h"
#include "app/Sheet.h"
#include "settings/CustomSettings.h"
#include "ui_SaveCustomSetting.h"

namespace rq {

namespace {

std::vector<std::string> toStd(const QStringList& names) {
    std::vector<std::string> out;
    out.reserve(size_t(names.size()));
    for (const QString& name : names)
        out.push_back(name.toStdString());
    return out;
}

} // namespace

SaveCustomSetting::SaveCustomSetting(QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::SaveCustomSetting>()) {
    ui_->setupUi(this);
    setWindowTitle(localized("IDS_SAVECONFIG_TITLE"));
    ui_->promptLabel->setText(localized("IDS_SAVECONFIG_PROMPT"));
    ui_->cancelButton->setText(localized("IDS_CANCEL"));
    ui_->okButton->setText(localized("IDS_OK"));
    connect(ui_->okButton, &QPushButton::clicked, this, &SaveCustomSetting::OK);
    connect(ui_->cancelButton, &QPushButton::clicked, this, &SaveCustomSetting::Cancel);
    windowDidLoad();
}

// Defined here because the header only forward-declares Ui::SaveCustomSetting, and unique_ptr
// needs the complete type to delete it.
SaveCustomSetting::~SaveCustomSetting() = default;

void SaveCustomSetting::windowDidLoad() {
    ui_->customSettingNameTextField->setText(preSetName_.isEmpty() ? localized("IDS_FLATBEDCUSTOM") : preSetName_);
}

// Overwrites whatever is in the field; an empty name empties it, since only windowDidLoad falls
// back to the localised default.
void SaveCustomSetting::setPreConfigureName(const QString& name) {
    preSetName_ = name;
    ui_->customSettingNameTextField->setText(name);
}

QString SaveCustomSetting::customSettingName() const {
    return ui_->customSettingNameTextField->text();
}

QLineEdit* SaveCustomSetting::customSettingNameTextField() const {
    return ui_->customSettingNameTextField;
}

void SaveCustomSetting::OK() {
    // Only a name that passes ends the dialog with something to save.
    theSettingNeedToSave_ = false;
    const QString name = customSettingName();
    switch (
        checkCustomSettingName(name.toStdString(), toStd(preSettingName_), toStd(existCustomSettingName_), upTo32_)) {
    case CustomSettingNameCheck::Empty: refuse("IDS_INVALID_CONFIGNAME"); break;
    case CustomSettingNameCheck::PresetName: refuse("IDS_CANNOTOVERWRITE"); break;
    case CustomSettingNameCheck::ListFull: refuse("IDS_MAXCONFIGITEMS"); break;
    case CustomSettingNameCheck::ExistingName: {
        const QString text = QString::fromStdString(
            configItemText(localized("IDS_REPLACECONFIGITEM").toStdString(), name.toStdString()));
        // OK has to stay the first button: alertDidEnd takes the first button's code as consent to
        // replace.
        beginAlert(this, text, QString(), {localized("IDS_OK"), localized("IDS_CANCEL")}, this,
                   [this](qint64 code) { alertDidEnd(nullptr, code, nullptr); });
        break;
    }
    case CustomSettingNameCheck::NewName:
        // Set before endSheet, so that the flag is already right when the sheet ends.
        theSettingNeedToSave_ = true;
        endSheet(this, kSaved);
        break;
    }
}

void SaveCustomSetting::Cancel() {
    theSettingNeedToSave_ = false;
    endSheet(this, kCancelled);
}

// An answer that arrives after the dialog was hidden is dropped, so it cannot mark a finished
// opening for saving.
void SaveCustomSetting::alertDidEnd(QDialog* /*alert*/, qint64 returnCode, void* /*contextInfo*/) {
    // Declining (1001), or the alert ended by anything else, leaves the dialog open as it was.
    if (returnCode != kAlertFirstButtonReturn || !isVisible())
        return;
    theSettingNeedToSave_ = true;
    endSheet(this, kSaved);
}

void SaveCustomSetting::refuse(const char* key) {
    beginAlert(this, localized(key), QString(), {localized("IDS_OK")}, this, {});
}

// A result of kSaved (1, the same as QDialog::Accepted) preserves the flag but does not set it, so
// an accept() that did not come through OK leaves nothing to save.
void SaveCustomSetting::done(int result) {
    // Esc and closing the window end the dialog without passing through Cancel.
    if (result != int(kSaved))
        theSettingNeedToSave_ = false;
    QDialog::done(result);
}

void SaveCustomSetting::showEvent(QShowEvent* event) {
    // Spontaneous show events come from the window system, such as restoring a minimised window,
    // and must not reset an opening in progress.
    if (!event->spontaneous())
        theSettingNeedToSave_ = false; // each opening starts with nothing to save
    QDialog::showEvent(event);
}

} // namespace rq
