#pragma once
// Finds the files a scan job has added to the output folder. The engine names and copies each
// finished file before it reports the page's or the job's end, so looking after those reports
// finds every file as soon as it is complete. Only names the engine can give (prefix + "_" ...
// with its extensions) that were not there before the job count.

#include <set>
#include <string>
#include <vector>

namespace rq::cli {

class OutputWatcher {
public:
    OutputWatcher(std::string directory, std::string prefix);

    // Paths of the matching files added since the last call (or since construction), sorted.
    std::vector<std::string> collectNew();

private:
    std::set<std::string> listMatching() const;

    std::string directory_;
    std::string prefix_;
    std::set<std::string> seen_;
};

} // namespace rq::cli
