// DNS-SD and the listen and allow rules inside a private network namespace: a dbus-daemon and an
// avahi-daemon of the test's own (unpacked from their packages, never installed), rqscan-share
// announcing there, and avahi-browse reading the announcement back. Nothing of it can leave the
// namespace and the peer namespace its link leads to. Needs root; skips otherwise.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <fstream>

#include "../cli/CliProcess.h"
#include "NetnsLab.h"
#include "TestHttpClient.h"

namespace rq::sharetest {
namespace {

using clitest::ChildProcess;
using clitest::TestHome;
using namespace std::chrono_literals;

constexpr const char* kShareAddress = "10.232.8.1";
constexpr const char* kSecondAddress = "10.232.8.3"; // the namespace's, outside --allow
constexpr const char* kInterface = "rqe0";

std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
    folders += ":/usr/sbin:/sbin";
    size_t start = 0;
    while (start <= folders.size()) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

std::string lower(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The avahi programs unpacked by the test's fixture (tests/share/fetch_avahi.sh).
struct AvahiFolder {
    std::string root = RQSCAN_AVAHI_ROOT;
    std::string daemon() const { return root + "/usr/sbin/avahi-daemon"; }
    std::string browse() const { return root + "/usr/bin/avahi-browse"; }
    std::string libraries() const { return root + "/usr/lib/x86_64-linux-gnu"; }
    bool present() const { return access(daemon().c_str(), X_OK) == 0 && access(browse().c_str(), X_OK) == 0; }
};

// One namespace for the server (two addresses on a veth link to a peer namespace), a private
// system bus, and an avahi-daemon that only knows the link's interface.
class DnsSdLab {
public:
    bool start(std::string& why) {
        ip_ = findProgram("ip");
        const std::string unshare = findProgram("unshare"), dbus = findProgram("dbus-daemon");
        if (ip_.empty() || unshare.empty() || dbus.empty()) {
            why = "needs ip, unshare and dbus-daemon";
            return false;
        }
        ns_ = lab_.add("share");
        const std::string peer = lab_.add("peer");
        if (ns_.empty() || peer.empty() || !lab_.veth(ns_, kInterface, peer, "rqp0") ||
            !lab_.address(ns_, kInterface, std::string(kShareAddress) + "/24") ||
            !lab_.address(ns_, kInterface, std::string(kSecondAddress) + "/24") ||
            !lab_.address(peer, "rqp0", "10.232.8.2/24")) {
            why = "the namespaces could not be made";
            return false;
        }
        const std::string run = home_.makeFolder("bus");
        busAddress_ = "unix:path=" + run + "/system_bus_socket";
        writeText(run + "/bus.conf",
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig><type>system</type><listen>" +
                      busAddress_ +
                      "</listen><auth>EXTERNAL</auth>"
                      "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                      "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/></policy>"
                      "</busconfig>\n");
        bus_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{dbus, "--config-file=" + run + "/bus.conf", "--nofork", "--nopidfile"},
            std::vector<std::string>{}, home_.root(), "dbus");
        if (!waitForSocket(run + "/system_bus_socket")) {
            why = "the private dbus-daemon did not start: " + bus_->err();
            return false;
        }
        writeText(run + "/avahi.conf", std::string("[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=") +
                                           kInterface +
                                           "\nenable-dbus=yes\n[wide-area]\nenable-wide-area=no\n"
                                           "[publish]\npublish-hinfo=no\npublish-workstation=no\n");
        // The daemon keeps its pid file and socket in /run/avahi-daemon and gives that folder to
        // its user, which this machine does not have: in a mount namespace of its own it gets a
        // private /run, and user tables that name its user, so nothing of it lands on the machine.
        writeText(run + "/passwd", clitest::readFile("/etc/passwd") + "avahi:x:0:0:avahi:/nonexistent:/bin/false\n");
        writeText(run + "/group", clitest::readFile("/etc/group") + "avahi:x:0:\n");
        avahi_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{
                ip_, "netns", "exec", ns_, unshare, "--mount", "--propagation", "private", "/bin/sh", "-c",
                "mount --bind \"$2/passwd\" /etc/passwd && mount --bind \"$2/group\" /etc/group && "
                "mount -t tmpfs rqavahi /run && mkdir /run/avahi-daemon && "
                "exec \"$0\" -f \"$1\" --no-chroot --no-drop-root --no-rlimits",
                avahi_folder_.daemon(), run + "/avahi.conf", run},
            environment(), home_.root(), "avahi");
        if (!avahi_->waitForText("Server startup complete", true, 30s)) {
            why = "the private avahi-daemon did not start: " + avahi_->err();
            return false;
        }
        return true;
    }

    // The bus and the unpacked libraries for every child that talks to avahi.
    std::vector<std::string> environment() const {
        std::vector<std::string> env = home_.environment();
        env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + busAddress_);
        env.push_back("LD_LIBRARY_PATH=" + avahi_folder_.libraries());
        return env;
    }

    // A program run inside the namespace.
    std::unique_ptr<ChildProcess> runInside(std::vector<std::string> argv, const std::string& tag) {
        argv.insert(argv.begin(), {ip_, "netns", "exec", ns_});
        return std::make_unique<ChildProcess>(argv, environment(), home_.root(), tag);
    }

