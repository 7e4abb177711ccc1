#pragma once
// What the command line shows on stderr: a progress bar with the page number and percentage
// while stderr is a terminal, the status messages always (unless quiet), errors always.
// stdout carries only the paths of finished files.
// Thread contract: thread-bound (the main thread).

#include <cstdint>
#include <string>

namespace rq::cli {

class Console {
public:
    Console(bool quiet, bool terminal);

    bool quiet() const { return quiet_; }
    bool terminal() const { return terminal_; }

    // A status message; dropped when quiet.
    void message(const std::string& text);
    // An error; shown even when quiet.
    void error(const std::string& text);
    // Redraws the bar (terminal and not quiet only).
    void progress(int32_t page, uint64_t percent);
    // Removes the bar so that the next line starts clean.
    void endProgress();
    // One finished file's path on stdout, at once.
    void path(const std::string& path);

private:
    void writeLine(const std::string& text);

    bool quiet_;
    bool terminal_;
    bool barShown_ = false;
};

} // namespace rq::cli
