#pragma once
// The simulated scanner of `rqscan-cli --demo` and `rqscan --demo`, in-process on a free loopback
// address (127.x.y.z) at the scanners' port, so a new user can see the whole path work without
// hardware.

#include <memory>
#include <string>

namespace rq {

class SimScanner;
class SimServer;

class DemoScanner {
public:
    DemoScanner();
    ~DemoScanner();
    DemoScanner(const DemoScanner&) = delete;
    DemoScanner& operator=(const DemoScanner&) = delete;

    // Starts the scanner with `feederSheets` sheets in its feeder; false (with `error` set) when
    // no loopback address could be bound.
    bool start(int feederSheets, std::string& error);
    // The address to scan from.
    const std::string& url() const { return url_; }
    // The model name the demo scanner reports.
    static const char* modelName() { return "RQ Virtual Scanner (demo)"; }

private:
    std::unique_ptr<SimScanner> scanner_;
    std::unique_ptr<SimServer> server_;
    std::string url_;
};

} // namespace rq
