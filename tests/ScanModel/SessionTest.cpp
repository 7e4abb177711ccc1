/*
 * Drives scan sessions of the three device families against a scripted in-memory link and checks
 * the bytes they send, the results they return and the status codes and image units they report.
 * Most tests are tables: a case record names a family, the scripted replies and the operation to
 * fail, and one test body runs them all through a Fixture. The order within a test matters:
 * connect first, then queue replies and set the failing operation, then call the session, then
 * compare the recorded events as an ordered list. In those events "S" precedes a status code, and
 * "U0/3E" means unit 0 with 3 bytes, the E marking the end of a page.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <sstream>
#include <thread>

#include "FakeDeviceLink.h"
#include "ScanModel/KESTRELScanDevice.h"
#include "ScanModel/ScanDeviceFamily.h"
#include "ScanModel/ScanStatus.h"
#include "ScanModel/SessionStatusMapping.h"
#include "ScanModel/TARVOScanDevice.h"

namespace rq {
namespace {

using test::FakeDeviceLink;
using test::FakeReply;
using test::RecordingDelegate;
using Events = std::vector<std::string>;

// The three values are the status, parameter and cancel pauses in that order. With all of them
// zero, tests that don't measure time run without waiting.
constexpr ScanDeviceTiming kNoPauses{std::chrono::milliseconds(0), std::chrono::milliseconds(0),
                                     std::chrono::milliseconds(0)};

// Splits the text on whitespace and reads each token as base 16, so "0c 00" gives the bytes 12 and
// 0. A token that doesn't start as a hex number makes std::stoul throw, which fails the test using
// it. Text without tokens gives an empty vector, which FramingTest takes to mean that no write is
// expected.
std::vector<uint8_t> hexBytes(const std::string& text) {
    std::istringstream in(text);
    std::vector<uint8_t> bytes;
    std::string byte;
    while (in >> byte)
        bytes.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    return bytes;
}

// Copies the record's memory as it stands, including any padding and the host's byte order.
// Comparing the result with sent bytes is therefore a check that the in-memory layout is the wire
// layout. Use it only with plain records that hold no pointers.
template <typename Record>
std::vector<uint8_t> bytesOf(const Record& record) {
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    return std::vector<uint8_t>(p, p + sizeof record);
}

// The first argument is taken by value, so the bytes are appended to a private copy and the
// caller's vector keeps its contents.
std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> filled(size_t size, uint8_t value) {
    return std::vector<uint8_t>(size, value);
}

// Fields not named here are zero through the brace initialisation, which StatusExchangeTest needs
// because it compares whole records with memcmp. A stamp given here is a fixed number, so it
// doesn't match a request stamped with the current time.
SCANNER_STATUS makeStatus(uint8_t behavior, uint8_t paper, uint8_t adf, uint32_t stamp = 0) {
    SCANNER_STATUS s{};
    s.Behavior = behavior;
    s.ADFPaperStatus = paper;
    s.ADFStatus = adf;
    s.RequestStamp = stamp;
    return s;
}

// Copies exactly four characters without a terminator, so the id must have at least four readable
// bytes. The errors value goes to the byte whose bits the mappings interpret, and scannerStatus 1
// stands for busy in the cases below.
tagResponseDeviceInfo makeInfo(const char* id, uint8_t packetType, uint8_t errors, uint8_t scannerStatus) {
    tagResponseDeviceInfo r{};
    std::memcpy(r.NetworkID, id, 4);
    r.PacketType = packetType;
    r.DeviceCurrentStatus = errors;
    r.ScannerStatus = scannerStatus;
    r.ScannerType = 0x0F;
    return r;
}

SCAN_GETPARAMETER makeJobReply(uint32_t job) {
    SCAN_GETPARAMETER r{};
    r.JobIdentify = job;
    return r;
}

// Builds a record with zeros in each field not set here. Only 24 bits per pixel selects color mode
// 2, so the 8 and 16 bit cases both get 1. Source 4 leads to the duplex reader; format 1 selects
// the JPEG reader, 0 the raw reader, and 2 serves as a format to be refused.
SCAN_SETPARAMETER makeParameters(uint8_t source, uint8_t format, uint8_t bpp, uint32_t width, uint32_t height) {
    SCAN_SETPARAMETER p{};
    p.PaperSource = source;
    p.ScanMode = 1;
    p.ColorMode = bpp == 24 ? 2 : 1;
    p.XResolution = 300;
    p.YResolution = 300;
    p.WidthPixels = width;
    p.HeightPixels = height;
    // The four bytes of the two positions are all different, so a swapped byte or exchanged field
    // shows up when FramingTest compares the whole record.
    p.XPosition = 0x0102;
    p.YPosition = 0x0304;
    p.BitsPerPixel = bpp;
    p.DataFormat = format;
    return p;
}

// A connected session of the family on the fake link, reporting to the delegate.
struct Fixture {
    // The session uses this link and the delegate below by address, so both are declared before
    // it. Members are destroyed in reverse order, which lets the session go first while the two
    // objects it refers to still exist.
    FakeDeviceLink link;
    RecordingDelegate delegate;
    std::unique_ptr<ScanDevice> session;

    // The paper source here belongs to the session and shows up in the TARVO parameter query. It
    // is separate from the PaperSource in the parameter record, which decides how image data is
    // read.
    explicit Fixture(ScanDeviceFamily family, int32_t paperSource = 1, std::string networkID = "NETC") {
        session = makeScanDevice(family, std::move(networkID), paperSource, kNoPauses, link);
        session->setDelegate(&delegate);
    }
    // Opens the session and drops the "S1" that a successful connect posts, so expected event
    // lists start with the operation under test. The assertion leaves only this function when it
    // fails. Connecting adds nothing to the link's operation list, so the next operation has index
    // 0.
    void connect() {
        ASSERT_TRUE(session->connect("127.0.0.1", false));
        delegate.events.clear();
    }
};

// ---------------------------------------------------------------------------------------------
// Status mappings

struct ScannerStatusCase {
    // Becomes part of the generated test name, so it must be unique within its table and contain
    // only letters, digits and underscores. The same holds for the name in the other parameterised
    // case records.
    const char* name;
    uint8_t behavior, paper, adf;
    // The codes in posting order. Paper 0 is expected to give -7 first and a feeder code may
    // follow it, as in paper 0 with adf 1, which gives -7 and then -4. Busy, -8, is expected only
    // when the feeder value maps to no code of its own.
    std::vector<int32_t> expected;
};

class ScannerStatusMappingTest : public testing::TestWithParam<ScannerStatusCase> {};

// Catches a wrong order, a missing paper-empty code, or busy reported over a feeder condition.
TEST_P(ScannerStatusMappingTest, PostsCodesInOrder) {
    // The reference stays valid for the whole test because the framework owns the parameter; the
    // same pattern is used in the other table tests.
    const ScannerStatusCase& c = GetParam();
    EXPECT_EQ(statusCodesForScannerStatus(makeStatus(c.behavior, c.paper, c.adf)), c.expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, ScannerStatusMappingTest,
    testing::Values(ScannerStatusCase{"ReadyWithPaper", 0, 1, 0, {}},
                    ScannerStatusCase{"EmptyFeederThenJam", 0, 0, 1, {-7, -4}},
                    ScannerStatusCase{"EmptyFeederOnly", 0, 0, 0, {-7}},
                    ScannerStatusCase{"BusyWhenFeederReady", 3, 1, 0, {-8}},
                    ScannerStatusCase{"FeederFaultHidesBusy", 3, 1, 2, {-6}},
                    ScannerStatusCase{"CoverOpen", 0, 1, 4, {-5}},
                    ScannerStatusCase{"UnknownFeederValueFallsToBusy", 3, 1, 3, {-8}},
                    ScannerStatusCase{"OtherBehaviourIsNotBusy", 2, 1, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

struct DeviceInfoCase {
    const char* name;
    uint8_t errors, scannerStatus;
    // The expected code from the base mapping, from the variants' mapping, and from the variants'
    // mapping with busy ignored. Error byte 4 alone separates them: the base gives -6 and the
    // variants -4. With bit 3 also set, 12, all three give -4. Zero means there is nothing to
    // post.
    int32_t base, variant, variantIgnoringBusy;
};

class DeviceInfoMappingTest : public testing::TestWithParam<DeviceInfoCase> {};

// Catches the families' different readings of the error byte (value 4 alone) and busy handling.
TEST_P(DeviceInfoMappingTest, FirstMatchWins) {
    const DeviceInfoCase& c = GetParam();
    // The packet type is 32 in each case, so the results depend only on the error byte and the
    // scanner status. With errors 3 the cover code -5 must win over the feeder fault, and with
    // errors 6 the fault -6 must win over the jam.
    const tagResponseDeviceInfo reply = makeInfo("NETC", 32, c.errors, c.scannerStatus);
    EXPECT_EQ(statusCodeForDeviceInfo(reply), c.base);
    EXPECT_EQ(statusCodeForHighErrorCode(reply, false), c.variant);
    EXPECT_EQ(statusCodeForHighErrorCode(reply, true), c.variantIgnoringBusy);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, DeviceInfoMappingTest,
                         testing::Values(DeviceInfoCase{"AllWell", 0, 0, 0, 0, 0},
                                         DeviceInfoCase{"CoverOpen", 1, 1, -5, -5, -5},
                                         DeviceInfoCase{"FeederFault", 2, 0, -6, -6, -6},
                                         DeviceInfoCase{"JamAloneBaseSaysFault", 4, 0, -6, -4, -4},
                                         DeviceInfoCase{"JamWithBit3IsJam", 12, 0, -4, -4, -4},
                                         DeviceInfoCase{"CoverBeatsFault", 3, 0, -5, -5, -5},
                                         DeviceInfoCase{"FaultBeatsJam", 6, 0, -6, -6, -6},
                                         DeviceInfoCase{"Busy", 0, 1, -8, -8, 0},
                                         DeviceInfoCase{"UninterpretedBitThenBusy", 8, 1, -8, -8, 0}),
                         [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Catches a wrong class choice for an unknown or short network ID.
TEST(ScanDeviceFamily, ChosenByReplyNetworkID) {
    const struct {
        // An ID outside the known set is expected to select KESTREL, not Base. Only "NETL" leads
        // to the Base family here.
        const char* id;
        ScanDeviceFamily family;
    } cases[] = {{"NETL", ScanDeviceFamily::Base},    {"NETA", ScanDeviceFamily::KESTREL},
                 {"NETB", ScanDeviceFamily::KESTREL}, {"NETC", ScanDeviceFamily::TARVO},
                 {"NETX", ScanDeviceFamily::KESTREL}, {"", ScanDeviceFamily::KESTREL}};
    for (const auto& c : cases)
        EXPECT_EQ(scanDeviceFamilyFor(networkIDFromText(c.id)), c.family) << c.id;
    auto tarvo = makeScanDevice(ScanDeviceFamily::TARVO, "NETC", 4, kNoPauses);
    // This must stop the test when the type is wrong, because the static_cast on the next line is
    // valid only for a real TARVOScanDevice.
    ASSERT_NE(dynamic_cast<TARVOScanDevice*>(tarvo.get()), nullptr);
    EXPECT_EQ(static_cast<TARVOScanDevice*>(tarvo.get())->paperSource(), 4);
    EXPECT_FALSE(usesJobFraming(ScanDeviceFamily::Base));
    EXPECT_TRUE(usesJobFraming(ScanDeviceFamily::KESTREL));
}

// Catches production pauses that differ from the scanner's needs.
TEST(ScanDeviceTiming, DefaultsAreTheSystemValues) {
    const ScanDeviceTiming t;
    // These literals are the contract for production use. Other tests pass their own timing, so a
    // changed default shows up here and not there.
    EXPECT_EQ(t.statusPause.count(), 1000);
    EXPECT_EQ(t.parameterPause.count(), 500);
    EXPECT_EQ(t.cancelPause.count(), 1000);
}

// Catches a pause skipped or shortened (each operation takes its own field of the record).
TEST(ScanDeviceTiming, PausesComeFromTheRecord) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    FakeDeviceLink link;
    // The three pauses differ and rise from 40 to 120 ms, so an operation that waits by a smaller
    // neighbouring field falls below its own minimum. The session is used without connecting and
    // without scripted replies, since only elapsed time matters and the operations' results are
    // ignored.
    KESTRELScanDevice session("NETA", ScanDeviceTiming{milliseconds(40), milliseconds(80), milliseconds(120)}, link);
    const struct {
        const char* name;
        // Wraps each call so that the loop can time them alike. The lambdas hold the session by
        // reference and run while it is still in scope.
        std::function<void()> operation;
        milliseconds least;
    } cases[] = {{"status", [&] { session.getScanStatus(); }, milliseconds(40)},
                 {"parameter", [&] { session.getScannerParameter(); }, milliseconds(80)},
                 {"cancel", [&] { session.cancelScan(); }, milliseconds(120)}};
    for (const auto& c : cases) {
        const auto start = Clock::now();
        c.operation();
        // Only a lower bound is checked, because a sleep may last longer than asked on a loaded
        // machine. The steady clock keeps adjustments of the system time out of the measurement.
        EXPECT_GE(Clock::now() - start, c.least) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Framing of every command per family

enum class Command { SetParameter, Start, Cancel, PageDone, JobDone, GetParameter, Status };

struct FramingCase {
    const char* name;
    ScanDeviceFamily family;
    // Handed to the Fixture as the session's source. It changes the expected bytes only in the
    // TARVO parameter query, whose last word is 4 or 1 to match.
    int32_t paperSource;
    Command command;
    std::string expectedHex; // "" for no write; "+record" appends the parameter record
};

class FramingTest : public testing::TestWithParam<FramingCase> {};

// Catches a wrong head (4 vs 8 bytes), a missing job identifier, or a split write.
TEST_P(FramingTest, SendsExactBytesInOneWrite) {
    const FramingCase& c = GetParam();
    Fixture f(c.family, c.paperSource);
    f.connect();
    // The framed families put a job identifier into their commands, so one is first obtained from
    // a scripted reply: job 7 becomes the "07 00 00 00" in the expected bytes. Base has no such
    // word, and for GetParameter the query is itself the command under test, so both skip this
    // step.
    if (c.family != ScanDeviceFamily::Base && c.command != Command::GetParameter) {
        f.link.reads.push_back(FakeReply{bytesOf(makeJobReply(7))});
        ASSERT_EQ(f.session->getScannerParameter().JobIdentify, 7u);
    }
    // Removes the query sent above. Otherwise the count of exactly one write further down would
    // include it.
    f.link.writes.clear();
    // The same record is sent and used to build the expected bytes, so the two sides can differ
    // only in the head and in how the session copies the record.
    const SCAN_SETPARAMETER parameters = makeParameters(1, 1, 24, 2552, 3304);
    std::string hex = c.expectedHex;
    std::vector<uint8_t> expected;
    // The text before the marker is the command head and the record's bytes follow it. For "03 00
    // 00 00 07 00 00 00 +record" that is an 8-byte head, code 3 and job 7, and then the record.
    if (const size_t at = hex.find("+record"); at != std::string::npos) {
        expected = concat(hexBytes(hex.substr(0, at)), bytesOf(parameters));
    } else {
        expected = hexBytes(hex);
    }
    switch (c.command) {
    case Command::SetParameter: EXPECT_TRUE(f.session->setScanParameter(parameters)); break;
    case Command::Start: EXPECT_TRUE(f.session->startScan()); break;
    case Command::Cancel: EXPECT_TRUE(f.session->cancelScan()); break;
    case Command::PageDone: EXPECT_TRUE(f.session->pageScanDone()); break;
    case Command::JobDone: EXPECT_TRUE(f.session->jobScanDone()); break;
    case Command::GetParameter:
        // Lets the query of the framed families complete. Base sends nothing and takes its answer
        // from no reply, so for Base this entry stays unread.
        f.link.reads.push_back(FakeReply{bytesOf(makeJobReply(9))});
        f.session->getScannerParameter();
        break;
    // No reply is scripted, so the returned status has no meaning here; the request is written
    // before the read and is the only thing checked.
    case Command::Status: f.session->getScanStatus(); break;
    }
    // Reached for the Base parameter query, where the absence of a write is the expected
    // behaviour. It has to return here because the checks below index the first write.
    if (expected.empty()) {
        EXPECT_TRUE(f.link.writes.empty());
        return;
    }
    // One write is required, not just the right bytes in total: a head and a record sent
    // separately would give two. The assertion also guards the access to writes[0].
    ASSERT_EQ(f.link.writes.size(), 1u);
    // Only the stamped 8-byte status request comes here. The last four zeros in its expected text
    // merely set the length and are never compared. The 4-byte Base request goes on to the exact
    // comparison below.
    if (c.command == Command::Status && expected.size() == 8) {
        // The second word is the time stamp: check the code and that the stamp is now.
        ASSERT_EQ(f.link.writes[0].size(), 8u);
        EXPECT_EQ(std::vector<uint8_t>(f.link.writes[0].begin(), f.link.writes[0].begin() + 4),
                  std::vector<uint8_t>(expected.begin(), expected.begin() + 4));
        const uint32_t stamp = loadLE32(f.link.writes[0].data() + 4);
        // Both values are widened to signed 64 bits before subtracting. A stamp of 1000 against a
        // clock of 1001 gives -1 and passes; in unsigned 32-bit arithmetic it would give
        // 4294967295. The clock is first cut to 32 bits to match the width of the stamp, and two
        // seconds allow for a tick between sending and checking.
        EXPECT_LE(std::abs(int64_t(stamp) - int64_t(uint32_t(std::time(nullptr)))), 2);
        return;
    }
    EXPECT_EQ(f.link.writes[0], expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, FramingTest,
    testing::Values(
        FramingCase{"BaseSetParameter36Bytes", ScanDeviceFamily::Base, 1, Command::SetParameter, "03 00 00 00 +record"},
        FramingCase{"KestrelSetParameter40Bytes", ScanDeviceFamily::KESTREL, 1, Command::SetParameter,
                    "03 00 00 00 07 00 00 00 +record"},
        FramingCase{"TarvoSetParameter40Bytes", ScanDeviceFamily::TARVO, 1, Command::SetParameter,
                    "03 00 00 00 07 00 00 00 +record"},
        FramingCase{"BaseStart", ScanDeviceFamily::Base, 1, Command::Start, "04 00 00 00"},
        FramingCase{"KestrelStartCarriesJob", ScanDeviceFamily::KESTREL, 1, Command::Start, "04 00 00 00 07 00 00 00"},
        FramingCase{"TarvoStartCarriesJob", ScanDeviceFamily::TARVO, 2, Command::Start, "04 00 00 00 07 00 00 00"},
        FramingCase{"BaseCancel", ScanDeviceFamily::Base, 1, Command::Cancel, "0c 00 00 00"},
        FramingCase{"KestrelCancel", ScanDeviceFamily::KESTREL, 1, Command::Cancel, "0c 00 00 00 07 00 00 00"},
        FramingCase{"BasePageDone", ScanDeviceFamily::Base, 1, Command::PageDone, "1e 00 00 00"},
        FramingCase{"TarvoPageDone", ScanDeviceFamily::TARVO, 1, Command::PageDone, "1e 00 00 00 07 00 00 00"},
        FramingCase{"BaseJobDone", ScanDeviceFamily::Base, 1, Command::JobDone, "0d 00 00 00"},
        FramingCase{"KestrelJobDone", ScanDeviceFamily::KESTREL, 1, Command::JobDone, "0d 00 00 00 07 00 00 00"},
        FramingCase{"BaseSendsNoParameterQuery", ScanDeviceFamily::Base, 1, Command::GetParameter, ""},
        FramingCase{"KestrelParameterQueryIsCodeAlone", ScanDeviceFamily::KESTREL, 4, Command::GetParameter,
                    "02 00 00 00"},
        FramingCase{"TarvoParameterQueryNamesDADF", ScanDeviceFamily::TARVO, 4, Command::GetParameter,
                    "02 00 00 00 04 00 00 00 04 00 00 00"},
        FramingCase{"TarvoParameterQueryNamesFlatbed", ScanDeviceFamily::TARVO, 1, Command::GetParameter,
                    "02 00 00 00 04 00 00 00 01 00 00 00"},
        FramingCase{"BaseStatusIsCodeAlone", ScanDeviceFamily::Base, 1, Command::Status, "01 00 00 00"},
        FramingCase{"KestrelStatusCarriesStamp", ScanDeviceFamily::KESTREL, 1, Command::Status,
                    "01 00 00 00 00 00 00 00"},
        FramingCase{"TarvoStatusCarriesStamp", ScanDeviceFamily::TARVO, 1, Command::Status, "01 00 00 00 00 00 00 00"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// ---------------------------------------------------------------------------------------------
// Single operations: postings and results

struct OperationCase {
    const char* name;
    ScanDeviceFamily family;
    // Takes the base class by reference, so one table can run an operation on any family and reach
    // that family's own override.
    std::function<bool(ScanDevice&)> operation;
    bool failWrite;
    bool expectedResult;
    // The complete list of postings in order, so an extra or repeated code fails as surely as a
    // missing one. A failed job done is the one case with two entries: -3 for the write and then 5
    // for the end of the job.
    Events expected;
};

class OperationTest : public testing::TestWithParam<OperationCase> {};

// Catches a missing or doubled -3, a success code posted on failure, or job done not posted.
TEST_P(OperationTest, PostsAndReturns) {
    const OperationCase& c = GetParam();
    Fixture f(c.family);
    f.connect();
    // The index of the next operation equals the number already recorded, so the failure hits the
    // first thing the tested call does on the link.
    if (c.failWrite)
        f.link.failOperation = static_cast<int>(f.link.operations.size());
    EXPECT_EQ(c.operation(*f.session), c.expectedResult);
    EXPECT_EQ(f.delegate.events, c.expected);
}

// This and the next four functions give each session method the single signature that the table
// needs, with any arguments already filled in.
bool doStart(ScanDevice& s) {
    return s.startScan();
}
bool doCancel(ScanDevice& s) {
    return s.cancelScan();
}
bool doPageDone(ScanDevice& s) {
    return s.pageScanDone();
}
bool doJobDone(ScanDevice& s) {
    return s.jobScanDone();
}
bool doSetParameter(ScanDevice& s) {
    return s.setScanParameter(makeParameters(1, 1, 8, 4, 8));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, OperationTest,
    testing::Values(OperationCase{"StartPostsPageStart", ScanDeviceFamily::Base, doStart, false, true, {"S3"}},
                    OperationCase{"StartFailurePostsTimeout", ScanDeviceFamily::KESTREL, doStart, true, false, {"S-3"}},
                    OperationCase{"CancelAcknowledged", ScanDeviceFamily::TARVO, doCancel, false, true, {"S-9"}},
                    OperationCase{"CancelFailure", ScanDeviceFamily::Base, doCancel, true, false, {"S-3"}},
                    OperationCase{"PageDone", ScanDeviceFamily::KESTREL, doPageDone, false, true, {"S4"}},
                    OperationCase{"PageDoneFailure", ScanDeviceFamily::Base, doPageDone, true, false, {"S-3"}},
                    OperationCase{"JobDone", ScanDeviceFamily::Base, doJobDone, false, true, {"S5"}},
                    OperationCase{"JobDoneFailureStillPostsJobEnd", ScanDeviceFamily::KESTREL, doJobDone, true,
                                  false, {"S-3", "S5"}},
                    OperationCase{"SetParameterSilentOnSuccess", ScanDeviceFamily::TARVO, doSetParameter, false,
                                  true, {}},
                    OperationCase{"SetParameterFailure", ScanDeviceFamily::Base, doSetParameter, true, false,
                                  {"S-3"}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Catches a failed write that still updates the stored record (the readers rely on it).
TEST(ScanDevice, SetScanParameterStoresRecordEvenWhenSendFails) {
    Fixture f(ScanDeviceFamily::Base);
    f.connect();
    // Connecting records no operations, so index 0 is the write of the parameter record.
    f.link.failOperation = 0;
    EXPECT_FALSE(f.session->setScanParameter(makeParameters(4, 1, 24, 12, 8)));
    // The source and width differ from a zero record, so they prove that the new values were
    // stored although the call returned false.
    EXPECT_EQ(f.session->scanParameters().PaperSource, 4);
    EXPECT_EQ(uint32_t(f.session->scanParameters().WidthPixels), 12u);
}

// Catches a wrong port, network ID or channel flag, and a missing -2 when the open fails.
TEST(ScanDevice, ConnectOpensLinkAndPosts) {
    Fixture f(ScanDeviceFamily::KESTREL, 1, "NETBX");
    // Calls the session directly, not through Fixture::connect(), because that helper would clear
    // the "S1" checked at the end and always ask for a full connection.
    EXPECT_TRUE(f.session->connect("127.0.0.9", true));
    EXPECT_EQ(f.link.openedURL, "127.0.0.9");
    EXPECT_EQ(f.link.openedPort, 53550);
    // The five characters given are cut to four for the link. A shorter ID is filled up with zero
    // bytes instead, as the second session shows with "NL".
    EXPECT_EQ(f.link.openedNetworkID, "NETB");
    EXPECT_EQ(f.link.openedInfoOnly, 1);
    f.session->disconnect();
    EXPECT_EQ(f.link.closes, 1);

    Fixture g(ScanDeviceFamily::Base, 1, "NL");
    // Makes the link refuse to open. The session must then return false and post -2 alone, without
    // the 1 of a successful connect.
    g.link.openResult = 0;
    EXPECT_FALSE(g.session->connect("127.0.0.9", false));
    // The length is given explicitly because a string built from the bare literal would stop at
    // the first zero byte and lose the padding under test.
    EXPECT_EQ(g.link.openedNetworkID, std::string("NL\0\0", 4));
    EXPECT_EQ(g.link.openedInfoOnly, 0);
    EXPECT_EQ(g.delegate.events, (Events{"S-2"}));
    EXPECT_EQ(f.delegate.events, (Events{"S1"}));
}

// Catches a session that posts without a delegate (the probe session has none).
TEST(ScanDevice, NoDelegateNoPostings) {
    FakeDeviceLink link;
    ScanDevice session("NETL", kNoPauses, link);
    // Only operation 0 fails. The start therefore takes the path that would post -3, and the job
    // done that follows is operation 1, succeeds and takes the path that would post 5. Both must
    // cope with having no delegate set.
    link.failOperation = 0;
    EXPECT_FALSE(session.startScan());
    EXPECT_TRUE(session.jobScanDone());
}

// ---------------------------------------------------------------------------------------------
// Status exchange

struct StatusExchangeCase {
    const char* name;
    ScanDeviceFamily family;
    std::vector<FakeReply> replies;
    int failOperation; // -1: none; 0: the send; 1: the read
    Events expected;
    // True when the returned record must be all zeros, which is how a failed or rejected exchange
    // is reported to the caller.
    bool expectZeros;
};

class StatusExchangeTest : public testing::TestWithParam<StatusExchangeCase> {};

// Catches a stale reply accepted, a failed read posted by a variant, or a missing -3 in the base.
TEST_P(StatusExchangeTest, PostsAndReturns) {
    const StatusExchangeCase& c = GetParam();
    Fixture f(c.family);
    f.connect();
    for (const FakeReply& r : c.replies)
        f.link.reads.push_back(r);
    // Set after connecting, so the numbering starts at the request: 0 is its write and 1 is the
    // read of the reply.
    f.link.failOperation = c.failOperation;
    const SCANNER_STATUS status = f.session->getScanStatus();
    EXPECT_EQ(f.delegate.events, c.expected);
    const SCANNER_STATUS zeros{};
    // Compares the whole record, so a rejected reply must be dropped entirely. A KESTREL reply
    // with behavior 3 and adf 4 but an old stamp has to come back as zeros with neither -5 nor -8
    // posted.
    EXPECT_EQ(std::memcmp(&status, &zeros, sizeof zeros) == 0, c.expectZeros);
    if (c.failOperation == 0) {
        // The failed write is itself recorded, hence one operation and not zero.
        EXPECT_EQ(f.link.operations.size(), 1u); // nothing read after a failed send
    }
}

// With echo set the reply counts as an answer to the current request. Without it the fixed stamp
// remains, 1 by default, which is far from the current time: KESTREL and TARVO treat such a reply
// as stale, while Base takes it. The empty second value means that no special read result is
// scripted.
FakeReply statusReply(uint8_t behavior, uint8_t paper, uint8_t adf, bool echo, uint32_t stamp = 1) {
    return FakeReply{bytesOf(makeStatus(behavior, paper, adf, stamp)), std::nullopt, echo};
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusExchangeTest,
    testing::Values(
        StatusExchangeCase{"BaseEmptyAndJam", ScanDeviceFamily::Base, {statusReply(0, 0, 1, false)}, -1,
                           {"S-7", "S-4"}, false},
        StatusExchangeCase{"BaseIgnoresStamp", ScanDeviceFamily::Base, {statusReply(3, 1, 0, false, 99)}, -1,
                           {"S-8"}, false},
        StatusExchangeCase{"BaseFailedReadPostsTimeout", ScanDeviceFamily::Base, {}, 1, {"S-3"}, true},
        StatusExchangeCase{"BaseFailedSendPostsTimeout", ScanDeviceFamily::Base, {}, 0, {"S-3"}, true},
        StatusExchangeCase{"KestrelEchoedStamp", ScanDeviceFamily::KESTREL, {statusReply(0, 0, 1, true)}, -1,
                           {"S-7", "S-4"}, false},
        StatusExchangeCase{"KestrelStaleStampReadsAsZeros", ScanDeviceFamily::KESTREL,
                           {statusReply(3, 1, 4, false, 1)}, -1, {}, true},
        StatusExchangeCase{"TarvoFailedReadSilent", ScanDeviceFamily::TARVO, {}, 1, {}, true},
        StatusExchangeCase{"TarvoNegativeReadSilent", ScanDeviceFamily::TARVO,
                           {FakeReply{{}, int64_t(-1), false}}, -1, {}, true},
        StatusExchangeCase{"TarvoFailedSendPostsTimeout", ScanDeviceFamily::TARVO, {}, 0, {"S-3"}, true},
        StatusExchangeCase{"KestrelShortReplyZeroFilledMissesStamp", ScanDeviceFamily::KESTREL,
                           {FakeReply{hexBytes("00 00 00 03 00 00 01 00"), std::nullopt, false}}, -1, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// ---------------------------------------------------------------------------------------------
// Job opening

struct JobOpeningCase {
    const char* name;
    ScanDeviceFamily family;
    std::vector<FakeReply> replies;
    int failOperation;
    // Zero means that no job was opened. A reply of 0xFFFFFFFF is the busy answer and must become
    // 0 together with a posted -8, and a failed exchange gives 0 with a single -3.
    uint32_t expectedJob;
    Events expected;
};

class JobOpeningTest : public testing::TestWithParam<JobOpeningCase> {};

// Catches a busy identifier kept, a failure not posted once, or later commands with a stale id.
TEST_P(JobOpeningTest, StoresIdentifierAndPosts) {
    const JobOpeningCase& c = GetParam();
    Fixture f(c.family, 3);
    f.connect();
    for (const FakeReply& r : c.replies)
        f.link.reads.push_back(r);
    // For the framed families, 0 fails the write of the query and 1 the read of its reply. Either
    // index has passed by the time jobScanDone() runs below, so that command goes through.
    f.link.failOperation = c.failOperation;
    EXPECT_EQ(uint32_t(f.session->getScannerParameter().JobIdentify), c.expectedJob);
    // Must be compared before jobScanDone() is called, because that call posts a 5 of its own.
    EXPECT_EQ(f.delegate.events, c.expected);
    if (c.family == ScanDeviceFamily::Base) {
        // Base makes up the identifier 1234 itself, so not even a read may appear on the link. Its
        // commands carry no job word, which is why the check below is skipped.
        EXPECT_TRUE(f.link.operations.empty());
        return;
    }
    f.link.writes.clear();
    f.session->jobScanDone();
    ASSERT_EQ(f.link.writes.size(), 1u);
    // The second word of the command shows which identifier the session kept, not just which one
    // it returned. After a busy answer both must be 0.
    EXPECT_EQ(loadLE32(f.link.writes[0].data() + 4), c.expectedJob);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, JobOpeningTest,
    testing::Values(
        JobOpeningCase{"BaseSynthesises1234", ScanDeviceFamily::Base, {}, -1, 1234, {}},
        JobOpeningCase{"KestrelTakesScannersJob", ScanDeviceFamily::KESTREL, {FakeReply{bytesOf(makeJobReply(7))}},
                       -1, 7, {}},
        JobOpeningCase{"BusyBecomesZero", ScanDeviceFamily::TARVO,
                       {FakeReply{bytesOf(makeJobReply(0xFFFFFFFFu))}}, -1, 0, {"S-8"}},
        JobOpeningCase{"FailedSendPostsOnce", ScanDeviceFamily::KESTREL, {}, 0, 0, {"S-3"}},
        JobOpeningCase{"FailedReadPostsOnce", ScanDeviceFamily::TARVO, {}, 1, 0, {"S-3"}},
        JobOpeningCase{"ShortReplyZeroFilled", ScanDeviceFamily::KESTREL,
                       {FakeReply{filled(20, 0xAB), int64_t(20), false}}, -1, 0, {}},
        // The link failed after 34 bytes had reached the buffer: the identifier's two bytes
        // there must not open a job.
        JobOpeningCase{"ReadFailedAfter34BytesIsJobZero", ScanDeviceFamily::KESTREL,
                       {FakeReply{filled(34, 0x07), int64_t(0), false}}, -1, 0, {"S-3"}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// ---------------------------------------------------------------------------------------------
// Device information

struct DeviceInfoExchangeCase {
    const char* name;
    ScanDeviceFamily family;
    tagResponseDeviceInfo reply;
    // Whether the reply carries the stamp of the request. Base posts its code either way; KESTREL
    // posts nothing when the stamp is old.
    bool echoStamp;
    Events expected;
    // Independent of the postings: a stale reply to KESTREL still reaches the callback and still
    // counts as valid, and only its status code is held back.
    bool callbackCalled;
};

class DeviceInfoExchangeTest : public testing::TestWithParam<DeviceInfoExchangeCase> {};

// Catches a variant that accepts a stale reply, the base rejecting one, or the callback misfired.
TEST_P(DeviceInfoExchangeTest, ChecksReplyAndPosts) {
    const DeviceInfoExchangeCase& c = GetParam();
    Fixture f(c.family, 1, "NETA");
    // Opens the information-only kind of connection, which Fixture::connect() does not offer, so
    // the "S1" has to be cleared by hand afterwards.
    ASSERT_TRUE(f.session->connect("127.0.0.1", true));
    f.delegate.events.clear();
    // Replies to information requests have their own queue, apart from the reads used by the other
    // exchanges.
    f.link.infos.push_back(FakeReply{bytesOf(c.reply), std::nullopt, c.echoStamp});
    bool called = false;
    const bool valid = f.session->checkScannerInfo("127.0.0.1", [&](const tagResponseDeviceInfo& r) {
        called = true;
        EXPECT_EQ(std::memcmp(r.NetworkID, c.reply.NetworkID, 4), 0);
    });
    // Validity depends on the packet type alone. With type 0x21 the reply is treated as absent: no
    // callback and no posting, although its error and busy values are set.
    EXPECT_EQ(valid, c.reply.PacketType == 32);
    EXPECT_EQ(called, c.callbackCalled);
    EXPECT_EQ(f.delegate.events, c.expected);
    // The request: this session's network ID, packet type 16, a current stamp.
    ASSERT_EQ(f.link.writes.size(), 1u);
    ASSERT_EQ(f.link.writes[0].size(), 12u);
    // The request must name the session's own network ID even where the scripted reply carries a
    // different one, such as "NETL" or "NETC".
    EXPECT_EQ(std::string(f.link.writes[0].begin(), f.link.writes[0].begin() + 4), "NETA");
    EXPECT_EQ(f.link.writes[0][4], 16);
    // The stamp sits at bytes 8 to 11 of the 12-byte request. It is compared in signed 64-bit
    // arithmetic with two seconds of tolerance, as in FramingTest.
    EXPECT_LE(std::abs(int64_t(loadLE32(f.link.writes[0].data() + 8)) - int64_t(uint32_t(std::time(nullptr)))), 2);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceInfoExchangeTest,
    testing::Values(
        DeviceInfoExchangeCase{"BaseJamAloneIsFeederFault", ScanDeviceFamily::Base, makeInfo("NETL", 32, 4, 0), true,
                               {"S-6"}, true},
        DeviceInfoExchangeCase{"BaseAcceptsStaleStamp", ScanDeviceFamily::Base, makeInfo("NETL", 32, 0, 1), false,
                               {"S-8"}, true},
        DeviceInfoExchangeCase{"KestrelJamAloneIsJam", ScanDeviceFamily::KESTREL, makeInfo("NETA", 32, 4, 0), true,
                               {"S-4"}, true},
        DeviceInfoExchangeCase{"KestrelIgnoresStaleStamp", ScanDeviceFamily::KESTREL, makeInfo("NETA", 32, 4, 1),
                               false, {}, true},
        DeviceInfoExchangeCase{"TarvoBusy", ScanDeviceFamily::TARVO, makeInfo("NETC", 32, 0, 1), true, {"S-8"}, true},
        DeviceInfoExchangeCase{"WrongPacketTypeIsNoReply", ScanDeviceFamily::Base, makeInfo("NETL", 0x21, 1, 1), true,
                               {}, false},
        DeviceInfoExchangeCase{"NoReplyAtAll", ScanDeviceFamily::KESTREL, tagResponseDeviceInfo{}, false, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Catches the busy flag not honoured by the variants' explicit form.
TEST(KESTRELScanDevice, IgnoreBusySuppressesBusyOnly) {
    FakeDeviceLink link;
    RecordingDelegate delegate;
    KESTRELScanDevice session("NETB", kNoPauses, link);
    session.setDelegate(&delegate);
    // The first reply is merely busy and must post nothing. The second is busy with error byte 2,
    // and its fault must still be posted. That leaves a single "S-6" from the two calls.
    link.infos.push_back(FakeReply{bytesOf(makeInfo("NETB", 32, 0, 1)), std::nullopt, true});
    link.infos.push_back(FakeReply{bytesOf(makeInfo("NETB", 32, 2, 1)), std::nullopt, true});
    session.checkScannerInfo("127.0.0.1", true);
    session.checkScannerInfo("127.0.0.1", true);
    EXPECT_EQ(delegate.events, (Events{"S-6"}));
    // A plain callback still reaches the attributeBlcok form on the derived class.
    link.infos.push_back(FakeReply{bytesOf(makeInfo("NETB", 32, 0, 0)), std::nullopt, true});
    EXPECT_TRUE(session.checkScannerInfo("127.0.0.1", [](const tagResponseDeviceInfo&) {}));
}

// ---------------------------------------------------------------------------------------------
// Image-data readers

struct ReaderCase {
    const char* name;
    SCAN_SETPARAMETER parameters;
    // Queues the headers and payloads that the reader will take from the link, in the order they
    // arrive.
    std::function<void(FakeDeviceLink&)> script;
    bool expectedResult;
    // Unit indices restart at 0 for the back side of a duplex sheet, and the "S4" and "S3" between
    // the sides mark the end of one page and the start of the next.
    Events expected;
};

class ReaderTest : public testing::TestWithParam<ReaderCase> {};

// Catches wrong unit order, indices or page ends, failures not reported as the readers must, and
// overruns on short or hostile replies (under ASan).
TEST_P(ReaderTest, DeliversUnitsAndReports) {
    const ReaderCase& c = GetParam();
    Fixture f(ScanDeviceFamily::KESTREL);
    f.connect();
    // The reader is chosen from this stored record. The Fixture is made with source 1 throughout,
    // yet jpeg(4) still leads to the duplex reader.
    ASSERT_TRUE(f.session->setScanParameter(c.parameters));
    ASSERT_TRUE(f.session->startScan());
    // Removes the "S3" posted by startScan(), so that an "S3" in the expected list can only come
    // from the reader.
    f.delegate.events.clear();
    // Run after the two commands so that the script holds image data alone. When it runs out, the
    // next read fails, which several cases use as their failure.
    c.script(f.link);
    EXPECT_EQ(f.session->getImageData(), c.expectedResult);
    EXPECT_EQ(f.delegate.events, c.expected);
}

SCAN_SETPARAMETER jpeg(uint8_t source = 1) {
    return makeParameters(source, 1, 24, 2552, 3304);
}

// Three blocks of three bytes with only the last one flagged, giving "U0/3", "U1/3" and "U2/3E".
// The page end comes from that flag, not from the size.
void threeBlocks(FakeDeviceLink& l) {
    l.addBlock(filled(3, 1), false);
    l.addBlock(filled(3, 2), false);
    l.addBlock(filled(3, 3), true);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Jpeg, ReaderTest,
    testing::Values(
        ReaderCase{"ThreeBlocksPageEndOnLast", jpeg(), threeBlocks, true, {"U0/3", "U1/3", "U2/3E"}},
        ReaderCase{"BadMagicEndsSilently", jpeg(),
                   [](FakeDeviceLink& l) { l.addHeader(3, true, 0, "TWAINJPX"); }, false, {}},
        ReaderCase{"ShortHeaderEndsSilently", jpeg(),
                   [](FakeDeviceLink& l) { l.reads.push_back(FakeReply{hexBytes("54 57 41 49 4e 4a 50 47 03")}); },
                   false, {}},
        ReaderCase{"FailedHeaderReadEndsSilently", jpeg(), [](FakeDeviceLink&) {}, false, {}},
        ReaderCase{"ShortPayloadEndsSilently", jpeg(),
                   [](FakeDeviceLink& l) {
                       l.addBlock(filled(5, 9), false);
                       // Announces 100 bytes while only 50 follow. The block must not be
                       // delivered, even in part, so the list ends with the first block. Off
                       // duplex no timeout is posted for this, unlike in the duplex case further
                       // down.
                       l.addHeader(100, true);
                       l.reads.push_back(FakeReply{filled(50, 7)});
                   },
                   false, {"U0/5"}},
        ReaderCase{"OverlongBlockEndsWithoutAllocating", jpeg(),
                   [](FakeDeviceLink& l) {
                       // One more than the limit is the smallest length that must be refused,
                       // which pins the boundary of the check.
                       l.addHeader(ScanDevice::kMaxJpegBlockLength + 1, true);
                       l.reads.push_back(FakeReply{filled(16, 0)}); // must never be asked for
                   },
                   false, {}},
        ReaderCase{"HugeBlockLengthEndsWithoutAllocating", jpeg(),
                   [](FakeDeviceLink& l) { l.addHeader(0xFFFFFFFFu, false); }, false, {}},
        ReaderCase{"EmptyLastBlock", jpeg(),
                   [](FakeDeviceLink& l) {
                       l.addBlock(filled(4, 1), false);
                       // A last block without bytes must still be delivered as "U1/0E"; otherwise
                       // the receiver would never learn that the page has ended.
                       l.addBlock({}, true);
                   },
                   true, {"U0/4", "U1/0E"}},
        ReaderCase{"SideIgnoredOffDuplex", jpeg(2),
                   [](FakeDeviceLink& l) {
                       // The side values 1 and 7 would matter on a duplex sheet. With source 2
                       // both blocks are delivered in arrival order as one page.
                       l.addBlock(filled(2, 1), false, 1);
                       l.addBlock(filled(2, 2), true, 7);
                   },
                   true, {"U0/2", "U1/2E"}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

void interleaved(FakeDeviceLink& l) {
    // Front blocks go out on arrival, while the blocks of side 1 are held until both sides are
    // complete: 3 and 5 bytes first, then 4 and 6.
    l.addBlock(filled(3, 0xF0), false, 0);
    l.addBlock(filled(4, 0xB0), false, 1);
    l.addBlock(filled(5, 0xF1), true, 0);
    l.addBlock(filled(6, 0xB1), true, 1);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Duplex, ReaderTest,
    testing::Values(
        ReaderCase{"FrontAtOnceThenEndStartThenBack", jpeg(4), interleaved, true,
                   {"U0/3", "U1/5E", "S4", "S3", "U0/4", "U1/6E"}},
        ReaderCase{"BackBeforeFront", jpeg(4),
                   [](FakeDeviceLink& l) {
                       l.addBlock(filled(4, 0xB0), false, 1);
                       // The back is complete before any front block arrives. It must still wait,
                       // so the front's "U0/3E" comes first.
                       l.addBlock(filled(6, 0xB1), true, 1);
                       l.addBlock(filled(3, 0xF0), true, 0);
                   },
                   true, {"U0/3E", "S4", "S3", "U0/4", "U1/6E"}},
        ReaderCase{"OtherSideDropped", jpeg(4),
                   [](FakeDeviceLink& l) {
                       l.addBlock(filled(3, 0xF0), true, 0);
                       // Side 2 is neither front nor back. Its nine bytes are read from the link
                       // so that the next header lines up, but no unit is reported for them.
                       l.addBlock(filled(9, 0xEE), false, 2);
                       l.addBlock(filled(4, 0xB0), true, 1);
                   },
                   true, {"U0/3E", "S4", "S3", "U0/4E"}},
        ReaderCase{"BadHeaderMidSheetDropsBack", jpeg(4),
                   [](FakeDeviceLink& l) {
                       l.addBlock(filled(3, 0xF0), false, 0);
                       l.addBlock(filled(4, 0xB0), true, 1);
                       // The back was already complete and held when this bad header arrives. The
                       // reader still posts the page change but discards the held block, so no
                       // unit follows "S3".
                       l.addHeader(3, true, 0, "XXXXXXXX");
                   },
                   false, {"U0/3", "S4", "S3"}},
        ReaderCase{"ShortPayloadPostsTimeout", jpeg(4),
                   [](FakeDeviceLink& l) {
                       l.addBlock(filled(3, 0xF0), false, 0);
                       l.addHeader(100, true, 1);
                       // Only 40 of the 100 announced bytes arrive. The duplex reader posts -3 and
                       // then still posts the page change before returning false.
                       l.reads.push_back(FakeReply{filled(40, 1)});
                   },
                   false, {"U0/3", "S-3", "S4", "S3"}},
        ReaderCase{"OverlongBlockEndsSheet", jpeg(4),
                   [](FakeDeviceLink& l) { l.addHeader(ScanDevice::kMaxJpegBlockLength + 1, true, 1); }, false,
                   {"S4", "S3"}},
        ReaderCase{"HeldBackBlocksBounded", jpeg(4),
                   [](FakeDeviceLink& l) {
                       // The loop runs one time more than the limit, so the final back block is
                       // the one that breaks it. The blocks are empty, which shows that the limit
                       // applies to their number and not to their bytes.
                       for (size_t i = 0; i <= ScanDevice::kMaxHeldBackBlocks; ++i)
                           l.addBlock({}, false, 1);
                       l.addBlock(filled(3, 0xF0), true, 0); // never reached
                   },
                   false, {"S4", "S3"}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Raw, ReaderTest,
    testing::Values(
        ReaderCase{"GreyOnePixelRowsOfOneByte", makeParameters(1, 0, 8, 1, 2),
                   [](FakeDeviceLink& l) {
                       // Each row is its own read and its own unit. At 8 bits and 1 pixel a row is
                       // 1 byte, and the colour case below gives 24 x 3 / 8 = 9 bytes; neither is
                       // padded to a multiple of four.
                       l.reads.push_back(FakeReply{{1}});
                       l.reads.push_back(FakeReply{{2}});
                   },
                   true, {"U0/1", "U1/1E"}},
        ReaderCase{"ColourThreePixelRowsOfNineBytes", makeParameters(1, 0, 24, 3, 1),
                   [](FakeDeviceLink& l) { l.reads.push_back(FakeReply{filled(9, 5)}); }, true, {"U0/9E"}},
        ReaderCase{"FailedRowPostsTimeout", makeParameters(1, 0, 24, 3, 3),
                   [](FakeDeviceLink& l) { l.reads.push_back(FakeReply{filled(9, 5)}); }, false,
                   {"U0/9", "S-3"}},
        ReaderCase{"NoRowsReadsNothing", makeParameters(1, 0, 24, 3, 0), [](FakeDeviceLink&) {}, true, {}},
        ReaderCase{"UnknownFormatRefused", makeParameters(1, 2, 24, 3, 3),
                   [](FakeDeviceLink& l) { threeBlocks(l); }, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Catches a payload delivered from the wrong buffer or in the wrong order.
TEST(ScanDevice, DuplexBackBlocksKeepTheirBytes) {
    Fixture f(ScanDeviceFamily::TARVO, 4);
    f.connect();
    ASSERT_TRUE(f.session->setScanParameter(jpeg(4)));
    interleaved(f.link);
    ASSERT_TRUE(f.session->getImageData());
    // Must hold before the payloads are indexed. The events in ReaderTest show only sizes, so this
    // test compares the contents, each block having its own fill value.
    ASSERT_EQ(f.delegate.units.size(), 4u);
    EXPECT_EQ(f.delegate.units[0], filled(3, 0xF0));
    EXPECT_EQ(f.delegate.units[1], filled(5, 0xF1));
    EXPECT_EQ(f.delegate.units[2], filled(4, 0xB0));
    EXPECT_EQ(f.delegate.units[3], filled(6, 0xB1));
}

// Catches a reader that touches the link with nothing to read, or with an unknown format.
TEST(ScanDevice, GetImageDataBeforeParametersReadsNothing) {
    Fixture f(ScanDeviceFamily::Base);
    // Gives the link data that must remain untouched. The operation list is checked for emptiness,
    // so even an attempted read would be noticed.
    threeBlocks(f.link);
    EXPECT_TRUE(f.session->getImageData()); // all-zero record: raw, 0 rows
    EXPECT_TRUE(f.link.operations.empty());
    EXPECT_TRUE(f.delegate.events.empty());
}

// Catches an overrun or a huge read when the raw row length wraps in 32 bits.
TEST(ScanDevice, RawRowLengthComputedIn32Bits) {
    Fixture f(ScanDeviceFamily::Base);
    f.connect();
    // 16 x 0x20000000 wraps to 0: rows of 0 bytes, which the link cannot deliver.
    ASSERT_TRUE(f.session->setScanParameter(makeParameters(1, 0, 16, 0x20000000u, 2)));
    f.link.writes.clear();
    EXPECT_FALSE(f.session->getImageData());
    // The first row already fails, so there is one timeout and no unit although the record asks
    // for two rows.
    EXPECT_EQ(f.delegate.events, (Events{"S-3"}));
}

// ---------------------------------------------------------------------------------------------
// Stopping from another thread

struct StopCase {
    const char* name;
    SCAN_SETPARAMETER parameters;
    std::function<void(FakeDeviceLink&)> script;
    // Counts delivered units from 0 over the whole run. It is not the index reported to the
    // delegate, which starts again for the back of a duplex sheet.
    uint64_t stopAtUnit;
    // The readers report a stop differently: the single-sided JPEG reader returns false even when
    // stopped on its last block, while the duplex and raw readers return true.
    bool expectedResult;
    Events expected;
};

class StopTest : public testing::TestWithParam<StopCase> {};

// Catches a reader that ignores the stop flag between units or reports the wrong result.
TEST_P(StopTest, StopsBetweenUnits) {
    const StopCase& c = GetParam();
    Fixture f(ScanDeviceFamily::TARVO, c.parameters.PaperSource);
    f.connect();
    ASSERT_TRUE(f.session->setScanParameter(c.parameters));
    f.delegate.events.clear();
    c.script(f.link);
    size_t units = 0;
    f.delegate.onUnit = [&](uint64_t) {
        // The counter is compared before it is incremented, so 0 means during the first unit. The
        // stop is requested once, since the counter passes each value only once.
        if (units++ == c.stopAtUnit) {
            std::thread stopper([&] { f.session->stopGetImageData(); });
            // Joining inside the callback makes sure the flag is set before the reader continues.
            // The stopping point is therefore the same on each run, although the request comes
            // from another thread.
            stopper.join();
        }
    };
    EXPECT_EQ(f.session->getImageData(), c.expectedResult);
    EXPECT_EQ(f.delegate.events, c.expected);
    // The flag must still be set after the reader has returned, so a caller can tell that a stop
    // was requested.
    EXPECT_TRUE(f.session->isStopGetImageData());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, StopTest,
    testing::Values(StopCase{"JpegStopsAfterCurrentBlock", jpeg(), threeBlocks, 0, false, {"U0/3"}},
                    StopCase{"JpegStopOnLastBlockIsFailure", jpeg(), threeBlocks, 2, false,
                             {"U0/3", "U1/3", "U2/3E"}},
                    StopCase{"DuplexStopSkipsBackAndPageStart", jpeg(4), interleaved, 0, true, {"U0/3", "S4"}},
                    StopCase{"RawStopIsSuccess", makeParameters(1, 0, 8, 2, 3),
                             [](FakeDeviceLink& l) {
                                 // Offers all three rows of two bytes, so ending after the first
                                 // is due to the stop and not to a lack of data.
                                 for (int i = 0; i < 3; ++i)
                                     l.reads.push_back(FakeReply{{1, 2}});
                             },
                             0, true, {"U0/2"}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// ---------------------------------------------------------------------------------------------
// Every failure point of a whole page conversation

// Catches a failure point that crashes, posts -3 twice, or stays silent where it must post:
// each of the N operations of a flatbed page fails once in turn.
TEST(ScanDevice, EveryFailurePointOfAPageIsReportedOnce) {
    for (ScanDeviceFamily family : {ScanDeviceFamily::Base, ScanDeviceFamily::KESTREL, ScanDeviceFamily::TARVO}) {
        // Has no upper bound because the number of operations differs between families. It ends
        // through the break below, once the chosen index lies beyond the conversation.
        for (int failAt = 0;; ++failAt) {
            // A new session and link for each index keep a failure and its leftover replies from
            // affecting the next round.
            Fixture f(family);
            f.connect();
            f.link.failOperation = failAt;
            f.link.reads.push_back(FakeReply{bytesOf(makeStatus(0, 1, 0)), std::nullopt, true});
            // Base answers the parameter query itself, so a queued job reply would be taken for
            // image data by its reader.
            if (family != ScanDeviceFamily::Base)
                f.link.reads.push_back(FakeReply{bytesOf(makeJobReply(5))});
            threeBlocks(f.link);
            // Results are ignored on purpose up to the image: the conversation continues after a
            // failure, which exposes a second -3 or a missing job end.
            f.session->getScanStatus();
            f.session->getScannerParameter();
            f.session->setScanParameter(jpeg());
            f.session->startScan();
            const bool imageOk = f.session->getImageData();
            f.session->pageScanDone();
            f.session->jobScanDone();
            // The failing index was never reached, so this was a run without failure. It must have
            // delivered its image, and each earlier index has been tried.
            if (failAt >= static_cast<int>(f.link.operations.size())) {
                EXPECT_TRUE(imageOk);
                break;
            }
            // The link records a code for each operation, including the failed one, so the kind of
            // the failure can be looked up by its index.
            const uint32_t failedCode = f.link.operations[failAt];
            const bool isWrite = failedCode == CM_WRITE_DATA_TO_SCANNER;
            // For the framed families the order is status write 0, status read 1, query write 2
            // and its reply 3. Base skips the query, so its only posting read is the status reply
            // at index 1.
            const bool isParameterRead = family != ScanDeviceFamily::Base && failAt == 3;
            const bool isBaseStatusRead = family == ScanDeviceFamily::Base && failAt == 1;
            const auto timeouts = std::count(f.delegate.events.begin(), f.delegate.events.end(), "S-3");
            // Any failed write posts one timeout. The remaining reads post none: those of the
            // flatbed JPEG reader, and the status read of KESTREL and TARVO.
            EXPECT_EQ(timeouts, (isWrite || isParameterRead || isBaseStatusRead) ? 1 : 0)
                << "family " << int(family) << " failing operation " << failAt;
            // The job end must come last whichever operation failed, because jobScanDone() posts 5
            // even when its own write fails.
            EXPECT_EQ(f.delegate.events.back(), "S5");
        }
    }
}

} // namespace
} // namespace rq
