#include "app/Sheet.h"

#include <QDialog>
#include <QPointer>
#include <QVariant>
#include <QWidget>

namespace rq {
namespace {

// Dynamic properties on the sheet: the open flag, and a 64-bit return code handed from endSheet
// to the finished() handler (QDialog::done only carries an int).
constexpr char kOpenProperty[] = "rq_sheetOpen";
constexpr char kCodeProperty[] = "rq_sheetReturnCode";

void attachToWindow(QDialog* sheet, QWidget* parent) {
    QWidget* window = parent ? parent->window() : nullptr;
    if (window && sheet->parentWidget() != window) {
        // setParent without flags would turn the dialog into a child widget.
        sheet->setParent(window, sheet->windowFlags() | Qt::Dialog);
    }
    sheet->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
}

} // namespace

void beginSheet(QDialog* sheet, QWidget* parent, QObject* delegate, SheetDidEnd didEnd) {
    if (!sheet || isSheetOpen(sheet))
        return;
    attachToWindow(sheet, parent);
    sheet->setProperty(kOpenProperty, true);
    sheet->setProperty(kCodeProperty, QVariant());

    const bool guarded = delegate != nullptr;
    QPointer<QObject> guard(delegate);
    QPointer<QDialog> sheetGuard(sheet);
    QObject::connect(
        sheet, &QDialog::finished, sheet,
        [sheetGuard, guard, guarded, didEnd = std::move(didEnd)](int result) {
            QDialog* ended = sheetGuard.data();
            if (!ended)
                return;
            const QVariant carried = ended->property(kCodeProperty);
            const qint64 code = carried.isValid() ? carried.toLongLong() : qint64(result);
            ended->setProperty(kCodeProperty, QVariant());
            ended->setProperty(kOpenProperty, QVariant());
            if (guarded && !guard)
                return;
            if (didEnd)
                didEnd(ended, code, nullptr);
        },
        Qt::SingleShotConnection);
    sheet->open();
}

void endSheet(QDialog* sheet) {
    endSheet(sheet, kSheetStoppedReturn);
}

void endSheet(QDialog* sheet, qint64 returnCode) {
    if (!sheet)
        return;
    // A sheet begun on this sheet is its child; it ends first.
    const auto children = sheet->findChildren<QDialog*>(Qt::FindDirectChildrenOnly);
    for (QDialog* inner : children)
        if (isSheetOpen(inner))
            endSheet(inner, returnCode);
    QPointer<QDialog> guard(sheet);
    sheet->setProperty(kCodeProperty, QVariant::fromValue(returnCode));
    sheet->done(int(returnCode));
    if (guard)
        guard->setProperty(kCodeProperty, QVariant());
}

bool isSheetOpen(const QDialog* sheet) {
    return sheet && sheet->property(kOpenProperty).toBool();
}

} // namespace rq
