#pragma once
// The settings store reports its errors to the system log, never to the user.
// Thread contract: thread-safe.

#include <functional>
#include <string>

namespace rq {

// After a failed query (and a store file that could not be read).
inline constexpr const char* kUpdateDataErrorFormat = "CoreData Update Data Error : %@";
// After a failed commit, and a failed query while removing a configuration.
inline constexpr const char* kErgodicDataErrorFormat = "CoreData Ergodic Data Error : %@";

// Writes `format` with its "%@" filled with `error` to the system log as one line.
void logStoreError(const char* format, const std::string& error);

// Tests only: lines go to `sink` instead of the system log (an empty function restores it).
void setStoreLogSinkForTesting(std::function<void(const std::string&)> sink);

} // namespace rq
