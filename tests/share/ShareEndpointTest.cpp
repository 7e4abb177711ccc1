// rqscan-share over plain HTTP on loopback, against rqscan-sim: what a network client sees.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "OutputReaders.h"
#include "ShareLab.h"

namespace rq::sharetest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string writeFile(const std::string& folder, const std::string& name, const std::string& bytes) {
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

size_t filesUnder(const std::string& folder) {
    size_t count = 0;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
        if (entry.is_regular_file() && entry.path().filename() != "defaults" &&
            entry.path().filename() != "defaults.lock")
            ++count;
    return count;
}

// Capabilities come from what the scanner reports: a flatbed-only scanner offers no feeder.
TEST(ShareEndpoints, CapabilitiesFollowTheScanner) {
    for (const char* type : {"15", "1"}) {
        ShareLab lab;
        ASSERT_TRUE(lab.start({"--scanner-type", type, "--model", "RQ Office <7>"})) << type;
        const HttpAnswer caps = lab.get("/eSCL/ScannerCapabilities");
        ASSERT_EQ(caps.status, 200);
        EXPECT_NE(caps.header("Content-Type").find("xml"), std::string::npos);
        EXPECT_NE(caps.body.find("<pwg:MakeAndModel>RQ Office &lt;7&gt;</pwg:MakeAndModel>"), std::string::npos)
            << caps.body;
        EXPECT_NE(caps.body.find("<scan:Platen>"), std::string::npos);
        const bool feeder = std::string(type) == "15";
        EXPECT_EQ(caps.body.find("<scan:Adf>") != std::string::npos, feeder) << type;
        EXPECT_EQ(caps.body.find("AdfDuplexInputCaps") != std::string::npos, feeder) << type;
        // The icon the capabilities name is served.
        EXPECT_EQ(lab.get("/eSCL/icon.svg").status, 200);
    }
}

// A feeder batch: the status says Processing from the POST until the last page is fetched, a
// second client is turned away meanwhile, each page is a sound JPEG of the asked size, and the
// end of the batch is a 404. Nothing is left in the cache folder.
TEST(ShareEndpoints, FeederBatchWithStatusAndSecondClient) {
    ShareLab lab;
    ASSERT_TRUE(lab.start({"--sheets", "3"}));
    EXPECT_NE(lab.get("/eSCL/ScannerStatus").body.find("<pwg:State>Idle</pwg:State>"), std::string::npos);

    const HttpAnswer posted = lab.post(
        settingsFor("Feeder", "Grayscale8", 100, "image/jpeg", region300(0, 0, 2550, 3300)));
    ASSERT_EQ(posted.status, 201) << posted.body;
    const std::string job = ShareLab::jobPathOf(posted);
    ASSERT_FALSE(job.empty()) << posted.header("Location");
    EXPECT_EQ(posted.header("Location").rfind("http://127.0.0.1:" + std::to_string(lab.port) + "/eSCL/ScanJobs/", 0),
              0u);
    EXPECT_NE(lab.get("/eSCL/ScannerStatus").body.find("<pwg:State>Processing</pwg:State>"), std::string::npos);

    const HttpAnswer second = lab.post(settingsFor("Platen", "RGB24", 100));
    EXPECT_EQ(second.status, 503);
    EXPECT_FALSE(second.header("Retry-After").empty());

    for (int page = 1; page <= 3; ++page) {
        const HttpAnswer document = lab.get(job + "/NextDocument");
        ASSERT_EQ(document.status, 200) << "page " << page;
        EXPECT_EQ(document.header("Content-Type"), "image/jpeg");
        const test::Picture picture = test::readJpegFile(
            writeFile(lab.home.root(), "page" + std::to_string(page) + ".jpg", document.body));
        ASSERT_TRUE(picture.ok);
        EXPECT_EQ(picture.width, 850);
        EXPECT_EQ(picture.height, 1100);
        EXPECT_EQ(picture.channels, 1);
    }
    const HttpAnswer info = lab.get(job + "/ScanImageInfo");
    EXPECT_EQ(info.status, 200);
    EXPECT_NE(info.body.find("<scan:ActualWidth>850</scan:ActualWidth>"), std::string::npos) << info.body;
    EXPECT_EQ(lab.get(job + "/NextDocument").status, 404);
    EXPECT_TRUE(lab.waitForStatus("<pwg:State>Idle</pwg:State>"));
    EXPECT_NE(lab.get("/eSCL/ScannerStatus").body.find("<pwg:JobState>Completed</pwg:JobState>"), std::string::npos);
    EXPECT_EQ(filesUnder(lab.cacheFolder()), 0u);
}

// A flatbed PDF is one sound document, then 404.
TEST(ShareEndpoints, FlatbedPdf) {
    ShareLab lab;
    ASSERT_TRUE(lab.start({}));
    const HttpAnswer posted = lab.post(
        settingsFor("Platen", "RGB24", 100, "application/pdf", region300(150, 150, 1200, 900)));
    ASSERT_EQ(posted.status, 201) << posted.body;
    const std::string job = ShareLab::jobPathOf(posted);
    const HttpAnswer document = lab.get(job + "/NextDocument");
    ASSERT_EQ(document.status, 200);
    EXPECT_EQ(document.header("Content-Type"), "application/pdf");
    const std::string path = writeFile(lab.home.root(), "scan.pdf", document.body);
    EXPECT_EQ(test::qpdfCheck(path), 0);
    EXPECT_EQ(test::soundPdfPageCount(path), 1);
    EXPECT_EQ(lab.get(job + "/NextDocument").status, 404);
}

// DELETE while a page is under way cancels the way the Cancel button does: the scanner hears the
// cancel before the job is closed, the page never comes, and the scanner is free again at once
// (long before the page's stall would have ended).
TEST(ShareEndpoints, DeleteMidPageCancelsOnTheScanner) {
    ShareLab lab;
    ASSERT_TRUE(lab.start({"--stall-page", "1", "--stall-seconds", "30"}));
    const HttpAnswer posted = lab.post(settingsFor("Platen", "RGB24", 300));
    ASSERT_EQ(posted.status, 201);
    const std::string job = ShareLab::jobPathOf(posted);
    ASSERT_TRUE(lab.waitForStatus("<pwg:JobState>Processing</pwg:JobState>"));
    std::this_thread::sleep_for(500ms);
    const auto cancelled = std::chrono::steady_clock::now();
    EXPECT_EQ(lab.remove(job).status, 200);
    EXPECT_NE(lab.get("/eSCL/ScannerStatus").body.find("<pwg:JobState>Canceled</pwg:JobState>"), std::string::npos);
    EXPECT_EQ(lab.get(job + "/NextDocument").status, 404);
    ASSERT_TRUE(lab.waitForStatus("<pwg:State>Idle</pwg:State>", 20s));
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 20s);
    EXPECT_EQ(lab.post(settingsFor("Platen", "RGB24", 100)).status, 201);

