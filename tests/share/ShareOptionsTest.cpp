// rqscan-share's command line and its address rules, and the paths it answers.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "share/ShareOptions.h"
#include "share/ShareServer.h"

namespace rq::share {
namespace {

// Only the family and the address are filled in; the port stays 0. Text that is neither IPv4 nor
// IPv6 leaves the family at 0, so a mistyped table entry matches neither family.
sockaddr_storage address(const char* text) {
    sockaddr_storage out{};
    if (inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in*>(&out)->sin_addr) == 1)
        out.ss_family = AF_INET;
    else if (inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6*>(&out)->sin6_addr) == 1)
        out.ss_family = AF_INET6;
    return out;
}

// One row of the table: `range` as given to --allow, `client` as the peer's address, and whether
// the first should contain the second.
struct RangeCase {
    const char* name;
    const char* range;
    const char* client;
    bool inside;
};

class AllowRange : public testing::TestWithParam<RangeCase> {};

// A wrong mask bit or family mix-up would let a stranger in (or lock the owner out).
TEST_P(AllowRange, MatchesClients) {
    // The parse result is asserted before it is dereferenced, so a range that fails to parse ends
    // this case instead of reading an empty optional.
    const auto range = parseAddressRange(GetParam().range);
    ASSERT_TRUE(range);
    const sockaddr_storage client = address(GetParam().client);
    EXPECT_EQ(rangeContains(*range, reinterpret_cast<const sockaddr*>(&client)), GetParam().inside);
}

