#pragma once
// The desktop app's run from its command line to its exit status: the application object,
// translations, the options (--help, --version, --demo), the demo scanner, the delegate that
// opens the main window, and the event loop. main() is this and nothing else, so a test can run
// the program as a user starts it and drive its window.
//
// Thread contract: thread-bound (the thread that runs it becomes the UI thread).

#include <functional>

class QWidget;

namespace rq {

// Runs the app. `started`, when given, is called once the main window is shown (tests drive the
// window from there and close it to end the run).
int runDesktopApp(int argc, char** argv, std::function<void(QWidget* mainWindow)> started = {});

} // namespace rq
