#pragma once
// The one routine that fills a message's placeholders, for every user of message texts (the
// window, the command line, the settings dialog, the store's log):
// - "%@" and "%s" each take the next argument in turn;
// - "%N$@" and "%N$s" (N from 1) take argument N and leave the turn where it was;
// - a placeholder without its argument becomes empty;
// - arguments are inserted as they are (never read as formats themselves), and any other "%"
//   stays as it is.
// Thread contract: reentrant.

#include <span>
#include <string>
#include <string_view>

namespace rq {

std::string fillPlaceholders(std::string_view format, std::span<const std::string> arguments);

} // namespace rq