    const std::string log = lab.sim->stopAndLog();
    const size_t cancel = log.find("Set_Cancel_scan");
    ASSERT_NE(cancel, std::string::npos) << log;
    EXPECT_NE(log.find("Set_Job_Done", cancel), std::string::npos) << log;
}

// A client that never fetches its pages does not hold the scanner for ever: the job expires,
// its pages are deleted, and the next client gets the scanner.
TEST(ShareEndpoints, UnfetchedJobExpires) {
    ShareLab lab;
    ASSERT_TRUE(lab.start({}));
    const HttpAnswer posted = lab.post(settingsFor("Platen", "Grayscale8", 100));
    ASSERT_EQ(posted.status, 201);
    const std::string job = ShareLab::jobPathOf(posted);
    ASSERT_TRUE(lab.waitForStatus("<pwg:ImagesToTransfer>1</pwg:ImagesToTransfer>"));
    EXPECT_EQ(filesUnder(lab.cacheFolder()), 1u);
    ASSERT_TRUE(lab.waitForStatus("<pwg:State>Idle</pwg:State>"));
    EXPECT_NE(lab.get("/eSCL/ScannerStatus").body.find("JobTimedOut"), std::string::npos);
    EXPECT_EQ(filesUnder(lab.cacheFolder()), 0u);
    EXPECT_EQ(lab.get(job + "/NextDocument").status, 404);
    EXPECT_EQ(lab.post(settingsFor("Platen", "Grayscale8", 100)).status, 201);
}

struct RefusalCase {
    const char* name;
    std::string body;
    int status;
};

// What the scanner cannot do is 409, what cannot be read is 400; neither starts a job.
TEST(ShareEndpoints, RefusedSettingsStartNothing) {
    ShareLab lab;
    ASSERT_TRUE(lab.start({"--scanner-type", "3"}));
    const std::vector<RefusalCase> cases = {
        {"resolution_150", settingsFor("Platen", "RGB24", 150), 409},
        {"colour_mode_rgb48", settingsFor("Platen", "RGB48", 300), 409},
        {"format_png", settingsFor("Platen", "RGB24", 300, "image/png"), 409},
        {"region_past_the_glass", settingsFor("Platen", "RGB24", 300, "image/jpeg", region300(0, 0, 2550, 4200)), 409},
        {"duplex_without_a_two_sided_feeder",
         settingsFor("Feeder", "RGB24", 300, "image/jpeg", "<scan:Duplex>true</scan:Duplex>"), 409},
        {"not_xml", "colour please", 400},
        {"truncated", settingsFor("Platen", "RGB24", 300).substr(0, 120), 400},
        {"number_as_text", scanSettings("<scan:XResolution>lots</scan:XResolution>"), 400},
    };
    for (const RefusalCase& c : cases) {
        const HttpAnswer answer = lab.post(c.body);
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_EQ(answer.body.find('<'), std::string::npos) << c.name << ": " << answer.body;
    }
    EXPECT_NE(lab.get("/eSCL/ScannerStatus").body.find("<pwg:State>Idle</pwg:State>"), std::string::npos);
    EXPECT_EQ(lab.get("/eSCL/ScannerStatus").body.find("<scan:JobInfo>"), std::string::npos);
}

