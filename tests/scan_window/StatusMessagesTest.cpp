#include <gtest/gtest.h>

#include <set>

#include "ScanModel/ScanStatus.h"
#include "scan_window/MessageTexts.h"
#include "scan_window/StatusMessages.h"

namespace rq {
namespace {

struct StatusCase {
    const char* name;
    int32_t code;
    const char* key; // null: nothing shown
    StatusEffect effect;
};

class StatusMessageTest : public ::testing::TestWithParam<StatusCase> {};

// Catches a code mapped to the wrong message, a failure closing the progress without a message
// (-6, unknown codes), a message for -9, or a key without English.
TEST_P(StatusMessageTest, KeyAndEffect) {
    const StatusCase& c = GetParam();
    const char* key = statusMessageKey(c.code);
    if (c.key == nullptr) {
        EXPECT_EQ(key, nullptr);
        EXPECT_FALSE(statusMessage(c.code));
    } else {
        ASSERT_NE(key, nullptr);
        EXPECT_STREQ(key, c.key);
        EXPECT_NE(localizedString(key), key) << "no English text for " << key;
    }
    EXPECT_EQ(statusEffect(c.code), c.effect);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StatusMessageTest,
    ::testing::Values(StatusCase{"Connected", 1, nullptr, StatusEffect::None},
                      StatusCase{"PageStarts", 3, nullptr, StatusEffect::PageStarted},
                      StatusCase{"PageEnded", 4, nullptr, StatusEffect::None},
                      StatusCase{"JobEnded", 5, nullptr, StatusEffect::JobEnded},
                      StatusCase{"OutOfMemory", -1, "IDS_MSG_SCANNER_NOT_READY", StatusEffect::Failed},
                      StatusCase{"NotReachable", -2, "IDS_MSG_SCANNER_NOT_READY", StatusEffect::Failed},
                      StatusCase{"Timeout", -3, "IDS_MSG_TIMEOUT", StatusEffect::Failed},
                      StatusCase{"Jam", -4, "IDS_MSG_PAPER_JAM", StatusEffect::Failed},
                      StatusCase{"CoverOpen", -5, "ALERT_SCAN_FLETBED_COVER_OPEN!", StatusEffect::Failed},
                      StatusCase{"FeederFault", -6, "IDS_MSG_FEEDER_FAULT", StatusEffect::Failed},
                      StatusCase{"PaperEmpty", -7, "IDS_MSG_PAPER_EMPTY", StatusEffect::Failed},
                      StatusCase{"Busy", -8, "IDS_MSG_DEVICE_BUSY", StatusEffect::Failed},
                      StatusCase{"CancelAcknowledged", -9, nullptr, StatusEffect::None},
                      StatusCase{"InvalidPath", -10, "IDS_MSG_FILE_PATH_INVALID", StatusEffect::Failed},
                      StatusCase{"DiskFull", -11, "IDS_MSG_DISK_NOT_ENOUGH", StatusEffect::Failed},
                      StatusCase{"PageNotSaved", -12, "IDS_MSG_PAGE_NOT_SAVED", StatusEffect::Failed},
                      StatusCase{"PdfNotSaved", -13, "IDS_MSG_PDF_NOT_SAVED", StatusEffect::Failed},
                      StatusCase{"InUseByNetworkClient", -14, "IDS_MSG_DEVICE_IN_USE_NETWORK", StatusEffect::Failed},
                      StatusCase{"UnknownNegative", -42, "IDS_MSG_SCAN_FAILED", StatusEffect::Failed},
                      StatusCase{"UnknownPositive", 42, nullptr, StatusEffect::None}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches the key fallback breaking, or a placeholder read as a format.
TEST(MessageTexts, FallbackAndPlaceholders) {
    EXPECT_EQ(localizedString("IDS_NO_SUCH_KEY"), "IDS_NO_SUCH_KEY");
    EXPECT_EQ(progressText(3), "Scanning page 3");
    EXPECT_EQ(formatMessage("IDS_OUTRANGE_INCH", {"%@%s", "2"}), "Enter a value between %@%s and 2 inches.");
    EXPECT_EQ(formatMessage("IDS_OUTRANGE_INCH", {}), "Enter a value between  and  inches.");
    EXPECT_EQ(nextPageCounter(4, true), 1);
    EXPECT_EQ(nextPageCounter(4, false), 5);
    // The page that could not be saved is named.
    EXPECT_EQ(statusMessage(-12, 2),
              "Page 2 could not be saved, so the scan stopped there. The pages before it were kept.");
    // A network client's job is told apart from a plain busy scanner.
    EXPECT_NE(statusMessage(-14)->find("in use by a network client"), std::string::npos);
    EXPECT_NE(statusMessage(-14), statusMessage(-8));
}

// Catches a key listed twice with different texts in the one table.
TEST(MessageTexts, KeysAreUnique) {
    std::set<std::string> keys;
    for (const MessageText& text : englishMessageTable())
        EXPECT_TRUE(keys.insert(text.key).second) << text.key;
}

} // namespace
} // namespace rq

namespace rq {
namespace {

struct SavedLocationCase {
    const char* name;
    std::vector<std::string> files;
    std::string home;
    std::string shown;
    std::string folder;
};

class SavedLocationTest : public ::testing::TestWithParam<SavedLocationCase> {};

// Catches the status line naming a folder for one file (or a file for several), a "~" put in
// front of a folder that merely starts with the home folder's name, or a wrong folder to open.
TEST_P(SavedLocationTest, NamesTheFileOrTheFolder) {
    const SavedLocationCase& c = GetParam();
    EXPECT_EQ(savedLocationText(c.files, c.home), c.shown);
    EXPECT_EQ(savedFolder(c.files), c.folder);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SavedLocationTest,
    ::testing::Values(
        SavedLocationCase{"OnePdfAtHome",
                          {"/home/ann/Documents/Scan_1.pdf"},
                          "/home/ann",
                          "~/Documents/Scan_1.pdf",
                          "/home/ann/Documents"},
        SavedLocationCase{
            "SeveralJpegs", {"/home/ann/D/a.jpg", "/home/ann/D/b.jpg"}, "/home/ann/", "~/D", "/home/ann/D"},
        SavedLocationCase{"OutsideHome", {"/srv/scans/a.tif"}, "/home/ann", "/srv/scans/a.tif", "/srv/scans"},
        SavedLocationCase{"SiblingOfHome", {"/home/anna/a.jpg"}, "/home/ann", "/home/anna/a.jpg", "/home/anna"},
        SavedLocationCase{"RootHome", {"/a.jpg"}, "/", "/a.jpg", "/"},
        SavedLocationCase{"Nothing", {}, "/home/ann", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace rq
