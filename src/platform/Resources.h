#pragma once
// Files shipped with the application, found by name and type under share/rqscan/ next to the
// executable's bin/ folder (the build tree and the install tree are laid out alike).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rq {

// The shipped data folder, ending in '/'.
std::string resourceDirectory();

// The path of "<name>.<type>" in the data folder, or empty when there is no such file.
std::string pathForResource(const std::string& name, const std::string& type);

// The whole file; no value when it is missing, unreadable or larger than maxBytes.
std::optional<std::vector<uint8_t>> readResource(const std::string& name, const std::string& type,
                                                 size_t maxBytes = 64u << 20);

// Reads any file whole, with the same bound.
std::optional<std::vector<uint8_t>> readWholeFile(const std::string& path, size_t maxBytes = 64u << 20);

// A library loaded by another program (the SANE backend) names its own data folder, as the
// executable's is not the application's. Ends in '/'; empty restores the default.
void setResourceDirectory(const std::string& directory);

// Tests only: look in this folder instead (empty restores the default).
void setResourceDirectoryForTesting(const std::string& directory);

} // namespace rq
