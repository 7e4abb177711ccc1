/*
 * Status lines, errors and finished paths first erase a drawn progress bar, so their text starts
 * on a clean line; barShown_ carries between calls whether there is one to erase.
 */
#include "cli/Console.h"

#include <cstdio>

namespace rq::cli {

Console::Console(bool quiet, bool terminal) : quiet_(quiet), terminal_(terminal) {}

void Console::writeLine(const std::string& text) {
    endProgress();
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

void Console::message(const std::string& text) {
    if (!quiet_)
        writeLine(text);
}

void Console::error(const std::string& text) {
    writeLine("rqscan-cli: " + text);
}

void Console::progress(int32_t page, uint64_t percent) {
    if (quiet_ || !terminal_)
        return;
    // Above 100, filled would exceed kWidth and the negative remainder would become a huge size_t
    // in the append.
    if (percent > 100)
        percent = 100;
    constexpr int kWidth = 30;
    // Integer division rounds down: 50 gives 15 marks, 99 gives 29, so the bar is full only at
    // 100.
    const int filled = int(percent * kWidth / 100);
    std::string bar(size_t(filled), '#');
    bar.append(size_t(kWidth - filled), '-');
    std::fprintf(stderr, "\rPage %d [%s] %3u%%", page, bar.c_str(), unsigned(percent));
    std::fflush(stderr);
    barShown_ = true;
}

void Console::endProgress() {
    if (!barShown_)
        return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    barShown_ = false;
}

void Console::path(const std::string& path) {
    // stdout and stderr are often one terminal: the bar goes first, or the line reads "100%/path".
    endProgress();
    std::fprintf(stdout, "%s\n", path.c_str());
    std::fflush(stdout);
}

} // namespace rq::cli
