#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <vector>

#include "app/Alert.h"
#include "app/Sheet.h"

namespace rq {
namespace {

struct Ended {
    QDialog* sheet;
    qint64 code;
    void* context;
};

class SheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(400, 300);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    SheetDidEnd record() {
        return [this](QDialog* sheet, qint64 code, void* context) { ended.push_back({sheet, code, context}); };
    }

    QMainWindow window;
    QObject delegate;
    std::vector<Ended> ended;
};

// Catches a sheet that is not window-modal on its parent's window, and a 64-bit code cut to int.
TEST_F(SheetTest, EndsWithCodeThroughDelegate) {
    QDialog sheet;
    beginSheet(&sheet, window.centralWidget() ? window.centralWidget() : &window, &delegate, record());
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet.parentWidget(), &window);
    EXPECT_TRUE(sheet.isWindow());
    EXPECT_TRUE(isSheetOpen(&sheet));

    endSheet(&sheet, qint64(1) << 40);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_FALSE(isSheetOpen(&sheet));
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].sheet, &sheet);
    EXPECT_EQ(ended[0].code, qint64(1) << 40);
    EXPECT_EQ(ended[0].context, nullptr);

    // Begun again, it reports once more, and only once.
    beginSheet(&sheet, &window, &delegate, record());
    endSheet(&sheet);
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended[1].code, kSheetStoppedReturn);
}

// Catches the outer sheet ending while its inner one is still up (the inner would be orphaned).
TEST_F(SheetTest, InnerSheetEndsFirst) {
    QDialog outer;
    QDialog inner;
    beginSheet(&outer, &window, &delegate, record());
    beginSheet(&inner, &outer, &delegate, record());
    EXPECT_EQ(inner.parentWidget(), &outer);

    endSheet(&outer, 7);
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended[0].sheet, &inner);
    EXPECT_EQ(ended[1].sheet, &outer);
    EXPECT_EQ(ended[0].code, 7);
    EXPECT_EQ(ended[1].code, 7);
    EXPECT_FALSE(inner.isVisible());
    EXPECT_FALSE(outer.isVisible());
}

// Catches a call into a destroyed delegate (a closed dialog's handler would run on freed memory),
// and a null sheet being touched.
TEST_F(SheetTest, DestroyedDelegateIsNotCalledAndNullSheetIsIgnored) {
    QDialog sheet;
    auto shortLived = std::make_unique<QObject>();
    beginSheet(&sheet, &window, shortLived.get(), record());
    shortLived.reset();
    endSheet(&sheet, 1);
    EXPECT_TRUE(ended.empty());
    EXPECT_FALSE(sheet.isVisible());

    beginSheet(nullptr, &window, &delegate, record());
    endSheet(nullptr);
    endSheet(nullptr, 3);
    EXPECT_TRUE(ended.empty());
}

// Catches a sheet closed by the user (Esc) never reporting its end.
TEST_F(SheetTest, EscapeEndsSheetAsRejected) {
    QDialog sheet;
    beginSheet(&sheet, &window, &delegate, record());
    QTest::keyClick(&sheet, Qt::Key_Escape);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].code, QDialog::Rejected);
}

struct AlertCase {
    const char* name;
    QStringList titles;
    int pressIndex; // -1: Esc
    qint64 expected;
};

class AlertTest : public SheetTest, public ::testing::WithParamInterface<AlertCase> {};

// Catches wrong return codes (the window tells "replace" from "cancel" by them) and Esc not
// counting as the second (or only) button.
TEST_P(AlertTest, ButtonsReturnTheirCodes) {
    qint64 got = 0;
    int calls = 0;
    QPointer<QMessageBox> box = beginAlert(&window, QStringLiteral("Message"), QStringLiteral("More"),
                                           GetParam().titles, &delegate, [&](qint64 code) { got = code, ++calls; });
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    if (GetParam().pressIndex < 0) {
        QTest::keyClick(box, Qt::Key_Escape);
    } else {
        // buttons() is ordered by role, so find the button by its title.
        for (QAbstractButton* button : box->buttons())
            if (button->text() == GetParam().titles[GetParam().pressIndex])
                QTest::mouseClick(button, Qt::LeftButton);
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got, GetParam().expected);
    QTRY_VERIFY(box.isNull()); // it deletes itself
}

INSTANTIATE_TEST_SUITE_P(Table, AlertTest,
                         ::testing::Values(AlertCase{"First", {"Replace", "Cancel"}, 0, 1000},
                                           AlertCase{"Second", {"Replace", "Cancel"}, 1, 1001},
                                           AlertCase{"EscIsSecond", {"Replace", "Cancel"}, -1, 1001},
                                           AlertCase{"EscIsOnly", {"OK"}, -1, 1000},
                                           AlertCase{"Third", {"A", "B", "C"}, 2, 1002}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches scanner or user text read as markup in an alert (a model name "<b>x</b>" or an image
// tag would be interpreted).
TEST_F(SheetTest, AlertShowsTextsAsPlainText) {
    QPointer<QMessageBox> box = beginAlert(&window, QStringLiteral("<b>Scanner</b>"),
                                           QStringLiteral("<img src=\"x\">folder &amp; more"), {}, nullptr, {});
    ASSERT_TRUE(box);
    int plainLabels = 0;
    for (QLabel* label : box->findChildren<QLabel*>()) {
        if (label->text().contains(QStringLiteral("<"))) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
            ++plainLabels;
        }
    }
    EXPECT_EQ(plainLabels, 2);
    endSheet(box, kAlertFirstButtonReturn);
    QTRY_VERIFY(box.isNull());
}

// Catches a context-less alert's callback running after its context is gone.
TEST_F(SheetTest, AlertContextGuardsCallback) {
    int calls = 0;
    auto context = std::make_unique<QObject>();
    QPointer<QMessageBox> box = beginAlert(&window, QStringLiteral("m"), {}, {QStringLiteral("OK")}, context.get(),
                                           [&](qint64) { ++calls; });
    context.reset();
    endSheet(box, kAlertFirstButtonReturn);
    EXPECT_EQ(calls, 0);
    QTRY_VERIFY(box.isNull());
}

} // namespace
} // namespace rq
