// Entry point of the widget tests: private XDG folders (so no test reads or writes the user's
// settings, defaults or cache), the offscreen platform unless a display was asked for, and one
// application object (the app's own RQApplication, so the mouse-press hook works) with the English
// translations for the whole run.
#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include "app/Localized.h"
#include "app/RQApplication.h"

int main(int argc, char** argv) {
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QByteArray path = (home.path() + "/" + name).toLocal8Bit();
        QDir().mkpath(QString::fromLocal8Bit(path));
        ::setenv(name, path.constData(), 1);
    }
    ::chmod((home.path() + "/XDG_RUNTIME_DIR").toLocal8Bit().constData(), 0700);
    ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    rq::RQApplication app(argc, argv);
    // Texts show in English whatever the machine's locale (keys without a text show as keys).
    rq::installTranslations(QLocale(QLocale::English));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
