#pragma once
// Sheets: dialogs shown window-modal on a parent window that end with a return code, reported to
// a did-end operation of a delegate.
//
// Thread contract: thread-bound (the UI thread).

#include <QtGlobal>

#include <functional>

class QDialog;
class QObject;
class QWidget;

namespace rq {

// The did-end operation: (sheet, return code, context), the context always null.
using SheetDidEnd = std::function<void(QDialog* sheet, qint64 returnCode, void* contextInfo)>;

// The return code of a sheet ended by endSheet(sheet) without a code.
inline constexpr qint64 kSheetStoppedReturn = -1000;

// Shows `sheet` window-modal on `parent`'s window (the sheet becomes a child of that window, so a
// sheet begun on another sheet is attached to it). When the sheet ends, by endSheet, by its own
// accept/reject/done or by Esc, didEnd(sheet, code, nullptr) runs once, unless `delegate` was
// given and has been destroyed meanwhile. A null delegate means nobody's lifetime guards the call.
// A null sheet does nothing, and so does a sheet that is already showing. With a null parent the
// sheet is application-modal.
void beginSheet(QDialog* sheet, QWidget* parent, QObject* delegate, SheetDidEnd didEnd);

// Ends `sheet` with kSheetStoppedReturn; any sheet attached to it ends first, with the same code.
// A null sheet does nothing.
void endSheet(QDialog* sheet);
// The same with the given code, which reaches the did-end operations unchanged (all 64 bits).
void endSheet(QDialog* sheet, qint64 returnCode);

// Whether `sheet` was begun with beginSheet and has not ended yet.
bool isSheetOpen(const QDialog* sheet);

} // namespace rq
