/*
 * Keeps a list of JPEG pages in a private folder, where it outlives the process, and saves them as
 * one PDF or as one JPEG or TIFF per page. open() comes first: it takes the folder's lock, reads
 * the manifest into pages_ and removed_ and sweeps out leftovers. Adding, moving, turning,
 * removing and undoing change those members, write a complete new manifest and put the members
 * back if that fails, so memory and disk agree. A turn is only a recorded number, applied when a
 * page is shown or saved.
 */
#include "engine/CollectedDocument.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>

#include "engine/FileDelivery.h"
#include "imaging/ImageFormatConverter.h"
#include "imaging/JpegPdfDocument.h"
#include "imaging/JpegToTiff.h"
#include "imaging/JpegTurner.h"
#include "platform/FileSystem.h"

namespace rq {

namespace {

constexpr const char* kManifestName = "manifest";
constexpr const char* kManifestHeader = "rqscan collected pages 1";
// A manifest of kMaxPages lines is well under this; anything longer is not ours.
constexpr size_t kMaxManifestBytes = 1 << 20;
constexpr size_t kMaxPageNameLength = 64;

std::string errorText(int error) {
    return std::strerror(error);
}

// Names this class gives page files: "page-" and mkstemp's six characters, ".jpg".
bool isPageFileName(const std::string& name) {
    // Ten is the five characters of "page-", the four of ".jpg" and at least one between them.
    // "page-aB3xYz.jpg" has 15.
    if (name.size() < 10 || name.size() > kMaxPageNameLength || name.rfind("page-", 0) != 0 ||
        name.compare(name.size() - 4, 4, ".jpg") != 0)
        return false;
    // A slash is not among the allowed characters, so a name read from the manifest cannot lead
    // out of the folder. The cast is needed because isalnum is undefined for negative values.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
    });
}

std::string nameOf(const std::string& path) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is returned.
    return path.substr(path.rfind('/') + 1);
}

uint64_t fileSize(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? uint64_t(info.st_size) : 0;
}

// Returns 0 or an errno value. write may take only part of the bytes, so the loop goes on from
// where it stopped; a write of zero bytes sets no errno and is reported as EIO.
int writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return wrote < 0 ? errno : EIO;
        done += size_t(wrote);
    }
    return 0;
}

// A rename or an unlink is a change to the folder, so the folder itself must be synced for it to
// survive a power loss. This is best effort: failures are not reported.
void syncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// A file of this process in the document's folder, removed on every path out unless kept.
struct ScratchFile {
    std::string path;
    int fd = -1;
    ScratchFile(const std::string& folder, const std::string& extension) {
        std::string name = folder + "save-XXXXXX" + extension;
        // Replaces the six X in place and needs the suffix length to find them. On failure fd
        // stays -1, which callers test, and path stays empty, so the destructor has nothing to
        // remove.
        fd = mkostemps(name.data(), int(extension.size()), O_CLOEXEC);
        if (fd >= 0) {
            path = name;
            registerOwnFile(path);
        }
    }
    ~ScratchFile() {
        if (fd >= 0)
            close(fd);
        if (!path.empty())
            removeFile(path);
    }
};

// Either error is set and both lists are empty, or error is empty and the entries are well formed.
// Whether the files exist is not checked here, and the page sizes are left for open() to fill in.
struct ParsedManifest {
    std::string error;
    std::vector<CollectedPage> pages;
    std::optional<std::pair<size_t, CollectedPage>> removed;
};

