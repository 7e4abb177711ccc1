/*
 * Prepares the private folder that holds job pages and derives a lasting identifier for a scanner.
 * The folder is placed next to the engine's temporary one, made or accepted if present, checked
 * for type, owner and mode, and then emptied of old job folders. Clearing comes last, so nothing
 * is deleted in a folder that failed the checks.
 */
#include "share/ShareCache.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/FileSystem.h"
#include "share/ShareScanner.h"

namespace rq::share {
namespace {

// Removes the job folders an earlier run left (files first, then the folder); other names are
// not ours and are left alone.
void clearStaleJobs(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (!isJobId(name))
            continue;
        const std::string job = folder + name;
        struct stat info {};
        // lstat does not follow links, so a symbolic link named like a job is skipped and its
        // target's files stay.
        if (lstat(job.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            continue;
        if (DIR* pages = opendir(job.c_str())) {
            while (const dirent* page = readdir(pages)) {
                if (std::strcmp(page->d_name, ".") != 0 && std::strcmp(page->d_name, "..") != 0)
                    unlink((job + "/" + page->d_name).c_str());
            }
            closedir(pages);
        }
        // Fails without harm when something is left inside, such as a subfolder that unlink could
        // not remove; clearing is best effort.
        rmdir(job.c_str());
    }
    closedir(dir);
}

// FNV-1a with a caller-chosen start value. The unsigned cast matters: a negative char would be
// sign-extended and change the upper bits of the hash.
uint64_t fnv1a(const std::string& text, uint64_t seed) {
    uint64_t hash = seed;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

} // namespace

std::string prepareShareCacheFolder(std::string& error) {
    // The engine's own private folder (checked the same way) sits beside ours.
    const std::string temporary = temporaryDirectory();
    if (temporary.empty()) {
        error = "the private cache folder " + temporaryDirectoryPath() + " cannot be used: " + std::strerror(errno);
        return {};
    }
    // Drops the final '/', then the last path element: "/c/rqscan/x/" becomes "/c/rqscan/x",
    // "/c/rqscan/" and at last "/c/rqscan/share/".
    std::string folder = temporary.substr(0, temporary.size() - 1);
    folder = folder.substr(0, folder.rfind('/') + 1) + "share/";
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make " + folder + ": " + std::strerror(errno);
        return {};
    }
    struct stat info {};
    // mkdir accepts an existing name of any kind, so the entry itself is examined here; a link, a
    // plain file or another user's folder is refused.
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) {
        error = folder + " is not a folder of this user";
        return {};
    }
    if ((info.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) {
        error = "cannot make " + folder + " private: " + std::strerror(errno);
        return {};
    }
    clearStaleJobs(folder);
    return folder;
}

std::string stableScannerUuid(const std::string& url, const std::string& model) {
    // Changing this key, its order or the seeds gives every scanner a new UUID, and clients would
    // take it for a different one.
    const std::string key = "rqscan-share\n" + url + "\n" + model;
    const uint64_t high = fnv1a(key, 0xcbf29ce484222325ULL);
    // The same text hashed from a second start value, the first with its halves swapped, supplies
    // the other 64 bits.
    const uint64_t low = fnv1a(key, 0x84222325cbf29ce4ULL);
    uint8_t b[16];
    for (int i = 0; i < 8; ++i) {
        b[i] = uint8_t(high >> (56 - 8 * i));
        b[8 + i] = uint8_t(low >> (56 - 8 * i));
    }
    b[6] = uint8_t((b[6] & 0x0F) | 0x50); // name-based
    // Sets the two variant bits and keeps the other six: 0xFF becomes 0xBF.
    b[8] = uint8_t((b[8] & 0x3F) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

} // namespace rq::share
