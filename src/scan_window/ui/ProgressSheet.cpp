/*
 * Lays out a fixed-size dialog with a text line, a bar and a Cancel button, and turns both a click
 * on Cancel and a request to close the dialog into the same cancelRequested signal, leaving the
 * closing to its owner.
 */
#include "scan_window/ui/ProgressSheet.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "app/AppResources.h"
#include "app/Localized.h"

namespace rq {

namespace {
// The sheet's frames in points, origin bottom-left as laid out, turned into Qt's top-left.
constexpr int kHeight = 80;
// The text's bottom of 40 and height of 20 give a top of 80 - 40 - 20 = 20; the bar's 20 and 22
// give 38.
QRect frame(int x, int y, int width, int height) {
    return QRect(x, kHeight - y - height, width, height);
}
} // namespace

ProgressSheet::ProgressSheet(QWidget* parent)
    : QDialog(parent),
      text_(new QLabel(this)),
      bar_(new QProgressBar(this)),
      cancel_(new QPushButton(this)) {
    setObjectName(QStringLiteral("progressWindow"));
    setFixedSize(400, kHeight);
    setWindowTitle(applicationDisplayName());

    text_->setObjectName(QStringLiteral("progressTextField"));
    text_->setGeometry(frame(20, 40, 360, 20));
    text_->setTextFormat(Qt::PlainText);
    text_->setText(localizedFormat("IDS_PROGRESSDLG_SCANPAGES", {QStringLiteral("1")}));

    bar_->setObjectName(QStringLiteral("progressIndicator"));
    bar_->setGeometry(frame(20, 20, 260, 22));
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setTextVisible(false);

    cancel_->setObjectName(QStringLiteral("progressCancelButton"));
    cancel_->setGeometry(frame(280, 15, 100, 32));
    cancel_->setText(localized("IDS_PROGRESSDLG_CANCEL"));
    // Buttons in a QDialog are auto-default, so without this Enter could press Cancel.
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &ProgressSheet::cancelRequested);
}

void ProgressSheet::setText(const QString& text) {
    text_->setText(text);
}

void ProgressSheet::setValue(int percent) {
    bar_->setValue(percent);
}

void ProgressSheet::setCancelEnabled(bool enabled) {
    cancel_->setEnabled(enabled);
}

// QDialog sends Esc and close requests here. The base method is not called, so the sheet stays
// open.
void ProgressSheet::reject() {
    if (cancel_->isEnabled())
        cancel_->click();
}

} // namespace rq
