/*
 * Finds the program's resource files and reads them into memory. The folder is the override when
 * one is set, otherwise a path relative to the executable. pathForResource builds a checked path
 * in it, which readResource hands to readWholeFile; a mutex guards the override.
 */
#include "platform/Resources.h"

#include <climits>
#include <fstream>
#include <mutex>
#include <unistd.h>

#include "platform/FileSystem.h"

namespace rq {

namespace {

std::mutex& overrideMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& overrideDirectory() {
    static std::string directory;
    return directory;
}

std::string executableDirectory() {
    char buffer[PATH_MAX];
    // readlink adds no terminating null, so the returned length bounds the string.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return {};
    std::string path(buffer, size_t(length));
    // Keeps the last slash: /usr/bin/rqscan gives /usr/bin/.
    return path.substr(0, path.rfind('/') + 1);
}

} // namespace

std::string resourceDirectory() {
    {
        std::lock_guard lock(overrideMutex());
        if (!overrideDirectory().empty())
            return overrideDirectory();
    }
    // Worked out once, on the first call without an override.
    static const std::string directory = executableDirectory() + "../share/rqscan/";
    return directory;
}

std::string pathForResource(const std::string& name, const std::string& type) {
    // Resource names are the program's own; refuse anything that could leave the folder.
    if (name.empty() || name.find('/') != std::string::npos || type.find('/') != std::string::npos ||
        name.find("..") != std::string::npos)
        return {};
    std::string path = resourceDirectory() + name + (type.empty() ? "" : "." + type);
    // fileExists also accepts folders, hence the second test.
    return fileExists(path) && !isDirectory(path) ? path : std::string();
}

std::optional<std::vector<uint8_t>> readResource(const std::string& name, const std::string& type, size_t maxBytes) {
    const std::string path = pathForResource(name, type);
    if (path.empty())
        return std::nullopt;
    return readWholeFile(path, maxBytes);
}

std::optional<std::vector<uint8_t>> readWholeFile(const std::string& path, size_t maxBytes) {
    // Opening at the end makes tellg return the file's size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return std::nullopt;
    const std::streamoff size = in.tellg();
    // The limit is checked before the buffer is allocated; a negative size means that tellg
    // failed.
    if (size < 0 || uint64_t(size) > maxBytes)
        return std::nullopt;
    std::vector<uint8_t> data(static_cast<size_t>(size));
    in.seekg(0);
    // An empty file skips the read and gives an empty vector, not a missing value.
    if (!data.empty() && !in.read(reinterpret_cast<char*>(data.data()), size))
        return std::nullopt;
    return data;
}

void setResourceDirectory(const std::string& directory) {
    setResourceDirectoryForTesting(directory);
}

void setResourceDirectoryForTesting(const std::string& directory) {
    std::lock_guard lock(overrideMutex());
    // An empty directory is stored without a slash, which clears the override.
    overrideDirectory() = directory.empty() || directory.back() == '/' ? directory : directory + "/";
}

} // namespace rq
