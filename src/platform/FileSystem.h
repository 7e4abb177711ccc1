#pragma once
// File-system services: the per-user folders, and the few file operations the engine, the
// pipeline and the store need. Failures are values: false, an empty path or no value.

#include <cstdint>
#include <optional>
#include <string>

namespace rq {

// The application's id: the name of its folders under the XDG base directories.
inline constexpr const char* kApplicationID = "rqscan";

// The private temporary folder, $XDG_CACHE_HOME/rqscan/tmp/ (default ~/.cache/rqscan/tmp/),
// ending in '/'. It is created with mode 0700 and must be a real folder owned by the user with no
// access for others; otherwise the result is empty and errno says why. Not /tmp, which every
// user shares.
std::string temporaryDirectory();
// Where that folder is (or would be), for messages; nothing is created or checked.
std::string temporaryDirectoryPath();

// $XDG_DATA_HOME/rqscan/rescued/, made on demand (mode 0700), ending in '/': pages that could
// not be delivered to their folder are kept here. Nothing sweeps it and the app never deletes
// from it. Empty when it cannot be made.
std::string rescueDirectory();

// The user's Documents folder: XDG_DOCUMENTS_DIR from user-dirs.dirs, else ~/Documents.
std::string documentsDirectory();

// $XDG_DATA_HOME/rqscan/ (default ~/.local/share/rqscan/), created when missing; ends in '/'.
std::string applicationSupportDirectory();

// $XDG_CONFIG_HOME/rqscan/ (default ~/.config/rqscan/), created when missing; ends in '/'.
std::string userConfigDirectory();

// The user's home folder: $HOME, else the password database.
std::string homeDirectory();

// Creates the folder and its parents (mode 0755 unless given); true when it exists afterwards.
bool createDirectory(const std::string& path, unsigned mode = 0755);

bool fileExists(const std::string& path);
bool isDirectory(const std::string& path);
// The folder exists and this process may create files in it.
bool isWritableDirectory(const std::string& path);

// Copies `from` to `to`, which must not exist yet (nothing is ever overwritten). The copy is
// written in full and flushed before it counts; a partial copy is removed.
bool copyFile(const std::string& from, const std::string& to);

// Removes one file; true when it is gone. It is no longer one of this process's own files.
bool removeFile(const std::string& path);

// Files this process is writing that must not outlive it: temporary pages and documents, partial
// deliveries. A process that has to quit at once (a second Ctrl-C) removes them first with
// removeOwnFiles(). Thread-safe.
void registerOwnFile(const std::string& path);
void unregisterOwnFile(const std::string& path);
// Removes every registered file; returns how many were removed.
int removeOwnFiles();

// Free space, in bytes, of the file system that holds `path` (block size x free blocks that an
// unprivileged user may take); no value when it cannot be read.
std::optional<uint64_t> freeSpace(const std::string& path);

// Tests only: use these base folders instead of the XDG ones (empty restores them).
void setBaseDirectoriesForTesting(const std::string& cacheHome, const std::string& dataHome,
                                  const std::string& configHome);

} // namespace rq
