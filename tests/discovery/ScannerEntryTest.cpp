#include "discovery/ScannerEntry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/UserDefaults.h"

namespace rq {
namespace {

using namespace std::string_literals;

struct RoundTripCase {
    const char* name;
    ScannerEntry entry;
};

class ScannerEntryRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Catches a serialised form that loses or alters a character (separators, escapes, NULs, bytes
// above 0x7F, line feeds the defaults file would split on).
TEST_P(ScannerEntryRoundTrip, ParseGivesBackTheSameEntry) {
    const ScannerEntry& entry = GetParam().entry;
    const std::string text = serializeScannerEntry(entry);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find('\0'), std::string::npos);
    const auto parsed = parseScannerEntry(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, entry);
    EXPECT_EQ(scannerEntryFromDictionary(dictionaryOfScannerEntry(entry)), entry);
}

INSTANTIATE_TEST_SUITE_P(Entries, ScannerEntryRoundTrip,
                         ::testing::Values(RoundTripCase{"ipv4", {"192.168.1.20", "RQ-7000", "NETC"}},
                                           RoundTripCase{"usb", {"1234,5678,336592896", "RQ-7000", ""}},
                                           RoundTripCase{"link_local", {"fe80::1%en1", "RQ 7000 Series", "NETC"}},
                                           RoundTripCase{"separators", {"a&b=c%d", "x=y&z%25", "&=%"}},
                                           RoundTripCase{"control_bytes", {"\n\r\t"s, "a\0b"s, "\x7f\x01"s}},
                                           RoundTripCase{"high_bytes", {"\xff\xfe", "Modèle ß", "\x80"}},
                                           RoundTripCase{"empty", {"", "", ""}},
                                           RoundTripCase{"looks_escaped", {"%41", "%%", "URLKEY=x"}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadTextCase {
    const char* name;
    const char* text;
};

class ScannerEntryBadText : public ::testing::TestWithParam<BadTextCase> {};

// Catches a parser that makes an entry up from a damaged or partial defaults value.
TEST_P(ScannerEntryBadText, IsRejected) {
    EXPECT_FALSE(parseScannerEntry(GetParam().text).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ScannerEntryBadText,
    ::testing::Values(BadTextCase{"empty", ""}, BadTextCase{"missing_network_id", "URLKEY=1.2.3.4&MODELNAMEKEY=M"},
                      BadTextCase{"repeated_key", "URLKEY=a&URLKEY=b&MODELNAMEKEY=M&NETWORKIDKEY=NETC"},
                      BadTextCase{"field_without_equals", "URLKEY=a&MODELNAMEKEY&NETWORKIDKEY=NETC"},
                      BadTextCase{"escape_cut_short", "URLKEY=a%4&MODELNAMEKEY=M&NETWORKIDKEY=NETC"},
                      BadTextCase{"escape_at_end", "URLKEY=a&MODELNAMEKEY=M&NETWORKIDKEY=NETC%"},
                      BadTextCase{"escape_not_hex", "URLKEY=%zz&MODELNAMEKEY=M&NETWORKIDKEY=NETC"}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches a parser that rejects a value written by a newer version with an extra key.
TEST(ScannerEntry, UnknownKeysAreIgnored) {
    const auto parsed = parseScannerEntry("EXTRA=1&URLKEY=10.0.0.9&MODELNAMEKEY=M%20X&NETWORKIDKEY=NETC");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, (ScannerEntry{"10.0.0.9", "M X", "NETC"}));
}

// Catches a dictionary missing a key being taken for an entry with an empty value.
TEST(ScannerEntry, DictionaryNeedsAllThreeKeys) {
    EXPECT_FALSE(scannerEntryFromDictionary({{URLKEY, "1.2.3.4"}, {MODELNAMEKEY, "M"}}).has_value());
    EXPECT_EQ(dictionaryOfScannerEntry({"u", "m", "n"}),
              (std::map<std::string, std::string>{{URLKEY, "u"}, {MODELNAMEKEY, "m"}, {NETWORKIDKEY, "n"}}));
}

// Catches a wrong list of supported network IDs or a split that drops or adds an item.
TEST(ScannerEntry, SupportedNetworkIDsAreTheSingleNETC) {
    EXPECT_EQ(supportedNetworkIDs(), std::vector<std::string>{"NETC"});
}

struct UrlCase {
    const char* name;
    const char* url;
    bool usb;
};

class ScannerURLKind : public ::testing::TestWithParam<UrlCase> {};

// Catches a USB/network decision made on anything but the comma.
TEST_P(ScannerURLKind, CommaAloneMeansUSB) {
    EXPECT_EQ(isUSBScannerURL(GetParam().url), GetParam().usb);
}

INSTANTIATE_TEST_SUITE_P(Urls, ScannerURLKind,
                         ::testing::Values(UrlCase{"usb", "1234,5678,336592896", true}, UrlCase{"odd_usb", ",", true},
                                           UrlCase{"ipv4", "192.168.0.7", false},
                                           UrlCase{"ipv6_scoped", "fe80::1%en1", false}, UrlCase{"empty", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches the remembered entry not surviving the defaults file (the file's own escaping and ours
// together), and a damaged value read as an entry.
TEST(ScannerEntry, RemembersUnderDeviceInfo) {
    const auto dir = std::filesystem::temp_directory_path() / ("rq_entry_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    {
        UserDefaults defaults((dir / "defaults").string());
        EXPECT_FALSE(rememberedScannerEntry(defaults).has_value());
        const ScannerEntry entry{"fe80::5%eth0", "Model\n=\\ 1", "NETC"};
        ASSERT_TRUE(rememberScannerEntry(defaults, entry));
        EXPECT_EQ(rememberedScannerEntry(UserDefaults((dir / "defaults").string())), entry);
        ASSERT_TRUE(defaults.setString(kDeviceInfoKey, "URLKEY=only"));
        EXPECT_FALSE(rememberedScannerEntry(defaults).has_value());
    }
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace rq
