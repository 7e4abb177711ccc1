#pragma once
// The command line's exit statuses, and which one a scan status code ends a run with.

#include <cstdint>

namespace rq::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNotReady = 3;       // -1, -2: not reachable or not ready
inline constexpr int kExitCommunication = 4;  // -3: communication failure or time-out
inline constexpr int kExitPaperJam = 5;       // -4
inline constexpr int kExitCoverOpen = 6;      // -5
inline constexpr int kExitFeederFault = 7;    // -6
inline constexpr int kExitNoPaper = 8;        // -7
inline constexpr int kExitBusy = 9;           // -8
inline constexpr int kExitInvalidOutput = 10; // -10
inline constexpr int kExitDiskFull = 11;      // -11
inline constexpr int kExitNotSaved = 12;      // -12, -13: a page or the PDF could not be saved
inline constexpr int kExitNetworkClient = 13; // -14: a network client's job has the scanner
inline constexpr int kExitInterrupted = 130;

// The exit status a failure code ends the run with; 0 for codes that are not failures (the
// cancel acknowledgement -9 among them). An unknown negative code counts as a communication
// failure.
int exitStatusForScanStatus(int32_t status);

} // namespace rq::cli
