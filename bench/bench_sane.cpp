// The SANE backend against the command line, the same page from the same simulated scanner
// (a child process sending at a scanner's pace, 4 MB/s), through the shipped libsane-rqscan:
//
//   sane_page_wall_ratio   wall time of `scanimage` scanning a 300-dpi A4 colour flatbed page to
//                          PNM / wall time of `rqscan-cli` scanning the same page to JPEG
//                          (medians of 3 runs each, after one warm-up run of each)
//   sane_peak_rss_mib      peak resident memory of `scanimage` scanning a 600-dpi A4 colour
//                          page through the backend
//   sane_cancel_to_read_ms sane_cancel from another thread to the sane_read blocked in a page
//                          returning SANE_STATUS_CANCELLED (the shipped library, loaded as a
//                          frontend loads it)
//   sane_silent_close_ms   that cancel, made while the scanner has fallen silent halfway
//                          through the page, to sane_close returned

#include <dlfcn.h>
#include <fcntl.h>
#include <sane/sane.h>
#include <sane/saneopts.h>
#include <signal.h>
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
#include "device_link/device_io.h"

// POSIX leaves the declaration of environ to the program; runProgram copies the list for its
// children.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// On Linux the whole loopback block belongs to the local host, so two simulators can have an
// address each without any interface being set up.
constexpr const char* kAddress = "127.66.201.1";
// A scanner that falls silent halfway through its first page.
constexpr const char* kSilentAddress = "127.66.201.2";
// An odd count gives median a true middle value.
constexpr int kRuns = 3;

// What one child process came to. ok stays false if the spawn, the wait or the program itself
// failed. After a failed exit the two figures are still filled in, so ok has to be checked before
// they are printed.
struct Run {
    bool ok = false;
    double seconds = 0;
    double peakMiB = 0;
};

