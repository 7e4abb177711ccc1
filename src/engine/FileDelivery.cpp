#include "engine/FileDelivery.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "device_link/DebugLog.h"
#include "platform/FileSystem.h"

// The crash test of the delivery builds this file with a hook that can end the process between
// two steps; the shipped libraries have no such hook.
#ifdef RQSCAN_DELIVERY_STEP_HOOK
void RQSCAN_DELIVERY_STEP_HOOK(const char* step);
#define DELIVERY_STEP(step) RQSCAN_DELIVERY_STEP_HOOK(step)
#else
#define DELIVERY_STEP(step) ((void)0)
#endif

namespace rq {

namespace {

constexpr const char* kPartialPrefix = ".rqscan-";
constexpr const char* kPartialSuffix = ".part";

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string fileName(const OutputName& name) {
    OutputName bare = name;
    bare.directory.clear();
    return bare.path();
}

// Writes all of `length` bytes at the file's current end.
int writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t put = write(fd, data, length);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return put < 0 ? errno : EIO;
        data += put;
        length -= size_t(put);
    }
    return 0;
}

// Copies `length` bytes from the start of `in` to `out`, then `tail`.
int copyContent(int in, uint64_t length, const std::string& tail, int out) {
    off_t from = 0;
    uint64_t left = length;
    // In the kernel where it can; any refusal falls back to plain reads and writes.
    while (left > 0) {
        const ssize_t moved = copy_file_range(in, &from, out, nullptr, size_t(std::min<uint64_t>(left, 1u << 30)), 0);
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved <= 0)
            break;
        left -= uint64_t(moved);
    }
    char buffer[1 << 16];
    while (left > 0) {
        const ssize_t got = pread(in, buffer, size_t(std::min<uint64_t>(left, sizeof buffer)), from);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? errno : EIO; // the source is shorter than it said
        if (const int error = writeAll(out, buffer, size_t(got)); error != 0)
            return error;
        from += got;
        left -= uint64_t(got);
    }
    return writeAll(out, tail.data(), tail.size());
}

int syncFolder(int folder) {
    // Some file systems cannot sync a folder; the names are then as safe as they can be.
    if (fsync(folder) != 0 && errno != EINVAL && errno != EROFS)
        return errno;
    return 0;
}

// The final name for `name` or the next free suffix, made by `place` (0, EEXIST to try the next
// name, or another errno to stop).
template <typename Place>
DeliveryResult placeUnderFreeName(OutputName name, int folder, Place place) {
    DeliveryResult result;
    for (;;) {
        const std::optional<OutputName> next = OutputNaming::firstFreeName(std::move(name));
        if (!next) {
            result.error = EEXIST;
            return result;
        }
        name = *next;
        const int error = place(fileName(name));
        if (error == 0)
            break;
        if (error != EEXIST) {
            result.error = error;
            return result;
        }
        ++name.suffix; // taken between the check and now
    }
    DELIVERY_STEP("named");
    result.error = syncFolder(folder);
    if (result.error == 0)
        result.path = name.path();
    DELIVERY_STEP("folder synced");
    return result;
}

// The source linked straight in: same file system, nothing to add. No value when that does not
// apply here (the caller copies instead).
std::optional<DeliveryResult> linkSource(const FinishedFile& file, int source, const OutputName& name, int folder) {
    if (!file.tail.empty() || file.path.empty())
        return std::nullopt;
    struct stat opened {
    }, named{}, target{};
    if (fstat(source, &opened) != 0 || stat(file.path.c_str(), &named) != 0 || fstat(folder, &target) != 0)
        return std::nullopt;
    // The name must still be the file we were handed, whole, and on the folder's file system.
    if (opened.st_ino != named.st_ino || opened.st_dev != named.st_dev || opened.st_dev != target.st_dev ||
        uint64_t(opened.st_size) != file.length || !S_ISREG(opened.st_mode))
        return std::nullopt;
    // The file was new and private; delivered, it reads as any other in the folder.
    if (fchmod(source, 0644) != 0 || fsync(source) != 0)
        return std::nullopt;
    DELIVERY_STEP("source synced");
    bool unsupported = false;
    DeliveryResult result = placeUnderFreeName(name, folder, [&](const std::string& finalName) {
        if (linkat(AT_FDCWD, file.path.c_str(), folder, finalName.c_str(), 0) == 0)
            return 0;
        if (errno == EEXIST)
            return EEXIST;
        unsupported = true;
        return errno;
    });
    if (unsupported)
        return std::nullopt; // no hard links here: copy
    return result;
}

