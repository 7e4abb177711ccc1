#pragma once
// The English texts of the window's message keys, in one table: the command line shows them, and
// the desktop app's translations are made from them. A key without a text shows as itself.
// Thread contract: reentrant.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rq {

struct MessageText {
    const char* key;
    const char* english; // "%@" marks a text placeholder
};

std::span<const MessageText> englishMessageTable();

// The English text of a key, or the key itself when the table has none.
std::string localizedString(std::string_view key);

// The text of `key` with its placeholders filled (see platform/Placeholders.h).
std::string formatMessage(std::string_view key, const std::vector<std::string>& arguments);

} // namespace rq
