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

// The log lives in a folder every user shares: never follow a link planted at its name, and
// never widen the mode of a file that is already there.
FILE* openLogForAppend(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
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

void writeDebugLog(const char* format, ...) {
    std::lock_guard lock(gDebugMutex);
    debugStartLocked();
    if (gDebugFile == nullptr)
        return;

    timeval now {};
    if (gettimeofday(&now, nullptr) == 0) {
        const time_t seconds = time(nullptr);
        tm local {};
        localtime_r(&seconds, &local);
        std::fprintf(gDebugFile, "%2.2d/%2.2d/%2.2d %2.2d:%2.2d:%2.2d.%4.4d (%d) ", local.tm_mon + 1,
                     local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                     int(now.tv_usec), int(getpid()));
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

} // namespace rq
