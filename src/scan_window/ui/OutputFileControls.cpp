/*
 * Moves the output-file choices between the form's widgets and where they are kept. An edit of the
 * folder, prefix or file type runs a handler that checks the text or tag and calls a setter, which
 * writes the store and passes the outcome to recorded_. The setters call that hook without testing
 * it, so setRecordedHook() has to come before the first edit. The searchable-text, language and
 * collect-pages choices go to the user defaults instead. The popups are filled before the settings
 * are shown, because showing selects among their entries. fillScanPanel() reads the widgets, not
 * the store.
 */
#include "scan_window/ui/OutputFileControls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>
#include <QUrl>

#include "app/Localized.h"
#include "app/PopUpMenuItem.h"
#include "app/Sheet.h"
#include "ocr/OcrLanguages.h"
#include "platform/UserDefaults.h"
#include "scan_window/PrefixRules.h"
#include "scan_window/ScanRequestBuilder.h"
#include "scan_window/ui/WindowTexts.h"
#include "settings/UserConfigCoreData.h"
#include "ui_ScanWindow.h"

namespace rq {
namespace {

// The searchable-text choice, in the user defaults the command line shares.
constexpr const char* kSearchableTextKey = "searchableText";
constexpr const char* kOcrLanguagesKey = "ocrLanguages";

// A language as the user knows it ("Deutsch"), else Tesseract's name.
QString languageTitle(const std::string& language) {
    // codeToLanguage() gives AnyLanguage for a name that is not an ISO 639-2 code, such as
    // "chi_sim", which then keeps its own name as its title.
    const QLocale::Language known = QLocale::codeToLanguage(QString::fromStdString(language), QLocale::ISO639Part2);
    if (known == QLocale::AnyLanguage || known == QLocale::C)
        return QString::fromStdString(language);
    const QString name = QLocale(known).nativeLanguageName();
    if (name.isEmpty())
        return QString::fromStdString(language);
    // The data serve every country of the language: "English", not its default locale's
    // "American English".
    const QString plain = QLocale::languageToString(known);
    // "eng" gives "American English", which ends with "English" and is cut to that; "deu" gives
    // "Deutsch", which does not end with "German" and stays.
    return name.endsWith(plain) ? plain : name;
}

// The collect-pages choice, in the user defaults.
constexpr const char* kCollectPagesKey = "collectPages";

} // namespace

// The form must be set up already, since its widgets are used here; the form and the store are
// held by reference and must outlive this object.
OutputFileControls::OutputFileControls(Ui::ScanWindow& controls, UserConfigCoreData& store, QWidget* window)
    : ui_(controls),
      store_(store),
      window_(window) {
    // textEdited fires for the user's typing but not for setText(), so showing the stored settings
    // does not write them back.
    connect(ui_.fileDirTextField, &QLineEdit::textEdited, this, [this] { folderTextEdited(); });
    connect(ui_.filePrefixTextField, &QLineEdit::textEdited, this, [this] { prefixTextEdited(); });
    connect(ui_.fileDirTextField, &QLineEdit::editingFinished, this, [this] { ScanFilePathEditEnd(); });
    connect(ui_.fileExtPopUP, &QComboBox::activated, this, [this] { scanFileExtChanged(); });
    connect(ui_.scanFilePathButton, &QPushButton::clicked, this, [this] { setScanFilePath(); });
    // Toggled, not clicked: a screen reader's "toggle" action changes the box without a click.
    connect(ui_.searchableTextButton, &QCheckBox::toggled, this, [this] { ocrChoiceChanged(); });
    connect(ui_.ocrLanguagePopUp, &QComboBox::activated, this, [this] { ocrChoiceChanged(); });

    // Beside the prefix, so the panel grows no taller (the window must fit a small laptop's
    // screen); made here rather than in the form.
    collectPages_ = new QCheckBox(localized("IDS_STRIP_COLLECT"), ui_.fileGroup);
    collectPages_->setObjectName(QStringLiteral("collectPagesButton"));
    collectPages_->setAccessibleName(localized("IDS_STRIP_COLLECT"));
    // Set before toggled is connected, so restoring the choice neither writes it again nor emits
    // collectPagesChanged. A missing value, or one other than 1, leaves the box unticked.
    collectPages_->setChecked(UserDefaults().integerForKey(kCollectPagesKey).value_or(0) == 1);
    // The field leaves its grid cell first, so that the row holding both widgets can take the
    // cell; the stretch of 1 gives the field the spare width.
    ui_.fileLayout->removeWidget(ui_.filePrefixTextField);
    auto* prefixRow = new QHBoxLayout;
    prefixRow->addWidget(ui_.filePrefixTextField, 1);
    prefixRow->addWidget(collectPages_);
    ui_.fileLayout->addLayout(prefixRow, 1, 1);
    connect(collectPages_, &QCheckBox::toggled, this, [this](bool collect) {
        UserDefaults().setInteger(kCollectPagesKey, collect ? 1 : 0);
        emit collectPagesChanged(collect);
    });
}

bool OutputFileControls::collectsPages() const {
    return collectPages_->isChecked();
}

void OutputFileControls::fillFileExtPopUpButton() {
    // The tags do not follow the order shown (TIFF is 2 but stands second), so entries are picked
    // by tag, not by position.
    fillPopup(ui_.fileExtPopUP, {{"IDS_IMAGE_TYPE_JPEG", 0}, {"IDS_IMAGE_TYPE_TIFF", 2}, {"IDS_IMAGE_TYPE_PDF", 1}});
}

void OutputFileControls::showFileSettings() {
    FileSetting& files = store_.fileSetting();
    ui_.fileDirTextField->setText(QString::fromStdString(files.dir));
    const QString prefix = QString::fromStdString(files.prefix);
    // A stored prefix that fails the rules shows as "Scan"; the store keeps its own value until
    // the prefix is next edited.
    ui_.filePrefixTextField->setText(isAcceptablePrefix(files.prefix) ? prefix : QStringLiteral("Scan"));
    // The shown text becomes the one prefixTextEdited() falls back to when it refuses an edit.
    lastString_ = ui_.filePrefixTextField->text();
    lastStringSet_ = true;
    // A stored tag other than 1 or 2 shows as JPEG: 7 selects tag 0.
    selectItemWithTag(ui_.fileExtPopUP, files.extTag == 1 || files.extTag == 2 ? files.extTag : 0);
    updateOcrControls();
}

std::optional<QString> OutputFileControls::folderFromText(const QString& value) {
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

QString OutputFileControls::fileDir() const {
    return QString::fromStdString(store_.fileSetting().dir);
}

void OutputFileControls::setFileDir(const QString& dir) {
    // The store's own record is edited in place and handed back whole, so the prefix and type are
    // written along with the folder.
    FileSetting& files = store_.fileSetting();
    files.dir = dir.toStdString();
    recorded_(store_.setFileSetting(files));
}

QString OutputFileControls::filePrefix() const {
    return QString::fromStdString(store_.fileSetting().prefix);
}

void OutputFileControls::setFilePreFix(const QString& prefix) {
    FileSetting& files = store_.fileSetting();
    files.prefix = prefix.toStdString();
    recorded_(store_.setFileSetting(files));
}

int32_t OutputFileControls::fileExt() const {
    return store_.fileSetting().extTag;
}

void OutputFileControls::setFileExt(int32_t extTag) {
    FileSetting& files = store_.fileSetting();
    // The cast narrows to 16 bits; scanFileExtChanged() passes only 0 to 2, which fit.
    files.extTag = int16_t(extTag);
    recorded_(store_.setFileSetting(files));
}

void OutputFileControls::fillScanPanel(ScanPanel& panel) const {
    panel.fileExt = int32_t(selectedTag(ui_.fileExtPopUP));
    const std::optional<QString> folder = folderFromText(ui_.fileDirTextField->text());
    // Text that is no usable folder goes into the request as an empty string, not as the folder
    // last recorded.
    panel.fileDir = folder ? folder->toStdString() : std::string();
    panel.filePrefix = ui_.filePrefixTextField->text().toStdString();
    panel.ocrLanguages = ocrLanguages();
}

void OutputFileControls::folderTextEdited() {
    // Runs at each keystroke, so typing "/tmp" records "/", "/t", "/tm" and "/tmp" in turn; text
    // that is not an absolute path leaves the last recorded folder alone.
    if (const std::optional<QString> folder = folderFromText(ui_.fileDirTextField->text()))
        setFileDir(*folder);
}

void OutputFileControls::prefixTextEdited() {
    QLineEdit* field = ui_.filePrefixTextField;
    // An edit before any showFileSettings() takes the stored prefix as the text to fall back to.
    if (!lastStringSet_) {
        lastString_ = filePrefix();
        lastStringSet_ = true;
    }
    const QString typed = field->text();
    const std::string accepted = acceptPrefixChange(lastString_.toStdString(), typed.toStdString());
    if (accepted != typed.toStdString()) {
        const int cursor = field->cursorPosition();
        field->setText(lastString_);
        // setText() puts the cursor at the end, so it is set back by the characters refused:
        // "Scan" turned into "Sc/an" with the cursor at 3 goes to 3 - (5 - 4) = 2 if the slash is
        // refused.
        field->setCursorPosition(std::max(0, cursor - int(typed.size() - lastString_.size())));
    }
    lastString_ = field->text();
    setFilePreFix(lastString_);
}

void OutputFileControls::ScanFilePathEditEnd() {
    // Pasting "scans" over "/tmp" and leaving the field brings "/tmp" back, as the store still
    // holds it.
    if (const std::optional<QString> folder = folderFromText(ui_.fileDirTextField->text()))
        setFileDir(*folder);
    else
        ui_.fileDirTextField->setText(fileDir()); // a relative path is not taken
}

void OutputFileControls::scanFileExtChanged() {
    const int64_t tag = selectedTag(ui_.fileExtPopUP);
    if (tag >= 0 && tag <= 2)
        setFileExt(int32_t(tag));
    // The searchable-text controls depend on the type, so they are brought up to date even when
    // the tag was not recorded.
    updateOcrControls();
}

void OutputFileControls::fillOcrLanguagePopUp() {
    QComboBox* popup = ui_.ocrLanguagePopUp;
    popup->clear();
    // The title is only for display; the language's own name travels as item data, which is what
    // gets stored, looked up and sent with a scan.
    for (const std::string& language : installedOcrLanguages())
        popup->addItem(languageTitle(language), QString::fromStdString(language));
}

void OutputFileControls::showOcrSettings() {
    const UserDefaults defaults;
    // The defaults file is outside input: a language that is not installed (or not a name at
    // all) is not offered, and the user's own language is shown instead.
    const std::optional<std::string> stored = defaults.stringForKey(kOcrLanguagesKey);
    QComboBox* popup = ui_.ocrLanguagePopUp;
    // findData() compares the whole text, so a stored value that matches no single entry gives -1
    // and takes the path below.
    int index = stored && isValidLanguageList(*stored) ? popup->findData(QString::fromStdString(*stored)) : -1;
    if (index < 0) {
        // The candidates are read back from the popup, so the default is chosen among the
        // languages it offers.
        std::vector<std::string> installed;
        for (int i = 0; i < popup->count(); ++i)
            installed.push_back(popup->itemData(i).toString().toStdString());
        const std::string usual = defaultOcrLanguage(QLocale::system().name().toStdString(), installed);
        index = popup->findData(QString::fromStdString(usual));
    }
    popup->setCurrentIndex(index >= 0 ? index : 0);
    {
        // Without the blocker, ticking the box here would run ocrChoiceChanged() and store the
        // language shown, even one the user never picked.
        const QSignalBlocker showingOnly(ui_.searchableTextButton);
        ui_.searchableTextButton->setChecked(defaults.integerForKey(kSearchableTextKey).value_or(0) == 1);
    }
    updateOcrControls();
}

std::string OutputFileControls::ocrLanguages() const {
    // The box keeps its tick while another file type disables it, so the tick alone does not mean
    // a PDF. isEnabled() is also false while a parent widget is disabled.
    if (!ui_.searchableTextButton->isEnabled() || !ui_.searchableTextButton->isChecked())
        return {};
    const std::string language = ui_.ocrLanguagePopUp->currentData().toString().toStdString();
    return isValidLanguageList(language) ? language : std::string();
}

void OutputFileControls::ocrChoiceChanged() {
    UserDefaults defaults;
    defaults.setInteger(kSearchableTextKey, ui_.searchableTextButton->isChecked() ? 1 : 0);
    const QString language = ui_.ocrLanguagePopUp->currentData().toString();
    // With no language in the popup, the one remembered earlier stays.
    if (!language.isEmpty())
        defaults.setString(kOcrLanguagesKey, language.toStdString());
    updateOcrControls();
}

void OutputFileControls::updateOcrControls() {
    // Text layers are a PDF's; without any language data there is nothing to recognise with.
    const bool offered = selectedTag(ui_.fileExtPopUP) == 1 && ui_.ocrLanguagePopUp->count() > 0;
    // Only the enabled state changes, so a tick made for PDF is back in force when PDF is chosen
    // again.
    ui_.searchableTextButton->setEnabled(offered);
    ui_.ocrLanguagePopUp->setEnabled(offered && ui_.searchableTextButton->isChecked());
}

void OutputFileControls::setScanFilePath() {
    ui_.fileDirTextField->selectAll();
    auto* chooser = new QFileDialog(window_);
    chooser->setFileMode(QFileDialog::Directory);
    chooser->setOption(QFileDialog::ShowDirsOnly);
    chooser->setOption(QFileDialog::DontUseNativeDialog);
    // A folder that has gone would open the chooser on nothing.
    chooser->setDirectory(QDir(fileDir()).exists() ? fileDir() : QDir::homePath());
    beginSheet(chooser, window_, this, [this](QDialog* sheet, qint64 returnCode, void*) {
        auto* dialog = static_cast<QFileDialog*>(sheet);
        const QStringList chosen = dialog->selectedFiles();
        // Stands before the early returns, so a cancelled chooser is deleted too and does not stay
        // behind as a child of the window.
        dialog->deleteLater();
        if (returnCode != QDialog::Accepted || chosen.size() != 1)
            return;
        const std::optional<QString> folder = folderFromText(chosen.first());
        if (!folder)
            return;
        ui_.fileDirTextField->setText(*folder);
        // setText() emits no textEdited, so the chosen folder has to be recorded here.
        setFileDir(*folder);
    });
}

} // namespace rq
