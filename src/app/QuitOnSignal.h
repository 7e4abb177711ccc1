#pragma once
// SIGTERM and SIGINT (a session ending, Ctrl+C in a terminal) end the app through its normal quit,
// so the delegate still withdraws the user notifications.
//
// Thread contract: thread-bound (the UI thread); the signal handler itself only writes to a pipe.

class QCoreApplication;

namespace rq {

// Catches the two signals; call first in main, so a signal that comes early is kept until the
// event loop runs. Returns false when the pipe or the handlers could not be set up.
bool catchQuitSignals();

// Quits `app`'s event loop when one of the signals has come (or comes later).
void quitOnCaughtSignals(QCoreApplication* app);

} // namespace rq
