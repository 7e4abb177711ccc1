#pragma once
// Popup items (a title key and a tag) and the helpers that fill a combo box with them: the title
// is shown localised, the tag is the item's data (Qt::UserRole).
//
// Thread contract: thread-bound (the UI thread).

#include <QList>
#include <QString>

class QComboBox;

namespace rq {

struct PopUpMenuItem {
    QString Title; // a localisation key
    qint64 tag = 0;

    static PopUpMenuItem popUpMenuItemWith(const QString& title, qint64 tag) { return {title, tag}; }
};

// The three presets of fillContentAs.
inline constexpr quint64 kNormalOnOffSwitch = 0;   // ("IDS_OFF", 0), ("IDS_ON", 1)
inline constexpr quint64 kUnitSwitch = 1;          // ("IDS_INCH", 2), ("IDS_MM", 1)
inline constexpr quint64 kEnableDisableSwitch = 2; // ("IDS_DISABLE", 0), ("IDS_ENABLE", 1)

// Removes every item, then adds one per entry in order.
void fillContentwith(QComboBox* popup, const QList<PopUpMenuItem>& items);
// Fills one of the presets; any other code does nothing.
void fillContentAs(QComboBox* popup, quint64 code);
void fillContentAsNormalOnOffSwitch(QComboBox* popup);
void fillContentAsUnitSwitch(QComboBox* popup);
void fillContentAsEnableDisableSwitch(QComboBox* popup);

// Selecting and reading by tag: the index of `tag` (-1 when absent), select it (false when
// absent, the selection unchanged), and the selected item's tag (-1 when nothing is selected).
int indexOfTag(const QComboBox* popup, qint64 tag);
bool selectItemWithTag(QComboBox* popup, qint64 tag);
qint64 selectedTag(const QComboBox* popup);

} // namespace rq
