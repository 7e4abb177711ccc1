/*
 * Checks that combo boxes are filled and selected by tag, the integer kept as an item's data. Both
 * fill tests start from a popup that already holds an item, which tells replaced contents from
 * untouched ones, and read the result back through entries().
 */
#include <gtest/gtest.h>

#include <QComboBox>

#include "app/PopUpMenuItem.h"

namespace rq {
namespace {

struct Entry {
    QString title;
    qint64 tag;
};

std::vector<Entry> entries(const QComboBox& popup) {
    std::vector<Entry> out;
    // An item added without data, such as "stale" below, reads as tag 0.
    for (int i = 0; i < popup.count(); ++i)
        out.push_back({popup.itemText(i), popup.itemData(i).toLongLong()});
    return out;
}

// Catches items added out of order, tags lost or stale items left from an earlier fill.
TEST(PopUpMenuItem, FillKeepsOrderAndTags) {
    QComboBox popup;
    popup.addItem(QStringLiteral("stale"));
    fillContentwith(&popup, {{QStringLiteral("IDS_INCH"), 2},
                             {QStringLiteral("IDS_MM"), 1},
                             PopUpMenuItem::popUpMenuItemWith(QStringLiteral("no such key"), -7)});
    const auto got = entries(popup);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].tag, 2);
    EXPECT_EQ(got[1].tag, 1);
    EXPECT_EQ(got[2].title, QStringLiteral("no such key"));
    EXPECT_EQ(got[2].tag, -7);
    EXPECT_EQ(popup.currentIndex(), 0);

    EXPECT_TRUE(selectItemWithTag(&popup, 1));
    EXPECT_EQ(selectedTag(&popup), 1);
    // No item has tag 5, so the call returns false and the selection made just before, tag 1,
    // stays.
    EXPECT_FALSE(selectItemWithTag(&popup, 5));
    EXPECT_EQ(selectedTag(&popup), 1);
}

struct PresetCase {
    const char* name;
    quint64 code;
    std::vector<qint64> tags;
};

class PresetTest : public ::testing::TestWithParam<PresetCase> {};

// Catches presets swapped or in the wrong order, and an unknown code clearing the popup.
TEST_P(PresetTest, FillsPresetTags) {
    QComboBox popup;
    popup.addItem(QStringLiteral("kept"), 99);
    fillContentAs(&popup, GetParam().code);
    std::vector<qint64> tags;
    for (const Entry& entry : entries(popup))
        tags.push_back(entry.tag);
    EXPECT_EQ(tags, GetParam().tags);
}

// The tags are compared as whole lists, so order counts: Unit must give 2 before 1. The known
// codes must also drop the initial 99, while code 3 must leave it as the only item.
INSTANTIATE_TEST_SUITE_P(Table, PresetTest,
                         ::testing::Values(PresetCase{"OnOff", 0, {0, 1}}, PresetCase{"Unit", 1, {2, 1}},
                                           PresetCase{"EnableDisable", 2, {0, 1}}, PresetCase{"Unknown", 3, {99}}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace rq
