#include "app/Alert.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "app/AppResources.h"
#include "app/Localized.h"
#include "app/Sheet.h"

namespace rq {

QMessageBox* beginAlert(QWidget* parent, const QString& message, const QString& informativeText,
                        const QStringList& buttonTitles, QObject* context, std::function<void(qint64)> done) {
    auto* box = new QMessageBox(QMessageBox::Information, QString(), QString(), QMessageBox::NoButton,
                                parent ? parent->window() : nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    // Without a title the window manager shows the program's file name.
    box->setWindowTitle(applicationDisplayName());
    box->setTextFormat(Qt::PlainText);
    box->setText(message);
    box->setInformativeText(informativeText);
    // QMessageBox guesses the informative text's format; make it plain too.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);

    const QStringList titles = buttonTitles.isEmpty() ? QStringList{localized("IDS_OK")} : buttonTitles;
    QList<QAbstractButton*> buttons;
    for (qsizetype i = 0; i < titles.size(); ++i) {
        const auto role = i == 0 ? QMessageBox::AcceptRole : i == 1 ? QMessageBox::RejectRole : QMessageBox::ActionRole;
        buttons << box->addButton(titles[i], role);
    }
    box->setDefaultButton(qobject_cast<QPushButton*>(buttons.first()));
    QAbstractButton* escape = buttons.size() > 1 ? buttons[1] : buttons.first();
    box->setEscapeButton(escape);

    // The clicked button gives the code; endSheet(box, code) carries its own.
    QObject::connect(box, &QMessageBox::buttonClicked, box, [box, buttons](QAbstractButton* button) {
        const qsizetype index = buttons.indexOf(button);
        if (index >= 0)
            box->setProperty("rq_sheetReturnCode", QVariant::fromValue(kAlertFirstButtonReturn + index));
    });

    const qint64 escapeCode = kAlertFirstButtonReturn + buttons.indexOf(escape);
    beginSheet(box, parent, context, [done = std::move(done), escapeCode, buttons](QDialog* sheet, qint64 code, void*) {
        // A close without a button (the window manager's close) counts as Esc.
        if (code < kAlertFirstButtonReturn || code >= kAlertFirstButtonReturn + buttons.size()) {
            if (code != kSheetStoppedReturn)
                code = escapeCode;
        }
        sheet->deleteLater();
        if (done)
            done(code);
    });
    // The box deletes itself also when its context is gone and the did-end never runs.
    QObject::connect(box, &QDialog::finished, box, &QObject::deleteLater);
    return box;
}

} // namespace rq
