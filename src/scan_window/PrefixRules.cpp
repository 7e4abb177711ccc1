/*
 * Checks and cleans the output-file texts; a prefix must pass both the length and the character
 * test, or acceptPrefixChange returns the previous text.
 */
#include "scan_window/PrefixRules.h"

namespace rq {

size_t characterCount(std::string_view text) {
    size_t count = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so the two bytes C3 A9
    // count as one character.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++count;
    return count;
}

bool isPrefixTooLong(std::string_view prefix) {
    return characterCount(prefix) > kMaxPrefixCharacters;
}

bool hasForbiddenPrefixCharacter(std::string_view prefix) {
    return prefix.find_first_of(kForbiddenPrefixCharacters) != std::string_view::npos;
}

bool isAcceptablePrefix(std::string_view prefix) {
    return !isPrefixTooLong(prefix) && !hasForbiddenPrefixCharacter(prefix);
}

std::string acceptPrefixChange(std::string_view lastAccepted, std::string_view typed) {
    return std::string(isAcceptablePrefix(typed) ? typed : lastAccepted);
}

std::string stripFileScheme(std::string_view folder) {
    constexpr std::string_view scheme = "file://";
    // The match is case-sensitive, and substr copes with a folder shorter than the scheme.
    if (folder.substr(0, scheme.size()) == scheme)
        folder.remove_prefix(scheme.size());
    return std::string(folder);
}

} // namespace rq
