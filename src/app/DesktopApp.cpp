/*
 * Runs the program from its arguments to its exit status. Information options are dealt with
 * first; then the application object, translations and signal handling are set up, an optional
 * demo scanner is started, and the delegate opens the window before the event loop runs. One
 * parser serves both passes over the arguments, and objects are declared so that the window is
 * destroyed before the demo scanner and the application object.
 */
#include "app/DesktopApp.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLocale>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "app/AppDelegate.h"
#include "app/Localized.h"
#include "app/QuitOnSignal.h"
#include "app/RQApplication.h"
#include "scan_window/ui/ScanWindowController.h"
#include "sim/DemoScanner.h"

namespace rq {

namespace {

const QString kDemoOption = QStringLiteral("demo");

QCommandLineParser& parser() {
    static QCommandLineParser parser;
    static bool made = false;
    if (!made) {
        made = true;
        parser.setApplicationDescription(QStringLiteral("Scan documents and photos with network and USB scanners."));
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOption(QCommandLineOption(
            kDemoOption, QStringLiteral("Use a simulated scanner started inside the program, for this run only "
                                        "(the remembered scanner stays as it was).")));
    }
    return parser;
}

QStringList argumentsOf(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// --help and --version print and exit without a display, so they are handled before the
// application object connects to one.
void handleInformationOptions(int& argc, char** argv) {
    // parse() only records unknown options, where process() would exit on them, so -platform and
    // the like get past this point.
    parser().parse(argumentsOf(argc, argv));
    if (parser().isSet(QStringLiteral("help")) || parser().isSet(QStringLiteral("help-all")) ||
        parser().isSet(QStringLiteral("version"))) {
        QCoreApplication core(argc, argv);
        parser().process(core); // prints and exits
    }
    // Anything else (Qt's own options such as -platform) is left to the application object.
}

} // namespace

int runDesktopApp(int argc, char** argv, std::function<void(QWidget* mainWindow)> started) {
    catchQuitSignals();
    RQApplication::setApplicationName(QStringLiteral("rqscan"));
    RQApplication::setApplicationVersion(QStringLiteral(RQSCAN_VERSION));
    handleInformationOptions(argc, argv);

    RQApplication app(argc, argv);
    RQApplication::setDesktopFileName(QStringLiteral(RQSCAN_APP_ID));
    installTranslations(QLocale());
    quitOnCaughtSignals(&app);
    // Parsed again because the application object has taken Qt's own options out of the list; this
    // result replaces the earlier one.
    parser().parse(QCoreApplication::arguments());

    // The demo scanner outlives the window that talks to it.
    std::unique_ptr<DemoScanner> demo;
    if (parser().isSet(kDemoOption)) {
        demo = std::make_unique<DemoScanner>();
        std::string error;
        if (!demo->start(3, error)) {
            std::fprintf(stderr, "rqscan: the demo scanner could not start: %s\n", error.c_str());
            return 1;
        }
        ScanWindowController::setScannerForThisRun(ScannerEntry{demo->url(), demo->modelName(), "NETC"});
    }

    int status = 0;
    {
        // The inner block ends the delegate, and with it the window, before the scanner override
        // is cleared and the demo scanner goes.
        AppDelegate delegate([] { return std::make_unique<ScanWindowController>(); });
        QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);
        delegate.applicationDidFinishLaunching();
        // The zero timer fires once the event loop runs, so the callback can close the window and
        // end the run.
        if (started)
            QTimer::singleShot(0, &app, [&delegate, started] { started(delegate.window()); });
        status = RQApplication::exec();
    }
    ScanWindowController::setScannerForThisRun(std::nullopt);
    return status;
}

} // namespace rq