// A body over 64 KiB is refused (announced or not), a huge header too, and the server goes on.
TEST(ShareEndpoints, OversizedRequestsAreRefused) {
    ShareLab lab;
    ASSERT_TRUE(lab.start({}));
    const std::string big = scanSettings("<!--" + std::string(70 * 1024, 'x') + "-->");
    EXPECT_EQ(lab.post(big).status, 413);
    // Sent in chunks with no length announced: refused once it passes the limit.
    std::string chunked;
    for (int i = 0; i < 20; ++i)
        chunked += "1000\r\n" + std::string(0x1000, 'x') + "\r\n";
    chunked += "0\r\n\r\n";
    const HttpAnswer streamed = rawRequest(
        lab.port, "POST /eSCL/ScanJobs HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: chunked",
        chunked);
    EXPECT_EQ(streamed.status, 413);
    const HttpAnswer header = rawRequest(lab.port,
                                         "GET /eSCL/ScannerStatus HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-Big: " +
                                             std::string(64 * 1024, 'h'),
                                         "");
    EXPECT_GE(header.status, 400);
    const HttpAnswer url = rawRequest(
        lab.port, "GET /eSCL/" + std::string(64 * 1024, 'u') + " HTTP/1.1\r\nHost: x\r\nConnection: close", "");
    EXPECT_GE(url.status, 400);
    EXPECT_EQ(lab.get("/eSCL/ScannerStatus").status, 200);
}

// A document type with an external entity pointing at a listener of ours: refused as 400, and
// the listener is never contacted.
TEST(ShareEndpoints, ExternalEntitiesAreNeverFetched) {
    ShareLab lab;
    ASSERT_TRUE(lab.start({}));
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof at;
    getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length);
    const std::string target = "http://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/entity";

    const std::vector<std::string> bodies = {
        "<?xml version=\"1.0\"?><!DOCTYPE scan:ScanSettings [<!ENTITY mode SYSTEM \"" + target +
            "\">]><scan:ScanSettings xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\">"
            "<scan:ColorMode>&mode;</scan:ColorMode></scan:ScanSettings>",
        "<?xml version=\"1.0\"?><!DOCTYPE scan:ScanSettings SYSTEM \"" + target +
            "\"><scan:ScanSettings xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\"/>",
        scanSettings("<scan:ColorMode>&mode;</scan:ColorMode>"),
    };
    for (const std::string& body : bodies)
        EXPECT_EQ(lab.post(body).status, 400) << body;
    pollfd p{listener, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 500), 0) << "the server connected to the entity's address";
    close(listener);
    EXPECT_EQ(lab.get("/eSCL/ScannerStatus").body.find("<scan:JobInfo>"), std::string::npos);
}

// Ids nobody was given: 404 everywhere, never another job's pages.
TEST(ShareEndpoints, UnknownJobIds) {
    ShareLab lab;
    ASSERT_TRUE(lab.start({}));
    for (const std::string job : {"/eSCL/ScanJobs/00000000-0000-4000-8000-000000000000", "/eSCL/ScanJobs/1",
                                  "/eSCL/ScanJobs/..%2F..%2Fdefaults"}) {
        EXPECT_EQ(lab.get(job + "/NextDocument").status, 404) << job;
        EXPECT_EQ(lab.get(job + "/ScanImageInfo").status, 404) << job;
        EXPECT_EQ(lab.remove(job).status, 404) << job;
    }
    EXPECT_EQ(lab.get("/eSCL/Nothing").status, 404);
    EXPECT_EQ(request(lab.port, "PUT", "/eSCL/ScannerStatus").status, 405);
}

// --allow keeps out a client outside the range (here: every loopback client but another one).
TEST(ShareEndpoints, AllowRefusesOtherClients) {
    ShareLab lab;
    ASSERT_TRUE(lab.start({}, {"--allow", "127.0.0.2/32"}));
    EXPECT_EQ(lab.get("/eSCL/ScannerStatus").status, 0);
}

} // namespace
} // namespace rq::sharetest
