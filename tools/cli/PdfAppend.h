#pragma once
// Adds the pages of new PDFs to the end of an existing PDF written by any program. The result is
// written next to the document under a partial-file name (removed by the next delivery into the
// folder if this process dies first), synced, and renamed over the document: at any instant the
// document's name holds either the old file or the whole new one.

#include <optional>
#include <string>
#include <vector>

namespace rq::cli {

// Why pages cannot be appended to `path` (missing, not a regular file, damaged, encrypted), or
// no value when they can. Reads the whole document, the way the append would.
std::optional<std::string> appendTargetProblem(const std::string& path);

// Appends every page of `additions`, in order, to `document`. Returns an empty text, or why it
// failed; the document is then left as it was.
std::string appendPdfPages(const std::string& document, const std::vector<std::string>& additions);

} // namespace rq::cli
