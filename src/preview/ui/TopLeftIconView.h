#pragma once
// The unit button in the corner between the rulers: shows "I", "C" or "P" for the unit
// (clickCount modulo 3); a click switches the owner to the next unit and reports it.
// Thread contract: thread-bound (the UI thread).

#include <QPushButton>

#include <cstdint>

namespace rq {

class FlippedRulerOwner;

class TopLeftIconView : public QPushButton {
    Q_OBJECT
public:
    explicit TopLeftIconView(QWidget* parent = nullptr);

    void setOwner(FlippedRulerOwner* owner) { owner_ = owner; }
    uint32_t getClickCount() const { return clickCount_; }
    void setClickCount(uint32_t count) { clickCount_ = count; }
    void increaseClickCount() { ++clickCount_; }
    void updateTitle();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    FlippedRulerOwner* owner_ = nullptr;
    uint32_t clickCount_ = 0;
};

} // namespace rq
