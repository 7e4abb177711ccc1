#pragma once
// Pages collected into one document before it is saved: an ordered list of finished page JPEGs,
// each with the turn it will be saved with. The pages live as files in a private folder (by
// default <temporary folder>/document/, which the engine's start-up sweep of the temporary folder
// never enters); a manifest there lists them and is replaced atomically (written, synced,
// renamed) after every change, so a crash at any instant leaves the last change or the one before
// it, never a torn list. Only file names and turns are held in memory; pictures of the pages come
// from thumbnail(), decoded small on demand.
//
// One process holds the folder at a time (open() takes a lock that the system drops when the
// process ends, however it ends).
//
// Saving: a PDF embeds every page's JPEG as it is and turns a page with its /Rotate entry; JPEG
// files are turned without recompression (JpegTurner: partial edge blocks are dropped, as with
// `jpegtran -trim`); TIFF pages are made from the turned JPEG. Files are named as scans are
// (prefix_yyyyMMdd_HHmmss.ext, one stamp per file) and delivered with deliverFile. Saving leaves
// the collected pages in place: clear() them once the user is done.
//
// Failures are values: every operation returns an empty text on success, else why it failed, and
// leaves the document as it was.
// Thread contract: thread-bound (one thread, or calls serialised by the caller). saveAs() and
// thumbnail() only read, so they may run on a worker while the owner makes no change. For
// thumbnails while the user goes on working, copy a page's path and turns and call
// decodeJpegThumbnail() (reentrant) on a worker: a page file is never changed in place, only
// removed (by the removal after its own, or clear()), which makes that call fail, not crash.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/OutputNaming.h"
#include "imaging/JpegPageFile.h"

namespace rq {

struct CollectedPage {
    std::string path;     // the page JPEG inside the document's folder
    int quarterTurns = 0; // clockwise quarter turns to save it with, 0..3
    uint64_t bytes = 0;   // its size on disk
};

struct DocumentOpenReport {
    std::string error;                // the folder or its manifest could not be used
    std::vector<std::string> missing; // pages the manifest listed whose files are gone (dropped)
    size_t restored = 0;              // pages reopened
};

struct DocumentSaveResult {
    std::string error;              // empty when every file was saved
    std::vector<std::string> files; // the files written, in page order (also those before a failure)
};

class CollectedDocument {
public:
    // The manifest's page limit; a longer manifest counts as damaged.
    static constexpr size_t kMaxPages = 10000;

    // Works in `folder`; empty means defaultFolder().
    explicit CollectedDocument(std::string folder = {});
    ~CollectedDocument();
    CollectedDocument(const CollectedDocument&) = delete;
    CollectedDocument& operator=(const CollectedDocument&) = delete;

    // <private temporary folder>/document/ (empty when the temporary folder cannot be used).
    static std::string defaultFolder();

    // Makes the folder (mode 0700), takes its lock and reopens the pages its manifest lists, as
    // after a crash or a quit with unsaved pages. A damaged manifest is set aside (renamed to
    // "manifest.damaged") and reported; the document then starts empty and the page files stay
    // for whoever looks. Otherwise page files the manifest does not list (a crash between copying
    // a page and listing it) are removed. Every other call fails until open() has taken the lock
    // (isOpen()); an error with isOpen() true means the document is usable but started empty or
    // without the pages in `missing`.
    DocumentOpenReport open();
    bool isOpen() const { return lockFd_ >= 0; }

    // Adds a copy of the page JPEG at `pageFile` at the end (the source stays: the caller removes
    // it when it was a temporary page). Refused when it is not a readable JPEG page.
    std::string add(const std::string& pageFile);
    // Moves the page at `from` to index `to` (the others close up).
    std::string move(size_t from, size_t to);
    // Turns the page by `quarterTurns` more clockwise quarter turns (negative: anticlockwise).
    std::string turn(size_t index, int quarterTurns);
    // Removes the page; its file is kept until the next removal or clear, for undoRemove().
    std::string remove(size_t index);
    // Puts the last removed page back where it was.
    std::string undoRemove();
    bool canUndoRemove() const { return removed_.has_value(); }
    // Removes every page, their files and the manifest.
    std::string clear();

    const std::vector<CollectedPage>& pages() const { return pages_; }
    size_t pageCount() const { return pages_.size(); }
    // The pages' bytes on disk (the document's size before saving).
    uint64_t bytesOnDisk() const;

    // Saves every page, in order, as one PDF (kOutputFormatPDF) or as one file a page
    // (kOutputFormatJPEG, kOutputFormatTIFF) in `directory`, named `prefix`_stamp.ext.
    DocumentSaveResult saveAs(int32_t format, const std::string& directory, const std::string& prefix,
                              OutputNaming& naming = OutputNaming::shared()) const;

    // A small picture of a page as it will be saved (turned): at 1/8 of the page, or fitted into
    // `maxLongerSide` pixels along its longer side (decodeJpegThumbnail). Only the picture is
    // held, never the page.
    JpegThumbnail thumbnail(size_t index, uint32_t maxLongerSide = 0) const;

private:
    std::string writeManifest() const;

    struct Removed {
        size_t index;
        CollectedPage page;
    };

    std::string folder_; // ends in '/'
    int lockFd_ = -1;
    std::vector<CollectedPage> pages_;
    std::optional<Removed> removed_;
};

} // namespace rq
