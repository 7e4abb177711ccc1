#pragma once
// Alert sheets: message boxes of informational style shown window-modal on a parent window.
// Every text is shown as plain text, never read as markup (alert texts can hold scanner names,
// file paths and user input).
//
// Thread contract: thread-bound (the UI thread).

#include <QString>
#include <QStringList>

#include <functional>

class QMessageBox;
class QObject;
class QWidget;

namespace rq {

inline constexpr qint64 kAlertFirstButtonReturn = 1000;
inline constexpr qint64 kAlertSecondButtonReturn = 1001;

// Shows the alert on `parent`'s window and returns it (it deletes itself once it has ended).
// The first button returns 1000, the second 1001, a further one 1002 and so on; Esc counts as the
// second button, or as the only one. No titles give one "IDS_OK" button. `done` runs once with
// the code, unless `context` was given and has been destroyed meanwhile. endSheet(alert, code)
// ends it with that code.
QMessageBox* beginAlert(QWidget* parent, const QString& message, const QString& informativeText,
                        const QStringList& buttonTitles, QObject* context, std::function<void(qint64)> done);

} // namespace rq
