/*
 * Resolves the per-user folders and does small file operations through POSIX calls. The XDG
 * folders start from xdgBase, which picks a test override, an environment variable or a fallback
 * below the home folder; the application id is then appended. Two function-local singletons, each
 * with its own mutex, hold the shared state: the test bases and the set of files to delete on a
 * sudden quit. removeFile takes a path out of that set, while removeOwnFiles deletes what is in it
 * and empties it.
 */
#include "platform/FileSystem.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace rq {

namespace {

struct TestBases {
    std::mutex mutex;
    std::string cache, data, config;
};

TestBases& testBases() {
    static TestBases bases;
    return bases;
}

// An empty path stays empty instead of turning into the root folder "/".
std::string withSlash(std::string path) {
    if (!path.empty() && path.back() != '/')
        path.push_back('/');
    return path;
}

// An XDG base folder: the override for tests, the variable when it holds an absolute path, else
// the fallback below the home folder.
std::string xdgBase(const char* variable, const char* fallback, std::string TestBases::*override) {
    {
        auto& bases = testBases();
        std::lock_guard lock(bases.mutex);
        if (!(bases.*override).empty())
            return withSlash(bases.*override);
    }
    const char* value = std::getenv(variable);
    // A relative value is ignored, as the XDG base directory specification asks.
    if (value != nullptr && value[0] == '/')
        return withSlash(value);
    return withSlash(homeDirectory()) + fallback;
}

// The folder gets createDirectory's default mode, and a failure comes back as an empty string,
// which callers must test before appending a name.
std::string applicationFolder(const std::string& base) {
    std::string path = base + kApplicationID + "/";
    return createDirectory(path) ? path : std::string();
}

} // namespace

std::string homeDirectory() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return home;
    // getpwuid returns static storage that a later call may overwrite, so the folder is copied
    // into the result at once.
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return "/";
}

std::string temporaryDirectoryPath() {
    return xdgBase("XDG_CACHE_HOME", ".cache/", &TestBases::cache) + kApplicationID + "/tmp/";
}

std::string temporaryDirectory() {
    const std::string base = xdgBase("XDG_CACHE_HOME", ".cache/", &TestBases::cache);
    const std::string appFolder = base + kApplicationID;
    const std::string path = appFolder + "/tmp";
    // Mode 0700 applies to folders made here; one that already exists keeps its mode.
    if (!createDirectory(appFolder, 0700)) {
        // EEXIST left over from mkdir means that the name is taken by something other than a
        // folder, which ENOTDIR tells the caller more plainly.
        if (errno == 0 || errno == EEXIST)
            errno = ENOTDIR;
        return {};
    }
    // An existing entry is let through here because the checks below decide whether it can be
    // used.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    // Pages of scans go here: refuse a folder that someone else owns or can read, or a link that
    // could point the files elsewhere.
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link fails the folder test even when it
    // points to a folder.
    if (lstat(path.c_str(), &info) != 0)
        return {};
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return {};
    }
    if (info.st_uid != geteuid()) {
        errno = EPERM;
        return {};
    }
    // 077 selects the group and other bits: 0755 leaves 055 and is tightened to 0700, while 0700
    // leaves 0 and skips the chmod.
    if ((info.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0)
        return {};
    return path + "/";
}

std::string rescueDirectory() {
    const std::string support = applicationSupportDirectory();
    if (support.empty())
        return {};
    const std::string path = support + "rescued/";
    // An existing folder is accepted with the mode it has.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return isDirectory(path) ? path : std::string();
}

std::string documentsDirectory() {
    const std::string home = homeDirectory();
    const std::string config = xdgBase("XDG_CONFIG_HOME", ".config/", &TestBases::config);
    std::ifstream dirs(config + "user-dirs.dirs");
    std::string line;
    // The first line with an absolute result wins. With home /home/u, the value "$HOME/Papers"
    // loses its quotes, then its first five characters give way to the home folder:
    // /home/u/Papers. A file that cannot be opened yields no lines, which leads to the fallback.
    while (std::getline(dirs, line)) {
        constexpr std::string_view key = "XDG_DOCUMENTS_DIR=";
        if (line.rfind(key, 0) != 0)
            continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0)
            value = home + value.substr(5);
        if (!value.empty() && value[0] == '/')
            return value;
    }
    return withSlash(home) + "Documents";
}

