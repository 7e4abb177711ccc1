#pragma once
// The options a frontend sets on an open scanner, in SANE's well-known names and groups:
// source, mode, resolution, binding (two-sided scans), and the scan area tl-x, tl-y, br-x, br-y
// in millimetres within the bed of the chosen source. Turns them into the engine's request and
// the frame's parameters.
// Thread contract: thread-bound (the frontend's thread).

#include <sane/sane.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/ImageScanInfo.h"
#include "sane/SaneDevices.h"

namespace rq::sane {

enum OptionIndex : SANE_Int {
    kOptionCount = 0,
    kOptionStandardGroup,
    kOptionSource,
    kOptionMode,
    kOptionResolution,
    kOptionBinding,
    kOptionGeometryGroup,
    kOptionTopLeftX,
    kOptionTopLeftY,
    kOptionBottomRightX,
    kOptionBottomRightY,
    kOptionTotal
};

enum class Source { Flatbed, Feeder, FeederTwoSided };

// The request the options describe; `error` when they describe no area.
struct ScanSettings {
    ImageScanInfo info;
    bool landscape = false; // the engine's landscape flag: an area wider than high
    SANE_Parameters parameters{};
};

class SaneOptions {
public:
    explicit SaneOptions(const ScannerDescription& scanner);
    SaneOptions(const SaneOptions&) = delete;
    SaneOptions& operator=(const SaneOptions&) = delete;

    const SANE_Option_Descriptor* descriptor(SANE_Int option) const;
    // sane_control_option for every action; `info` may be null.
    SANE_Status control(SANE_Int option, SANE_Action action, void* value, SANE_Int* info);

    Source source() const { return source_; }
    // The request and the frame parameters of the current options; false when the area is empty.
    bool settings(ScanSettings& out) const;

private:
    void buildDescriptors();
    void applySourceRanges();
    SANE_Status setValue(SANE_Int option, void* value, SANE_Int* info);
    void getValue(SANE_Int option, void* value) const;
    static void copyString(const char* text, void* value, SANE_Int size);

    std::array<SANE_Option_Descriptor, kOptionTotal> descriptors_{};
    std::vector<SANE_String_Const> sourceList_;
    std::vector<SANE_String_Const> modeList_;
    std::vector<SANE_String_Const> bindingList_;
    std::array<SANE_Word, 5> resolutionList_{4, 100, 200, 300, 600};
    SANE_Range xRange_{};
    SANE_Range yRange_{};
    bool feederBothSidesInOnePass_ = false;

    Source source_ = Source::Flatbed;
    int colorMode_ = 2; // 0 black and white, 1 grey, 2 colour
    SANE_Word resolution_ = 300;
    int binding_ = 1; // 1 top, 2 bottom, 3 top landscape, 4 bottom landscape
    SANE_Fixed tlX_ = 0, tlY_ = 0, brX_ = 0, brY_ = 0;
};

} // namespace rq::sane
