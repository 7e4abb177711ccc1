#pragma once
// The server's private cache folder, $XDG_CACHE_HOME/rqscan/share/ (default
// ~/.cache/rqscan/share/): the pages of network jobs wait there until their client fetches them.
// Nothing the server writes goes anywhere else.
// Thread contract: reentrant.

#include <string>

namespace rq::share {

// Makes the folder (mode 0700) and checks it is a real folder owned by this user with no access
// for others; clears what an earlier run left in it. Ends in '/'; empty with `error` set when the
// folder cannot be used.
std::string prepareShareCacheFolder(std::string& error);

// A UUID that stays the same for one scanner (its URL and model) across restarts, so clients
// keep recognising it.
std::string stableScannerUuid(const std::string& url, const std::string& model);

} // namespace rq::share
