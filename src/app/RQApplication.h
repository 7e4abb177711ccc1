#pragma once
// The application object of the desktop app.

#include <QApplication>

namespace rq {

// Thread contract: thread-bound (the UI thread).
class RQApplication : public QApplication {
    Q_OBJECT
public:
    RQApplication(int& argc, char** argv);
};

} // namespace rq
