#pragma once
// Text that came from outside (a scanner's model name, a datagram) made safe to print on a
// terminal or in line-based output: control characters (C0, DEL, C1), and bytes that are not
// valid UTF-8, become a visible "\xNN" each, so such text can neither drive the terminal (escape
// sequences) nor forge extra lines or fields (newline, tab). Printable UTF-8 is kept as it is.
// Keep the raw text wherever it is stored or logged; filter only where it is shown.
// Thread contract: reentrant.

#include <string>
#include <string_view>

namespace rq {

std::string printableText(std::string_view text);

} // namespace rq
