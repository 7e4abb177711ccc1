/*
 * Fills an error into its format and sends the line to the test sink if one is set, else to the
 * system log. One mutex covers both the setting of the sink and each write.
 */
#include "settings/StoreLog.h"

#include <mutex>
#include <syslog.h>
#include <vector>

#include "platform/Placeholders.h"

namespace rq {

namespace {

struct Sink {
    std::mutex mutex;
    std::function<void(const std::string&)> function;
};

// Built on first use, which the language makes thread-safe, so logging works even during static
// initialisation.
Sink& sink() {
    static Sink instance;
    return instance;
}

} // namespace

void logStoreError(const char* format, const std::string& error) {
    const std::string line = fillPlaceholders(format, std::vector<std::string>{error});
    auto& s = sink();
    // The lock is held while the sink runs, so a sink must not log or replace itself: the mutex is
    // not recursive.
    std::lock_guard lock(s.mutex);
    if (s.function) {
        s.function(line);
        return;
    }
    // The line is data, never a format: error texts may hold '%'.
    syslog(LOG_ERR, "%s", line.c_str());
}

void setStoreLogSinkForTesting(std::function<void(const std::string&)> sink_) {
    auto& s = sink();
    std::lock_guard lock(s.mutex);
    s.function = std::move(sink_);
}

} // namespace rq