std::string applicationSupportDirectory() {
    return applicationFolder(xdgBase("XDG_DATA_HOME", ".local/share/", &TestBases::data));
}

std::string userConfigDirectory() {
    return applicationFolder(xdgBase("XDG_CONFIG_HOME", ".config/", &TestBases::config));
}

bool createDirectory(const std::string& path, unsigned mode) {
    if (path.empty())
        return false;
    std::filesystem::path partial;
    // The path /x/y/ splits into "/", "x", "y" and an empty last part; the root and the empty part
    // need no mkdir.
    for (const auto& part : std::filesystem::path(path)) {
        partial /= part;
        if (part.empty() || part == "/")
            continue;
        if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST above is accepted for an entry of any kind, so this check settles whether the path
    // really is a folder.
    return isDirectory(path);
}

bool fileExists(const std::string& path) {
    struct stat info {};
    // stat follows links, so a link whose target is gone counts as missing.
    return !path.empty() && stat(path.c_str(), &info) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isWritableDirectory(const std::string& path) {
    // Creating an entry in a folder takes both write and search permission.
    return isDirectory(path) && access(path.c_str(), W_OK | X_OK) == 0;
}

bool copyFile(const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    // O_EXCL makes the open fail when the name is taken. Therefore the unlink at the end can only
    // concern a file that this call created.
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = true;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(in, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        // write may take fewer bytes than asked: if 40000 of 65536 go out, the next round starts
        // at offset 40000 with 25536 left.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(out, buffer + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                ok = false;
                break;
            }
            done += put;
        }
        if (!ok)
            break;
    }
    if (ok && fsync(out) != 0)
        ok = false;
    // close can report a write error that was delayed until now, so its result counts towards
    // success.
    if (close(out) != 0)
        ok = false;
    close(in);
    if (!ok)
        unlink(to.c_str());
    return ok;
}

namespace {

struct OwnFiles {
    std::mutex mutex;
    std::set<std::string> paths;
};

OwnFiles& ownFiles() {
    static OwnFiles files;
    return files;
}

} // namespace

bool removeFile(const std::string& path) {
    // The path leaves the set even if the unlink then fails; a file already missing counts as
    // removed.
    unregisterOwnFile(path);
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

void registerOwnFile(const std::string& path) {
    OwnFiles& files = ownFiles();
    std::lock_guard lock(files.mutex);
    files.paths.insert(path);
}

void unregisterOwnFile(const std::string& path) {
    OwnFiles& files = ownFiles();
    std::lock_guard lock(files.mutex);
    files.paths.erase(path);
}

int removeOwnFiles() {
    OwnFiles& files = ownFiles();
    // The lock is held throughout, so no path can be registered between the deletions and the
    // clearing of the set.
    std::lock_guard lock(files.mutex);
    int removed = 0;
    for (const std::string& path : files.paths)
        if (unlink(path.c_str()) == 0)
            ++removed;
    files.paths.clear();
    return removed;
}

std::optional<uint64_t> freeSpace(const std::string& path) {
    struct statvfs info {};
    if (statvfs(path.c_str(), &info) != 0)
        return std::nullopt;
    // f_bavail counts blocks of f_frsize bytes; both are widened first so that the product is
    // computed in 64 bits.
    return uint64_t(info.f_frsize) * uint64_t(info.f_bavail);
}

void setBaseDirectoriesForTesting(const std::string& cacheHome, const std::string& dataHome,
                                  const std::string& configHome) {
    // xdgBase reads these on each call, so a change applies from the next folder lookup.
    auto& bases = testBases();
    std::lock_guard lock(bases.mutex);
    bases.cache = cacheHome;
    bases.data = dataHome;
    bases.config = configHome;
}

} // namespace rq
