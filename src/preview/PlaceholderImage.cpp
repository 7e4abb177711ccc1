#include "preview/PlaceholderImage.h"

#include "device_link/DebugLog.h"
#include "platform/Resources.h"

namespace rq {

std::optional<std::vector<uint8_t>> readPlaceholderImage(const std::string& path) {
    if (path.empty())
        return std::nullopt;
    // One byte more than expected is enough to tell a long file from a good one.
    std::optional<std::vector<uint8_t>> bytes = readWholeFile(path, kPlaceholderBytes + 1);
    if (!bytes || bytes->size() != kPlaceholderBytes) {
        writeDebugLog("Preview placeholder %s is missing or not %zu bytes long", path.c_str(), kPlaceholderBytes);
        return std::nullopt;
    }
    return bytes;
}

} // namespace rq
