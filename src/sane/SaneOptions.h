#pragma once
// The options a frontend sets on an open scanner, in SANE's well-known names and groups:
// source, mode, resolution, preview, binding (two-sided scans); the scan area tl-x, tl-y, br-x,
// br-y in millimetres within the bed of the chosen source, and for the feeder the paper's size
// (page-width, page-height), which is the feeder's bed; brightness, contrast and the lineart
// threshold, which the backend applies to the engine's rows; and the scanner's sensors, read
// only. Turns them into the engine's request and the frame's parameters.
// Thread contract: thread-bound (the frontend's thread).

#include <sane/sane.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/ImageScanInfo.h"
#include "sane/RowTone.h"
#include "sane/SaneDevices.h"

namespace rq::sane {

enum OptionIndex : SANE_Int {
    kOptionCount = 0,
    kOptionStandardGroup,
    kOptionSource,
    kOptionMode,
    kOptionResolution,
    kOptionPreview,
    kOptionBinding,
    kOptionGeometryGroup,
    kOptionTopLeftX,
    kOptionTopLeftY,
    kOptionBottomRightX,
    kOptionBottomRightY,
    kOptionPageWidth,
    kOptionPageHeight,
    kOptionEnhancementGroup,
    kOptionBrightness,
    kOptionContrast,
    kOptionThreshold,
    kOptionSensorsGroup,
    kOptionCoverOpen,
    kOptionTotal
};

enum class Source { Flatbed, Feeder, FeederTwoSided };

// The paper a feeder's page defaults to.
enum class Paper { A4, Letter };

// The request the options describe; `error` when they describe no area.
struct ScanSettings {
    ImageScanInfo info;
    bool landscape = false; // the engine's landscape flag: an area wider than high
    SANE_Parameters parameters{};
    RowTone tone; // what the backend does to the engine's rows
};

class SaneOptions {
public:
    SaneOptions(const ScannerDescription& scanner, Paper paper);
    SaneOptions(const SaneOptions&) = delete;
    SaneOptions& operator=(const SaneOptions&) = delete;

    const SANE_Option_Descriptor* descriptor(SANE_Int option) const;
    // sane_control_option for every action; `info` may be null. A value the option cannot take
    // is rounded or clamped, stored, written back into `value` and flagged SANE_INFO_INEXACT.
    SANE_Status control(SANE_Int option, SANE_Action action, void* value, SANE_Int* info);

    // The source a scan uses: the glass for a preview when the scanner has one.
    Source source() const;
    // The request and the frame parameters of the current options; false when the area is empty.
    bool settings(ScanSettings& out) const;

    // What the sensors last read (the scanner holds them; the caller reads them).
    void setCoverOpen(bool open) { coverOpen_ = open; }

private:
    void buildDescriptors();
    void applySourceRanges();
    void applyModeCaps();
    SANE_Status setValue(SANE_Int option, void* value, SANE_Int* info);
    void getValue(SANE_Int option, void* value) const;
    static void copyString(const char* text, void* value, SANE_Int size);

    std::array<SANE_Option_Descriptor, kOptionTotal> descriptors_{};
    std::vector<SANE_String_Const> sourceList_;
    std::vector<SANE_String_Const> modeList_;
    std::vector<SANE_String_Const> bindingList_;
    std::array<SANE_Word, 7> resolutionList_{6, 75, 100, 150, 200, 300, 600};
    SANE_Range xRange_{};
    SANE_Range yRange_{};
    SANE_Range pageWidthRange_{};
    SANE_Range pageHeightRange_{};
    SANE_Range toneRange_{};
    SANE_Range percentRange_{};
    bool hasFlatbed_ = false;
    bool feederBothSidesInOnePass_ = false;

    Source source_ = Source::Flatbed;
    int colorMode_ = 2; // 0 black and white, 1 grey, 2 colour
    SANE_Word resolution_ = 300;
    bool preview_ = false;
    int binding_ = 1; // 1 top, 2 bottom, 3 top landscape, 4 bottom landscape
    SANE_Fixed tlX_ = 0, tlY_ = 0, brX_ = 0, brY_ = 0;
    SANE_Fixed pageWidth_ = 0, pageHeight_ = 0;
    SANE_Int brightness_ = 0, contrast_ = 0;
    SANE_Fixed threshold_ = SANE_FIX(50);
    bool coverOpen_ = false;
};

} // namespace rq::sane
