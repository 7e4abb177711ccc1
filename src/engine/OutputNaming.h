#pragma once
// Names of finished scans in the user's folder: prefix + "_" + yyyyMMdd_HHmmss (local time)
// [+ "_" n] + extension, never the name of a file that exists. The last stamp handed out is
// remembered, so two names asked for within one second get stamps a second apart.
// Thread contract: thread-safe.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace rq {

// One candidate name: directory / base [+ "_" suffix] + extension.
struct OutputName {
    std::string directory;
    std::string base;      // prefix + "_" + stamp
    std::string extension; // ".jpg", ".pdf" or ".tiff"
    int suffix = 0;        // 0: none

    std::string path() const;
};

class OutputNaming {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // `now` defaults to the system clock.
    explicit OutputNaming(Clock now = {});

    // The process's one naming clock: every engine shares the last stamp.
    static OutputNaming& shared();

    // 0 when files may be written into `directory` under `prefix`, else -10 (invalid output
    // path): the folder must be given, exist and be writable, and the prefix must stay a plain
    // file-name part (no path separator, no "..", no control character).
    static int32_t checkOutput(const std::optional<std::string>& directory, const std::optional<std::string>& prefix);
    static bool isSafePrefix(const std::string& prefix);

    // ".jpg" for 0 and any unknown value, ".pdf" for 1, ".tiff" for 2.
    static const char* extensionForFormat(int32_t format);

    // The stamp for a new name; moves it on by a second when the last one is less than a
    // second away, and remembers it.
    std::string nextTimestamp();

    // prefix_stamp.ext in directory, or the first prefix_stamp_n.ext (n = 1, 2, ...) that does
    // not exist. No value when directory or prefix fail checkOutput or no free name is found.
    std::optional<OutputName> makeName(const std::optional<std::string>& directory,
                                       const std::optional<std::string>& prefix, int32_t format);

    // `name`, or the first name with a higher suffix, that does not exist yet.
    static std::optional<OutputName> firstFreeName(OutputName name);

    // Beyond this many suffixes the folder counts as unusable.
    static constexpr int kMaxSuffix = 100000;

private:
    Clock now_;
    std::mutex mutex_;
    std::optional<std::chrono::system_clock::time_point> last_;
};

} // namespace rq
