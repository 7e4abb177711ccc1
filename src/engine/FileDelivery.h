#pragma once
// Puts finished files under their final names so that a final name only ever holds a complete,
// synced file, and never replaces one.
//
// The content is written to a partial file ".rqscan-<pid>-XXXXXX.part" in the target folder,
// synced, and then given the final name without replacing anything: renameat2 with
// RENAME_NOREPLACE, else link and unlink. On a file system that has neither (some FUSE and
// network mounts) the final name is created exclusively and written in place: there a crash can
// leave a short file under it. The folder is synced last. When the source sits on the same file
// system and needs nothing added, it is synced and linked in directly, with no copy.
//
// A crash at any instant leaves the final name absent or whole. A failed delivery removes its own
// partial file; partial files of processes that are gone are removed by the next delivery into
// the same folder (removeOrphanedPartialFiles).
// Thread contract: reentrant.

#include <string>

#include "engine/OutputNaming.h"
#include "imaging/ImageFormatConverter.h"

namespace rq {

struct DeliveryResult {
    std::string path;          // the final name written; empty when the delivery failed
    int error = 0;             // then: the errno that stopped it
    bool sourceFailed = false; // the file to deliver could not be read (not the folder's fault)
};

// Delivers `file` (read from file.fd when set, else from file.path; the source is left in place)
// as `name`, or as the first higher suffix that is free.
DeliveryResult deliverFile(const FinishedFile& file, OutputName name);

// Removes partial files in `directory` whose process has ended; returns how many.
int removeOrphanedPartialFiles(const std::string& directory);

// True for a name deliverFile gives its partial files; `pid` receives the process it names.
bool isPartialFileName(const std::string& name, long* pid = nullptr);

} // namespace rq
