/*
 * Looks texts up by key in two steps, the translation first and then the program's own text, and
 * builds the formatted texts and popup entries on that lookup.
 */
#include "scan_window/ui/WindowTexts.h"

#include <QComboBox>

#include "app/Localized.h"
#include "app/PopUpMenuItem.h"
#include "scan_window/MessageTexts.h"

namespace rq {

QString windowText(const std::string& key) {
    const QString translated = localized(QString::fromStdString(key));
    // Getting the key itself back counts as having no translation.
    if (translated != QString::fromStdString(key))
        return translated;
    return QString::fromStdString(localizedString(key));
}

QString windowTextFormat(const std::string& key, const QStringList& arguments) {
    return substitutePlaceholders(windowText(key), arguments);
}

void fillPopup(QComboBox* popup, const std::vector<std::pair<const char*, qint64>>& items) {
    QList<PopUpMenuItem> entries;
    for (const auto& [key, tag] : items)
        entries.append(PopUpMenuItem::popUpMenuItemWith(QString::fromLatin1(key), tag));
    // Rows are matched to items by index below, so the popup must keep the order of the items.
    fillContentwith(popup, entries);
    // The keys are shown through the program's English texts until a translation has them.
    for (int i = 0; i < popup->count() && size_t(i) < items.size(); ++i)
        popup->setItemText(i, windowText(items[size_t(i)].first));
}

} // namespace rq
