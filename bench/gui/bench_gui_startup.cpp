// The desktop app's start-up, each run a new process on a fresh private home, offscreen; each
// figure is the median of the runs.
//
// gui_startup_ms: from the spawn of the process to the main window exposed, with no scanner
//   remembered. The child is this program running the app's own start-up (runDesktopApp, the
//   whole of rqscan's main) with a hook that notes the time once the window is exposed.
// gui_startup_unreachable_ms: the same with a scanner remembered on a loopback address that
//   takes the link's datagrams and connections and never answers.
// gui_startup_installed_ms: the installed rqscan (cmake --install into a temporary prefix) as a
//   user starts it, on a private Xvfb display: from the spawn to the X server mapping the main
//   window (the first top-level window of a window's size), seen by a client watching the root. Skipped, and said so, without Xvfb.

#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "GuiBenchSupport.h"
#include "app/DesktopApp.h"
#include "device_link/device_io.h"
#include "discovery/ScannerEntry.h"
#include "platform/UserDefaults.h"
#include "scan_window/ui/ScanCommands.h"
#include "scan_window/ui/ScanWindowController.h"

#ifdef RQSCAN_BENCH_XCB
#include <QStandardPaths>
#include <xcb/xcb.h>

extern char** environ;
#endif

namespace {

using rq::bench::Child;
using rq::bench::PrivateHome;

constexpr int kRuns = 9;
constexpr const char* kChildVariable = "RQSCAN_BENCH_STARTUP_CHILD";
constexpr const char* kProbingVariable = "RQSCAN_BENCH_STARTUP_SCANNER_REMEMBERED";

int child(int argc, char** argv) {
    const bool scannerRemembered = qEnvironmentVariableIsSet(kProbingVariable);
    return rq::runDesktopApp(argc, argv, [scannerRemembered](QWidget* window) {
        if (window == nullptr || !QTest::qWaitForWindowExposed(window)) {
            std::fprintf(stderr, "the main window was not shown\n");
            QCoreApplication::exit(1);
            return;
        }
        // A remembered scanner that never answers is still being probed when the window shows;
        // otherwise it was not read, and the figure would not be this one.
        auto* controller = qobject_cast<rq::ScanWindowController*>(window);
        if (controller == nullptr || controller->commands().isProbingScanner() != scannerRemembered) {
            std::fprintf(stderr, "the window %s probing a scanner\n", scannerRemembered ? "is not" : "is");
            QCoreApplication::exit(1);
            return;
        }
        std::printf("%.3f\n", rq::bench::monotonicMs());
        std::fflush(stdout);
        QCoreApplication::quit();
    });
}

// A scanner on the network that has gone quiet: its address takes the link's datagrams and
// connections (UDP and TCP, the scanners' port) and never answers.
class SilentScanner {
public:
    bool start() {
        for (int attempt = 0; attempt < 16; ++attempt) {
            address_ = "127." + std::to_string(100 + (getpid() + attempt * 7) % 150) + ".211." +
                       std::to_string(1 + attempt);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(rq::kScannerPort);
            inet_pton(AF_INET, address_.c_str(), &at.sin_addr);
            udp_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            tcp_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (udp_ >= 0 && tcp_ >= 0 && bind(udp_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
                bind(tcp_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && listen(tcp_, 8) == 0)
                return true;
            close();
        }
        return false;
    }
    const std::string& address() const { return address_; }
    ~SilentScanner() { close(); }

private:
    void close() {
        for (int* fd : {&udp_, &tcp_})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }
    std::string address_;
    int udp_ = -1;
    int tcp_ = -1;
};

// Runs the in-process start-up kRuns times; the median in ms, none when a run failed.
std::optional<double> startupInProcess(const char* self, const std::optional<rq::ScannerEntry>& remembered) {
    std::vector<double> runs;
    for (int run = 0; run < kRuns; ++run) {
        PrivateHome home;
        if (!home.isValid())
            return std::nullopt;
        if (remembered) {
            rq::UserDefaults defaults(home.defaultsPath());
            QDir().mkpath(home.path("config") + QStringLiteral("/rqscan"));
            if (!rq::rememberScannerEntry(defaults, *remembered))
                return std::nullopt;
        }
        QProcessEnvironment environment = home.environment();
        if (remembered)
            environment.insert(QString::fromLatin1(kProbingVariable), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
        const QString output = home.path("child.out");
        Child process({QString::fromLocal8Bit(self)}, environment, output);
        const double started = process.startMs;
        // The process ends once the window was shown (a probe still under way may hold its exit
        // for a while; that is not start-up).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        double shown = 0;
        while (shown == 0 && std::chrono::steady_clock::now() < deadline) {
            QFile file(output);
            if (file.open(QIODevice::ReadOnly)) {
                for (const QByteArray& line : file.readAll().split('\n'))
                    if (line.size() > 0 && line.at(0) >= '0' && line.at(0) <= '9')
                        shown = line.toDouble();
            }
            if (shown == 0 && !process.running())
                break;
            if (shown == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const int status = process.stop(SIGTERM, std::chrono::seconds(10));
        if (shown == 0) {
            QFile file(output);
            file.open(QIODevice::ReadOnly);
            std::fprintf(stderr, "start-up run %d failed (status %d): %s\n", run, status, file.readAll().constData());
            return std::nullopt;
        }
        runs.push_back(shown - started);
    }
    return rq::bench::median(runs);
}

#ifdef RQSCAN_BENCH_XCB
// Xvfb on a display number it picks itself, for the life of the object.
class Xvfb {
public:
    bool start() {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb",    "-displayfd", fd.c_str(),     "-nolisten", "tcp",
                              "-screen", "0",          "1280x1024x24", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned != 0) {
            pid_ = -1;
            ::close(fds[0]);
            return false;
        }
        std::string number;
        pollfd ready{fds[0], POLLIN, 0};
        char c = 0;
        while (poll(&ready, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        display_ = ":" + number;
        return !number.empty();
    }
    const std::string& display() const { return display_; }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Toolkits map small helper windows too; the main window is the one of a window's size.
bool isMainWindowSized(xcb_connection_t* x, xcb_window_t window) {
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(x, xcb_get_geometry(x, window), nullptr);
    const bool large = geometry != nullptr && geometry->width >= 200 && geometry->height >= 200;
    free(geometry);
    return large;
}

// The installed binary under Xvfb, from the spawn to the map of its first top-level window.
std::optional<double> startupInstalled(const QString& rqscan) {
    Xvfb xvfb;
    if (!xvfb.start()) {
        std::fprintf(stderr, "Xvfb could not start\n");
        return std::nullopt;
    }
    xcb_connection_t* x = xcb_connect(xvfb.display().c_str(), nullptr);
    if (xcb_connection_has_error(x)) {
        xcb_disconnect(x);
        return std::nullopt;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);

    std::vector<double> runs;
    for (int run = 0; run < kRuns; ++run) {
        PrivateHome home;
        QProcessEnvironment environment = home.environment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(xvfb.display()));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        Child process({rqscan}, environment);
        double mapped = 0;
        const double deadline = process.startMs + 30000;
        pollfd ready{xcb_get_file_descriptor(x), POLLIN, 0};
        while (mapped == 0 && rq::bench::monotonicMs() < deadline) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
                if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY && mapped == 0) {
                    const double at = rq::bench::monotonicMs();
                    auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                    if (!map->override_redirect && isMainWindowSized(x, map->window))
                        mapped = at;
                }
                free(event);
            }
            if (mapped == 0)
                poll(&ready, 1, 100);
        }
        process.stop(SIGTERM, std::chrono::seconds(10));
        // Events of this run's unmapping are not the next run's.
        while (xcb_generic_event_t* event = xcb_poll_for_event(x))
            free(event);
        if (mapped == 0) {
            std::fprintf(stderr, "installed start-up run %d: no window appeared\n", run);
            xcb_disconnect(x);
            return std::nullopt;
        }
        runs.push_back(mapped - process.startMs);
    }
    xcb_disconnect(x);
    return rq::bench::median(runs);
}

// cmake --install of this build into `prefix`.
bool installInto(const QString& prefix) {
    QProcess install;
    install.start(QStringLiteral(RQSCAN_CMAKE_COMMAND),
                  {QStringLiteral("--install"), QStringLiteral(RQSCAN_BUILD_DIR), QStringLiteral("--prefix"), prefix});
    if (!install.waitForFinished(120000) || install.exitCode() != 0) {
        std::fprintf(stderr, "cmake --install failed: %s\n", install.readAllStandardError().constData());
        return false;
    }
    return true;
}
#endif

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kChildVariable))
        return child(argc, argv);
    QCoreApplication core(argc, argv);
    int status = 0;