// One line: "page TURNS NAME", or "removed INDEX TURNS NAME" once, then "end".
ParsedManifest parseManifest(const std::string& text, const std::string& folder) {
    ParsedManifest parsed;
    auto fail = [&parsed](const std::string& why) {
        parsed.pages.clear();
        parsed.removed.reset();
        parsed.error = why;
        return parsed;
    };
    std::set<std::string> names;
    // Shared by both kinds of line, so a file named twice is refused even when one of them is the
    // removed page. Two entries for one file would let deleting one take away the other's picture.
    auto pageOf = [&](const std::string& turns, const std::string& name) -> std::optional<CollectedPage> {
        if (turns.size() != 1 || turns[0] < '0' || turns[0] > '3' || !isPageFileName(name) ||
            !names.insert(name).second)
            return std::nullopt;
        CollectedPage page;
        page.path = folder + name;
        page.quarterTurns = turns[0] - '0';
        return page;
    };
    size_t at = 0;
    size_t lineNumber = 0;
    bool ended = false;
    while (at < text.size()) {
        // Each line written ends in a newline, so a last line without one means the text was cut
        // short.
        const size_t newline = text.find('\n', at);
        if (newline == std::string::npos)
            return fail("the manifest ends in the middle of a line");
        const std::string line = text.substr(at, newline - at);
        at = newline + 1;
        ++lineNumber;
        if (ended)
            return fail("the manifest goes on after its end");
        if (lineNumber == 1) {
            if (line != kManifestHeader)
                return fail("the manifest is not one this program writes");
            continue;
        }
        if (line == "end") {
            ended = true;
            continue;
        }
        std::vector<std::string> fields;
        // Stops at five fields, one more than the longest valid line has, so a line with extra
        // words matches neither form below. "page 1 page-aB3xYz.jpg" gives three fields; a doubled
        // space gives an empty field and so a damaged line.
        for (size_t from = 0; from <= line.size() && fields.size() < 5;) {
            const size_t space = line.find(' ', from);
            fields.push_back(line.substr(from, space == std::string::npos ? std::string::npos : space - from));
            if (space == std::string::npos)
                break;
            from = space + 1;
        }
        const std::string where = "manifest line " + std::to_string(lineNumber);
        if (fields.size() == 3 && fields[0] == "page") {
            if (parsed.pages.size() >= CollectedDocument::kMaxPages)
                return fail("the manifest lists more pages than a document holds");
            const auto page = pageOf(fields[1], fields[2]);
            if (!page)
                return fail(where + " is damaged");
            parsed.pages.push_back(*page);
        } else if (fields.size() == 4 && fields[0] == "removed" && !parsed.removed) {
            const auto page = pageOf(fields[2], fields[3]);
            if (!page || fields[1].empty() || fields[1].size() > 5 ||
                fields[1].find_first_not_of("0123456789") != std::string::npos)
                return fail(where + " is damaged");
            // The check above allows at most five digits, so the largest value is 99999 and stoul
            // can neither throw nor overflow.
            parsed.removed = std::make_pair(size_t(std::stoul(fields[1])), *page);
        } else {
            return fail(where + " is damaged");
        }
    }
    if (!ended)
        return fail("the manifest is incomplete");
    // An index equal to the page count is valid: it is the former last page. Removing page 2 of
    // pages 0 to 2 leaves two pages and the index 2.
    if (parsed.removed && parsed.removed->first > parsed.pages.size())
        return fail("the manifest's removed page has no place");
    return parsed;
}

} // namespace

CollectedDocument::CollectedDocument(std::string folder)
    : folder_(folder.empty() ? defaultFolder() : std::move(folder)) {
    // Paths are built by plain appending, so the folder has to end in a slash. An empty folder
    // stays empty for open() to report.
    if (!folder_.empty() && folder_.back() != '/')
        folder_ += '/';
}

CollectedDocument::~CollectedDocument() {
    // Closing the descriptor also gives up the lock, and another process may then open the folder.
    if (lockFd_ >= 0)
        close(lockFd_);
}

std::string CollectedDocument::defaultFolder() {
    const std::string temporary = temporaryDirectory();
    // An empty answer is passed on, since "document/" alone would be a path relative to the
    // working directory.
    return temporary.empty() ? std::string() : temporary + "document/";
}

