/*
 * Looks texts up by key through Qt's installed translators and fills placeholders by converting to
 * standard strings and back. The translators belong to a static list in installTranslations, which
 * is emptied and refilled on each call.
 */
#include "app/Localized.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

#include <memory>
#include <string>
#include <vector>

#include "platform/Placeholders.h"
#include "platform/Resources.h"

namespace rq {

QString localized(const char* key) {
    return qtTrId(key);
}

QString localized(const QString& key) {
    // A named array keeps the bytes alive while qtTrId reads the pointer.
    const QByteArray utf8 = key.toUtf8();
    return qtTrId(utf8.constData());
}

QString localizedFormat(const char* key, const QStringList& args) {
    return substitutePlaceholders(localized(key), args);
}

QString substitutePlaceholders(const QString& format, const QStringList& args) {
    std::vector<std::string> arguments;
    arguments.reserve(size_t(args.size()));
    for (const QString& arg : args)
        arguments.push_back(arg.toStdString());
    return QString::fromStdString(fillPlaceholders(format.toStdString(), arguments));
}

QString translationsDirectory() {
    // No separator is added here, so the resource directory has to end in one.
    return QString::fromStdString(resourceDirectory()) + QStringLiteral("translations");
}

bool installTranslations(const QLocale& locale) {
    static std::vector<std::unique_ptr<QTranslator>> installed;
    // Taken out of the application first, while the pointers are still valid; clear() then deletes
    // them.
    for (auto& translator : installed)
        QCoreApplication::removeTranslator(translator.get());
    installed.clear();

    const QString directory = translationsDirectory();
    auto english = std::make_unique<QTranslator>();
    const bool haveEnglish = english->load(QStringLiteral("rqscan_en"), directory);
    if (haveEnglish) {
        // Qt asks the translator installed last first, so English goes in before the user's
        // language to serve as its fallback.
        QCoreApplication::installTranslator(english.get());
        installed.push_back(std::move(english));
    }
    if (locale.language() != QLocale::English && locale.language() != QLocale::C) {
        auto own = std::make_unique<QTranslator>();
        if (own->load(locale, QStringLiteral("rqscan"), QStringLiteral("_"), directory)) {
            QCoreApplication::installTranslator(own.get());
            installed.push_back(std::move(own));
        }
    }
    return haveEnglish;
}

} // namespace rq
