/*
 * Turns the main window's geometry into one text value in the user defaults and back. At start,
 * restore reads the text, has parse check it and screenShowing find a screen for it, then applies
 * the fitted place, or falls back to the first size. At closing, remember takes the geometry and
 * has format write it. parse and format must agree on the order and number of the five fields, or
 * a kept place is dropped at the next start.
 */
#include "scan_window/ui/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QWidget>

#include <algorithm>

#include "platform/UserDefaults.h"

namespace rq {

namespace {

// The screen most of the window's top strip lies on; none when too little of it is visible
// (a monitor unplugged since, or a place from another set-up).
const QScreen* screenShowing(const QRect& frame) {
    // The strip is at most 40 high and all of it must be seen: with a work area starting at y = 0,
    // a window at y = -10 shows only 30 and is refused. A window narrower than 100 needs just its
    // own width visible.
    const QRect top(frame.x(), frame.y(), frame.width(), std::min(frame.height(), WindowPlacement::kVisibleHeight));
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect seen = top & screen->availableGeometry();
        if (seen.width() >= std::min(frame.width(), WindowPlacement::kVisibleWidth) &&
            seen.height() >= std::min(frame.height(), WindowPlacement::kVisibleHeight))
            return screen;
    }
    return nullptr;
}

// The minimum is applied after the screen limit, so it wins on a small screen: 1000 x 660 on an
// 800 x 600 work area becomes 800 x 600, and a minimum width of 900 then makes it 900 x 600.
QSize fitted(QSize wanted, const QWidget& window, const QScreen* screen) {
    QSize size = wanted;
    if (screen != nullptr)
        size = size.boundedTo(screen->availableGeometry().size());
    return size.expandedTo(window.minimumSizeHint()).expandedTo(window.minimumSize());
}

} // namespace

WindowPlacement::WindowPlacement(UserDefaults& defaults) : defaults_(defaults) {}

std::optional<WindowPlacementValue> WindowPlacement::parse(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(','));
    // split keeps empty parts, so a trailing comma gives six parts and the text is refused.
    if (parts.size() != 5)
        return std::nullopt;
    int values[5] = {};
    for (int i = 0; i < 5; ++i) {
        bool ok = false;
        values[i] = parts[i].trimmed().toInt(&ok);
        if (!ok || values[i] < -kMaxCoordinate || values[i] > kMaxCoordinate)
            return std::nullopt;
    }
    if (values[2] <= 0 || values[3] <= 0 || (values[4] != 0 && values[4] != 1))
        return std::nullopt;
    return WindowPlacementValue{QRect(values[0], values[1], values[2], values[3]), values[4] == 1};
}

QString WindowPlacement::format(const WindowPlacementValue& value) {
    const QRect& r = value.frame;
    // The flag prints as 1 or 0, the two values parse accepts.
    return QStringLiteral("%1,%2,%3,%4,%5").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).arg(value.maximized);
}

void WindowPlacement::restore(QWidget& window) const {
    std::optional<WindowPlacementValue> kept;
    if (const std::optional<std::string> text = defaults_.stringForKey(kWindowPlacementKey))
        kept = parse(QString::fromStdString(*text));
    const QScreen* screen = kept ? screenShowing(kept->frame) : nullptr;
    if (kept && screen != nullptr) {
        window.move(kept->frame.topLeft());
        window.resize(fitted(kept->frame.size(), window, screen));
        // Set after the move and resize, so that the kept frame is what the window returns to when
        // it is un-maximized.
        if (kept->maximized)
            window.setWindowState(window.windowState() | Qt::WindowMaximized);
        return;
    }
    window.resize(fitted(kFirstSize, window, QGuiApplication::primaryScreen()));
}

bool WindowPlacement::remember(const QWidget& window) {
    const bool maximized = window.isMaximized();
    // Maximized, the normal place is what a later start restores under the maximized state.
    const QRect normal = maximized ? window.normalGeometry() : QRect(window.pos(), window.size());
    // An empty size is not written, since parse would refuse it; the value kept before stays.
    if (normal.width() <= 0 || normal.height() <= 0)
        return false;
    return defaults_.setString(
        kWindowPlacementKey,
        format({QRect(maximized ? normal.topLeft() : window.pos(), normal.size()), maximized}).toStdString());
}

} // namespace rq
