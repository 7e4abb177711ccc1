#pragma once
// The subcommands of rqscan-cli. Each returns the process's exit status.

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "engine/ImageScanDeviceTiming.h"

namespace rq::cli {

// Set by main: SIGINT count, and the engine's timings (shrunk only in tests).
struct CommandContext {
    const std::atomic<int>* interrupts = nullptr;
    ImageScanDeviceTiming engineTiming{};
    std::chrono::milliseconds addressQueryWait{3000};
    // Called just before a job starts: from then on the first Ctrl-C cancels instead of killing.
    void (*armInterrupts)() = nullptr;
};

int runDiscover(const std::vector<std::string>& args, const CommandContext& context);
int runInfo(const std::vector<std::string>& args, const CommandContext& context);
int runScan(const std::vector<std::string>& args, const CommandContext& context);
int runPreview(const std::vector<std::string>& args, const CommandContext& context);
int runConfigs(const std::vector<std::string>& args, const CommandContext& context);

extern const char* const kMainUsage;
extern const char* const kVersionText;

} // namespace rq::cli
