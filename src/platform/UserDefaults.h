#pragma once
// Per-user values under a key, kept in one small file under $XDG_CONFIG_HOME/rqscan/ that the
// desktop app and the command line share. Every read sees the file as it is now; every write
// replaces it atomically (temporary file and rename) under an advisory lock, so two processes
// never lose each other's keys. Thread contract: thread-safe.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace rq {

// Keys the system uses.
inline constexpr const char* kDeviceInfoKey = "deviceInfo";
inline constexpr const char* kFileNumberKey = "FILENUMBER";

class UserDefaults {
public:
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

private:
    using Values = std::map<std::string, std::string>;
    Values load() const;
    bool store(const Values& values) const;

    std::string path_;
    mutable std::mutex mutex_;
};

} // namespace rq
