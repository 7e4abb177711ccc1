#include "preview/ui/TopLeftIconView.h"

#include <QFont>
#include <QMouseEvent>

#include "device_link/DebugLog.h"
#include "preview/FlippedRulerOwner.h"

namespace rq {

TopLeftIconView::TopLeftIconView(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    setCheckable(true); // push on, push off
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(16, 16);
    // The initial reads on a small square; Georgia where it is installed, any bold serif elsewhere.
    QFont font(QStringLiteral("Georgia"));
    font.setStyleHint(QFont::Serif);
    font.setBold(true);
    font.setPixelSize(13);
    setFont(font);
    setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0px; margin: 0px; background: transparent;"
                                 " color: rgb(64, 64, 255); }"));
    // The toolkit tracks the press; the unit moves on once it has become a click.
    connect(this, &QPushButton::clicked, this, [this] {
        if (owner_ != nullptr) {
            owner_->nextUnit();
            owner_->processUnitChanged();
        }
    });
}

void TopLeftIconView::updateTitle() {
    static const char* const kTitles[3] = {"I", "C", "P"};
    setText(QString::fromLatin1(kTitles[clickCount_ % 3]));
}

void TopLeftIconView::mousePressEvent(QMouseEvent* event) {
    writeDebugLog("---------LeftTopIconView have Control---------");
    QPushButton::mousePressEvent(event);
}

} // namespace rq