    if (const std::optional<double> ms = startupInProcess(argv[0], std::nullopt))
        std::printf("gui_startup_ms = %.1f ms\n", *ms);
    else
        status = 1;

    SilentScanner silent;
    if (!silent.start()) {
        std::fprintf(stderr, "no loopback address for the silent scanner\n");
        status = 1;
    } else if (const std::optional<double> ms = startupInProcess(
                   argv[0], rq::ScannerEntry{silent.address(), "Silent scanner", "NETC"})) {
        std::printf("gui_startup_unreachable_ms = %.1f ms\n", *ms);
    } else {
        status = 1;
    }
    std::fflush(stdout);

#ifdef RQSCAN_BENCH_XCB
    QTemporaryDir prefix;
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        std::fprintf(stderr, "gui_startup_installed_ms: skipped, no Xvfb\n");
    } else if (!prefix.isValid() || !installInto(prefix.path())) {
        status = 1;
    } else if (const std::optional<double> ms = startupInstalled(prefix.filePath(QStringLiteral("bin/rqscan")))) {
        std::printf("gui_startup_installed_ms = %.1f ms\n", *ms);
    } else {
        status = 1;
    }
#else
    std::fprintf(stderr, "gui_startup_installed_ms: skipped, built without xcb\n");
#endif
    return status;
}
