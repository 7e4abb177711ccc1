#pragma once
// One user of a scanner at a time across processes: the desktop app, the command line and the
// network share each hold a scanner's lock file for as long as a job of theirs uses it. The lock
// is an open-file-description lock (fcntl F_OFD_SETLK), so the kernel lets go of it when the
// holder exits or crashes: a scanner is never left locked by a process that is gone.
//
// The files live in $XDG_RUNTIME_DIR/rqscan/ (made 0700), or, when there is no runtime folder,
// in in-use/ beside the private temporary folder ($XDG_CACHE_HOME/rqscan/in-use/). A file's name is derived from the scanner's identity (its
// URL) by escaping everything but letters and digits, so no outside text ever becomes a path.
// The holder writes its name into the file, so a refused user can say who has the scanner.
//
// Inside one process the lock is shared: a second acquire of a scanner this process holds
// succeeds (counted), because the process's own users are ordered by the device link's lease
// (ScanModel/DeviceLinkLease.h) and a server holds the scanner across its job's engine run.
//
// Thread contract: thread-safe.

#include <string>

namespace rq {

// The names holders record, and the one that means a network client holds the scanner.
inline constexpr const char* kScannerUserApp = "rqscan";
inline constexpr const char* kScannerUserCli = "rqscan-cli";
inline constexpr const char* kScannerUserShare = "rqscan-share";
inline constexpr const char* kScannerUserSane = "rqscan-sane"; // the SANE backend, in its frontend

class ScannerUseLock {
public:
    enum class Outcome {
        Held,    // this process has the scanner
        InUse,   // another process has it: otherUser() says who
        NoLocks, // no lock folder or file could be made: nothing is held, the caller decides
        Empty,   // released, moved from, or never acquired
    };

    ScannerUseLock() = default;
    ~ScannerUseLock();
    ScannerUseLock(ScannerUseLock&& other) noexcept;
    ScannerUseLock& operator=(ScannerUseLock&& other) noexcept;
    ScannerUseLock(const ScannerUseLock&) = delete;
    ScannerUseLock& operator=(const ScannerUseLock&) = delete;

    // Takes the scanner for `user` (recorded in the file) unless another process has it. Never
    // waits.
    [[nodiscard]] static ScannerUseLock acquire(const std::string& scanner, const std::string& user);
    // Who in another process holds the scanner now; empty when nobody does (or it is unknown).
    static std::string otherHolder(const std::string& scanner);

    Outcome outcome() const { return outcome_; }
    bool held() const { return outcome_ == Outcome::Held; }
    // InUse: the name the holder recorded ("another program" when it recorded none it could
    // read). NoLocks: why there is no lock, for the log.
    const std::string& otherUser() const { return other_; }
    // Lets go before the lock ends.
    void release();

    // The lock file's name for a scanner identity: letters and digits kept, everything else
    // "_XX" (hex); long identities are cut and end in a hash of the whole.
    static std::string fileNameFor(const std::string& scanner);
    // The folder of the lock files, ending in '/'; empty when it cannot be made safely.
    static std::string lockFolder();

private:
    Outcome outcome_ = Outcome::Empty;
    std::string name_; // the file name held (Held)
    std::string other_;
};

// True when `user` (as a lock records it) is the network share.
bool isNetworkScannerUser(const std::string& user);

} // namespace rq
