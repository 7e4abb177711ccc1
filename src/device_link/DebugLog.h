#pragma once
// The process-wide diagnostic log. It is written only while the marker file exists, so support can
// switch it on without a setting; each line opens, appends to and closes the log file.
// Thread contract: thread-safe (lines from all threads are serialised).

#include <string>

namespace rq {

inline constexpr const char* kDebugMarkerPath = "/tmp/KLVDebug";
inline constexpr const char* kDebugLogPath = "/tmp/KLVLog.log";

// Formats the message printf-style and appends one line (prefix, message, line feed) when on.
void writeDebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Also writes every line to standard error, marker file or not, prefixed "[rqscan] " (a library
// loaded into another program logs where that program's user looks: the SANE backend's
// SANE_DEBUG_RQSCAN). Never standard output, which may carry the program's data.
void setDebugLogToStandardError(bool on);

// Opens the log stream when logging is on and none is open. writeDebugLog calls it per line.
void DebugStart();

// Tests only: point the marker and the log at other paths (empty strings restore the defaults)
// and forget a fallback to standard error.
void setDebugLogPathsForTesting(const std::string& markerPath, const std::string& logPath);

// Tests only: replaces the wall-clock reading of the line prefix (null restores the system
// clocks). It fills whole seconds since 1970 and the microseconds within that second; false
// stands for a failed reading, which leaves the prefix out.
using DebugLogClock = bool (*)(long long& seconds, long& microseconds);
void setDebugLogClockForTesting(DebugLogClock clock);

} // namespace rq
