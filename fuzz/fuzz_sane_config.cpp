// The SANE backend's rqscan.conf: any text must parse without a crash, and every URL it accepts
// must be a scanner URL that parses back to itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sane/SaneConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const rq::sane::SaneConfig config = rq::sane::parseConfig(text);
    for (const std::string& url : config.urls)
        if (rq::sane::scannerURLFromName(rq::sane::deviceNameForURL(url)) != url)
            std::abort();
    return 0;
}
