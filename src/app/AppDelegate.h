#pragma once
// The application delegate: at start-up it creates the one main window and shows it; at quit it
// withdraws the user notifications the app posted.
//
// Thread contract: thread-bound (the UI thread).

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace rq {

class AppDelegate : public QObject {
    Q_OBJECT
public:
    // Makes the main window; by default an empty main window bearing the display name.
    using WindowFactory = std::function<std::unique_ptr<QWidget>()>;

    explicit AppDelegate(WindowFactory makeWindow = {}, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Creates and shows the main window (once; a second call does nothing).
    void applicationDidFinishLaunching();
    // Withdraws every delivered user notification.
    void applicationWillTerminate();

    QWidget* scanController() const { return scanController_.get(); }
    QWidget* window() const { return scanController_.get(); }

private:
    WindowFactory makeWindow_;
    std::unique_ptr<QWidget> scanController_;
};

} // namespace rq
