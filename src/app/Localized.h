#pragma once
// Localised texts: every user-visible text is a key looked up in the compiled translations
// (Qt id-based translations); a key without a translation shows as itself.
//
// Thread contract: reentrant once the translators are installed (installTranslations is
// thread-bound to the UI thread and runs at start-up).

#include <QString>
#include <QStringList>

class QCoreApplication;
class QLocale;

namespace rq {

// The text of `key` in the user's language; the key itself when untranslated.
QString localized(const char* key);
QString localized(const QString& key);

// The text of `key` used as a format, its placeholders filled with `args` as
// platform/Placeholders.h describes.
QString localizedFormat(const char* key, const QStringList& args);

// The same substitution on any text (platform/Placeholders.h, for Qt strings).
QString substitutePlaceholders(const QString& format, const QStringList& args);

// The folder of the compiled translations ("rqscan_<lang>.qm"), under the shipped data folder.
QString translationsDirectory();

// Installs the English translations and, on top of them, those of `locale`'s language when there
// are any, so a key missing in that language falls back to English, then to the key. Returns
// whether the English ones were found. Removes what an earlier call installed.
bool installTranslations(const QLocale& locale);

} // namespace rq
