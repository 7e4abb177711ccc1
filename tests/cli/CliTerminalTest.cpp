// The progress bar appears only when stderr is a terminal: the CLI runs on a pseudo-terminal
// here, with stdout still going to a file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "CliProcess.h"

// Runs the CLI as a child on a pseudo-terminal and checks what reaches the terminal and what
// reaches standard output. In each test runOnTerminal forks, collects terminal output until the
// child's side closes, reaps the child and only then reads the output file. Standard output
// normally goes to that file so the two streams can be checked apart; the second test leaves both
// on the terminal to check their order.
extern char** environ;

namespace rq::clitest {
namespace {

using namespace std::chrono_literals;

struct TerminalRun {
    // Stays -1 when the fork fails, the child is killed at the deadline or a signal ends it, so a
    // check for 0 fails in those cases too.
    int exitStatus = -1;
    std::string terminal; // what the CLI wrote to stderr (the terminal)
    std::string out;
};

TerminalRun runOnTerminal(const TestHome& home, const std::vector<std::string>& args, bool stdoutToo = false) {
    TerminalRun run;
    const std::string outPath = home.root() + "/terminal.out";
    std::vector<std::string> argv = {RQSCAN_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = home.environment();
    // These pointers refer into argv and env, so neither vector may change from here until execve.
    std::vector<char*> cargs, cenv;
    for (auto& a : argv)
        cargs.push_back(a.data());
    cargs.push_back(nullptr);
    for (char** e = environ; *e != nullptr; ++e)
        cenv.push_back(*e);
    for (auto& e : env)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);

    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0)
        return run;
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0 && !stdoutToo)
            dup2(out, STDOUT_FILENO);
        execve(cargs[0], cargs.data(), cenv.data());
        // Reached only when execve fails; _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        // The 100 ms limit lets the loop recheck the deadline while the child is silent.
        if (poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = read(master, buffer, sizeof buffer);
        // On Linux, read fails with EIO instead of returning 0 once the child's side is closed, so
        // both results end the loop.
        if (n <= 0)
            break; // the child closed the terminal
        run.terminal.append(buffer, size_t(n));
    }
    int status = 0;
    pid_t done = 0;
    // The terminal can close shortly before the child exits, so its status is polled until the
    // same deadline.
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    } else if (done == pid && WIFEXITED(status)) {
        run.exitStatus = WEXITSTATUS(status);
    }
    close(master);
    run.out = readFile(outPath);
    return run;
}

// Catches the bar missing on a terminal, the page number or percentage absent, or the bar
// leaking onto stdout.
TEST(CliTerminal, ProgressBarOnTerminalOnly) {
    TestHome home;
    const std::string out = home.makeFolder("out");
    const TerminalRun run = runOnTerminal(
        home, {"scan", "--demo", "--source", "adf", "--resolution", "100", "--output", out});
    EXPECT_EQ(run.exitStatus, 0) << run.terminal;
    EXPECT_NE(run.terminal.find("Page 3 ["), std::string::npos) << run.terminal;
    EXPECT_NE(run.terminal.find("100%"), std::string::npos) << run.terminal;
    EXPECT_EQ(splitLines(run.out).size(), 3u) << run.out;
    EXPECT_EQ(run.out.find('%'), std::string::npos) << run.out;

    const TerminalRun quiet = runOnTerminal(home,
                                            {"scan", "--demo", "--resolution", "100", "--quiet", "--output", out});
    EXPECT_EQ(quiet.exitStatus, 0);
    EXPECT_EQ(quiet.terminal.find("Page"), std::string::npos) << quiet.terminal;
}

// Catches a path printed behind the bar when stdout and stderr are one terminal ("100%/path").
TEST(CliTerminal, BarIsClearedBeforeEachPath) {
    TestHome home;
    const std::string out = home.makeFolder("out");
    const TerminalRun run = runOnTerminal(
        home, {"scan", "--demo", "--source", "adf", "--resolution", "100", "--output", out}, true);
    EXPECT_EQ(run.exitStatus, 0) << run.terminal;
    size_t paths = 0;
    for (size_t at = run.terminal.find(out + "/"); at != std::string::npos; at = run.terminal.find(out + "/", at + 1)) {
        ++paths;
        // The clearing sequence is four bytes: carriage return, escape, '[' and 'K'. A path at
        // offset 2 has only two bytes before it, so the length shrinks to match.
        const std::string before = run.terminal.substr(at >= 4 ? at - 4 : 0, at >= 4 ? 4 : at);
        EXPECT_TRUE(before.ends_with("\r\033[K") || before.ends_with("\n")) << "path after: " << before;
    }
    EXPECT_EQ(paths, 3u) << run.terminal;
}

} // namespace
} // namespace rq::clitest