// Errors before the lock is taken end the call at once. Later ones are put in the report, but the
// lock is kept and the pages that could be read stay in the list. A second call only reports the
// page count.
DocumentOpenReport CollectedDocument::open() {
    DocumentOpenReport report;
    if (isOpen()) {
        report.restored = pages_.size();
        return report;
    }
    if (folder_.empty()) {
        report.error = "the private temporary folder " + temporaryDirectoryPath() + " cannot be used";
        return report;
    }
    if (!createDirectory(folder_, 0700)) {
        report.error = "cannot make " + folder_ + ": " + errorText(errno);
        return report;
    }
    struct stat info {};
    // The trailing slash is cut off because lstat would follow a symbolic link through it; without
    // it a link is seen as a link and refused.
    if (lstat(folder_.substr(0, folder_.size() - 1).c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != geteuid()) {
        report.error = folder_ + " is not a folder of this user";
        return report;
    }
    if ((info.st_mode & 077) != 0)
        chmod(folder_.c_str(), 0700);

    const int lock = ::open((folder_ + "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) {
        report.error = "cannot open " + folder_ + "lock: " + errorText(errno);
        return report;
    }
    // Fails at once when the lock is taken, where a blocking call would hang until the other
    // process ends. The lock goes with the open descriptor and not with the file, so a lock file
    // left by a crashed process does no harm.
    if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
        close(lock);
        report.error = "another program is collecting pages in " + folder_;
        return report;
    }
    lockFd_ = lock;

    const std::string manifestPath = folder_ + kManifestName;
    bool listed = true; // the folder's page files are known: unlisted ones may go
    const int fd = ::open(manifestPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        // One byte above the limit is enough to tell a file that is too large. A read error also
        // ends the loop; text cut short by it lacks its "end" line and is refused by the parser.
        std::string text(kMaxManifestBytes + 1, '\0');
        size_t length = 0;
        while (length < text.size()) {
            const ssize_t got = read(fd, text.data() + length, text.size() - length);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            length += size_t(got);
        }
        close(fd);
        text.resize(length);
        ParsedManifest parsed = length > kMaxManifestBytes
                                    ? ParsedManifest{"the manifest is too large", {}, std::nullopt}
                                    : parseManifest(text, folder_);
        if (!parsed.error.empty()) {
            // Moved out of the way so that the next writeManifest does not replace it.
            rename(manifestPath.c_str(), (manifestPath + ".damaged").c_str());
            report.error = "the collected pages could not be restored: " + parsed.error + " (set aside as " +
                           manifestPath + ".damaged)";
            // With no readable list, each page file would look unlisted and the sweep below would
            // delete the lot.
            listed = false;
        } else {
            for (CollectedPage& page : parsed.pages) {
                // A listed page that is gone or no longer reads as a JPEG is reported by name and
                // left out; the others keep their order.
                if (!readJpegPageFacts(page.path).ok) {
                    report.missing.push_back(nameOf(page.path));
                    continue;
                }
                page.bytes = fileSize(page.path);
                pages_.push_back(std::move(page));
            }
            // Compared again because pages_ may now be shorter than the parsed list. With three
            // pages listed, one of them missing, a removed index of 3 is beyond the two that are
            // left, and the removed page is dropped.
            if (parsed.removed && parsed.removed->first <= pages_.size() && fileExists(parsed.removed->second.path)) {
                parsed.removed->second.bytes = fileSize(parsed.removed->second.path);
                removed_ = Removed{parsed.removed->first, parsed.removed->second};
            }
            // The list on disk is brought into line before the sweep deletes files it would still
            // name.
            if (!report.missing.empty() || (parsed.removed && !removed_)) {
                if (const std::string failed = writeManifest(); !failed.empty())
                    report.error = failed;
            }
        }
    } else if (errno != ENOENT) {
        // A folder without a manifest is new or was cleared. That is no error, and listed stays
        // true so that page files found there are swept out as leftovers.
        report.error = "cannot read " + manifestPath + ": " + errorText(errno);
        listed = false;
    }

    if (listed) {
        std::set<std::string> keep;
        for (const CollectedPage& page : pages_)
            keep.insert(nameOf(page.path));
        if (removed_)
            keep.insert(nameOf(removed_->page.path));
        if (DIR* directory = opendir(folder_.c_str())) {
            // Names are gathered first and deleted after closedir, since POSIX leaves open what
            // readdir returns for entries removed during the scan. The "save-" and "manifest.new-"
            // files can be taken as leftovers because the lock keeps other processes that use this
            // class out.
            std::vector<std::string> strays;
            while (const dirent* entry = readdir(directory)) {
                const std::string name = entry->d_name;
                if ((isPageFileName(name) && !keep.count(name)) || name.rfind("save-", 0) == 0 ||
                    name.rfind("manifest.new-", 0) == 0)
                    strays.push_back(name);
            }
            closedir(directory);
            for (const std::string& name : strays)
                unlink((folder_ + name).c_str());
        }
    }
    report.restored = pages_.size();
    return report;
}

// Writes the complete list to a new file and renames it over the old one, so a reader finds either
// the old list or the new one, not a mixture. A page turned once becomes "page 1 page-aB3xYz.jpg".
// An empty string means success, here and in the editing methods.
std::string CollectedDocument::writeManifest() const {
    std::string text = std::string(kManifestHeader) + "\n";
    for (const CollectedPage& page : pages_)
        text += "page " + std::to_string(page.quarterTurns) + " " + nameOf(page.path) + "\n";
    if (removed_)
        text += "removed " + std::to_string(removed_->index) + " " + std::to_string(removed_->page.quarterTurns) + " " +
                nameOf(removed_->page.path) + "\n";
    text += "end\n";

    std::string partial = folder_ + "manifest.new-XXXXXX";
    const int fd = mkostemp(partial.data(), O_CLOEXEC);
    if (fd < 0)
        return "cannot write the list of collected pages in " + folder_ + ": " + errorText(errno);
    int error = writeAll(fd, text);
    // Must come before the rename: otherwise a power loss could leave the manifest's name on a
    // file whose contents never reached the disk.
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    close(fd);
    if (error == 0 && rename(partial.c_str(), (folder_ + kManifestName).c_str()) != 0)
        error = errno;
    if (error != 0) {
        unlink(partial.c_str());
        return "cannot write the list of collected pages in " + folder_ + ": " + errorText(error);
    }
    syncFolder(folder_);
    return {};
}

// Copies the page first and lists it second. A crash in between leaves an unlisted file, which
// open() removes; the other order could leave a listed page without a file.
std::string CollectedDocument::add(const std::string& pageFile) {
    if (!isOpen())
        return "the collected document is not open";
    if (pages_.size() >= kMaxPages)
        return "the document holds " + std::to_string(kMaxPages) + " pages, its most";
    const JpegPageFacts facts = readJpegPageFacts(pageFile);
    if (!facts.ok)
        return facts.error;
    std::string name = folder_ + "page-XXXXXX.jpg";
    // Serves only to find an unused name; 4 is the length of ".jpg".
    const int fd = mkostemps(name.data(), 4, O_CLOEXEC);
    if (fd < 0)
        return "cannot keep the page in " + folder_ + ": " + errorText(errno);
    close(fd);
    // copyFile makes its target itself, and never over an existing file.
    unlink(name.c_str());
    if (!copyFile(pageFile, name)) {
        // Saved before unlink can overwrite it.
        const int error = errno;
        unlink(name.c_str());
        return "cannot keep the page in " + folder_ + ": " + errorText(error);
    }
    unregisterOwnFile(name);
    CollectedPage page;
    page.path = name;
    page.bytes = fileSize(name);
    pages_.push_back(page);
    if (std::string failed = writeManifest(); !failed.empty()) {
        pages_.pop_back();
        unlink(name.c_str());
        return failed;
    }
    return {};
}

// `to` is the position the page has afterwards. With A B C D, move(0, 2) takes out A and inserts
// it at 2 in B C D, which gives B C A D.
std::string CollectedDocument::move(size_t from, size_t to) {
    if (!isOpen())
        return "the collected document is not open";
    if (from >= pages_.size() || to >= pages_.size())
        return "no such page";
    if (from == to)
        return {};
    const std::vector<CollectedPage> before = pages_;
    const CollectedPage page = pages_[from];
    pages_.erase(pages_.begin() + long(from));
    // After the erase the list is one shorter, so moving to the last position inserts at the end
    // iterator, which is allowed.
    pages_.insert(pages_.begin() + long(to), page);
    if (std::string failed = writeManifest(); !failed.empty()) {
        pages_ = before;
        return failed;
    }
    return {};
}

std::string CollectedDocument::turn(size_t index, int quarterTurns) {
    if (!isOpen())
        return "the collected document is not open";
    if (index >= pages_.size())
        return "no such page";
    const int before = pages_[index].quarterTurns;
    // Keeps the value within 0 to 3, the only digits the manifest accepts. C++ remainders keep the
    // sign, hence the added 4: from 0 by -1 gives -1, then 3; from 3 by 2 gives 1.
    pages_[index].quarterTurns = (((before + quarterTurns) % 4) + 4) % 4;
    if (std::string failed = writeManifest(); !failed.empty()) {
        pages_[index].quarterTurns = before;
        return failed;
    }
    return {};
}

// Takes the page off the list but leaves its file on disk for undoRemove. Only the latest removal
// can be undone: the file of the one before it is deleted here.
std::string CollectedDocument::remove(size_t index) {
    if (!isOpen())
        return "the collected document is not open";
    if (index >= pages_.size())
        return "no such page";
    const std::optional<Removed> previous = removed_;
    removed_ = Removed{index, pages_[index]};
    pages_.erase(pages_.begin() + long(index));
    if (std::string failed = writeManifest(); !failed.empty()) {
        // removed_ still holds the page at this point, so it goes back into the list before
        // removed_ is set to its former value.
        pages_.insert(pages_.begin() + long(index), removed_->page);
        removed_ = previous;
        return failed;
    }
    // Only once the manifest no longer names it.
    if (previous)
        unlink(previous->page.path.c_str());
    return {};
}

std::string CollectedDocument::undoRemove() {
    if (!isOpen())
        return "the collected document is not open";
    if (!removed_)
        return "no removed page to put back";
    const Removed removed = *removed_;
    // The page returns to its old number, not to its old neighbours. If B is removed from A B C
    // and D is added, undoing gives A B C D; had C been moved to the front first, B would follow
    // C.
    pages_.insert(pages_.begin() + long(std::min(removed.index, pages_.size())), removed.page);
    removed_.reset();
    if (std::string failed = writeManifest(); !failed.empty()) {
        // The list has grown by one, so size() - 1 is the count the insertion was limited by, and
        // the same element is erased. With two pages and index 2, it was inserted at 2 and is
        // erased at min(2, 3 - 1).
        pages_.erase(pages_.begin() + long(std::min(removed.index, pages_.size() - 1)));
        removed_ = removed;
        return failed;
    }
    return {};
}

std::string CollectedDocument::clear() {
    if (!isOpen())
        return "the collected document is not open";
    // The manifest goes first: a crash in between leaves unlisted files, which open() removes.
    if (unlink((folder_ + kManifestName).c_str()) != 0 && errno != ENOENT)
        return "cannot clear the collected pages: " + errorText(errno);
    // The manifest's removal should reach the disk before any page goes, or a power loss could
    // bring back a list of deleted files.
    syncFolder(folder_);
    // Failures are ignored from here on: a file that stays is unlisted and goes at the next
    // open().
    for (const CollectedPage& page : pages_)
        unlink(page.path.c_str());
    if (removed_)
        unlink(removed_->page.path.c_str());
    pages_.clear();
    removed_.reset();
    return {};
}

// Adds up the sizes noted by add() and open() without touching the disk. The file of a removed
// page still takes up room but is not counted.
uint64_t CollectedDocument::bytesOnDisk() const {
    uint64_t total = 0;
    for (const CollectedPage& page : pages_)
        total += page.bytes;
    return total;
}

JpegThumbnail CollectedDocument::thumbnail(size_t index, uint32_t maxLongerSide) const {
    // Also covers a document that is not open, whose list is still empty.
    if (index >= pages_.size()) {
        JpegThumbnail none;
        none.error = "no such page";
        return none;
    }
    return decodeJpegThumbnail(pages_[index].path, pages_[index].quarterTurns, maxLongerSide);
}

// Leaves the page list as it is. On failure the result can hold both an error and files: if the
// third JPEG fails, the first two are listed and stay in the directory.
DocumentSaveResult CollectedDocument::saveAs(int32_t format, const std::string& directory, const std::string& prefix,
                                             OutputNaming& naming) const {
    DocumentSaveResult result;
    if (!isOpen()) {
        result.error = "the collected document is not open";
        return result;
    }
    if (pages_.empty()) {
        result.error = "there are no pages to save";
        return result;
    }
    if (format != kOutputFormatPDF && format != kOutputFormatJPEG && format != kOutputFormatTIFF) {
        result.error = "unknown file type";
        return result;
    }
    if (OutputNaming::checkOutput(directory, prefix) != 0) {
        result.error = "the folder " + directory + " cannot take files named " + prefix + "_...";
        return result;
    }
    removeOrphanedPartialFiles(directory);
    // Gives one finished file a free name and delivers it. On failure it fills in result.error
    // itself, so callers only have to stop.
    auto deliver = [&](const FinishedFile& file) -> bool {
        const std::optional<OutputName> name = naming.makeName(directory, prefix, file.format);
        if (!name) {
            result.error = "no free file name in " + directory;
            return false;
        }
        const DeliveryResult delivered = deliverFile(file, *name);
        if (delivered.path.empty()) {
            result.error = "cannot save in " + directory + ": " + errorText(delivered.error);
            return false;
        }
        result.files.push_back(delivered.path);
        return true;
    };

    if (format == kOutputFormatPDF) {
        // Declared before document, which writes through this descriptor, so it is closed only
        // after document has been destroyed.
        ScratchFile pdf(folder_, ".pdf");
        if (pdf.fd < 0) {
            result.error = "cannot make the PDF in " + folder_ + ": " + errorText(errno);
            return result;
        }
        JpegPdfDocument document(pdf.fd);
        for (const CollectedPage& page : pages_) {
            const JpegPageFacts facts = readJpegPageFacts(page.path);
            if (!facts.ok) {
                result.error = facts.error;
                return result;
            }
            JpegPdfPage pdfPage;
            pdfPage.path = page.path;
            pdfPage.width = facts.width;
            pdfPage.height = facts.height;
            pdfPage.components = facts.components;
            pdfPage.xDpi = facts.xDpi;
            pdfPage.yDpi = facts.yDpi;
            // The JPEG goes in unturned and the angle is passed beside it: three quarter turns
            // become 270 degrees.
            pdfPage.rotation = page.quarterTurns * 90;
            if (const int error = document.addPage(pdfPage); error != 0) {
                result.error = "cannot make the PDF: " + errorText(error);
                return result;
            }
        }
        if (const int error = document.finish(); error != 0) {
            result.error = "cannot make the PDF: " + errorText(error);
            return result;
        }
        FinishedFile file(pdf.path, kOutputFormatPDF, pdf.fd, document.fileLength());
        file.pages = pages_.size();
        // The answer can be ignored: this is the only file, and a failure is already in result.
        deliver(file);
        return result;
    }

    for (const CollectedPage& page : pages_) {
        // The JPEG as it will be saved: the page itself, or its losslessly turned copy.
        std::string jpeg = page.path;
        // Declared outside the branch so that the turned copy lasts until this page has been
        // delivered or converted; it is removed before the next page starts.
        std::optional<ScratchFile> turnedFile;
        if (page.quarterTurns != 0) {
            const TurnedJpeg turned = JpegTurner::turnFile(page.path, page.quarterTurns);
            if (!turned.error.empty()) {
                result.error = turned.error;
                return result;
            }
            turnedFile.emplace(folder_, ".jpg");
            if (turnedFile->fd < 0) {
                result.error = "cannot turn the page in " + folder_ + ": " + errorText(errno);
                return result;
            }
            if (const int error = writeAll(turnedFile->fd, std::string(turned.bytes.begin(), turned.bytes.end()));
                error != 0) {
                result.error = "cannot turn the page in " + folder_ + ": " + errorText(error);
                return result;
            }
            jpeg = turnedFile->path;
        }
        if (format == kOutputFormatJPEG) {
            if (!deliver(FinishedFile(jpeg, kOutputFormatJPEG)))
                return result;
            continue;
        }
        // Read from the file that is converted, which may be the turned copy, and not from the
        // stored page.
        const JpegPageFacts facts = readJpegPageFacts(jpeg);
        ScratchFile tiff(folder_, ".tiff");
        int error = 0;
        // Each axis without a resolution falls back to 72 by itself, so 300 by 0 becomes 300 by
        // 72. When the scratch file or the page facts are at fault, error stays 0 and the message
        // carries no system reason.
        if (tiff.fd < 0 || !facts.ok ||
            convertJpegToTiff(jpeg, tiff.path, facts.xDpi != 0 ? facts.xDpi : 72, facts.yDpi != 0 ? facts.yDpi : 72,
                              &error) != JpegToTiffResult::written) {
            result.error = "cannot make the TIFF page" + (error != 0 ? ": " + errorText(error) : std::string());
            return result;
        }
        if (!deliver(FinishedFile(tiff.path, kOutputFormatTIFF)))
            return result;
    }
    return result;
}

} // namespace rq
