#pragma once
// What the window does with each status code of the engine: the message key it shows, whether
// the job's controls are released, and the page counter of the progress text.
// Thread contract: reentrant.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/ImageScanDeviceDelegate.h"

namespace rq {

enum class StatusEffect {
    None,        // 0, 1, 2, 4, other positive codes, and -9 (the job's end follows)
    PageStarted, // 3: the progress text shows the page counter
    JobEnded,    // 5: release the controls, close the progress
    Failed,      // other negative codes: release, close, and show the message if there is one
};

StatusEffect statusEffect(int32_t status);

// The message key shown for a code: every failure has one; none for -9 and the positive codes.
const char* statusMessageKey(int32_t status);

// The English message of a code, or none when the window shows nothing for it. The page counter
// names the page in the messages that speak of one (a page that could not be saved).
std::optional<std::string> statusMessage(int32_t status, int32_t pageCounter = 0);

// What could not be saved where, and where it was kept, in one or two English sentences (the
// folder, the reason and the kept file's path; paths as given, the caller makes them printable).
std::string savingProblemText(const ScanSavingProblem& problem);

// Where a finished job's files went, as the status line names it: the one file, or the folder
// of several; a path inside `home` starts with "~". Empty without files.
std::string savedLocationText(const std::vector<std::string>& files, const std::string& home);
// The folder to open for a finished job's files (the first file's folder); empty without files.
std::string savedFolder(const std::vector<std::string>& files);

// The page counter after a page start: 1 on the flatbed, else the counter plus one.
int32_t nextPageCounter(int32_t counter, bool flatbed);
// The progress text for a page counter ("IDS_PROGRESSDLG_INFO" with the number).
std::string progressText(int32_t pageCounter);

} // namespace rq
