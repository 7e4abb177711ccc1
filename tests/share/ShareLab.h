/*
 * Gives each test a private simulator and a server talking to it, then drives that server over
 * HTTP. A test calls start() first, since it launches both processes and fills in the port that
 * get, post and remove send to. It then posts a settings document built by the helpers at the end,
 * takes the job's path from the answer, and polls the status page until the expected state shows.
 * All of this shares one address and one temporary home.
 */
#pragma once
// rqscan-share (its tests' build) on an rqscan-sim of its own, both as child processes on a
// loopback address of this test, the server on a free port it reports.

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../cli/CliProcess.h"
#include "TestHttpClient.h"

namespace rq::sharetest {

using clitest::ChildProcess;
using clitest::SimProcess;
using clitest::TestHome;

// Members are destroyed in reverse order, so the server goes before the simulator it talks to, and
// the home folder both run in goes last.
struct ShareLab {
    TestHome home;
    std::string address = clitest::nextLoopbackAddress();
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<ChildProcess> share;
    int port = 0;

    // Starts the simulator with `simOptions`, then the server on it; false when either fails.
    bool start(const std::vector<std::string>& simOptions, const std::vector<std::string>& shareOptions = {}) {
        // The simulator has to be ready before the server starts, because the server is given its
        // address as the scanner.
        sim = std::make_unique<SimProcess>(address, simOptions, home.root());
        if (!sim->ready())
            return false;
        std::vector<std::string> argv = {RQSCAN_SHARE_PATH, "--scanner", address, "--port", "0"};
        argv.insert(argv.end(), shareOptions.begin(), shareOptions.end());
        share = std::make_unique<ChildProcess>(argv, home.environment(), home.root(), "share");
        // Waiting for the path together with its newline means the whole address line has arrived
        // before the port is cut out of it.
        if (!share->waitForText("/eSCL\n", false, std::chrono::seconds(30)))
            return false;
        const std::string out = share->out();
        // The last colon is the one before the port: with ":40123/eSCL" at the end, atoi reads
        // 40123 and stops at the slash.
        const size_t colon = out.rfind(':');
        port = std::atoi(out.c_str() + colon + 1);
        return port > 0;
    }

    std::string cacheFolder() const { return home.cacheHome() + "/rqscan/share"; }

    HttpAnswer get(const std::string& path) { return request(port, "GET", path); }
    HttpAnswer post(const std::string& body) { return request(port, "POST", "/eSCL/ScanJobs", body); }
    HttpAnswer remove(const std::string& path) { return request(port, "DELETE", path); }

    // The path of the job a 201 answer names.
    static std::string jobPathOf(const HttpAnswer& answer) {
        const std::string location = answer.header("Location");
        const size_t at = location.find("/eSCL/ScanJobs/");
        return at == std::string::npos ? std::string() : location.substr(at);
    }

    // Polls ScannerStatus until it holds `text`; false after `limit`.
    bool waitForStatus(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            // A request that fails has an empty body and counts as not yet. The limit is checked
            // between requests, so one under way can outlast it.
            if (get("/eSCL/ScannerStatus").body.find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

// A ScanSettings document with these elements inside.
inline std::string scanSettings(const std::string& inside) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<scan:ScanSettings "
           "xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\" "
           "xmlns:pwg=\"http://www.pwg.org/schemas/2010/12/sm\"><pwg:Version>2.63</pwg:Version>" +
           inside + "</scan:ScanSettings>";
}

// One dpi value serves both axes. `extra` goes in last and as it is, so it must be well-formed
// XML, such as the result of region300.
inline std::string settingsFor(const char* source, const char* mode, int dpi, const char* format = "image/jpeg",
                               const std::string& extra = {}) {
    return scanSettings(std::string("<pwg:InputSource>") + source + "</pwg:InputSource><scan:ColorMode>" + mode +
                        "</scan:ColorMode><scan:XResolution>" + std::to_string(dpi) +
                        "</scan:XResolution><scan:YResolution>" + std::to_string(dpi) +
                        "</scan:YResolution><pwg:DocumentFormat>" + format + "</pwg:DocumentFormat>" + extra);
}

// Offsets and sizes count 1/300 inch whatever the scan resolution: a width of 2550 is 8.5 inches.
inline std::string region300(int x, int y, int w, int h) {
    return "<pwg:ScanRegions><pwg:ScanRegion><pwg:ContentRegionUnits>escl:ThreeHundredthsOfInches"
           "</pwg:ContentRegionUnits><pwg:XOffset>" +
           std::to_string(x) + "</pwg:XOffset><pwg:YOffset>" + std::to_string(y) + "</pwg:YOffset><pwg:Width>" +
           std::to_string(w) + "</pwg:Width><pwg:Height>" + std::to_string(h) +
           "</pwg:Height></pwg:ScanRegion></pwg:ScanRegions>";
}

} // namespace rq::sharetest
