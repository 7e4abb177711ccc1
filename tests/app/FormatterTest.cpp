#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "app/RQHeightFormatter.h"
#include "app/RQWidthFormatter.h"

namespace rq {
namespace {

// Catches the pixel format rounding half to even and the float/double types being swapped.
TEST(Formatter, ValueToTextAndBack) {
    RQWidthFormatter width;
    RQHeightFormatter height;
    EXPECT_EQ(width.format(), QStringLiteral("%.2f"));
    EXPECT_EQ(width.stringForObjectValue(8.5), QStringLiteral("8.50"));
    width.setFormat(QStringLiteral("%.0f"));
    EXPECT_EQ(width.stringForObjectValue(850.5), QStringLiteral("851"));
    EXPECT_EQ(width.stringForObjectValue(849.5), QStringLiteral("850"));
    EXPECT_EQ(width.stringForObjectValue(850), QStringLiteral("850"));
    EXPECT_TRUE(width.stringForObjectValue(QStringLiteral("8.5")).isNull());
    EXPECT_TRUE(width.stringForObjectValue(QVariant()).isNull());

    QVariant value;
    QString error;
    ASSERT_TRUE(width.getObjectValue(&value, QStringLiteral("11.693"), &error));
    EXPECT_EQ(value.typeId(), QMetaType::Double);
    EXPECT_EQ(value.toDouble(), 11.693);
    ASSERT_TRUE(height.getObjectValue(&value, QStringLiteral("11.693"), &error));
    EXPECT_EQ(value.typeId(), QMetaType::Float);
    EXPECT_EQ(value.toDouble(), 11.692999839782715);

    // An empty field reads 0 and no error; a null text is the only failure.
    ASSERT_TRUE(width.getObjectValue(&value, QStringLiteral(""), &error));
    EXPECT_EQ(value.toDouble(), 0.0);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_FALSE(width.getObjectValue(&value, QString(), &error));
    EXPECT_FALSE(value.isValid());
    EXPECT_FALSE(error.isEmpty());
}

// Catches the validator letting an 8th character, a second point, a sign or an exponent into a
// real field, or following a decimal comma locale.
TEST(Formatter, FieldRefusesKeystrokesOutsideTheRule) {
    QLocale::setDefault(QLocale(QLocale::German));
    QLineEdit field;
    RQWidthFormatter formatter;
    field.setValidator(&formatter);
    EXPECT_FALSE(formatter.hasValueChanged());
    QTest::keyClicks(&field, QStringLiteral("12.3456789"));
    EXPECT_EQ(field.text(), QStringLiteral("12.3456"));
    EXPECT_TRUE(formatter.hasValueChanged());

    field.clear();
    QTest::keyClicks(&field, QStringLiteral("1.2.3-4e5,6"));
    EXPECT_EQ(field.text(), QStringLiteral("1.23456"));
    QLocale::setDefault(QLocale::c());

    formatter.setHasDecimalPoint(false);
    EXPECT_FALSE(formatter.isPartialStringValid(QStringLiteral("5")));
}

} // namespace
} // namespace rq
