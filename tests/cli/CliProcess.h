#pragma once
// Runs rqscan-cli and rqscan-sim as child processes for the end-to-end tests: each test gets its
// own loopback address (the link always uses port 53550), its own XDG folders, and bounded waits.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace rq::clitest {

struct RunResult {
    int exitStatus = -1; // -1: killed after the time limit
    std::string out;
    std::string err;
};

// A private folder tree for one test: XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and a
// Documents folder, removed at the end.
class TestHome {
public:
    TestHome();
    ~TestHome();
    const std::string& root() const { return root_; }
    std::string dataHome() const { return root_ + "/data"; }
    std::string configHome() const { return root_ + "/config"; }
    std::string cacheHome() const { return root_ + "/cache"; }
    std::string runtimeDir() const { return root_ + "/run"; }
    // A new empty folder under the root.
    std::string makeFolder(const std::string& name) const;
    std::vector<std::string> environment() const;

private:
    std::string root_;
};

// A free 127.x.y.z for this process and test.
std::string nextLoopbackAddress();

class ChildProcess {
public:
    // Starts argv with the extra environment; stdout and stderr go to files under `logDir`.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& logDir,
                 const std::string& tag);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void signal(int sig) const;
    // Waits up to `limit`; kills the child when it is still running then. Returns the exit status
    // (-1 when killed or already reaped).
    int wait(std::chrono::milliseconds limit);
    std::string out() const;
    std::string err() const;
    // Polls stdout or stderr until `text` appears or `limit` passes.
    bool waitForText(const std::string& text, bool inStderr, std::chrono::milliseconds limit) const;

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string outPath_;
    std::string errPath_;
};

// rqscan-sim on `address` with extra options; ready() once it answers device-information queries.
class SimProcess {
public:
    SimProcess(const std::string& address, const std::vector<std::string>& options, const std::string& logDir);
    ~SimProcess();
    bool ready() const { return ready_; }
    // Stops it (SIGINT) and returns everything it logged.
    std::string stopAndLog();

private:
    ChildProcess process_;
    bool ready_ = false;
};

// Runs rqscan-cli to the end (at most `limit`) with the home's environment and fast timings.
RunResult runCli(const TestHome& home, const std::vector<std::string>& args,
                 std::chrono::milliseconds limit = std::chrono::seconds(90));

std::vector<std::string> splitLines(const std::string& text);
std::string readFile(const std::string& path);

} // namespace rq::clitest
