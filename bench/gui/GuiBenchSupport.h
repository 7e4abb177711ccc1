#pragma once
// What the desktop app's benchmarks share: the monotonic clock (the same in every process), a
// private home with fresh XDG folders for each run, child processes started with their own
// environment, a process's resident memory, and rqscan-sim as a process of its own.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "discovery/AddressQuery.h"

namespace rq::bench {

// CLOCK_MONOTONIC in milliseconds: one clock for the parent and its children.
inline double monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// A fresh home: empty XDG folders (no store, no remembered scanner), removed at the end.
class PrivateHome {
public:
    PrivateHome() {
        for (const char* name : {"config", "data", "cache", "runtime", "Documents"})
            QDir().mkpath(dir.filePath(QString::fromLatin1(name)));
        QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    bool isValid() const { return dir.isValid(); }
    QString path(const char* sub) const { return dir.filePath(QString::fromLatin1(sub)); }
    // The remembered scanner's file.
    std::string defaultsPath() const { return path("config").toStdString() + "/rqscan/defaults"; }

    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), dir.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), path("data"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), path("cache"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("runtime"));
        environment.insert(QStringLiteral("XDG_DOCUMENTS_DIR"), path("Documents"));
        return environment;
    }

    // Makes this process use the home (before any window or store reads the folders), so a
    // benchmark run by hand never reads the user's remembered scanner or store.
    void useInThisProcess() const {
        const QProcessEnvironment own = environment();
        for (const char* name :
             {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "XDG_DOCUMENTS_DIR"})
            qputenv(name, own.value(QString::fromLatin1(name)).toLocal8Bit());
    }

private:
    QTemporaryDir dir;
};

// A child process started with posix_spawn (no Qt in between, so the start time is the spawn's);
// killed and reaped when it goes. stdout and stderr go to /dev/null unless `output` is given.
class Child {
public:
    Child(const QStringList& arguments, const QProcessEnvironment& environment, const QString& output = {}) {
        std::vector<QByteArray> args, env;
        for (const QString& a : arguments)
            args.push_back(a.toLocal8Bit());
        for (const QString& e : environment.toStringList())
            env.push_back(e.toLocal8Bit());
        std::vector<char*> argv, envp;
        for (QByteArray& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (QByteArray& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const QByteArray out = output.isEmpty() ? QByteArray("/dev/null") : output.toLocal8Bit();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        startMs = monotonicMs();
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() { stop(SIGKILL, std::chrono::milliseconds(0)); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool running() const { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
    // Sends `signal`, waits up to `grace`, then kills. Returns the exit status (-1 when killed).
    int stop(int signal, std::chrono::milliseconds grace) {
        if (pid <= 0)
            return -1;
        kill(pid, signal);
        const auto deadline = std::chrono::steady_clock::now() + grace;
        int status = 0;
        pid_t done = 0;
        while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            status = -1;
        }
        pid = -1;
        return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t pid = -1;
    double startMs = 0;
};

// Resident memory of a process in MiB (VmRSS), 0 when it cannot be read.
inline double residentMiB(pid_t pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// rqscan-sim on a loopback address of its own, answering once it is up.
class SimProcess {
public:
    bool start(const QString& simPath, const QProcessEnvironment& environment, const QStringList& options = {}) {
        for (int attempt = 0; attempt < 8 && !process_; ++attempt) {
            address_ = "127." + std::to_string(100 + (getpid() + attempt * 11) % 150) + ".212.1";
            process_ = std::make_unique<Child>(QStringList{simPath, QStringLiteral("--address"),
                                                           QString::fromStdString(address_),
                                                           QStringLiteral("--no-discovery")} +
                                                   options,
                                               environment);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (process_->running() && std::chrono::steady_clock::now() < deadline) {
                AddressQueryOptions query;
                query.receiveTimeout = std::chrono::milliseconds(200);
                char model[65] = {};
                if (getModelName(address_.c_str(), nullptr, nullptr, model, sizeof model, query) >= 0)
                    return true;
            }
            process_.reset(); // the address was taken (another run): try the next one
        }
        return false;
    }
    const std::string& address() const { return address_; }
    ~SimProcess() {
        if (process_)
            process_->stop(SIGINT, std::chrono::seconds(5));
    }

private:
    std::unique_ptr<Child> process_;
    std::string address_;
};

} // namespace rq::bench
