/*
 * Runs network scan jobs on one scanner engine and queues the finished pages on disk until a
 * client collects them. startJob hands a job to the engine and starts a watcher thread. Engine
 * callbacks fill the job's page queue, nextDocument empties it, and the watcher records when the
 * engine is done. A job gives the scanner up only once both have happened, in either order, so
 * watchEngine and nextDocument both call finishJob. Job state is shared under mutex_, and changed_
 * is signalled after changes a waiting thread may care about.
 */
#include "share/ShareScanner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "ScanModel/ScanStatus.h"
#include "platform/FileSystem.h"

namespace rq::share {

// Each 32-bit random word is split low byte first, so 0x12345678 gives 78 56 34 12. The text is 32
// hex digits, 4 dashes and the terminator, hence 37 chars.
std::string newJobId() {
    std::random_device random;
    uint8_t bytes[16];
    for (size_t i = 0; i < sizeof bytes; i += 4) {
        const uint32_t word = random();
        for (size_t k = 0; k < 4; ++k)
            bytes[i + k] = uint8_t(word >> (8 * k));
    }
    bytes[6] = uint8_t((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

// Checks shape only: dashes at 8, 13, 18 and 23, lower-case hex elsewhere. Upper-case digits are
// refused because newJobId prints lower case and findJob compares exactly. The version and variant
// bits are not checked.
bool isJobId(const std::string& text) {
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// The engine gets a raw pointer to defaults_, so defaults_ has to exist first and outlive it. The
// housekeeping thread starts last because it uses the engine and the job fields as soon as it
// runs.
ShareScanner::ShareScanner(std::string url, std::string networkID, EsclCapabilities caps, std::string cacheFolder,
                           ShareTimings timings)
    : url_(std::move(url)),
      caps_(std::move(caps)),
      cacheFolder_(std::move(cacheFolder)),
      timings_(timings) {
    // The PDF counter the engine keeps lives in our own folder, not in the user's settings.
    defaults_ = std::make_unique<UserDefaults>(cacheFolder_ + "defaults");
    ImageScanDeviceServices services;
    services.defaults = defaults_.get();
    services.scannerUser = kScannerUserShare;
    engine_ = std::make_unique<ImageScanDevice>(dispatcher_, timings_.engine, services);
    engine_->setDelegate(this);
    engine_->setNetworkID(std::move(networkID));
    adf_ = caps_.feeder() ? AdfState::Loaded : AdfState::None;
    housekeeper_ = std::thread([this] { housekeeping(); });
}

// Shutdown order matters: flag and cancel under the lock, wake the waiters, join both threads, and
// only then detach and destroy the engine they use. The joins happen without mutex_, since both
// threads need it to finish.
ShareScanner::~ShareScanner() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (current_ && !current_->engineEnded) {
            current_->cancelled = true;
            engine_->cancelScan();
        }
    }
    changed_.notify_all();
    if (housekeeper_.joinable())
        housekeeper_.join();
    if (watcher_.joinable())
        watcher_.join();
    engine_->setDelegate(nullptr);
    engine_.reset();
    // With the threads and the engine gone, what remains is pages nobody fetched; their files are
    // deleted here.
    std::lock_guard lock(mutex_);
    for (const auto& job : history_)
        dropDocuments(*job);
}

bool ShareScanner::holdsScanner(const Job& job) {
    return !job.engineEnded || !job.documents.empty();
}

std::shared_ptr<ShareScanner::Job> ShareScanner::findJob(const std::string& id) {
    if (!isJobId(id))
        return nullptr;
    for (const auto& job : history_)
        if (job->id == id)
            return job;
    return nullptr;
}

// While the engine still runs it may write into the folder, so the folder and the in-use lock are
// kept. watchEngine calls this again for a cancelled job once the engine has ended. rmdir removes
// only an empty folder, so the files go first.
void ShareScanner::dropDocuments(Job& job) {
    for (const std::string& path : job.documents)
        removeFile(path);
    job.documents.clear();
    if (job.engineEnded) {
        job.use.release();
        rmdir(job.folder.c_str());
    }
}

// Does nothing until the engine has ended and the queue is empty, so it can be called after either
// event. A state already settled by a cancel or a timeout is kept.
void ShareScanner::finishJob(Job& job) {
    if (!job.engineEnded || !job.documents.empty())
        return;
    job.use.release();
    rmdir(job.folder.c_str());
    if (job.cancelled || job.state == EsclJobState::Completed || job.state == EsclJobState::Aborted)
        return;
    // A failure turns into Aborted only here, after the last good page has left the queue. If
    // three pages were saved before a jam, the job stays Processing until they are fetched and
    // then ends with "ScannerAdfJam".
    if (job.failure != 0) {
        job.state = EsclJobState::Aborted;
        job.reason = job.failure == kScanStatusPaperEmpty && job.pagesStarted == 0 ? "ScannerAdfEmpty"
                     : job.failure == kScanStatusPaperJam                          ? "ScannerAdfJam"
                                                                                   : "JobFailed";
    } else {
        job.state = EsclJobState::Completed;
        job.reason = "JobCompletedSuccessfully";
    }
}

PostResult ShareScanner::startJob(const EsclScanSettings& settings) {
    // The settings are checked before the lock is taken, so an impossible request gets its 409
    // even while the scanner is busy.
    const EsclJobCheck check = checkScanSettings(settings, caps_);
    if (!check.ok)
        return {409, {}, check.conflict};
    std::unique_lock lock(mutex_);
    if (stopping_)
        return {503, {}, "the server is stopping"};
    if (current_ && holdsScanner(*current_))
        return {503, {}, "the scanner is busy with another client's job"};
    // The old watcher must be joined before watcher_ can be assigned again, as assigning to a
    // joinable std::thread ends the program. It may still need mutex_, so the lock is dropped for
    // the join. Another POST can get in meanwhile, which is why the busy test is repeated and the
    // join is a loop.
    while (watcher_.joinable()) {
        // The last job's engine work has ended: its watcher is at most returning.
        std::thread done = std::move(watcher_);
        lock.unlock();
        done.join();
        lock.lock();
        if (stopping_ || (current_ && holdsScanner(*current_)))
            return {503, {}, "the scanner is busy with another client's job"};
    }
    ScannerUseLock use = ScannerUseLock::acquire(url_, kScannerUserShare);
    if (use.outcome() == ScannerUseLock::Outcome::InUse)
        return {503, {}, "it is in use on this computer (" + use.otherUser() + ")"};
    // Without lock support the job goes ahead, with only a message on stderr.
    if (use.outcome() == ScannerUseLock::Outcome::NoLocks)
        std::fprintf(stderr, "rqscan-share: scanning without the in-use lock: %s\n", use.otherUser().c_str());
    auto job = std::make_shared<Job>();
    job->use = std::move(use);
    job->id = newJobId();
    job->folder = cacheFolder_ + job->id;
    // The folder is named after the fresh id and open to this user only. Pages are later accepted
    // only from inside it.
    if (mkdir(job->folder.c_str(), 0700) != 0)
        return {500, {}, "the server cannot keep pages in its cache folder"};
    job->request = check.request;
    job->request.info.save2Directory = job->folder;
    job->request.info.save2PrefixName = std::string("page");
    job->created = job->lastActivity = Clock::now();
    job->reason = "JobScanning";
    // current_ is set before the engine starts, because the callbacks find their job through it.
    // They also need mutex_, so none can change the job before this method returns.
    current_ = job;
    history_.push_front(job);
    // Jobs dropped here hold no pages: a new job starts only after the previous one has let go of
    // the scanner. A request still using one keeps it alive through its shared_ptr.
    while (history_.size() > kJobHistory)
        history_.pop_back();
    // An earlier Empty or Jam is forgotten with each new job; only this job's own failure sets it
    // again.
    if (caps_.feeder())
        adf_ = AdfState::Loaded;
    engine_->setLandScapePaperSize(job->request.landscape);
    engine_->doScanImageWithURL(url_, job->request.info, {});
    // Started after the scan is handed over, so that the wait has a job to wait for. The lambda
    // holds its own reference to the job.
    watcher_ = std::thread([this, job] { watchEngine(job); });
    return {201, job->id, {}};
}

// The wait runs without mutex_, which the engine's callbacks need. If pages are still queued
// afterwards, finishJob does nothing and the last nextDocument completes the job.
void ShareScanner::watchEngine(std::shared_ptr<Job> job) {
    engine_->waitUntilJobsFinished();
    {
        std::lock_guard lock(mutex_);
        job->engineEnded = true;
        if (job->cancelled)
            dropDocuments(*job);
        finishJob(*job);
    }
    changed_.notify_all();
}

DocumentResult ShareScanner::nextDocument(const std::string& jobId) {
    DocumentResult result;
    std::unique_lock lock(mutex_);
    const std::shared_ptr<Job> job = findJob(jobId);
    if (!job) {
        result.httpStatus = 404;
        return result;
    }
    result.format = job->request.format;
    job->lastActivity = Clock::now();
    // A waiting request counts as activity, so housekeeping leaves the job alone. The time is
    // taken again after the wait, giving the client a full jobKeep from then on.
    ++job->waiters;
    // The wait releases mutex_ so callbacks can add pages. It returns false only on a timeout with
    // nothing changed, which becomes 503; an ended, cancelled or stopping job with no page gives
    // 404. If two requests wait for one page, the second goes on waiting.
    const bool ready = changed_.wait_for(lock, timings_.documentWait, [&] {
        return !job->documents.empty() || job->engineEnded || job->cancelled || stopping_;
    });
    --job->waiters;
    job->lastActivity = Clock::now();
    if (job->documents.empty()) {
        // Still scanning: the client asks again. Otherwise there are no more pages.
        result.httpStatus = ready ? 404 : 503;
        return result;
    }
    const std::string path = job->documents.front();
    job->documents.pop_front();
    // O_NOFOLLOW refuses a symbolic link in the page's place, and the fstat check below accepts
    // only a regular file. The open descriptor keeps the data readable after the name is removed.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // Handed over through the descriptor: the file is gone from the folder once fetched.
    removeFile(path);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0)
            close(fd);
        result.httpStatus = 500;
        return result;
    }
    ++job->fetched;
    // If this was the last page and the engine has ended, the job completes here and the scanner
    // becomes free.
    finishJob(*job);
    result.httpStatus = 200;
    result.fd = fd;
    result.size = uint64_t(info.st_size);
    lock.unlock();
    changed_.notify_all();
    return result;
}

int ShareScanner::scanImageInfo(const std::string& jobId, EsclImageInfo& out) {
    std::lock_guard lock(mutex_);
    const std::shared_ptr<Job> job = findJob(jobId);
    if (!job)
        return 404;
    job->lastActivity = Clock::now();
    const ImageScanInfo& info = job->request.info;
    out.jobId = job->id;
    out.width = info.widthPixels;
    out.height = info.heightPixels;
    // Mode 2 takes three bytes a pixel, mode 1 takes one, and others are packed eight pixels to a
    // byte, rounded up. A width of 2481 gives 7443, 2481 or 311. The sizes come from the request,
    // not from a saved page.
    out.bytesPerLine = info.colorMode == 2   ? info.widthPixels * 3
                       : info.colorMode == 1 ? info.widthPixels
                                             : (info.widthPixels + 7) / 8;
    return 200;
}

int ShareScanner::cancelJob(const std::string& jobId) {
    {
        std::lock_guard lock(mutex_);
        const std::shared_ptr<Job> job = findJob(jobId);
        if (!job)
            return 404;
        // Deleting a job that is already over succeeds and changes nothing, so clients may repeat
        // it.
        if (job->state == EsclJobState::Completed || job->state == EsclJobState::Canceled ||
            job->state == EsclJobState::Aborted)
            return 200;
        // A flatbed page already fetched leaves a job that is only closing: nothing to cancel
        // (clients delete every job once they are done with it).
        if (!job->request.feeder && job->fetched > 0 && job->failure == 0)
            return 200;
        // The flag outlives this call: pages saved later are deleted on arrival, and watchEngine
        // clears the folder when the engine stops.
        job->cancelled = true;
        job->state = EsclJobState::Canceled;
        job->reason = "JobCanceledByUser";
        // As the Cancel button: the scanner is told, the channel drained, the job ended.
        if (!job->engineEnded)
            engine_->cancelScan();
        dropDocuments(*job);
    }
    changed_.notify_all();
    return 200;
}

EsclJobInfo ShareScanner::infoOf(const Job& job, Clock::time_point now) const {
    EsclJobInfo info;
    info.id = job.id;
    info.state = job.state;
    info.reason = job.reason;
    info.ageSeconds = uint64_t(std::chrono::duration_cast<std::chrono::seconds>(now - job.created).count());
    // Pages still queued count as completed too: with 3 fetched and 2 waiting, this is 5 and
    // imagesToTransfer is 2.
    info.imagesCompleted = job.fetched + job.documents.size();
    info.imagesToTransfer = job.documents.size();
    return info;
}

EsclStatusInfo ShareScanner::status() {
    std::lock_guard lock(mutex_);
    EsclStatusInfo status;
    // The lock file is consulted only when no job of ours holds the scanner. Asking for status
    // does not refresh lastActivity, so polling alone does not keep a job from expiring.
    const bool ours = current_ && holdsScanner(*current_);
    status.state = ours || !ScannerUseLock::otherHolder(url_).empty() ? ScannerState::Processing : ScannerState::Idle;
    status.adf = adf_;
    const Clock::time_point now = Clock::now();
    for (const auto& job : history_)
        status.jobs.push_back(infoOf(*job, now));
    return status;
}

void ShareScanner::imageScanStatus(int32_t status) {
    {
        std::lock_guard lock(mutex_);
        const std::shared_ptr<Job> job = current_;
        if (!job || job->engineEnded)
            return;
        // The first page moves the job out of Pending; later ones only raise the count, which
        // finishJob uses to tell an empty feeder from a later failure.
        if (status == kScanStatusPageStart) {
            ++job->pagesStarted;
            if (job->state == EsclJobState::Pending)
                job->state = EsclJobState::Processing;
        } else if (status < 0 && status != kScanStatusCancelAcknowledged && job->failure == 0) {
            // Only the first failure is kept, and an acknowledged cancel is not one. The job's
            // state is left alone so that saved pages stay available.
            job->failure = status;
            std::fprintf(stderr, "rqscan-share: job %s: %s\n", job->id.c_str(), scanStatusName(status));
            if (job->request.feeder && status == kScanStatusPaperEmpty && job->pagesStarted == 0)
                adf_ = AdfState::Empty;
            else if (job->request.feeder && status == kScanStatusPaperJam)
                adf_ = AdfState::Jam;
        }
    }
    changed_.notify_all();
}

void ShareScanner::imageScanFileSaved(const std::string& path) {
    {
        std::lock_guard lock(mutex_);
        const std::shared_ptr<Job> job = current_;
        // Only the running job's own folder holds pages to hand out.
        if (!job || job->cancelled || !path.starts_with(job->folder + "/")) {
            removeFile(path);
            return;
        }
        job->documents.push_back(path);
    }
    changed_.notify_all();
}

// Only logs; it touches no job state and so takes no lock.
void ShareScanner::imageScanPageIncomplete(uint64_t page, uint64_t rows, const std::string& path) {
    (void)path;
    std::fprintf(stderr, "rqscan-share: page %llu is incomplete: the scanner stopped after row %llu\n",
                 static_cast<unsigned long long>(page), static_cast<unsigned long long>(rows));
}

void ShareScanner::housekeeping() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // Wakes on the interval or on any signal. There is no predicate because each pass checks
        // everything again, starting with stopping_, which may have changed during the wait.
        changed_.wait_for(lock, timings_.housekeeping);
        if (stopping_)
            break;
        const std::shared_ptr<Job> job = current_;
        if (!job || !holdsScanner(*job) || job->waiters > 0 || job->cancelled)
            continue;
        // Only client requests refresh lastActivity, not arriving pages, so a long scan that
        // nobody fetches from expires even while the engine is running.
        if (Clock::now() - job->lastActivity < timings_.jobKeep)
            continue;
        std::fprintf(stderr, "rqscan-share: job %s expired: its client fetched nothing for a while\n", job->id.c_str());
        job->cancelled = true;
        // Set before the engine ends, so finishJob later finds a settled state and keeps this
        // reason.
        job->state = EsclJobState::Aborted;
        job->reason = "JobTimedOut";
        if (!job->engineEnded)
            engine_->cancelScan();
        dropDocuments(*job);
        changed_.notify_all();
    }
}

} // namespace rq::share