DeliveryResult copyThroughPartialFile(const FinishedFile& file, int source, const OutputName& name, int folder) {
    DeliveryResult result;
    std::string partial = name.directory;
    if (!partial.empty() && partial.back() != '/')
        partial += '/';
    partial += kPartialPrefix + std::to_string(getpid()) + "-XXXXXX" + kPartialSuffix;
    Descriptor out(mkostemps(partial.data(), int(std::strlen(kPartialSuffix)), O_CLOEXEC));
    if (out.get() < 0) {
        result.error = errno;
        return result;
    }
    const std::string partialName = partial.substr(partial.rfind('/') + 1);
    registerOwnFile(partial);
    DELIVERY_STEP("partial created");
    int error = copyContent(source, file.length, file.tail, out.get());
    DELIVERY_STEP("partial written");
    if (error == 0 && fchmod(out.get(), 0644) != 0)
        error = errno;
    if (error == 0 && fsync(out.get()) != 0)
        error = errno;
    DELIVERY_STEP("partial synced");
    if (error != 0) {
        unlinkat(folder, partialName.c_str(), 0);
        unregisterOwnFile(partial);
        result.error = error;
        return result;
    }
    result = placeUnderFreeName(name, folder, [&](const std::string& finalName) {
        if (renameat2(folder, partialName.c_str(), folder, finalName.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        if (errno == EEXIST)
            return EEXIST;
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
            return errno;
        // No exclusive rename here: a hard link never replaces either.
        if (linkat(folder, partialName.c_str(), folder, finalName.c_str(), 0) == 0) {
            unlinkat(folder, partialName.c_str(), 0);
            return 0;
        }
        if (errno == EEXIST)
            return EEXIST;
        if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS)
            return errno;
        // Neither: the final name is made exclusively and written in place (not atomic).
        writeDebugLog("FileDelivery: %s has no exclusive rename or links; writing %s in place", name.directory.c_str(),
                      finalName.c_str());
        Descriptor in(openat(folder, partialName.c_str(), O_RDONLY | O_CLOEXEC));
        Descriptor direct(openat(folder, finalName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (direct.get() < 0)
            return errno;
        int failed = in.get() < 0 ? errno : copyContent(in.get(), file.length + file.tail.size(), {}, direct.get());
        if (failed == 0 && fsync(direct.get()) != 0)
            failed = errno;
        if (failed != 0) {
            unlinkat(folder, finalName.c_str(), 0);
            return failed;
        }
        unlinkat(folder, partialName.c_str(), 0);
        return 0;
    });
    if (result.path.empty())
        unlinkat(folder, partialName.c_str(), 0);
    unregisterOwnFile(partial);
    return result;
}

} // namespace

bool isPartialFileName(const std::string& name, long* pid) {
    const size_t prefix = std::strlen(kPartialPrefix), suffix = std::strlen(kPartialSuffix);
    if (name.size() < prefix + suffix + 8 || name.compare(0, prefix, kPartialPrefix) != 0 ||
        name.compare(name.size() - suffix, suffix, kPartialSuffix) != 0)
        return false;
    const size_t dash = name.find('-', prefix);
    if (dash == std::string::npos || dash == prefix || name.size() - suffix - dash - 1 != 6)
        return false;
    long value = 0;
    for (size_t i = prefix; i < dash; ++i) {
        if (name[i] < '0' || name[i] > '9' || value > 100000000)
            return false;
        value = value * 10 + (name[i] - '0');
    }
    if (pid != nullptr)
        *pid = value;
    return value > 0;
}

DeliveryResult deliverFile(const FinishedFile& file, OutputName name) {
    DeliveryResult result;
    Descriptor opened(file.fd >= 0 ? -1 : open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    const int source = file.fd >= 0 ? file.fd : opened.get();
    if (source < 0) {
        result.error = errno;
        result.sourceFailed = true;
        return result;
    }
    FinishedFile whole = file;
    if (file.fd < 0) {
        struct stat info {};
        if (fstat(source, &info) != 0 || !S_ISREG(info.st_mode)) {
            result.error = errno != 0 ? errno : EINVAL;
            result.sourceFailed = true;
            return result;
        }
        whole.length = uint64_t(info.st_size);
    }
    Descriptor folder(open(name.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        result.error = errno;
        return result;
    }
    if (std::optional<DeliveryResult> linked = linkSource(whole, source, name, folder.get()))
        result = std::move(*linked);
    else
        result = copyThroughPartialFile(whole, source, name, folder.get());
    if (result.path.empty())
        writeDebugLog("FileDelivery: %s not delivered to %s: %s", file.path.c_str(), name.directory.c_str(),
                      std::strerror(result.error));
    return result;
}

int removeOrphanedPartialFiles(const std::string& directory) {
    DIR* folder = opendir(directory.c_str());
    if (folder == nullptr)
        return 0;
    int removed = 0;
    while (const dirent* entry = readdir(folder)) {
        long pid = 0;
        if (!isPartialFileName(entry->d_name, &pid))
            continue;
        // Only a process that is gone has given up its partial file.
        if (pid == long(getpid()) || kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;
        struct stat info {};
        if (fstatat(dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (unlinkat(dirfd(folder), entry->d_name, 0) == 0) {
            ++removed;
            writeDebugLog("FileDelivery: removed the partial file %s of ended process %ld", entry->d_name, pid);
        }
    }
    closedir(folder);
    return removed;
}

} // namespace rq
