#include "platform/ScannerUseLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/FileSystem.h"

namespace rq {

namespace {

// Long enough for any real URL; longer ones are cut and hashed so the name stays under NAME_MAX.
constexpr size_t kMaxEscapedName = 160;
// A holder's record: its name and process id. Read back bounded.
constexpr size_t kMaxRecord = 128;

// The locks this process holds: one open file per scanner, shared by its users.
struct HeldFile {
    int fd = -1;
    int users = 0;
};

std::mutex& registryMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::map<std::string, HeldFile>& registry() {
    static auto* held = new std::map<std::string, HeldFile>;
    return *held;
}

// A folder we made for ourselves: a real folder, ours, closed to others.
bool isPrivateFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid())
        return false;
    return (info.st_mode & 077) == 0 || chmod(path.c_str(), 0700) == 0;
}

// The recorded holder's name: printable text up to the first space or line end.
std::string readRecord(int fd) {
    char buffer[kMaxRecord];
    const ssize_t got = pread(fd, buffer, sizeof buffer, 0);
    std::string name;
    for (ssize_t i = 0; i < got; ++i) {
        const char c = buffer[i];
        if (c == ' ' || c == '\n')
            break;
        if (c < 0x21 || c > 0x7E)
            return {};
        name += c;
    }
    return name;
}

bool lockedByOther(int fd) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

} // namespace

std::string ScannerUseLock::fileNameFor(const std::string& scanner) {
    static const char hex[] = "0123456789abcdef";
    std::string name;
    for (const unsigned char c : scanner) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            name += char(c);
        } else {
            name += '_';
            name += hex[c >> 4];
            name += hex[c & 0xF];
        }
    }
    if (name.size() > kMaxEscapedName) {
        // FNV-1a over the whole identity keeps cut names apart.
        uint64_t hash = 1469598103934665603ull;
        for (const unsigned char c : scanner)
            hash = (hash ^ c) * 1099511628211ull;
        char tail[20];
        std::snprintf(tail, sizeof tail, "-%016llx", static_cast<unsigned long long>(hash));
        name = name.substr(0, kMaxEscapedName) + tail;
    }
    return "scanner-" + name + ".lock";
}

std::string ScannerUseLock::lockFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        const std::string folder = std::string(runtime) + "/" + kApplicationID;
        if (isPrivateFolder(folder))
            return folder + "/";
    }
    // No runtime folder (a plain su session, a cron job): beside the private temporary folder, in
    // the same private application folder (not in it: nothing there outlives a job).
    const std::string temporary = temporaryDirectory();
    const std::string tail = "tmp/";
    if (temporary.empty() || !temporary.ends_with(tail))
        return {};
    const std::string folder = temporary.substr(0, temporary.size() - tail.size()) + "in-use";
    return isPrivateFolder(folder) ? folder + "/" : std::string();
}

ScannerUseLock ScannerUseLock::acquire(const std::string& scanner, const std::string& user) {
    ScannerUseLock lock;
    const std::string name = fileNameFor(scanner);
    std::lock_guard guard(registryMutex());
    auto& held = registry();
    if (auto found = held.find(name); found != held.end()) {
        ++found->second.users;
        lock.outcome_ = Outcome::Held;
        lock.name_ = name;
        return lock;
    }
    const std::string folder = lockFolder();
    if (folder.empty()) {
        lock.outcome_ = Outcome::NoLocks;
        lock.other_ = "no private folder for lock files";
        return lock;
    }
    const int fd = open((folder + name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        lock.outcome_ = Outcome::NoLocks;
        lock.other_ = std::string("the lock file cannot be opened: ") + std::strerror(errno);
        return lock;
    }
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &whole) != 0) {
        const int error = errno;
        if (error == EAGAIN || error == EACCES) {
            lock.outcome_ = Outcome::InUse;
            lock.other_ = readRecord(fd);
            if (lock.other_.empty())
                lock.other_ = "another program";
        } else {
            lock.outcome_ = Outcome::NoLocks;
            lock.other_ = std::string("the lock file cannot be locked: ") + std::strerror(error);
        }
        close(fd);
        return lock;
    }
    // A record that cannot be written leaves the lock held; others then name "another program".
    const std::string record = user + " " + std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) == 0)
        (void)!pwrite(fd, record.data(), record.size(), 0);
    held[name] = HeldFile{fd, 1};
    lock.outcome_ = Outcome::Held;
    lock.name_ = name;
    return lock;
}

std::string ScannerUseLock::otherHolder(const std::string& scanner) {
    const std::string name = fileNameFor(scanner);
    {
        std::lock_guard guard(registryMutex());
        if (registry().contains(name))
            return {};
    }
    const std::string folder = lockFolder();
    if (folder.empty())
        return {};
    const int fd = open((folder + name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {};
    std::string holder;
    if (lockedByOther(fd)) {
        holder = readRecord(fd);
        if (holder.empty())
            holder = "another program";
    }
    close(fd);
    return holder;
}

void ScannerUseLock::release() {
    if (outcome_ == Outcome::Held) {
        std::lock_guard guard(registryMutex());
        auto& held = registry();
        if (auto found = held.find(name_); found != held.end() && --found->second.users == 0) {
            // Emptied first, so the file never names a holder that has gone.
            (void)!ftruncate(found->second.fd, 0);
            close(found->second.fd);
            held.erase(found);
        }
    }
    outcome_ = Outcome::Empty;
    name_.clear();
    other_.clear();
}

ScannerUseLock::~ScannerUseLock() {
    release();
}

ScannerUseLock::ScannerUseLock(ScannerUseLock&& other) noexcept
    : outcome_(other.outcome_),
      name_(std::move(other.name_)),
      other_(std::move(other.other_)) {
    other.outcome_ = Outcome::Empty;
}

ScannerUseLock& ScannerUseLock::operator=(ScannerUseLock&& other) noexcept {
    if (this != &other) {
        release();
        outcome_ = other.outcome_;
        name_ = std::move(other.name_);
        other_ = std::move(other.other_);
        other.outcome_ = Outcome::Empty;
    }
    return *this;
}

bool isNetworkScannerUser(const std::string& user) {
    return user == kScannerUserShare;
}

} // namespace rq
