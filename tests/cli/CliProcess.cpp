/*
 * Children are spawned with posix_spawn, and their stdout and stderr go to files instead of pipes,
 * so a child cannot block on a full pipe and a test can reread its output at any time, even after
 * it has ended. The pid is the shared state: a positive value means a child not yet reaped, and
 * signalling, waiting and the destructor all depend on it. runCli waits for the child before it
 * reads the files, while SimProcess polls the simulator until it answers and later stops it with
 * SIGINT.
 */
#include "CliProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "discovery/AddressQuery.h"

extern char** environ;

namespace rq::clitest {

namespace fs = std::filesystem;

// Binary mode keeps PNG bytes intact. A file that cannot be opened reads as an empty string, so a
// child that never started simply has no output.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A final newline adds no empty line: "a\nb\n" gives two lines, "a\n\nb" three, and empty text
// none.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

TestHome::TestHome() {
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char pattern[] = "/tmp/rqcli-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    root_ = made != nullptr ? made : "/tmp/rqcli-test-fallback";
    for (const char* sub : {"/data", "/config", "/cache", "/Documents", "/run"})
        fs::create_directories(root_ + sub);
    // The mode is set explicitly because a runtime directory must be accessible to its owner
    // alone, whatever the umask.
    fs::permissions(root_ + "/run", fs::perms::owner_all, fs::perm_options::replace);
}

TestHome::~TestHome() {
    std::error_code error;
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the test run.
    fs::remove_all(root_, error);
}

// A folder that already exists is accepted with its contents, and missing parents are made.
std::string TestHome::makeFolder(const std::string& name) const {
    const std::string path = root_ + "/" + name;
    fs::create_directories(path);
    return path;
}

// The C locale fixes the message language and the default paper units that the tests compare
// against.
std::vector<std::string> TestHome::environment() const {
    return {"XDG_DATA_HOME=" + dataHome(),
            "XDG_CONFIG_HOME=" + configHome(),
            "XDG_CACHE_HOME=" + cacheHome(),
            "XDG_RUNTIME_DIR=" + runtimeDir(),
            "HOME=" + root_,
            "XDG_DOCUMENTS_DIR=" + root_ + "/Documents",
            "LC_ALL=C",
            "LANG=C"};
}

std::string nextLoopbackAddress() {
    static std::atomic<int> counter{0};
    const int n = counter++;
    const int p = int(getpid());
    return "127." + std::to_string(100 + (p % 100)) + "." + std::to_string((p / 100) % 250 + 1) + "." +
           std::to_string(n % 250 + 2);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const std::string& logDir, const std::string& tag) {
    outPath_ = logDir + "/" + tag + ".out";
    errPath_ = logDir + "/" + tag + ".err";
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
        environment.emplace_back(*e);
    for (const std::string& extra : env)
        environment.push_back(extra);
    // These arrays point into the strings of argv and environment, so environment must be complete
    // first: a later push_back could move its strings and leave the pointers dangling.
    std::vector<char*> args, envp;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child starts with SIGINT at its default, whatever the test runner set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    // An empty mask matters because a signal blocked in the parent would stay blocked in the
    // child, and a test's SIGINT would then remain pending.
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without these flags posix_spawn ignores the signal set and mask given above.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // There is no PATH search, so argv[0] must be a path. On failure pid_ stays -1, which makes
    // started() false and signal() do nothing.
    if (posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data()) == 0)
        pid_ = pid;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
    // wait() resets pid_ after reaping, so a pid the system may have reused is not killed here.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void ChildProcess::signal(int sig) const {
    if (pid_ > 0)
        kill(pid_, sig);
}

int ChildProcess::wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0)
        return status_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        // Polling comes before the deadline check, so a child that has already ended is collected
        // even with a zero limit.
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_)
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
            return status_ = -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    // Only a normal exit has a status: exit code 130 is returned as 130, but death by a signal
    // gives -1. The value is stored, so a later call returns it again.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
}

std::string ChildProcess::out() const {
    return readFile(outPath_);
}

std::string ChildProcess::err() const {
    return readFile(errPath_);
}

// Each pass rereads the whole file, so text written before the call counts too. The child's exit
// is not noticed: if it ends without the text, the full limit passes.
bool ChildProcess::waitForText(const std::string& text, bool inStderr, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if ((inStderr ? err() : out()).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

SimProcess::SimProcess(const std::string& address, const std::vector<std::string>& options, const std::string& logDir)
    : process_(
          [&] {
              std::vector<std::string> argv = {RQSCAN_SIM_PATH, "--address", address, "--no-discovery"};
              argv.insert(argv.end(), options.begin(), options.end());
              return argv;
          }(),
          {}, logDir, "sim-" + address) {
    if (!process_.started())
        return;
    // Ready once it answers; --silent-udp never does, so wait for its TCP side instead.
    bool silent = false;
    for (const std::string& option : options)
        silent = silent || option == "--silent-udp";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // A silent simulator gets a fixed half second and is then taken as ready without a query.
        if (silent) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ready_ = true;
            return;
        }
        AddressQueryOptions query;
        // The short timeout leaves room for many tries within the ten seconds.
        query.receiveTimeout = std::chrono::milliseconds(200);
        char model[65] = {};
        if (getModelName(address.c_str(), nullptr, nullptr, model, sizeof model, query) >= 0) {
            ready_ = true;
            return;
        }
    }
}

// After stopAndLog() the child is already reaped, and both calls return at once.
SimProcess::~SimProcess() {
    process_.signal(SIGINT);
    process_.wait(std::chrono::seconds(5));
}

std::string SimProcess::stopAndLog() {
    process_.signal(SIGINT);
    // Waiting first makes the log complete, including what the simulator writes while shutting
    // down.
    process_.wait(std::chrono::seconds(5));
    return process_.out();
}

RunResult runCli(const TestHome& home, const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    std::vector<std::string> argv = {RQSCAN_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    static std::atomic<int> runs{0};
    // The run number gives each call its own log files, since a test may run the program several
    // times in one home.
    ChildProcess process(argv, home.environment(), home.root(), "cli-" + std::to_string(runs++));
    RunResult result;
    result.exitStatus = process.wait(limit);
    result.out = process.out();
    result.err = process.err();
    return result;
}

} // namespace rq::clitest
