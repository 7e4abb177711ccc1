#include "device_link/DebugLog.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace rq {

namespace {

// One lock serialises the open-write-close sequence of every line.
std::mutex gDebugMutex;
FILE* gDebugFile = nullptr;
bool gFellBackToStderr = false;
std::string gMarkerPath = kDebugMarkerPath;
std::string gLogPath = kDebugLogPath;
DebugLogClock gClock = nullptr;
bool gToStandardError = false;

// Date and time come from the seconds clock, the microseconds from a separate wall-clock reading.
bool readClock(long long& seconds, long& microseconds) {
    if (gClock != nullptr)
        return gClock(seconds, microseconds);
    timeval now{};
    if (gettimeofday(&now, nullptr) != 0)
        return false;
    seconds = static_cast<long long>(time(nullptr));
    microseconds = static_cast<long>(now.tv_usec);
    return true;
}

// The log lives in a folder every user shares: never follow a link planted at its name, and
// never widen the mode of a file that is already there. A FIFO planted there would block a plain
// open for ever while the lock is held, freezing every thread that logs: open without blocking
// and accept only a regular file (on which the flag changes nothing).
FILE* openLogForAppend(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    FILE* stream = fdopen(fd, "a");
    if (stream == nullptr)
        close(fd);
    return stream;
}

void debugStartLocked() {
    if (gDebugFile != nullptr)
        return;
    if (access(gMarkerPath.c_str(), F_OK) != 0)
        return;
    gDebugFile = openLogForAppend(gLogPath);
    if (gDebugFile != nullptr) {
        setvbuf(gDebugFile, nullptr, _IONBF, 0);
        return;
    }
    std::fprintf(stderr, "DEBUG: Unable to open debug log for writing, switching to stderr: %s\n",
                 std::strerror(errno));
    gDebugFile = stderr;
    gFellBackToStderr = true;
}

} // namespace

void DebugStart() {
    std::lock_guard lock(gDebugMutex);
    debugStartLocked();
}

void setDebugLogToStandardError(bool on) {
    std::lock_guard lock(gDebugMutex);
    gToStandardError = on;
}

void writeDebugLog(const char* format, ...) {
    std::lock_guard lock(gDebugMutex);
    debugStartLocked();
    if (gToStandardError && gDebugFile != stderr) {
        va_list arguments;
        va_start(arguments, format);
        std::fputs("[rqscan] ", stderr);
        std::vfprintf(stderr, format, arguments);
        std::fputc('\n', stderr);
        va_end(arguments);
    }
    if (gDebugFile == nullptr)
        return;

    long long seconds = 0;
    long microseconds = 0;
    if (readClock(seconds, microseconds)) {
        const time_t localSeconds = static_cast<time_t>(seconds);
        tm local{};
        localtime_r(&localSeconds, &local);
        std::fprintf(gDebugFile, "%2.2d/%2.2d/%2.2d %2.2d:%2.2d:%2.2d.%4.4d (%d) ", local.tm_mon + 1, local.tm_mday,
                     local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, int(microseconds), int(getpid()));
    }
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(gDebugFile, format, arguments);
    va_end(arguments);
    std::fputc('\n', gDebugFile);
    std::fflush(gDebugFile);

    if (!gFellBackToStderr) {
        std::fclose(gDebugFile);
        gDebugFile = nullptr;
    }
}

void setDebugLogPathsForTesting(const std::string& markerPath, const std::string& logPath) {
    std::lock_guard lock(gDebugMutex);
    if (gDebugFile != nullptr && !gFellBackToStderr)
        std::fclose(gDebugFile);
    gDebugFile = nullptr;
    gFellBackToStderr = false;
    gMarkerPath = markerPath.empty() ? kDebugMarkerPath : markerPath;
    gLogPath = logPath.empty() ? kDebugLogPath : logPath;
}

void setDebugLogClockForTesting(DebugLogClock clock) {
    std::lock_guard lock(gDebugMutex);
    gClock = clock;
}

} // namespace rq
