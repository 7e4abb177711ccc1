#include <gtest/gtest.h>

#include <QCursor>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include "app/AppResources.h"
#include "platform/Resources.h"

namespace rq {
namespace {

quint16 le16(const QByteArray& data, int at) {
    return quint16(quint8(data[at]) | quint8(data[at + 1]) << 8);
}

// Catches a cursor file Qt cannot read, a wrong size, or a hot spot off the centre (the resize
// would start a few pixels away from where the user pressed).
TEST(Resources, GeneratedCursorsLoadWithCentreHotSpot) {
    for (int n = 0; n < 3; ++n) {
        const QString path = appResourcePath(QStringLiteral("Cursor%1").arg(n), QStringLiteral("cur"));
        ASSERT_FALSE(path.isEmpty()) << "Cursor" << n << ".cur is not shipped";
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray data = file.readAll();
        ASSERT_GE(data.size(), 22);
        EXPECT_EQ(le16(data, 2), 2) << "not a cursor file";
        EXPECT_EQ(le16(data, 10), 12);
        EXPECT_EQ(le16(data, 12), 12);

        QImageReader reader(path);
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(image.size(), QSize(24, 24));
        EXPECT_TRUE(image.hasAlphaChannel());
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "corners are transparent";
        EXPECT_EQ(image.pixel(12, 12), qRgb(0, 0, 0)) << "the shape crosses the centre";

        const QCursor cursor = rq::cursor(n);
        EXPECT_EQ(cursor.shape(), Qt::BitmapCursor);
        EXPECT_EQ(cursor.hotSpot(), QPoint(12, 12));
        EXPECT_EQ(cursor.pixmap().size(), QSize(24, 24));
    }
}

// Catches a missing cursor file giving an empty cursor instead of Qt's own shape.
TEST(Resources, MissingCursorFallsBackToQtShape) {
    QTemporaryDir empty;
    setResourceDirectoryForTesting(empty.path().toStdString());
    EXPECT_EQ(rq::cursor(0).shape(), Qt::SizeAllCursor);
    EXPECT_EQ(rq::cursor(1).shape(), Qt::SizeBDiagCursor);
    EXPECT_EQ(rq::cursor(2).shape(), Qt::SizeFDiagCursor);
    setResourceDirectoryForTesting({});
    EXPECT_EQ(rq::cursor(7).shape(), Qt::SizeAllCursor);
}

// Catches a placeholder of the wrong size (the canvas reads it as 425 x 585 RGB rows).
TEST(Resources, PlaceholderPreviewHasExactSize) {
    const auto data = readResource("preview_img", "");
    ASSERT_TRUE(data.has_value());
    ASSERT_EQ(data->size(), 745875u);
    EXPECT_EQ(data->size(), size_t(425) * 585 * 3);
    const uint8_t first = (*data)[0];
    EXPECT_GT(first, 0xC0) << "a light bed";
    EXPECT_EQ((*data)[0], (*data)[1]);
    EXPECT_EQ((*data)[1], (*data)[2]) << "a neutral grey";
}

} // namespace
} // namespace rq
