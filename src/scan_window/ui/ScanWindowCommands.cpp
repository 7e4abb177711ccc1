// Scan and preview commands, status and progress of the main window.
#include "scan_window/ui/ScanWindowController.h"

namespace rq {

void ScanWindowController::initCommands() {}

void ScanWindowController::applyRememberedScanner() {}

} // namespace rq