INSTANTIATE_TEST_SUITE_P(Table, AllowRange,
                         testing::Values(RangeCase{"v4_inside", "192.168.1.0/24", "192.168.1.77", true},
                                         RangeCase{"v4_outside", "192.168.1.0/24", "192.168.2.1", false},
                                         RangeCase{"v4_odd_prefix_inside", "10.0.0.0/9", "10.127.255.255", true},
                                         RangeCase{"v4_odd_prefix_outside", "10.0.0.0/9", "10.128.0.0", false},
                                         RangeCase{"v4_single", "127.0.0.1", "127.0.0.1", true},
                                         RangeCase{"v4_single_other", "127.0.0.1", "127.0.0.2", false},
                                         RangeCase{"v4_everything", "0.0.0.0/0", "8.8.8.8", true},
                                         RangeCase{"v4_mapped_client", "192.168.1.0/24", "::ffff:192.168.1.9", true},
                                         RangeCase{"v6_inside", "fd00::/8", "fd12:3456::1", true},
                                         RangeCase{"v6_outside", "fd00::/8", "fe80::1", false},
                                         RangeCase{"v6_range_v4_client", "::/0", "10.0.0.1", false}),
                         [](const testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

// Prefix lengths one past the end (33 for IPv4, 129 for IPv6), an empty or negative length,
// trailing letters as in "2a" and host names must all give no range, rather than a range cut short
// or widened.
TEST(AllowRange, RefusesWhatIsNotARange) {
    for (const char* text : {"", "192.168.1.0/33", "fd00::/129", "192.168.1.0/", "192.168.1.0/-1", "localhost",
                             "router.lan/24", "192.168.1.0/2a"})
        EXPECT_FALSE(parseAddressRange(text)) << text;
}

// Without arguments the server must be reachable from this computer alone, and the allow list
// stays empty.
TEST(ShareOptions, DefaultsToLoopbackOnPort8090) {
    const ShareOptionsParse parse = parseShareOptions({});
    ASSERT_TRUE(parse.error.empty()) << parse.error;
    // The size is asserted, not just expected, because the next lines index the list.
    ASSERT_EQ(parse.options.listen.size(), 1u);
    EXPECT_EQ(parse.options.listen[0].text, "127.0.0.1");
    EXPECT_TRUE(parse.options.listen[0].loopback);
    EXPECT_EQ(parse.options.port, 8090);
    EXPECT_TRUE(parse.options.allow.empty());
}

// Covers both spellings, "--listen X" and "--listen=X", and a repeated --listen, which adds an
// address instead of replacing the first. Brackets round an IPv6 address are dropped, while a
// scope such as %lo is kept.
TEST(ShareOptions, TakesEveryOption) {
    const ShareOptionsParse parse = parseShareOptions({"--listen", "192.168.1.5", "--listen=[::1]", "--port", "0",
                                                       "--allow", "192.168.1.0/24", "--scanner", "[fe80::1%lo]",
                                                       "--name", "Office scanner"});
    ASSERT_TRUE(parse.error.empty()) << parse.error;
    const ShareOptions& o = parse.options;
    ASSERT_EQ(o.listen.size(), 2u);
    EXPECT_FALSE(o.listen[0].loopback);
    EXPECT_EQ(o.listen[1].text, "::1");
    EXPECT_TRUE(o.listen[1].loopback);
    // Port 0 is a valid choice and must not turn into the default 8090; ShareLab relies on it to
    // get a free port.
    EXPECT_EQ(o.port, 0);
    EXPECT_EQ(o.allow.size(), 1u);
    EXPECT_EQ(o.scanner, "fe80::1%lo");
    EXPECT_EQ(o.name, "Office scanner");
}

// Nothing here may lead to a name look-up or an address nobody gave.
TEST(ShareOptions, RefusesWhatIsNotMeant) {
    // Each row is a full command line with one thing wrong. Among them are an option without its
    // value, 65536 as the first number past the port range, a name of 64 characters, --demo
    // together with --scanner, and a value given to the --demo switch.
    const std::vector<std::vector<std::string>> cases = {
        {"--listen", "localhost"},
        {"--listen", "scanner.lan"},
        {"--listen"},
        {"--port", "65536"},
        {"--port", "-1"},
        {"--port", "80a"},
        {"--allow", "everyone"},
        {"--scanner", "printer.lan"},
        {"--scanner", "http://10.0.0.2/"},
        {"--scanner", "1,2"},
        {"--name", ""},
        {"--name", std::string(64, 'n')},
        {"--name", "two\nlines"},
        {"--demo", "--scanner", "127.0.0.1"},
        {"--demo=yes"},
        {"--listen", "fe80::1%no-such-interface"},
        {"--frobnicate"},
    };
    for (const auto& args : cases) {
        const ShareOptionsParse parse = parseShareOptions(args);
        EXPECT_FALSE(parse.error.empty()) << testing::PrintToString(args);
    }
}

// One request and the route it should get. `hasJob` defaults to false, so only rows whose route
// carries a job id set it.
struct RouteCase {
    const char* name;
    const char* method;
    const char* path;
    EsclRoute::Kind kind;
    bool hasJob = false;
};

class Routes : public testing::TestWithParam<RouteCase> {};

// The id is checked along with the kind, because a route can be refused and still carry one: GET
// on a job is MethodNotAllowed with its id filled in.
TEST_P(Routes, AnswerTheEsclPaths) {
    const EsclRoute route = routeFor(GetParam().method, GetParam().path);
    EXPECT_EQ(route.kind, GetParam().kind);
    EXPECT_EQ(!route.jobId.empty(), GetParam().hasJob);
}

// Shared by the two rows that address the job itself; rows with a further path part spell it out.
constexpr const char* kJob = "/eSCL/ScanJobs/6896e482-c717-4e42-ab6f-8efa6345a022";
using K = EsclRoute::Kind;

// A known path with the wrong method gives MethodNotAllowed, while an unknown path gives NotFound.
// One trailing slash is accepted. A job id has to be in lower-case UUID form, so "../.." and the
// upper-case spelling of the same id are both NotFound, with no id passed on.
INSTANTIATE_TEST_SUITE_P(
    Table, Routes,
    testing::Values(
        RouteCase{"capabilities", "GET", "/eSCL/ScannerCapabilities", K::Capabilities},
        RouteCase{"capabilities_slash", "GET", "/eSCL/ScannerCapabilities/", K::Capabilities},
        RouteCase{"capabilities_post", "POST", "/eSCL/ScannerCapabilities", K::MethodNotAllowed},
        RouteCase{"status", "GET", "/eSCL/ScannerStatus", K::Status},
        RouteCase{"post_job", "POST", "/eSCL/ScanJobs", K::ScanJobs},
        RouteCase{"get_jobs", "GET", "/eSCL/ScanJobs", K::MethodNotAllowed},
        RouteCase{"next_document", "GET", "/eSCL/ScanJobs/6896e482-c717-4e42-ab6f-8efa6345a022/NextDocument",
                  K::NextDocument, true},
        RouteCase{"image_info", "GET", "/eSCL/ScanJobs/6896e482-c717-4e42-ab6f-8efa6345a022/ScanImageInfo",
                  K::ImageInfo, true},
        RouteCase{"delete_job", "DELETE", kJob, K::Job, true},
        RouteCase{"get_job", "GET", kJob, K::MethodNotAllowed, true},
        RouteCase{"job_other_part", "GET", "/eSCL/ScanJobs/6896e482-c717-4e42-ab6f-8efa6345a022/Other", K::NotFound},
        RouteCase{"job_not_an_id", "GET", "/eSCL/ScanJobs/../../etc/passwd/NextDocument", K::NotFound},
        RouteCase{"job_upper_case", "DELETE", "/eSCL/ScanJobs/6896E482-C717-4E42-AB6F-8EFA6345A022", K::NotFound},
        RouteCase{"root", "GET", "/", K::Root}, RouteCase{"icon", "GET", "/eSCL/icon.svg", K::Icon},
        RouteCase{"elsewhere", "GET", "/etc/passwd", K::NotFound}),
    [](const testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace rq::share
