#pragma once
// Rules of the output-file settings: a prefix has at most 50 characters and none of / \ : * ? " < > |;
// a folder given as a "file://" address is stored and used as the plain path.
// Thread contract: reentrant.

#include <cstddef>
#include <string>
#include <string_view>

namespace rq {

inline constexpr size_t kMaxPrefixCharacters = 50;
inline constexpr std::string_view kForbiddenPrefixCharacters = "/\\:*?\"<>|";

// Characters of a UTF-8 text (code points; a stray byte counts as one).
size_t characterCount(std::string_view text);

bool isPrefixTooLong(std::string_view prefix);
bool hasForbiddenPrefixCharacter(std::string_view prefix);
// Neither too long nor holding a forbidden character. The empty prefix is accepted.
bool isAcceptablePrefix(std::string_view prefix);

// The prefix field's rule at every change: the typed text when acceptable, else the last
// accepted one (the change is undone).
std::string acceptPrefixChange(std::string_view lastAccepted, std::string_view typed);

// The folder text without a leading "file://".
std::string stripFileScheme(std::string_view folder);

} // namespace rq
