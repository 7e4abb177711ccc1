/*
 * Finds new files by comparing a fresh folder listing with the set of names already seen. The
 * constructor takes the first listing, so the object must exist before the job writes anything, or
 * those files would pass as old.
 */
#include "cli/OutputWatcher.h"

#include <filesystem>
#include <system_error>

namespace rq::cli {

OutputWatcher::OutputWatcher(std::string directory, std::string prefix)
    : directory_(std::move(directory)), prefix_(std::move(prefix)) {
    seen_ = listMatching();
}

std::set<std::string> OutputWatcher::listMatching() const {
    std::set<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator it(directory_, error);
    if (error)
        return names;
    // With the prefix "scan" this is "scan_", so "scan2_1.jpg" does not match.
    const std::string start = prefix_ + "_";
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        const std::string name = it->path().filename().string();
        if (!name.starts_with(start))
            continue;
        if (!name.ends_with(".jpg") && !name.ends_with(".pdf") && !name.ends_with(".tiff"))
            continue;
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;
        names.insert(name);
    }
    return names;
}

std::vector<std::string> OutputWatcher::collectNew() {
    std::vector<std::string> paths;
    for (const std::string& name : listMatching()) {
        // insert reports false for a name already in seen_; a new one is recorded by the same
        // call, so it is returned only once.
        if (!seen_.insert(name).second)
            continue;
        std::string path = directory_;
        if (!path.empty() && path.back() != '/')
            path += '/';
        paths.push_back(path + name);
    }
    return paths;
}

} // namespace rq::cli