// Starts a program with this process's environment plus extraEnv and blocks until it ends. The
// time runs from just before the spawn to just after the reap, so process start and exit are part
// of it. argv[0] must be a path, because posix_spawn does not search PATH.
Run runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, const std::string& log) {
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
        environment.emplace_back(*e);
    environment.insert(environment.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> args, envp;
    // args and envp hold bare pointers into argv and environment, so those strings must be
    // complete by now and stay unchanged until the spawn; growing environment later could move
    // them.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC empties the log when a run starts, so output of earlier runs does not pile up in it.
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
    // wait4 also hands back the resource usage of this one child; getrusage with RUSAGE_CHILDREN
    // would give the largest peak of all children reaped so far.
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Linux reports ru_maxrss in KiB: 51200 becomes 50.0 MiB.
    run.peakMiB = double(usage.ru_maxrss) / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// Sorts its own copy, so the caller's order is kept. Index size / 2 is the middle of an odd count
// (3 values give index 1) and the upper of the two middle values of an even one. The list must not
// be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

#ifdef RQSCAN_SANE_BACKEND_DIR
struct CancelFigures {
    bool ok = false;
    double cancelToReadMs = 0;
    double silentCloseMs = 0;
};

// Reads a 300-dpi page from the silent scanner on one thread until the data stops, then cancels
// from this one and closes. SANE_CONFIG_DIR must name a configuration listing kSilentAddress.
CancelFigures measureCancel() {
    CancelFigures figures;
    void* library = dlopen(RQSCAN_SANE_BACKEND_DIR "/libsane-rqscan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return figures;
    }
    // The type to cast to comes from the variable passed in. Those variables take their types from
    // the prototypes in sane.h through decltype, which makes no reference to the symbols, so the
    // program need not link against the library for them.
    auto find = [&](auto& f, const char* name) {
        f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(dlsym(library, name));
        return f != nullptr;
    };
    // From here to the end of the function, exit, open, close and read are the library's entry
    // points and hide the C functions of the same names.
    decltype(&sane_init) init = nullptr;
    decltype(&sane_exit) exit = nullptr;
    decltype(&sane_open) open = nullptr;
    decltype(&sane_close) close = nullptr;
    decltype(&sane_get_option_descriptor) descriptor = nullptr;
    decltype(&sane_control_option) control = nullptr;
    decltype(&sane_start) start = nullptr;
    decltype(&sane_read) read = nullptr;
    decltype(&sane_cancel) cancel = nullptr;
    if (!find(init, "sane_init") || !find(exit, "sane_exit") || !find(open, "sane_open") ||
        !find(close, "sane_close") || !find(descriptor, "sane_get_option_descriptor") ||
        !find(control, "sane_control_option") || !find(start, "sane_start") || !find(read, "sane_read") ||
        !find(cancel, "sane_cancel")) {
        dlclose(library);
        return figures;
    }
    SANE_Int version = 0;
    SANE_Handle h = nullptr;
    // The backend is opened directly and not through SANE's dll layer, so the device name is the
    // bare address, without the "rqscan:" prefix scanimage is given.
    if (init(&version, nullptr) != SANE_STATUS_GOOD || open(kSilentAddress, &h) != SANE_STATUS_GOOD) {
        exit();
        dlclose(library);
        return figures;
    }
    // Option 0 holds the number of options, so the search starts at 1; a null descriptor past the
    // last option ends it.
    for (SANE_Int i = 1; const SANE_Option_Descriptor* d = descriptor(h, i); ++i)
        if (d->name != nullptr && std::string(d->name) == SANE_NAME_SCAN_RESOLUTION) {
            SANE_Word dpi = 300;
            control(h, i, SANE_ACTION_SET_VALUE, &dpi, nullptr);
        }
    if (start(h) != SANE_STATUS_GOOD) {
        close(h);
        exit();
        dlclose(library);
        return figures;
    }
    // Clock ticks are kept as integers so that both threads can share them without a lock. A 0 in
    // readReturned means the reader is still at work.
    std::atomic<int64_t> lastData{Clock::now().time_since_epoch().count()};
    std::atomic<size_t> received{0};
    std::atomic<int64_t> readReturned{0};
    // Needs no atomic: the reader thread writes it, and this thread looks at it only after join,
    // which orders the two.
    SANE_Status readStatus = SANE_STATUS_GOOD;
    std::thread reader([&] {
        std::vector<SANE_Byte> buffer(65536);
        SANE_Int length = 0;
        while ((readStatus = read(h, buffer.data(), SANE_Int(buffer.size()), &length)) == SANE_STATUS_GOOD) {
            received += size_t(length);
            lastData = Clock::now().time_since_epoch().count();
        }
        readReturned = Clock::now().time_since_epoch().count();
    });
    // The scanner has fallen silent once nothing came for a second.
    const auto giveUp = Clock::now() + std::chrono::seconds(120);
    // Waiting for the first byte keeps a slow start of the page from passing for silence. With the
    // last data at 5.0 s the loop ends at about 6.0 s, within one 20 ms sleep.
    while (Clock::now() < giveUp && readReturned.load() == 0 &&
           (received.load() == 0 ||
            Clock::now() - Clock::time_point(Clock::duration(lastData.load())) < std::chrono::seconds(1)))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto cancelled = Clock::now();
    // Sent after the time limit too, because a reader still blocked in sane_read would keep join
    // waiting.
    cancel(h);
    reader.join();
    // Comes after the join, since the reader uses the handle until its last sane_read returns.
    close(h);
    const auto closed = Clock::now();
    exit();
    dlclose(library);
    // A page that reached its end before the cancel leaves SANE_STATUS_EOF here, and its figures
    // do not count.
    figures.ok = readStatus == SANE_STATUS_CANCELLED;
    figures.cancelToReadMs = std::chrono::duration<double, std::milli>(
                                 Clock::time_point(Clock::duration(readReturned.load())) - cancelled)
                                 .count();
    figures.silentCloseMs = std::chrono::duration<double, std::milli>(closed - cancelled).count();
    return figures;
}
#endif

} // namespace

int main() {
#ifndef RQSCAN_SANE_BACKEND_DIR
    std::puts("bench_sane: the SANE backend is not built (no libsane-dev); skipped");
    return 0;
#else
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/rq-bench-sane-XXXXXX";
    // mkdtemp writes the final name over the X's, so pattern has to be a writable array.
    if (mkdtemp(pattern) == nullptr)
        return 1;
    const std::string root = pattern;
    const std::string config = root + "/sane.d";
    fs::create_directories(config);
    fs::create_directories(root + "/out");
    // dll.conf names the backends that SANE's dll layer may load, which is how scanimage reaches
    // this one.
    std::ofstream(config + "/dll.conf") << "rqscan\n";
    std::ofstream(config + "/rqscan.conf") << kAddress << "\n" << kSilentAddress << "\n";

    rq::SimConfig simConfig;
    simConfig.faults.throttleBytesPerSecond = 4'000'000;
    const SimProcess sim(kAddress, simConfig);
    if (!sim.ready())
        return 1;

    const std::vector<std::string> saneEnv{"SANE_CONFIG_DIR=" + config, "LD_LIBRARY_PATH=" RQSCAN_SANE_BACKEND_DIR};
    const std::string log = root + "/run.log";
    auto scanimage = [&](int dpi) {
        // The area is given in millimetres from the top left corner: 210 by 297 is A4, the size
        // the command line is asked for by name.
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
    // The two programs take turns, so a slow spell of the machine tends to fall on both medians.
    for (int i = 0; ok && i < kRuns; ++i) {
        const Run s = scanimage(300);
        const Run c = cli();
        ok = s.ok && c.ok;
        saneTimes.push_back(s.seconds);
        cliTimes.push_back(c.seconds);
    }
    if (ok) {
        // Above 1 the backend is the slower one: 10.5 s against 10.0 s prints 1.050.
        std::printf("sane_page_wall_ratio = %.3f ratio\n", median(saneTimes) / median(cliTimes));
        std::printf("  (scanimage %.2f s, rqscan-cli %.2f s)\n", median(saneTimes), median(cliTimes));
    } else {
        std::fprintf(stderr, "a 300-dpi scan failed; see the log below\n");
        status = 1;
    }
    // The peak is that of the scanimage process with the backend loaded into it; the simulator's
    // memory is not in it.
    const Run big = scanimage(600);
    if (big.ok && status == 0) {
        std::printf("sane_peak_rss_mib = %.1f MiB\n", big.peakMiB);
    } else if (status == 0) {
        std::fprintf(stderr, "the 600-dpi scan failed\n");
        status = 1;
    }
    if (status == 0) {
        rq::SimConfig silentConfig = simConfig;
        silentConfig.faults.stallPage = 1;
        // An hour outlasts the 120 seconds measureCancel waits at most, so the data does not
        // resume during the measurement.
        silentConfig.faults.stallSeconds = 3600;
        const SimProcess silentSim(kSilentAddress, silentConfig);
        // The backend is now loaded into this process, so the variable that the scanimage runs got
        // through their own environment must be set here, before sane_init.
        setenv("SANE_CONFIG_DIR", config.c_str(), 1);
        const CancelFigures cancel = silentSim.ready() ? measureCancel() : CancelFigures{};
        if (cancel.ok) {
            std::printf("sane_cancel_to_read_ms = %.1f ms\n", cancel.cancelToReadMs);
            std::printf("sane_silent_close_ms = %.0f ms\n", cancel.silentCloseMs);
        } else {
            std::fprintf(stderr, "the cancel on a silent scanner failed\n");
            status = 1;
        }
    }
    if (status != 0) {
        std::ifstream in(log);
        std::fprintf(stderr, "%s", std::string(std::istreambuf_iterator<char>(in), {}).c_str());
    }
    fs::remove_all(root);
    return status;
#endif
}
