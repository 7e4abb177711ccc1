/*
 * Fills combo boxes with localised titles, each carrying a numeric tag as item data, and selects
 * or reads entries by that tag rather than by position.
 */
#include "app/PopUpMenuItem.h"

#include <QComboBox>

#include "app/Localized.h"

namespace rq {

void fillContentwith(QComboBox* popup, const QList<PopUpMenuItem>& items) {
    if (!popup)
        return;
    popup->clear();
    for (const PopUpMenuItem& item : items)
        popup->addItem(localized(item.Title), QVariant::fromValue(item.tag));
}

void fillContentAs(QComboBox* popup, quint64 code) {
    switch (code) {
    case kNormalOnOffSwitch: fillContentAsNormalOnOffSwitch(popup); break;
    case kUnitSwitch: fillContentAsUnitSwitch(popup); break;
    case kEnableDisableSwitch: fillContentAsEnableDisableSwitch(popup); break;
    // An unknown code leaves the popup's present items in place.
    default: break;
    }
}

void fillContentAsNormalOnOffSwitch(QComboBox* popup) {
    fillContentwith(popup, {{QStringLiteral("IDS_OFF"), 0}, {QStringLiteral("IDS_ON"), 1}});
}

void fillContentAsUnitSwitch(QComboBox* popup) {
    // Tags and positions differ here: inch is at index 0 with tag 2, so selecting tag 1 sets index
    // 1, millimetres.
    fillContentwith(popup, {{QStringLiteral("IDS_INCH"), 2}, {QStringLiteral("IDS_MM"), 1}});
}

void fillContentAsEnableDisableSwitch(QComboBox* popup) {
    fillContentwith(popup, {{QStringLiteral("IDS_DISABLE"), 0}, {QStringLiteral("IDS_ENABLE"), 1}});
}

int indexOfTag(const QComboBox* popup, qint64 tag) {
    return popup ? popup->findData(QVariant::fromValue(tag)) : -1;
}

bool selectItemWithTag(QComboBox* popup, qint64 tag) {
    const int index = indexOfTag(popup, tag);
    if (index < 0)
        return false;
    popup->setCurrentIndex(index);
    return true;
}

qint64 selectedTag(const QComboBox* popup) {
    // The -1 for a missing popup or selection stays apart from the tags used above, 0 to 2.
    if (!popup || popup->currentIndex() < 0)
        return -1;
    return popup->currentData().toLongLong();
}

} // namespace rq
