#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "app/RQApplication.h"

namespace rq {
namespace {

// A window with a button and a field under the test main's RQApplication.
class HookTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = RQApplication::instance();
        ASSERT_NE(app, nullptr) << "the shell tests run under an RQApplication";
        app->removeAllCallbacks();
        window.resize(200, 120);
        auto* layout = new QVBoxLayout(&window);
        button = new QPushButton(QStringLiteral("Go"), &window);
        field = new QLineEdit(&window);
        layout->addWidget(button);
        layout->addWidget(field);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override { app->removeAllCallbacks(); }

    RQApplication* app = nullptr;
    QWidget window;
    QPushButton* button = nullptr;
    QLineEdit* field = nullptr;
    QObject owner;
    int calls = 0;
};

// Catches the hook running after dispatch (a button that opens a dialog would run first), running
// twice for one press (window and widget), or missing presses sent through the window system.
TEST_F(HookTest, LeftPressCallsHookOnceBeforeDispatch) {
    bool clickedBeforeHook = false;
    bool clicked = false;
    QObject::connect(button, &QPushButton::pressed, &owner, [&] { clicked = true; });
    app->registerSender(
        &owner,
        [&] {
            clickedBeforeHook = clicked;
            ++calls;
        },
        1);

    QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, button->geometry().center());
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(clicked);
    EXPECT_FALSE(clickedBeforeHook);
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, button->geometry().center());

    QTest::mousePress(field, Qt::LeftButton); // sent straight to the widget
    EXPECT_EQ(calls, 2);
    QTest::mouseRelease(field, Qt::LeftButton);
}

// Catches the hook reacting to other buttons or to keys.
TEST_F(HookTest, RightPressAndKeysDoNotCallHook) {
    app->registerSender(
        &owner, [&] { ++calls; }, 1);
    QTest::mousePress(window.windowHandle(), Qt::RightButton, {}, field->geometry().center());
    QTest::mouseRelease(window.windowHandle(), Qt::RightButton, {}, field->geometry().center());
    QTest::mouseClick(field, Qt::MiddleButton);
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("12"));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(field->text(), QStringLiteral("12"));
}

// Catches codes other than 1 replacing the hook, a destroyed sender still being called, and
// removeAllCallbacks leaving the pair behind.
TEST_F(HookTest, OnlyCodeOneRegistersAndSenderIsGuarded) {
    int otherCalls = 0;
    app->registerSender(
        &owner, [&] { ++calls; }, 1);
    app->registerSender(
        &owner, [&] { ++otherCalls; }, 2);
    app->registerSender(
        &owner, [&] { ++otherCalls; }, 0);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(otherCalls, 0);

    app->removeAllCallbacks();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(calls, 1);

    {
        QObject shortLived;
        app->registerSender(
            &shortLived, [&] { ++calls; }, 1);
    }
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(calls, 1);
}

// Catches isResponseEvent(false) stopping timers and paints (the app would hang) instead of input.
TEST_F(HookTest, NotRespondingDropsInputOnly) {
    EXPECT_TRUE(app->isResponseEvent());
    app->registerSender(
        &owner, [&] { ++calls; }, 1);
    app->setIsResponseEvent(false);
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("7"));
    QTest::mouseClick(button, Qt::LeftButton);
    bool timerFired = false;
    QTimer::singleShot(0, &owner, [&] { timerFired = true; });
    QTest::qWait(20);
    app->setIsResponseEvent(true);
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(timerFired);
}

} // namespace
} // namespace rq
