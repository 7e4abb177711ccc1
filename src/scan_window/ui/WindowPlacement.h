#pragma once
// Where the main window opens: the size and place it had when it was last closed, kept in the
// user defaults under kWindowPlacementKey as "x,y,width,height,maximized", or, the first time (or
// when what is kept is unreadable or lies off every screen), a size that fits a 1366 x 768 screen.
// Thread contract: thread-bound (the UI thread).

#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

class QWidget;

namespace rq {

class UserDefaults;

inline constexpr const char* kWindowPlacementKey = "mainWindowPlacement";

struct WindowPlacementValue {
    QRect frame; // position of the frame, size of the window's contents
    bool maximized = false;
    bool operator==(const WindowPlacementValue&) const = default;
};

class WindowPlacement {
public:
    // The size the window opens at the first time: its canvas well above its own size, and room
    // left on a 1366 x 768 screen for the desktop's panel and the title bar.
    static constexpr QSize kFirstSize{1000, 660};
    // Far beyond any screen; larger stored values are garbage.
    static constexpr int kMaxCoordinate = 100000;
    // A kept place counts when this much of the window's top lies on a screen.
    static constexpr int kVisibleWidth = 100;
    static constexpr int kVisibleHeight = 40;

    explicit WindowPlacement(UserDefaults& defaults);

    // The kept value; none when absent or not five numbers in range.
    static std::optional<WindowPlacementValue> parse(const QString& text);
    static QString format(const WindowPlacementValue& value);

    // Before the window is first shown: the kept place when it is on a screen, else the first
    // size (within the screen) at the window manager's place.
    void restore(QWidget& window) const;
    // The window's place now (its normal place when maximized). False when it could not be written.
    bool remember(const QWidget& window);

private:
    UserDefaults& defaults_;
};

} // namespace rq
