// The eSCL server (the shipped rqscan-share) on a simulated scanner in a child process that
// sends at a scanner's pace (4 MB/s):
//
//   escl_page_wall_ratio  wall time of `scanimage` through sane-airscan and the server scanning a
//                         300-dpi A4 colour flatbed page / wall time of `rqscan-cli` scanning the
//                         same page to JPEG (medians of 5 runs each, after one warm-up of each)
//   escl_idle_rss_mib     the server's resident memory once it is up, before any job
//   escl_status_p99_ms    99th percentile of ScannerStatus answers, polled 50 times a second
//                         while a 300-dpi A4 colour page is scanned

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "SimProcess.h"
#include "TestHttpClient.h" // tests/share

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kAddress = "127.66.202.1";
constexpr int kRuns = 5;

// Starts argv[0] with this process's environment plus extraEnv, standard output truncated into out
// and standard error appended to err. Returns the child's pid, which the caller has to wait for,
// or -1. posix_spawn does not search PATH, so argv[0] must be a path.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, const std::string& out,
            const std::string& err) {
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
        environment.emplace_back(*e);
    environment.insert(environment.end(), extraEnv.begin(), extraEnv.end());
    // These arrays point into the strings of argv and environment. environment is complete by now;
    // growing it later could move its strings and leave envp dangling. Both arrays need the
    // closing null pointer.
    std::vector<char*> args, envp;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, and pid is not to be relied on after a failure,
    // so it is set back to -1.
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Wall seconds of a program run to its end; negative when it failed.
double timed(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log) {
    // The clock starts before the spawn, so loading and starting the program count towards its
    // time.
    const auto start = Clock::now();
    const pid_t pid = spawn(argv, env, log, log);
    int status = 0;
    // A program killed by a signal counts as failed, just like one with a non-zero exit code.
    // Callers test for a result above 0.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A file that cannot be opened gives an empty string, which the start-up loop in main takes as not
// ready yet.
std::string readAll(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Skips the six characters of the label; atof then passes over the blanks and stops at the unit,
// so 20480 kB gives 20 MiB. Returns -1 when the process or the line is not there.
double rssMiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return -1;
}

} // namespace

int main() {
    namespace fs = std::filesystem;
    using rq::sharetest::request;
    char pattern[] = "/tmp/rq-bench-escl-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 1;
    const std::string root = pattern;
    fs::create_directories(root + "/out");
    fs::create_directories(root + "/sane.d");
    const std::vector<std::string> home{"HOME=" + root, "XDG_CONFIG_HOME=" + root + "/config",
                                        "XDG_DATA_HOME=" + root + "/data", "XDG_CACHE_HOME=" + root + "/cache"};

    rq::SimConfig simConfig;
    simConfig.faults.throttleBytesPerSecond = 4'000'000;
    // Forks, so it comes before the poller thread exists. It is declared in main's outer scope and
    // so outlives the server, which is stopped before main returns.
    const SimProcess sim(kAddress, simConfig);
    if (!sim.ready())
        return 1;

    const std::string log = root + "/run.log";
    // Port 0 leaves the choice of a free port to the system; the loop below reads the real one
    // from the server's output.
    const pid_t share = spawn({RQSCAN_SHARE_PATH, "--scanner", kAddress, "--port", "0"}, home, root + "/share.out",
                              log);
    int port = 0;
    // Waits at most 200 x 50 ms, 10 seconds. Requiring the newline after /eSCL means the line is
    // complete, so the port cannot be read half written; atoi starts after the last colon and
    // stops at the slash.
    for (int i = 0; i < 200 && port == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string out = readAll(root + "/share.out");
        if (out.find("/eSCL\n") != std::string::npos)
            port = std::atoi(out.c_str() + out.rfind(':') + 1);
    }
    int status = 0;
    if (share < 0 || port == 0) {
        std::fprintf(stderr, "rqscan-share did not start\n%s", readAll(log).c_str());
        return 1;
    }
    // Lets start-up work settle. The reading has to come before the first job, whose buffers would
    // otherwise be counted.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf("escl_idle_rss_mib = %.1f MiB\n", rssMiB(share));

    // Status polled 50 times a second while a page is scanned and fetched.
    {
        const std::string settings =
            "<?xml version=\"1.0\"?><scan:ScanSettings xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\" "
            "xmlns:pwg=\"http://www.pwg.org/schemas/2010/12/sm\"><pwg:InputSource>Platen</pwg:InputSource>"
            "<scan:ColorMode>RGB24</scan:ColorMode><scan:XResolution>300</scan:XResolution>"
            "<scan:YResolution>300</scan:YResolution></scan:ScanSettings>";
        const auto posted = request(port, "POST", "/eSCL/ScanJobs", settings);
        const std::string location = posted.header("Location");
        std::atomic<bool> done{false};
        // Only the poller touches this until join() returns; after that main reads it without a
        // lock.
        std::vector<double> latencies;
        std::thread poller([&] {
            while (!done) {
                const auto start = Clock::now();
                request(port, "GET", "/eSCL/ScannerStatus");
                latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                // Counted from the start of the request, so an answer that takes 5 ms is followed
                // by a 15 ms sleep. One slower than 20 ms is followed at once by the next, so 50
                // polls a second is the upper limit.
                std::this_thread::sleep_until(start + std::chrono::milliseconds(20));
            }
        });
        // Returns once the page has been fetched, which keeps the poller running for the whole
        // transfer. Location may be a full URL, while request takes a port and a path, so only the
        // part from /eSCL/ on is passed.
        const auto page = request(port, "GET", location.substr(location.find("/eSCL/")) + "/NextDocument");
        done = true;
        poller.join();
        if (posted.status != 201 || page.status != 200 || latencies.empty()) {
            std::fprintf(stderr, "the status scan failed (%d, %d)\n", posted.status, page.status);
            status = 1;
        } else {
            std::sort(latencies.begin(), latencies.end());
            // With 400 polls this is index 396 of the sorted list, leaving three slower answers
            // above it.
            std::printf("escl_status_p99_ms = %.2f ms\n",
                        latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)]);
            std::printf("  (%zu polls during the page; median %.2f ms)\n", latencies.size(),
                        latencies[latencies.size() / 2]);
        }
    }

