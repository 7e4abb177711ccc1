/*
 * Owns the main window from launch until the delegate is destroyed, and ties the app's
 * notifications to it.
 */
#include "app/AppDelegate.h"

#include <QMainWindow>

#include "app/AppResources.h"
#include "app/UserNotifications.h"

namespace rq {

AppDelegate::AppDelegate(WindowFactory makeWindow, QObject* parent)
    : QObject(parent),
      makeWindow_(std::move(makeWindow)) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching() {
    // A window already there also means the connection below was made, so a repeated call can't
    // raise the window twice per click.
    if (scanController_)
        return;
    if (makeWindow_)
        scanController_ = makeWindow_();
    // Reached without a factory and also when the factory returned null, so there is a window to
    // show either way.
    if (!scanController_) {
        auto window = std::make_unique<QMainWindow>();
        window->setWindowTitle(applicationDisplayName());
        window->resize(900, 640);
        scanController_ = std::move(window);
    }
    scanController_->show();
    // Clicking one of our notifications brings the window back.
    connect(UserNotifications::shared(), &UserNotifications::activated, this, [this] {
        if (scanController_) {
            scanController_->raise();
            scanController_->activateWindow();
        }
    });
}

void AppDelegate::applicationWillTerminate() {
    UserNotifications::shared()->removeAll();
}

} // namespace rq
