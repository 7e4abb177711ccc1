/*
 * Builds output file names in three steps: folder and prefix are checked, a time stamp is taken,
 * then suffixes are tried until a path is unused. Only the stamp step touches shared state, the
 * last stamp, which a mutex guards.
 */
#include "engine/OutputNaming.h"

#include "ScanModel/ScanStatus.h"
#include "platform/Dates.h"
#include "platform/FileSystem.h"

namespace rq {

std::string OutputName::path() const {
    std::string path = directory;
    // An empty directory gets no slash, which would turn a relative name into one at the root.
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += base;
    if (suffix > 0) {
        path += '_';
        path += std::to_string(suffix);
    }
    return path + extension;
}

OutputNaming::OutputNaming(Clock now) : now_(std::move(now)) {
    // Calling an empty std::function throws, so a missing clock is replaced here, before
    // nextTimestamp can call it.
    if (!now_)
        now_ = [] { return std::chrono::system_clock::now(); };
}

OutputNaming& OutputNaming::shared() {
    static OutputNaming naming;
    return naming;
}

bool OutputNaming::isSafePrefix(const std::string& prefix) {
    // The prefix comes from the user or a command line; it must not lead out of the chosen folder.
    if (prefix.find('/') != std::string::npos || prefix.find("..") != std::string::npos)
        return false;
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and be
    // refused as control characters.
    for (const char c : prefix)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    return true;
}

int32_t OutputNaming::checkOutput(const std::optional<std::string>& directory,
                                  const std::optional<std::string>& prefix) {
    if (!directory || directory->empty() || !isDirectory(*directory) || !isWritableDirectory(*directory))
        return kScanStatusInvalidOutputPath;
    if (!isSafePrefix(prefix.value_or(std::string())))
        return kScanStatusInvalidOutputPath;
    return 0;
}

const char* OutputNaming::extensionForFormat(int32_t format) {
    switch (format) {
    case 1: return ".pdf";
    case 2: return ".tiff";
    default: return ".jpg";
    }
}

std::string OutputNaming::nextTimestamp() {
    using namespace std::chrono;
    // Held from reading the clock until last_ is stored, so concurrent callers can't both compare
    // with the same old stamp.
    std::lock_guard lock(mutex_);
    system_clock::time_point now = now_();
    // The distance is taken in both directions, so a clock set back slightly counts as close too.
    // After 12:00:00.2, a call at 12:00:00.7 stores 12:00:01.7 and is stamped 120001.
    if (last_ && (now > *last_ ? now - *last_ : *last_ - now) < seconds(1))
        now += seconds(1);
    last_ = now;
    return formatScanTimestamp(system_clock::to_time_t(time_point_cast<seconds>(now)));
}

std::optional<OutputName> OutputNaming::firstFreeName(OutputName name) {
    // Starts at the suffix passed in; with 0 and 1 taken, the result ends in _2.
    for (; name.suffix <= kMaxSuffix; ++name.suffix)
        if (!fileExists(name.path()))
            return name;
    return std::nullopt;
}

std::optional<OutputName> OutputNaming::makeName(const std::optional<std::string>& directory,
                                                 const std::optional<std::string>& prefix, int32_t format) {
    // Comes first because directory is dereferenced below, and a refused request leaves the last
    // stamp unchanged.
    if (checkOutput(directory, prefix) != 0)
        return std::nullopt;
    OutputName name;
    name.directory = *directory;
    name.base = prefix.value_or(std::string()) + "_" + nextTimestamp();
    name.extension = extensionForFormat(format);
    return firstFreeName(std::move(name));
}

} // namespace rq
