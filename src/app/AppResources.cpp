/*
 * Finds shipped files by name and type and supplies the cursors and the display name, with a
 * substitute where a resource can't be used.
 */
#include "app/AppResources.h"

#include <QCoreApplication>
#include <QImage>
#include <QPixmap>

#include "app/Localized.h"
#include "platform/Resources.h"

namespace rq {

QString appResourcePath(const QString& name, const QString& type) {
    return QString::fromStdString(pathForResource(name.toStdString(), type.toStdString()));
}

QCursor cursor(int n) {
    // Chosen first because each early return below needs it; a number outside 0 to 2 gets the move
    // shape.
    const Qt::CursorShape fallback = n == 1 ? Qt::SizeBDiagCursor : n == 2 ? Qt::SizeFDiagCursor : Qt::SizeAllCursor;
    if (n < 0 || n > 2)
        return QCursor(fallback);
    const QString path = appResourcePath(QStringLiteral("Cursor%1").arg(n), QStringLiteral("cur"));
    if (path.isEmpty())
        return QCursor(fallback);
    QImage image(path, "ICO");
    if (image.isNull())
        return QCursor(fallback);
    if (image.size() != QSize(kCustomCursorSize, kCustomCursorSize))
        image = image.scaled(kCustomCursorSize, kCustomCursorSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return QCursor(QPixmap::fromImage(image), kCustomCursorSize / 2, kCustomCursorSize / 2);
}

QString applicationDisplayName() {
    const QString name = localized("CFBundleDisplayName");
    // An untranslated key comes back as itself, so equality with the key means there is no
    // localised name.
    if (!name.isEmpty() && name != QStringLiteral("CFBundleDisplayName"))
        return name;
    return QCoreApplication::applicationName();
}

} // namespace rq
