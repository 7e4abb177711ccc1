#pragma once
// The window's texts: a key in the user's language, falling back to the English text the
// program ships and then to the key, and popups filled with such texts.
// Thread contract: thread-bound (the UI thread).

#include <QString>
#include <QStringList>

#include <string>
#include <utility>
#include <vector>

class QComboBox;

namespace rq {

QString windowText(const std::string& key);
// The text of `key` with its placeholders filled (platform/Placeholders.h).
QString windowTextFormat(const std::string& key, const QStringList& arguments);
// Fills a popup with (key, tag) items shown in the user's language.
void fillPopup(QComboBox* popup, const std::vector<std::pair<const char*, qint64>>& items);

} // namespace rq
