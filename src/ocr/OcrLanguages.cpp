/*
 * Checks and splits language lists, finds Tesseract's data folder and tells which languages have
 * data there. The syntax check comes first wherever a caller's list becomes a file path, so such
 * paths are built only from letters and underscores. Installed languages are recognised by their
 * file names alone; the data are not opened.
 */
#include "ocr/OcrLanguages.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>

namespace rq {

namespace {

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

constexpr std::string_view kDataSuffix = ".traineddata";

} // namespace

// The flag tells whether the current name has a letter yet; each '+' needs it set and clears it.
// So "chi_sim" passes, while "eng+", "+eng" and "_" are refused.
bool isValidLanguageList(std::string_view languages) {
    if (languages.empty() || languages.size() > 100)
        return false;
    bool nameHasLetter = false;
    for (char c : languages) {
        if (c == '+') {
            if (!nameHasLetter)
                return false;
            nameHasLetter = false;
        } else if (isLetter(c)) {
            nameHasLetter = true;
        } else if (c != '_') {
            return false;
        }
    }
    return nameHasLetter;
}

std::vector<std::string> splitLanguageList(std::string_view languages) {
    std::vector<std::string> names;
    if (!isValidLanguageList(languages))
        return names;
    size_t start = 0;
    // With no further '+', find gives npos, which min turns into the list's length. For "eng+deu"
    // the cuts are at 3 and 7; start then becomes 8, past the length of 7, and the loop ends.
    while (start <= languages.size()) {
        const size_t plus = std::min(languages.find('+', start), languages.size());
        names.emplace_back(languages.substr(start, plus - start));
        start = plus + 1;
    }
    return names;
}

std::string tessdataDirectory() {
    // A variable that is set but empty counts as unset. A set one is taken without checking that
    // the folder exists.
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix != nullptr && *prefix != '\0') {
        std::string dir = prefix;
        // "/data//" becomes "/data", but the root folder "/" keeps its slash.
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        return dir;
    }
    for (const char* dir : {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata",
                            "/usr/share/tessdata", "/usr/local/share/tessdata"}) {
        if (isDirectory(dir))
            return dir;
    }
    // No folder exists: a path is still returned, and checkOcrLanguages then reports the language
    // as not installed.
    return "/usr/share/tesseract-ocr/5/tessdata";
}

std::vector<std::string> installedOcrLanguages(const std::string& dataDirectory) {
    std::vector<std::string> languages;
    DIR* dir = opendir(dataDirectory.c_str());
    if (dir == nullptr)
        return languages;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        // A file named just ".traineddata" is skipped as well, since it would leave an empty
        // language name.
        if (name.size() <= kDataSuffix.size() || !name.ends_with(kDataSuffix))
            continue;
        const std::string language(name.substr(0, name.size() - kDataSuffix.size()));
        // The validity check accepts whole lists, so '+' is excluded separately: a file
        // "eng+deu.traineddata" could never be asked for as one language. The file test comes last
        // and costs a stat only for names that pass.
        if (language != "osd" && language != "equ" && isValidLanguageList(language) &&
            language.find('+') == std::string::npos && isFile(dataDirectory + "/" + std::string(name)))
            languages.push_back(language);
    }
    closedir(dir);
    // readdir promises no order.
    std::sort(languages.begin(), languages.end());
    return languages;
}

// Debian package names allow neither underscores nor capitals.
std::string languagePackage(std::string_view language) {
    std::string package = "tesseract-ocr-";
    for (char c : language)
        package += c == '_' ? '-' : char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return package;
}

bool checkOcrLanguages(std::string_view languages, const std::string& dataDirectory, std::string& error) {
    if (!isValidLanguageList(languages)) {
        // Cut to 100 characters, so an overlong list does not flood the message.
        error = "\"" + std::string(languages.substr(0, 100)) +
                "\" is not a text-recognition language: use names such as eng or eng+deu (letters, _ and +)";
        return false;
    }
    // Stops at the first missing language, so the message names one package at a time.
    for (const std::string& language : splitLanguageList(languages)) {
        if (!isFile(dataDirectory + "/" + language + std::string(kDataSuffix))) {
            error = "the text-recognition data for the language \"" + language + "\" are not installed (install " +
                    "the package " + languagePackage(language) + ")";
            return false;
        }
    }
    return true;
}

std::string defaultOcrLanguage(std::string_view localeName, const std::vector<std::string>& installed) {
    // ISO 639-1 codes of locale names, and Tesseract's names of the same languages.
    static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
        {"cs", "ces"}, {"da", "dan"}, {"de", "deu"}, {"el", "ell"}, {"en", "eng"},     {"es", "spa"},
        {"fi", "fin"}, {"fr", "fra"}, {"hu", "hun"}, {"it", "ita"}, {"ja", "jpn"},     {"ko", "kor"},
        {"nb", "nor"}, {"nl", "nld"}, {"no", "nor"}, {"pl", "pol"}, {"pt", "por"},     {"ru", "rus"},
        {"sk", "slk"}, {"sv", "swe"}, {"tr", "tur"}, {"uk", "ukr"}, {"zh", "chi_sim"},
    };
    // Cuts off territory, encoding and modifier: "de_DE.UTF-8" gives "de". A name without any of
    // them, such as "C", stays whole and, matching no entry, ends at "eng".
    const std::string_view code = localeName.substr(0, std::min(localeName.find_first_of("_.@"), localeName.size()));
    for (const auto& [iso, tesseract] : kNames) {
        if (iso == code && std::find(installed.begin(), installed.end(), tesseract) != installed.end())
            return std::string(tesseract);
    }
    // Returned whether or not it is in `installed`.
    return "eng";
}

} // namespace rq
