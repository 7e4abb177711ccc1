// The desktop app's entry point: the command line (--help, --version), the application object,
// translations, then the delegate that opens the main window.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLocale>

#include "app/AppDelegate.h"
#include "app/Localized.h"
#include "app/RQApplication.h"
#include "scan_window/ui/ScanWindowController.h"

namespace {

// --help and --version print and exit without a display, so they are handled before the
// application object connects to one.
void handleInformationOptions(int& argc, char** argv) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Scan documents and photos with network and USB scanners."));
    parser.addHelpOption();
    parser.addVersionOption();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    parser.parse(arguments);
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")) ||
        parser.isSet(QStringLiteral("version"))) {
        QCoreApplication core(argc, argv);
        parser.process(core); // prints and exits
    }
    // Anything else (Qt's own options such as -platform) is left to the application object.
}

} // namespace

int main(int argc, char** argv)
{
    rq::RQApplication::setApplicationName(QStringLiteral("rqscan"));
    rq::RQApplication::setApplicationVersion(QStringLiteral(RQSCAN_VERSION));
    handleInformationOptions(argc, argv);

    rq::RQApplication app(argc, argv);
    rq::RQApplication::setDesktopFileName(QStringLiteral("io.github.rqscan.RQScan"));
    rq::installTranslations(QLocale());

    rq::AppDelegate delegate([] { return std::make_unique<rq::ScanWindowController>(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &rq::AppDelegate::applicationWillTerminate);
    delegate.applicationDidFinishLaunching();
    return app.exec();
}
