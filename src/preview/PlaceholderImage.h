#pragma once
// The placeholder shown before any preview: raw R, G, B pixels, 585 rows of 425, no header.
// Thread contract: reentrant.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rq {

inline constexpr int64_t kPlaceholderWidth = 425;
inline constexpr int64_t kPlaceholderHeight = 585;
inline constexpr size_t kPlaceholderBytes = size_t(kPlaceholderWidth * kPlaceholderHeight * 3); // 745,875

// The placeholder's resource name (in the application's data folder).
inline constexpr const char* kPlaceholderResource = "preview_img";

// The pixels of the file at path, only when it has exactly the placeholder's size: a short or
// long file is no placeholder, and the caller shows a plain canvas.
std::optional<std::vector<uint8_t>> readPlaceholderImage(const std::string& path);

} // namespace rq
