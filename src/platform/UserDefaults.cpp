#include "platform/UserDefaults.h"

#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

#include "platform/FileSystem.h"

namespace rq {

namespace {

// One entry per line, "key=value"; backslash escapes keep line feeds and '=' out of the way.
std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '=': out += "\\e"; break;
        default: out += c;
        }
    }
    return out;
}

std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[++i]) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 'e': out += '='; break;
        default: out += text[i];
        }
    }
    return out;
}

// Holds the advisory lock file of the defaults while it lives.
class FileLock {
public:
    explicit FileLock(const std::string& path)
        : fd_(open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ >= 0)
            flock(fd_, LOCK_EX);
    }
    ~FileLock() {
        if (fd_ >= 0)
            close(fd_); // releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

} // namespace

UserDefaults::UserDefaults() {
    const std::string folder = userConfigDirectory();
    if (!folder.empty())
        path_ = folder + "defaults";
}

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) {}

UserDefaults::Values UserDefaults::load() const {
    Values values;
    if (path_.empty())
        return values;
    std::ifstream in(path_);
    std::string line;
    while (std::getline(in, line)) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        values[unescape(line.substr(0, equals))] = unescape(line.substr(equals + 1));
    }
    return values;
}

bool UserDefaults::store(const Values& values) const {
    if (path_.empty())
        return false;
    const std::string temporary = path_ + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        if (!out)
            return false;
        for (const auto& [key, value] : values)
            out << escape(key) << '=' << escape(value) << '\n';
        out.flush();
        if (!out)
            return false;
    }
    return std::rename(temporary.c_str(), path_.c_str()) == 0;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const Values values = load();
    const auto it = values.find(key);
    if (it == values.end())
        return std::nullopt;
    return it->second;
}

std::optional<int64_t> UserDefaults::integerForKey(const std::string& key) const {
    const auto text = stringForKey(key);
    if (!text)
        return std::nullopt;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size())
        return std::nullopt;
    return value;
}

bool UserDefaults::setString(const std::string& key, const std::string& value) {
    return update(key, [&](auto) { return std::optional<std::string>(value); });
}

bool UserDefaults::setInteger(const std::string& key, int64_t value) {
    return setString(key, std::to_string(value));
}

bool UserDefaults::removeObjectForKey(const std::string& key) {
    return update(key, [](auto) { return std::optional<std::string>(); });
}

bool UserDefaults::update(const std::string& key,
                          const std::function<std::optional<std::string>(std::optional<std::string>)>& change) {
    std::lock_guard lock(mutex_);
    FileLock fileLock(path_);
    Values values = load();
    std::optional<std::string> current;
    if (const auto it = values.find(key); it != values.end())
        current = it->second;
    const std::optional<std::string> next = change(current);
    if (next)
        values[key] = *next;
    else
        values.erase(key);
    return store(values);
}

} // namespace rq
