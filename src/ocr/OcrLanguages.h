#pragma once
// Which recognition languages there are and how they are named: Tesseract's names ("eng",
// "deu", "chi_sim"), joined with "+" for a page in several languages ("eng+deu").
// Thread contract: reentrant.

#include <string>
#include <string_view>
#include <vector>

namespace rq {

// Letters, '_' and '+' only, no empty name between the '+' signs, at most 100 characters: a
// name that passes cannot reach outside the language data folder.
bool isValidLanguageList(std::string_view languages);

// "eng+deu" -> {"eng", "deu"}; nothing for an invalid list.
std::vector<std::string> splitLanguageList(std::string_view languages);

// Where the language data are: $TESSDATA_PREFIX when set, else the first of the system's data
// folders that exists (Debian's first). Ends without '/'.
std::string tessdataDirectory();

// The languages whose data are installed in `dataDirectory`, sorted, without the orientation
// data ("osd") and the equation data ("equ"), which recognise no language.
std::vector<std::string> installedOcrLanguages(const std::string& dataDirectory = tessdataDirectory());

// The Debian package holding a language's data: "deu" -> "tesseract-ocr-deu",
// "chi_sim" -> "tesseract-ocr-chi-sim".
std::string languagePackage(std::string_view language);

// True when the list is valid and every language's data are installed. Otherwise false with a
// message for the user: the refused name, or the missing language and the package to install.
bool checkOcrLanguages(std::string_view languages, const std::string& dataDirectory, std::string& error);

// The language for a locale name ("de_DE.UTF-8" -> "deu") when its data are installed, else "eng".
std::string defaultOcrLanguage(std::string_view localeName, const std::vector<std::string>& installed);

} // namespace rq
