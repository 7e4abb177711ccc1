#pragma once
// What the rulers need from the canvas that owns them.
// Thread contract: thread-bound (the UI thread).

namespace rq {

class FlippedRulerOwner {
public:
    virtual ~FlippedRulerOwner() = default;
    // The bed size in inches, as reported (through a 32-bit float).
    virtual double getDefaultHeightInInches() const = 0;
    virtual double getDefaultWidthInInches() const = 0;
    virtual void nextUnit() = 0;
    virtual void processUnitChanged() = 0;
};

} // namespace rq