#ifdef RQSCAN_SCANIMAGE_PATH
    // Naming airscan alone keeps SANE from loading other backends. Each temporary stream closes at
    // the end of its statement, so both files are complete before scanimage starts.
    std::ofstream(root + "/sane.d/dll.conf") << "airscan\n";
    // The device is listed by hand and discovery is off, so no network search adds to the measured
    // time. Its name has to match the one given to scanimage below.
    std::ofstream(root + "/sane.d/airscan.conf") << "[devices]\n\"RQ Share\" = http://127.0.0.1:" << port
                                                 << "/eSCL, eSCL\n[options]\ndiscovery = disable\nws-discovery = off\n";
    std::vector<std::string> saneEnv = home;
    saneEnv.push_back("SANE_CONFIG_DIR=" + root + "/sane.d");
    // The area is in millimetres, 210 x 297, the same A4 sheet rqscan-cli is asked for.
    auto scanimage = [&] {
        return timed({RQSCAN_SCANIMAGE_PATH, "-d", "airscan:e0:RQ Share", "--mode", "Color", "--resolution", "300",
                      "-l", "0", "-t", "0", "-x", "210", "-y", "297", "--format", "pnm", "-o", root + "/out/page.pnm"},
                     saneEnv, log);
    };
    auto cli = [&] {
        // Emptied and created again before the clock in timed starts. The directory has to exist
        // afterwards too, since the next scanimage run writes its page there.
        fs::remove_all(root + "/out");
        fs::create_directories(root + "/out");
        return timed({RQSCAN_CLI_PATH, "scan", kAddress, "--quiet", "--mode", "color", "--resolution", "300", "--size",
                      "a4", "--format", "jpeg", "--output", root + "/out"},
                     home, log);
    };
    std::vector<double> esclTimes, cliTimes;
    // The warm-up of each program; if either fails, no measured run follows.
    bool ok = scanimage() > 0 && cli() > 0;
    for (int i = 0; ok && i < kRuns; ++i) {
        const double e = scanimage();
        const double c = cli();
        // A failed run ends the loop. Its -1 is still stored, but the medians are only taken when
        // every run succeeded.
        ok = e > 0 && c > 0;
        esclTimes.push_back(e);
        cliTimes.push_back(c);
    }
    if (ok) {
        // Above 1 means the way through the server is slower: medians of 9.2 s and 8.0 s print
        // 1.150.
        std::printf("escl_page_wall_ratio = %.3f ratio\n", median(esclTimes) / median(cliTimes));
        std::printf("  (scanimage through the server %.2f s, rqscan-cli %.2f s)\n", median(esclTimes),
                    median(cliTimes));
    } else {
        std::fprintf(stderr, "a page through sane-airscan or rqscan-cli failed\n");
        status = 1;
    }
#else
    std::puts("escl_page_wall_ratio: scanimage is not installed; skipped");
#endif
    kill(share, SIGTERM);
    // Waits for the server to exit, so it no longer uses the directory when that is removed, nor
    // the scanner when that stops.
    waitpid(share, nullptr, 0);
    // The log lies inside root, so it has to be printed before the directory goes.
    if (status != 0)
        std::fprintf(stderr, "%s", readAll(log).c_str());
    fs::remove_all(root);
    return status;
}