    // rqscan-share on the demo scanner, listening on the namespace's first address; its port.
    int startShare(const std::vector<std::string>& options) {
        std::vector<std::string> argv = {RQSCAN_SHARE_PATH, "--demo", "--listen", kShareAddress,
                                         "--port",          "0",      "--name",   "Netns Share"};
        argv.insert(argv.end(), options.begin(), options.end());
        share_ = runInside(argv, "share");
        if (!share_->waitForText("/eSCL\n", false, 30s))
            return 0;
        const std::string out = share_->out();
        return std::atoi(out.c_str() + out.rfind(':') + 1);
    }

    // A GET inside the namespace, to `host` from `source`.
    HttpAnswer get(const std::string& host, const std::string& source, int port, const std::string& path) {
        HttpAnswer answer;
        netns::runIn(ns_, [&] {
            answer = rawRequestVia(host, source, port,
                                   "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close", {}, 10s);
        });
        return answer;
    }

    // avahi-browse's resolved lines for a service type, polled until one appears (bounded).
    std::vector<std::string> browse(const std::string& type, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        do {
            const auto browser = runInside({avahi_folder_.browse(), "-rtp", type}, "browse");
            browser->wait(15s);
            std::vector<std::string> resolved;
            for (const std::string& line : clitest::splitLines(browser->out()))
                if (line.starts_with("="))
                    resolved.push_back(line);
            if (!resolved.empty())
                return resolved;
            std::this_thread::sleep_for(300ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return {};
    }

    ChildProcess* share() { return share_.get(); }

private:
    bool waitForSocket(const std::string& path) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            struct stat info {};
            if (stat(path.c_str(), &info) == 0)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Declared first, ended last: every process below is gone before its namespace is.
    netns::Lab lab_;
    TestHome home_;
    AvahiFolder avahi_folder_;
    std::string ip_, ns_, busAddress_;
    std::unique_ptr<ChildProcess> bus_, avahi_, share_;
};

std::string skipReason() {
    if (std::string reason = netns::unavailableReason(); !reason.empty())
        return reason;
    if (!AvahiFolder().present())
        return "the avahi programs are not unpacked in " RQSCAN_AVAHI_ROOT " (the fetch_avahi fixture had no "
               "package source)";
    return {};
}

// The announcement as a client sees it: _uscan._tcp on the namespace's address and the server's
// port, with the TXT keys clients read; no TLS variant without TLS. The server answers on the
// address it was told and not on loopback.
TEST(ShareDnsSd, AnnouncedInsideTheNamespace) {
    if (const std::string reason = skipReason(); !reason.empty())
        GTEST_SKIP() << reason;
    DnsSdLab lab;
    std::string why;
    ASSERT_TRUE(lab.start(why)) << why;
    const int port = lab.startShare({});
    ASSERT_GT(port, 0) << lab.share()->err();

    const std::vector<std::string> found = lab.browse("_uscan._tcp", 30s);
    ASSERT_EQ(found.size(), 1u) << lab.share()->err();
    const std::string line = lower(found[0]);
    EXPECT_NE(line.find(";netns\\032share;_uscan._tcp;local;"), std::string::npos) << found[0];
    // The address it resolves to is the one it listens on, not another of the interface's.
    EXPECT_NE(line.find(std::string(";") + kShareAddress + ";" + std::to_string(port) + ";"), std::string::npos)
        << found[0];
    for (const char* key : {"\"txtvers=1\"", "\"rs=escl\"", "\"ty=", "\"pdl=", "\"cs=", "\"is=", "\"duplex=", "\"uuid=",
                            "\"representation=http", "\"vers="})
        EXPECT_NE(line.find(key), std::string::npos) << key << " in " << found[0];
    EXPECT_NE(line.find("image/jpeg"), std::string::npos) << found[0];
    EXPECT_TRUE(lab.browse("_uscans._tcp", 2s).empty());

    EXPECT_EQ(lab.get(kShareAddress, {}, port, "/eSCL/ScannerCapabilities").status, 200);
    EXPECT_EQ(lab.get("127.0.0.1", {}, port, "/eSCL/ScannerCapabilities").status, 0);
}

// --allow: a client from the namespace's second address, outside the range, is cut off at once
// (the connection is closed without an answer); one from inside the range is served.
TEST(ShareDnsSd, AllowRefusesAddressesOutsideTheRange) {
    if (const std::string reason = skipReason(); !reason.empty())
        GTEST_SKIP() << reason;
    DnsSdLab lab;
    std::string why;
    ASSERT_TRUE(lab.start(why)) << why;
    const int port = lab.startShare({"--allow", std::string(kShareAddress) + "/32"});
    ASSERT_GT(port, 0) << lab.share()->err();

    EXPECT_EQ(lab.get(kShareAddress, kShareAddress, port, "/eSCL/ScannerStatus").status, 200);
    const HttpAnswer refused = lab.get(kShareAddress, kSecondAddress, port, "/eSCL/ScannerStatus");
    EXPECT_EQ(refused.status, 0) << refused.body;
    EXPECT_TRUE(refused.body.empty());
}

} // namespace
} // namespace rq::sharetest
