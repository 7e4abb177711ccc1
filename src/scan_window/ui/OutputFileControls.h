#pragma once
// The output-file controls: the folder (typed or chosen), the file-name prefix and the file type,
// each recorded in the settings store as it changes; beside the file type, searchable text (OCR)
// for PDF files and its language, remembered in the user defaults.
// Thread contract: thread-bound (the UI thread).

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QCheckBox;
class QDialog;
class QWidget;

namespace Ui {
class ScanWindow;
}

namespace rq {

struct ScanPanel;
class UserConfigCoreData;

class OutputFileControls : public QObject {
    Q_OBJECT
public:
    OutputFileControls(Ui::ScanWindow& controls, UserConfigCoreData& store, QWidget* window);
    // Called after each write to the store with whether it was committed.
    void setRecordedHook(std::function<void(bool committed)> recorded) { recorded_ = std::move(recorded); }

    void fillFileExtPopUpButton();
    // The store's file settings in the controls.
    void showFileSettings();
    void setScanFilePath();
    void ScanFilePathEditEnd();
    void scanFileExtChanged();
    QString fileDir() const;
    void setFileDir(const QString& dir);
    QString filePrefix() const;
    void setFilePreFix(const QString& prefix);
    int32_t fileExt() const;
    void setFileExt(int32_t extTag);
    // The output-file part of a scan request, from the controls.
    void fillScanPanel(ScanPanel& panel) const;

    // Searchable text: the installed languages in their popup, and the remembered choice shown
    // (off when nothing is remembered); both offered only while PDF is the file type.
    void fillOcrLanguagePopUp();
    void showOcrSettings();
    // The languages of a searchable PDF as the controls stand; empty when it is off.
    std::string ocrLanguages() const;

    // "Collect pages into one document": scans add their pages to the page strip instead of
    // writing files. Remembered in the user defaults.
    bool collectsPages() const;
    QCheckBox* collectPagesButton() const { return collectPages_; }

    // The folder of a typed or chosen text: a "file://" address decoded as a URL; none for a
    // relative path or a URL of another host or scheme.
    static std::optional<QString> folderFromText(const QString& text);

signals:
    void collectPagesChanged(bool collect);

private:
    void folderTextEdited();
    void prefixTextEdited();
    void ocrChoiceChanged();
    void updateOcrControls();

    Ui::ScanWindow& ui_;
    UserConfigCoreData& store_;
    QWidget* const window_;
    std::function<void(bool)> recorded_;
    QCheckBox* collectPages_ = nullptr; // in the file group, below the form's rows

    // The last accepted prefix, for the process.
    static inline QString lastString_;
    static inline bool lastStringSet_ = false;
};

} // namespace rq
