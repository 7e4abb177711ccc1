/*
 * Checks the translated texts on two levels. The first three tests parse the .ts sources with
 * readTs and compare them with the in-code English table, with a list of required keys and with
 * each other, so they need no translation installed. The last test works on the compiled
 * translations: it installs a locale, then looks texts up through localized and localizedFormat,
 * whose results depend on the locale installed last.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QLocale>
#include <QMap>
#include <QXmlStreamReader>

#include <string>

#include "app/Localized.h"
#include "scan_window/MessageTexts.h"

namespace rq {
namespace {

struct TsEntry {
    QString source;
    QString translation;
    bool finished = true;
};

// An independent read of a .ts source: id -> texts.
QMap<QString, TsEntry> readTs(const QString& name) {
    QFile file(QStringLiteral(RQSCAN_SOURCE_DIR "/resources/translations/") + name);
    // ASSERT macros only work in functions returning void, so a failed open is recorded here and
    // the parse still runs.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    QMap<QString, TsEntry> entries;
    QXmlStreamReader xml(&file);
    QString id;
    TsEntry entry;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"message") {
            id = xml.attributes().value(QStringLiteral("id")).toString();
            // Without this reset, a message lacking a source or translation element would inherit
            // the texts of the one before it.
            entry = {};
        } else if (xml.isStartElement() && xml.name() == u"source") {
            entry.source = xml.readElementText();
        } else if (xml.isStartElement() && xml.name() == u"translation") {
            // Read before readElementText, which moves the reader from the start element, where
            // the attributes are, to its end. A missing or empty type counts as finished; a value
            // such as "unfinished" does not.
            entry.finished = xml.attributes().value(QStringLiteral("type")).isEmpty();
            entry.translation = xml.readElementText();
        } else if (xml.isEndElement() && xml.name() == u"message") {
            // Checked before the insert, because QMap::insert silently replaces the earlier entry.
            EXPECT_FALSE(entries.contains(id)) << "duplicate id " << id.toStdString();
            entries.insert(id, entry);
        }
    }
    // atEnd() is also true after a parse error, so without this check a malformed file would pass
    // for a short one.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return entries;
}

// Counts both spellings together, so "%@ and %s" gives 2; the count says nothing about their order
// or kind.
int placeholders(const QString& text) {
    return int(text.count(QStringLiteral("%@")) + text.count(QStringLiteral("%s")));
}

// Catches the window's English table and the shipped English translations drifting apart (the
// command line and the desktop app would say different things).
TEST(Translations, EnglishTableAndTsAgree) {
    const auto english = readTs(QStringLiteral("rqscan_en.ts"));
    for (const MessageText& text : englishMessageTable()) {
        const QString key = QString::fromUtf8(text.key);
        // Stops at a missing key, which would otherwise read as an empty entry and be reported as
        // a differing text too.
        ASSERT_TRUE(english.contains(key)) << text.key << " is missing from rqscan_en.ts";
        EXPECT_EQ(english[key].translation, QString::fromUtf8(text.english)) << text.key;
    }
    for (auto it = english.begin(); it != english.end(); ++it) {
        EXPECT_EQ(it->source, it->translation) << it.key().toStdString();
        EXPECT_TRUE(it->finished) << it.key().toStdString();
    }
}

// Catches a key that the dialogs, popups and formatters use having no English text.
TEST(Translations, EnglishCoversTheShellAndDialogKeys) {
    const auto english = readTs(QStringLiteral("rqscan_en.ts"));
    for (const char* key : {"IDS_OK",
                            "IDS_CANCEL",
                            "IDS_ON",
                            "IDS_OFF",
                            "IDS_ENABLE",
                            "IDS_DISABLE",
                            "IDS_INCH",
                            "IDS_MM",
                            "IDS_100DPI",
                            "IDS_200DPI",
                            "IDS_300DPI",
                            "IDS_600DPI",
                            "Couldn’t convert  to float",
                            "CFBundleDisplayName",
                            "IDS_SELECTDEVICE_CONNECTSCANNER",
                            "IDS_MSG_INVALIDIP",
                            "IDS_MSG_NETDEVNOTFOUND",
                            "IDS_INVALID_CONFIGNAME",
                            "IDS_CANNOTOVERWRITE",
                            "IDS_REPLACECONFIGITEM",
                            "IDS_DELETEITEMWARNNING",
                            "IDS_MAXCONFIGITEMS",
                            "IDS_OUTRANGE_INCH",
                            "IDS_OUTRANGE_CM",
                            "IDS_OUTRANGE_PIXEL",
                            "ALERT_SCAN_FLETBED_COVER_OPEN!"})
        EXPECT_TRUE(english.contains(QString::fromUtf8(key))) << key;
    // A missing key yields an empty text with 0 placeholders, so it fails here as well.
    EXPECT_EQ(placeholders(english.value(QStringLiteral("IDS_REPLACECONFIGITEM")).translation), 1);
    EXPECT_EQ(placeholders(english.value(QStringLiteral("IDS_DELETEITEMWARNNING")).translation), 1);
    EXPECT_EQ(placeholders(english.value(QStringLiteral("IDS_OUTRANGE_CM")).translation), 2);
}

// Catches German missing a key, left unfinished, or losing or gaining a placeholder (the name or a
// limit would vanish from the message).
TEST(Translations, GermanIsComplete) {
    const auto english = readTs(QStringLiteral("rqscan_en.ts"));
    const auto german = readTs(QStringLiteral("rqscan_de.ts"));
    // QMap returns its keys sorted, so message order in the files is irrelevant, while a missing
    // or an extra German key fails.
    EXPECT_EQ(german.keys(), english.keys());
    for (auto it = german.begin(); it != german.end(); ++it) {
        EXPECT_TRUE(it->finished) << it.key().toStdString();
        EXPECT_FALSE(it->translation.isEmpty()) << it.key().toStdString();
        EXPECT_EQ(placeholders(it->translation), placeholders(english.value(it.key()).translation))
            << it.key().toStdString();
    }
}

// Catches the compiled translations not being found or not id-based, the key fallback, and a
// placeholder argument read as a format.
TEST(Translations, LookUpInEnglishAndGerman) {
    ASSERT_TRUE(installTranslations(QLocale(QLocale::German, QLocale::Germany)));
    EXPECT_EQ(localized("IDS_SCAN_INCH"), QStringLiteral("Zoll"));
    EXPECT_EQ(localized("Couldn’t convert  to float"),
              QStringLiteral("Der Wert konnte nicht als Zahl gelesen werden."));
    EXPECT_EQ(localized("IDS_NO_SUCH_KEY"), QStringLiteral("IDS_NO_SUCH_KEY"));

    // The second install has to displace German: the same key now gives "Inches", not "Zoll".
    ASSERT_TRUE(installTranslations(QLocale(QLocale::English)));
    EXPECT_EQ(localized("IDS_SCAN_INCH"), QStringLiteral("Inches"));
    EXPECT_EQ(localized("IDS_NO_SUCH_KEY"), QStringLiteral("IDS_NO_SUCH_KEY"));
    // The first argument itself looks like two placeholders. It must come through unchanged, with
    // 8.50 going to the template's second placeholder and not into the inserted text.
    EXPECT_EQ(localizedFormat("IDS_OUTRANGE_INCH", {QStringLiteral("%@%s"), QStringLiteral("8.50")}),
              QStringLiteral("Enter a value between %@%s and 8.50 inches."));
    // One argument for two placeholders: the second becomes empty, which leaves two spaces before
    // "inches".
    EXPECT_EQ(localizedFormat("IDS_OUTRANGE_INCH", {QStringLiteral("0.30")}),
              QStringLiteral("Enter a value between 0.30 and  inches."));
    // Both spellings draw on one argument list in order of appearance: "%s" takes "a%@", and the
    // later "%@" finds nothing left.
    EXPECT_EQ(substitutePlaceholders(QStringLiteral("“%s” and %@"), {QStringLiteral("a%@")}),
              QStringLiteral("“a%@” and "));
}

} // namespace
} // namespace rq
