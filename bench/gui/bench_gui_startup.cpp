// gui_startup_ms: from the start of the process to the main window shown, offscreen, on a fresh
// store with no scanner remembered. Each run is a new process (this program started again with
// its own private folders); the figure is the median of the runs.

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "scan_window/ui/ScanWindowController.h"

namespace {

constexpr int kRuns = 9;
constexpr const char* kChildVariable = "RQSCAN_BENCH_STARTUP_CHILD";

// Milliseconds since this process started: the kernel's start time against the boot clock.
double msSinceProcessStart() {
    std::ifstream stat("/proc/self/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = content.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::vector<std::string> fields;
    size_t start = close + 2;
    while (start < content.size()) {
        const size_t end = content.find(' ', start);
        fields.push_back(content.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // Field 22 (starttime) is the 20th after the command name.
    if (fields.size() < 20)
        return -1;
    const double startTicks = std::strtod(fields[19].c_str(), nullptr);
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double nowMs = double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
    return nowMs - startTicks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

int child(int argc, char** argv) {
    QApplication app(argc, argv);
    rq::ScanWindowController window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    std::printf("%.1f\n", msSinceProcessStart());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kChildVariable))
        return child(argc, argv);

    std::vector<double> runs;
    for (int run = 0; run < kRuns; ++run) {
        QTemporaryDir home; // a fresh store and no remembered scanner each time
        if (!home.isValid())
            return 1;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            QDir().mkpath(home.filePath(name));
            environment.insert(name, home.filePath(name));
        }
        environment.insert("HOME", home.path());
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert(kChildVariable, "1");
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QString::fromLocal8Bit(argv[0]), {});
        if (!process.waitForFinished(30000) || process.exitCode() != 0) {
            std::fprintf(stderr, "start-up run %d failed\n", run);
            return 1;
        }
        runs.push_back(process.readAllStandardOutput().trimmed().toDouble());
    }
    std::sort(runs.begin(), runs.end());
    std::printf("gui_startup_ms = %.1f ms\n", runs[runs.size() / 2]);
    return 0;
}
