/*
 * Keeps a string map in a text file and treats the file, not memory, as the truth: each lookup
 * parses it afresh and each change rewrites it whole. Setters and removal go through update, which
 * takes the object's mutex, then the lock file, loads, applies the change and stores. Lookups take
 * only the mutex, because the rename in store shows them either the old file or the new one, not a
 * half-written one. Integers are kept as decimal text on top of the string calls.
 */
#include "platform/UserDefaults.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileSystem.h"

namespace rq {

namespace {

// One entry per line, "key=value"; backslash escapes keep line feeds and '=' out of the way.
std::string escape(const std::string& text) {
    // Key a=b with value 1=2 becomes the line a\eb=1\e2, so the first raw '=' on a line is the
    // separator.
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
        // A lone backslash at the end of the text has nothing to escape and is kept.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[++i]) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 'e': out += '='; break;
        // Covers the doubled backslash; an unknown escape loses its backslash and keeps its
        // letter.
        default: out += text[i];
        }
    }
    return out;
}

std::string describe(const std::string& path, const std::string& what) {
    return path + ": " + what;
}

std::string describeErrno(const std::string& path, const char* doing) {
    return describe(path, std::string(doing) + ": " + std::strerror(errno));
}

// Holds the advisory lock file of the defaults while it lives.
class FileLock {
public:
    // The lock sits on a separate file because store renames a new file over the defaults: a lock
    // on the defaults file itself would stay with the replaced inode, and a second process could
    // lock the new one at the same time.
    explicit FileLock(const std::string& path)
        : fd_(open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        if (fd_ < 0) {
            error_ = describeErrno(path + ".lock", "cannot open the lock file");
            return;
        }
        int rc;
        while ((rc = flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            error_ = describeErrno(path + ".lock", "cannot take the lock");
            close(fd_);
            // A negative descriptor is how held() reports failure, and it keeps the destructor
            // from closing twice.
            fd_ = -1;
        }
    }
    ~FileLock() {
        if (fd_ >= 0)
            close(fd_); // releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }

private:
    int fd_;
    std::string error_;
};

// write may accept only part of the bytes, so each pass goes on from the count already done.
bool writeAll(int fd, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += size_t(put);
    }
    return true;
}

// Gives /x for /x/y, / for /y and . for a bare y, so that store has a folder to open and sync.
std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

// With no configuration folder the path stays empty, which load and update report as an error.
UserDefaults::UserDefaults() {
    const std::string folder = userConfigDirectory();
    if (!folder.empty())
        path_ = folder + "defaults";
}

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) {}

// Values are filled only after the whole file has been read and accepted, so a failure leaves the
// map empty; stringForKey relies on that.
bool UserDefaults::load(Values& values, std::string& error) const {
    values.clear();
    if (path_.empty()) {
        error = "there is no configuration folder for the defaults file";
        return false;
    }
    // Non-blocking open: a FIFO planted in its place must not stall the program.
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        error = describeErrno(path_, "cannot be read");
        return false;
    }
    struct stat info {};
    std::string bytes;
    // Checked on the open descriptor, so the file examined is the one read even if the name is
    // replaced meanwhile.
    bool ok = fstat(fd, &info) == 0;
    if (!ok) {
        error = describeErrno(path_, "cannot be read");
    } else if (!S_ISREG(info.st_mode)) {
        error = describe(path_, "is not a regular file; it is ignored and defaults are used");
        ok = false;
    } else if (uint64_t(info.st_size) > kMaxFileBytes) {
        error = describe(path_, "is larger than 1 MiB; it is ignored and defaults are used");
        ok = false;
    } else {
        // Read at most one byte past the bound: a file that grows meanwhile is still bounded.
        char buffer[1 << 14];
        for (;;) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                error = describeErrno(path_, "cannot be read");
                ok = false;
                break;
            }
            if (got == 0)
                break;
            bytes.append(buffer, size_t(got));
            if (bytes.size() > kMaxFileBytes) {
                error = describe(path_, "is larger than 1 MiB; it is ignored and defaults are used");
                ok = false;
                break;
            }
        }
    }
    close(fd);
    if (!ok)
        return false;
    std::istringstream in(bytes);
    std::string line;
    while (std::getline(in, line)) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        // On a repeated key the last line wins; lines without '=' are skipped above and vanish at
        // the next write.
        values[unescape(line.substr(0, equals))] = unescape(line.substr(equals + 1));
    }
    return true;
}

// The caller must hold the file lock, since writers share one temporary name, and must have a
// non-empty path. Until the rename the old file is untouched, so a failure up to there loses no
// stored value.
bool UserDefaults::store(const Values& values, std::string& error) const {
    std::string bytes;
    for (const auto& [key, value] : values)
        bytes += escape(key) + '=' + escape(value) + '\n';
    const std::string temporary = path_ + ".new";
    // Whatever an interrupted write left at the temporary name goes first.
    unlink(temporary.c_str());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = describeErrno(temporary, "cannot be created");
        return false;
    }
    bool ok = writeAll(fd, bytes);
    if (!ok)
        error = describeErrno(temporary, "cannot be written");
    // The new file reaches the disk before the rename makes it the only copy.
    if (ok && fsync(fd) != 0) {
        error = describeErrno(temporary, "cannot be synced");
        ok = false;
    }
    // Some file systems report a failed write only at close.
    if (close(fd) != 0 && ok) {
        error = describeErrno(temporary, "cannot be written");
        ok = false;
    }
    if (ok && std::rename(temporary.c_str(), path_.c_str()) != 0) {
        error = describeErrno(path_, "cannot be replaced");
        ok = false;
    }
    if (!ok) {
        unlink(temporary.c_str());
        return false;
    }
    // And the rename itself, through the folder.
    const int folder = open(folderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // By now the new file is in place: a failure here is reported although readers already see the
    // new values.
    if (folder < 0 || fsync(folder) != 0) {
        error = describeErrno(folderOf(path_), "cannot be synced");
        if (folder >= 0)
            close(folder);
        return false;
    }
    close(folder);
    return true;
}

std::optional<std::string> UserDefaults::problem() const {
    std::lock_guard lock(mutex_);
    Values values;
    std::string error;
    if (load(values, error))
        return std::nullopt;
    return error;
}

// A later success does not clear the text, so it is meaningful only after a write has returned
// false.
std::string UserDefaults::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    Values values;
    std::string error;
    load(values, error); // a file that cannot be used holds no keys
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
    // The whole text must be a number in range: -7 is read, while 12x, +5, an empty value and an
    // overflow read as absent.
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

// The callback runs with the mutex and the file lock held, so it must not call this object's
// locking methods: the mutex is not recursive.
bool UserDefaults::update(const std::string& key,
                          const std::function<std::optional<std::string>(std::optional<std::string>)>& change) {
    std::lock_guard lock(mutex_);
    if (path_.empty()) {
        lastError_ = "there is no configuration folder for the defaults file";
        return false;
    }
    FileLock fileLock(path_);
    if (!fileLock.held()) {
        lastError_ = fileLock.error();
        return false;
    }
    // A file that cannot be read is never replaced by one holding only this key.
    Values values;
    if (!load(values, lastError_))
        return false;
    std::optional<std::string> current;
    if (const auto it = values.find(key); it != values.end())
        current = it->second;
    const std::optional<std::string> next = change(current);
    // Removing an absent key is harmless but still rewrites the file.
    if (next)
        values[key] = *next;
    else
        values.erase(key);
    return store(values, lastError_);
}

} // namespace rq
