#pragma once
// Per-user values under a key, kept in one small file under $XDG_CONFIG_HOME/rqscan/ that the
// desktop app and the command line share. Every read sees the file as it is now; every write
// replaces it atomically (temporary file and rename) under an advisory lock, so two processes
// never lose each other's keys, and synced with its folder before it counts. Only a missing file
// reads as empty: a file that cannot be read, is not a regular file or is larger than
// kMaxFileBytes reads as holding no keys (the program keeps working with its defaults) and is
// never overwritten; every write then fails, and problem() says why.
// Thread contract: thread-safe.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace rq {

// The keys the programs store: the remembered scanner, and the next PDF number.
inline constexpr const char* kDeviceInfoKey = "deviceInfo";
inline constexpr const char* kFileNumberKey = "FILENUMBER";

class UserDefaults {
public:
    // Far more than the few keys ever need; bounds what a planted file can cost.
    static constexpr uint64_t kMaxFileBytes = 1024 * 1024;

    // The shared file, $XDG_CONFIG_HOME/rqscan/defaults.
    UserDefaults();
    explicit UserDefaults(std::string path);

    // A missing key reads as absent.
    std::optional<std::string> stringForKey(const std::string& key) const;
    std::optional<int64_t> integerForKey(const std::string& key) const;

    bool setString(const std::string& key, const std::string& value);
    bool setInteger(const std::string& key, int64_t value);
    bool removeObjectForKey(const std::string& key);

    // Reads the key's value, hands it to `change` and stores what it returns (no value removes
    // the key), all under the lock, so a read-modify-write is never lost to another process.
    bool update(const std::string& key,
                const std::function<std::optional<std::string>(std::optional<std::string>)>& change);

    const std::string& path() const { return path_; }
    // Why the file cannot be used as it is now (for a warning), or none when it can (or is
    // missing). Writes report the same reason through lastError().
    std::optional<std::string> problem() const;
    // Why the last failed write failed.
    std::string lastError() const;

private:
    using Values = std::map<std::string, std::string>;
    // False, with `error` set, when the file exists but cannot be used.
    bool load(Values& values, std::string& error) const;
    bool store(const Values& values, std::string& error) const;

    std::string path_;
    mutable std::mutex mutex_;
    std::string lastError_;
};

} // namespace rq
