/*
 * Converts scanner entries between the struct, a string dictionary and one line of escaped text,
 * which is the form kept in the user defaults. Writing escapes each value before joining the
 * fields; reading splits at the separators first and decodes afterwards, so an escaped '&' or '='
 * inside a value is not taken for a separator. A text that cannot be read in full gives no entry
 * rather than a partly filled one. The supported network IDs are split here too.
 */
#include "discovery/ScannerEntry.h"

#include <array>

#include "platform/UserDefaults.h"

namespace rq {

namespace {

bool isPlain(unsigned char c) {
    // Unreserved URI characters plus the ones scanner URLs are made of; '%', '&' and '=' are
    // always escaped so the line splits unambiguously.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == ':' || c == ',';
}

void appendEncoded(std::string& out, std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char ch : value) {
        // As a signed char, a byte from 0x80 up could be negative and index outside kHex.
        // Unsigned, 0xE9 gives digits 14 and 9, so "%E9".
        const auto c = static_cast<unsigned char>(ch);
        if (isPlain(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
}

// Takes lower-case digits too, although appendEncoded writes only upper-case ones. -1 marks a
// character that is no hex digit.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::optional<std::string> decode(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        // An escape takes three characters, '%' included. In "4%2" only two remain from the '%',
        // so the text is rejected before the reads below go past its end.
        if (value.size() - i < 3)
            return std::nullopt;
        const int high = hexValue(value[i + 1]);
        const int low = hexValue(value[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // For "%26" this is 2 * 16 + 6 = 38, the character '&'.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

} // namespace

std::vector<std::string> supportedNetworkIDs() {
    std::vector<std::string> ids;
    std::string_view rest = supportNetworkID;
    while (true) {
        const size_t colon = rest.find(':');
        // When no colon is left, substr takes the whole rest, so "A:B" gives "A" and then "B", and
        // a text without a colon gives one ID.
        ids.emplace_back(rest.substr(0, colon));
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    return ids;
}

bool isUSBScannerURL(std::string_view url) {
    return url.find(',') != std::string_view::npos;
}

std::map<std::string, std::string> dictionaryOfScannerEntry(const ScannerEntry& entry) {
    return {{URLKEY, entry.url}, {MODELNAMEKEY, entry.modelName}, {NETWORKIDKEY, entry.networkID}};
}

std::optional<ScannerEntry> scannerEntryFromDictionary(const std::map<std::string, std::string>& dictionary) {
    const auto url = dictionary.find(URLKEY);
    const auto model = dictionary.find(MODELNAMEKEY);
    const auto id = dictionary.find(NETWORKIDKEY);
    if (url == dictionary.end() || model == dictionary.end() || id == dictionary.end())
        return std::nullopt;
    return ScannerEntry{url->second, model->second, id->second};
}

// The keys are written unescaped, which works as long as they contain no '%', '&' or '='.
std::string serializeScannerEntry(const ScannerEntry& entry) {
    std::string out;
    out += URLKEY;
    out += '=';
    appendEncoded(out, entry.url);
    out += '&';
    out += MODELNAMEKEY;
    out += '=';
    appendEncoded(out, entry.modelName);
    out += '&';
    out += NETWORKIDKEY;
    out += '=';
    appendEncoded(out, entry.networkID);
    return out;
}

std::optional<ScannerEntry> parseScannerEntry(std::string_view text) {
    std::array<std::optional<std::string>, 3> values;
    // The order here fixes the positions in values that the returned entry is built from. The
    // fields in the text may come in any order.
    static constexpr std::array<std::string_view, 3> kKeys{URLKEY, MODELNAMEKEY, NETWORKIDKEY};
    while (true) {
        const size_t amp = text.find('&');
        const std::string_view field = text.substr(0, amp);
        const size_t equals = field.find('=');
        // This also rejects a trailing '&', which leaves an empty last field.
        if (equals == std::string_view::npos)
            return std::nullopt;
        const std::string_view key = field.substr(0, equals);
        for (size_t k = 0; k < kKeys.size(); ++k) {
            if (key != kKeys[k])
                continue;
            if (values[k])
                return std::nullopt; // a repeated key would make the entry ambiguous
            values[k] = decode(field.substr(equals + 1));
            if (!values[k])
                return std::nullopt;
        }
        if (amp == std::string_view::npos)
            break;
        text.remove_prefix(amp + 1);
    }
    // Tests whether each key was present, not what it held: "MODELNAMEKEY=" counts as given, with
    // an empty name.
    if (!values[0] || !values[1] || !values[2])
        return std::nullopt;
    return ScannerEntry{*values[0], *values[1], *values[2]};
}

std::optional<ScannerEntry> rememberedScannerEntry(const UserDefaults& defaults) {
    const auto text = defaults.stringForKey(kDeviceInfoKey);
    if (!text)
        return std::nullopt;
    return parseScannerEntry(*text);
}

bool rememberScannerEntry(UserDefaults& defaults, const ScannerEntry& entry) {
    // This must stay the format that rememberedScannerEntry parses, or a stored entry could no
    // longer be read back.
    return defaults.setString(kDeviceInfoKey, serializeScannerEntry(entry));
}

} // namespace rq
