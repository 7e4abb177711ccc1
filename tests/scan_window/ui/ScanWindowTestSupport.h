#pragma once
// A main window on its own store file in a private folder, and ways to reach its controls.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>

#include "scan_window/ui/ScanWindowController.h"
#include "settings/UserConfigCoreData.h"

namespace rq::test {

class WindowFixture {
public:
    WindowFixture() { open(); }

    std::string storePath() const { return folder.filePath("UserConfigCoreData.sqlite").toStdString(); }

    // A new store object and window on the same file: what the next start of the program sees.
    void reopen() {
        window.reset();
        store.reset();
        open();
    }

    void close() {
        window.reset();
        store.reset();
    }

    void open() {
        store = std::make_unique<UserConfigCoreData>(storePath());
        window = std::make_unique<ScanWindowController>(*store);
    }

    template <typename T> T* control(const char* name) const {
        T* found = window->findChild<T*>(QString::fromLatin1(name));
        if (found == nullptr)
            ADD_FAILURE() << "no control " << name;
        return found;
    }
    QComboBox* popup(const char* name) const { return control<QComboBox>(name); }
    QLineEdit* field(const char* name) const { return control<QLineEdit>(name); }
    QListWidget* list() const { return control<QListWidget>("configTableView"); }

    QTemporaryDir folder;
    std::unique_ptr<UserConfigCoreData> store;
    std::unique_ptr<ScanWindowController> window;
};

// The tag of a popup's selected item (-1 without a selection).
inline qlonglong selectedTag(const QComboBox* popup) {
    const QVariant data = popup->currentData();
    return data.isValid() ? data.toLongLong() : -1;
}

// Chooses an item by tag as a user would: the popup's activated signal follows.
inline void choose(QComboBox* popup, qlonglong tag) {
    const int index = popup->findData(QVariant::fromValue(tag));
    ASSERT_GE(index, 0) << "no item with tag " << tag;
    popup->setCurrentIndex(index);
    emit popup->activated(index);
}

} // namespace rq::test
