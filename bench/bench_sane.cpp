// The SANE backend against the command line, the same page from the same simulated scanner
// (a child process sending at a scanner's pace, 4 MB/s), through the shipped libsane-rqscan:
//
//   sane_page_wall_ratio   wall time of `scanimage` scanning a 300-dpi A4 colour flatbed page to
//                          PNM / wall time of `rqscan-cli` scanning the same page to JPEG
//                          (medians of 3 runs each, after one warm-up run of each)
//   sane_peak_rss_mib      peak resident memory of `scanimage` scanning a 600-dpi A4 colour
//                          page through the backend

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SimProcess.h"
#include "device_link/device_io.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kAddress = "127.66.201.1";
constexpr int kRuns = 3;

struct Run {
    bool ok = false;
    double seconds = 0;
    double peakMiB = 0;
};

Run runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, const std::string& log) {
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
        environment.emplace_back(*e);
    environment.insert(environment.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> args, envp;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    Run run;
    const auto start = Clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.peakMiB = double(usage.ru_maxrss) / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main() {
#ifndef RQSCAN_SANE_BACKEND_DIR
    std::puts("bench_sane: the SANE backend is not built (no libsane-dev); skipped");
    return 0;
#else
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/rq-bench-sane-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 1;
    const std::string root = pattern;
    const std::string config = root + "/sane.d";
    fs::create_directories(config);
    fs::create_directories(root + "/out");
    std::ofstream(config + "/dll.conf") << "rqscan\n";
    std::ofstream(config + "/rqscan.conf") << kAddress << "\n";

    rq::SimConfig simConfig;
    simConfig.faults.throttleBytesPerSecond = 4'000'000;
    const SimProcess sim(kAddress, simConfig);
    if (!sim.ready())
        return 1;

    const std::vector<std::string> saneEnv{"SANE_CONFIG_DIR=" + config, "LD_LIBRARY_PATH=" RQSCAN_SANE_BACKEND_DIR};
    const std::string log = root + "/run.log";
    auto scanimage = [&](int dpi) {
        return runProgram({RQSCAN_SCANIMAGE_PATH, "-d", std::string("rqscan:") + kAddress, "--mode", "Color",
                           "--resolution", std::to_string(dpi), "-l", "0", "-t", "0", "-x", "210", "-y", "297",
                           "--format", "pnm", "-o", root + "/out/page.pnm"},
                          saneEnv, log);
    };
    auto cli = [&] {
        fs::remove_all(root + "/out");
        fs::create_directories(root + "/out");
        return runProgram({RQSCAN_CLI_PATH, "scan", kAddress, "--quiet", "--mode", "color", "--resolution", "300",
                           "--size", "a4", "--format", "jpeg", "--output", root + "/out"},
                          {"HOME=" + root, "XDG_CONFIG_HOME=" + root + "/config", "XDG_DATA_HOME=" + root + "/data",
                           "XDG_CACHE_HOME=" + root + "/cache"},
                          log);
    };

    int status = 0;
    std::vector<double> saneTimes, cliTimes;
    bool ok = scanimage(300).ok && cli().ok; // warm-up: the simulator renders and keeps the page
    for (int i = 0; ok && i < kRuns; ++i) {
        const Run s = scanimage(300);
        const Run c = cli();
        ok = s.ok && c.ok;
        saneTimes.push_back(s.seconds);
        cliTimes.push_back(c.seconds);
    }
    if (ok) {
        std::printf("sane_page_wall_ratio = %.3f ratio\n", median(saneTimes) / median(cliTimes));
        std::printf("  (scanimage %.2f s, rqscan-cli %.2f s)\n", median(saneTimes), median(cliTimes));
    } else {
        std::fprintf(stderr, "a 300-dpi scan failed; see the log below\n");
        status = 1;
    }
    const Run big = scanimage(600);
    if (big.ok && status == 0) {
        std::printf("sane_peak_rss_mib = %.1f MiB\n", big.peakMiB);
    } else if (status == 0) {
        std::fprintf(stderr, "the 600-dpi scan failed\n");
        status = 1;
    }
    if (status != 0) {
        std::ifstream in(log);
        std::fprintf(stderr, "%s", std::string(std::istreambuf_iterator<char>(in), {}).c_str());
    }
    fs::remove_all(root);
    return status;
#endif
}
