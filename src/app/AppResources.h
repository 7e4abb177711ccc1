#pragma once
// The shipped files the desktop app uses (under share/rqscan/, see platform/Resources.h): the
// custom cursors, the placeholder preview, and the application's display name.
//
// Thread contract: thread-bound (the UI thread): cursors and pixmaps belong to it.

#include <QCursor>
#include <QString>

namespace rq {

// The path of "<name>.<type>" (or of "<name>" when `type` is empty); empty when missing.
QString appResourcePath(const QString& name, const QString& type);

// The cursor size and hot spot of the custom cursors.
inline constexpr int kCustomCursorSize = 24;

// The custom cursor n from "Cursor<n>.cur" (0 move, 1 top-right/bottom-left, 2 top-left/
// bottom-right), scaled to 24 x 24 with the hot spot at the centre (12, 12); when the file is
// missing or unreadable, Qt's own shape for the same job.
QCursor cursor(int n);

// The application's display name: the localised "CFBundleDisplayName", else the process name.
QString applicationDisplayName();

} // namespace rq
