#pragma once
// A main window on its own store file in a private folder, and ways to reach its controls.

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <string>

#include "preview/ui/PreviewView.h"
#include "scan_window/ui/OutputFileControls.h"
#include "scan_window/ui/ScanCommands.h"
#include "scan_window/ui/ScanWindowController.h"
#include "scan_window/ui/SettingsPanel.h"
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

    template <typename T>
    T* control(const char* name) const {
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

// Alerts shown by a window (its sheets), in the order they were opened.
inline QList<QMessageBox*> shownAlerts(const QWidget* window) {
    QList<QMessageBox*> shown;
    for (QMessageBox* box : window->findChildren<QMessageBox*>())
        if (box->isVisible())
            shown.append(box);
    return shown;
}

// The text of the one alert shown; answers it with its button at `button` (0 is the first).
inline QString answerAlert(const QWidget* window, int button = 0) {
    const QList<QMessageBox*> shown = shownAlerts(window);
    if (shown.size() != 1) {
        ADD_FAILURE() << shown.size() << " alerts shown at once";
        return {};
    }
    const QString text = shown.first()->text();
    const QList<QAbstractButton*> buttons = shown.first()->buttons();
    if (button >= buttons.size()) {
        ADD_FAILURE() << "the alert has " << buttons.size() << " buttons";
        return text;
    }
    QTest::mouseClick(buttons.at(button), Qt::LeftButton);
    QCoreApplication::processEvents();
    return text;
}

// Types into a field as a user would; `commit` presses Return, which ends the editing.
inline void typeInto(QLineEdit* field, const QString& text, bool commit = true) {
    field->selectAll();
    QTest::keyClicks(field, text);
    if (commit)
        QTest::keyClick(field, Qt::Key_Return);
}

// Toggles a check box as a screen reader does: through its accessible "toggle" action, which
// changes the box without a click.
inline void toggleAsScreenReader(QAbstractButton* box) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
    ASSERT_TRUE(accessible != nullptr && accessible->actionInterface() != nullptr);
    accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
}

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

// One left-button drag on the canvas, as the mouse sends it; from and to in canvas points (the
// view's pixels follow the window's size).
inline void dragOnCanvas(PreviewView* canvas, QPointF from, QPointF to) {
    auto send = [canvas](QEvent::Type type, QPointF canvasPoint, Qt::MouseButton button, Qt::MouseButtons buttons) {
        const QPointF p(canvasPoint.x() * canvas->scaleX(), canvasPoint.y() * canvas->scaleY());
        QMouseEvent event(type, p, canvas->mapToGlobal(p), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(canvas, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (int step = 0; step <= 8; ++step)
        send(QEvent::MouseMove, from + (to - from) * (step / 8.0), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

} // namespace rq::test
