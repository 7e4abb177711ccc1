#pragma once
// Writes an 8-bit RGB image as a PNG file.

#include <cstdint>
#include <string>
#include <vector>

namespace rq::cli {

// rgb holds width x height x 3 bytes, row by row. The path "-" is stdout. An existing file is
// replaced only when `replace` is set. False (with `error` set) when the file cannot be written;
// a partly written file is removed.
bool writePng(const std::string& path, const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height, bool replace,
              std::string& error);

} // namespace rq::cli
