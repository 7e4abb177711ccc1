/*
 * Holds the option table a SANE frontend sees for one scanner and turns its current values into a
 * scan request with matching frame parameters. The constructor derives the source list from the
 * probed capability bits, fills the descriptors and opens the area to the full bed. After that,
 * control() is the way in for reads and writes: it checks the option and the action, then hands
 * over to getValue or setValue. A change of source, paper size or mode also updates ranges and
 * active flags, which the descriptors share with the setters, and the info flags tell the frontend
 * what to reload. settings() changes nothing and computes its result afresh from the stored values
 * at each call.
 */
#include "sane/SaneOptions.h"

#include <sane/saneopts.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/JpegPageDecoding.h"

namespace rq::sane {

namespace {

// In the order of the Source enum, since getValue indexes it with int(source_). The constructor
// also compares list entries with these very pointers, so the lists must hold them and not copies.
constexpr const char* kSourceNames[] = {"Flatbed", "ADF", "ADF Duplex"};
constexpr const char* kModeNames[] = {SANE_VALUE_SCAN_MODE_LINEART, SANE_VALUE_SCAN_MODE_GRAY,
                                      SANE_VALUE_SCAN_MODE_COLOR}; // by colour mode 0, 1, 2
// In the order of binding_, which counts from 1: "Bottom" is index 1 here and binding 2 in the
// request.
constexpr const char* kBindingNames[] = {"Top", "Bottom", "Top landscape", "Bottom landscape"};

// The beds in millimetres: the flatbed's glass and the feeder's longest sheet, both 8.5 in wide.
constexpr double kBedWidthMM = 8.5 * 25.4;
constexpr double kFlatbedHeightMM = 297.0;
constexpr double kFeederHeightMM = 14.0 * 25.4;
// A preview is the whole glass at the lowest resolution the list offers.
constexpr SANE_Word kPreviewDpi = 75;

// Both ends belong to the range. Value and range must be in the same unit: fixed-point for lengths
// and the threshold, plain integers for brightness and contrast.
SANE_Word clampWord(SANE_Word value, const SANE_Range& range) {
    return std::clamp(value, range.min, range.max);
}

// Rounds to the nearest pixel: 210 mm at 300 dpi is 2480.3, so 2480, and 297 mm is 3507.9, so
// 3508. The result is unsigned, so mm must not be negative; the area ranges start at 0 and ensure
// that.
uint64_t pixels(double mm, int dpi) {
    return uint64_t(std::llround(mm / 25.4 * dpi));
}

} // namespace

// The order of steps matters. The string lists must be complete before buildDescriptors takes
// their addresses, and the descriptors must exist before applySourceRanges and applyModeCaps
// switch their active flags. The bottom right corner is set last, because it takes its values from
// the ranges just computed.
SaneOptions::SaneOptions(const ScannerDescription& scanner, Paper paper) {
    hasFlatbed_ = (scanner.scannerType & kCanFlatbed) != 0;
    if (scanner.scannerType & kCanFlatbed)
        sourceList_.push_back(kSourceNames[0]);
    if (scanner.scannerType & kCanFeeder)
        sourceList_.push_back(kSourceNames[1]);
    // Both ways of scanning two sides appear as one choice, "ADF Duplex"; which of them the
    // scanner uses is decided in settings().
    if (scanner.scannerType & (kCanFeederSideAfterSide | kCanFeederBothSides))
        sourceList_.push_back(kSourceNames[2]);
    // Kept for settings(), which asks for paper source 4 when this is set and 3 otherwise. A
    // scanner that reports both bits therefore gets 4.
    feederBothSidesInOnePass_ = (scanner.scannerType & kCanFeederBothSides) != 0;
    // A scanner that reports nothing is offered its flatbed, which every model has.
    if (sourceList_.empty()) {
        sourceList_.push_back(kSourceNames[0]);
        hasFlatbed_ = true;
    }
    // SANE string lists end with a null pointer, and setValue's search stops at it. Nothing may be
    // appended after buildDescriptors, as a reallocation would leave the descriptor pointing at
    // freed memory.
    sourceList_.push_back(nullptr);
    // The first source offered is the default. Capability bits 2 and 8 without a flatbed give the
    // list "ADF", "ADF Duplex" and so start on Source::Feeder.
    source_ = sourceList_.front() == kSourceNames[0]   ? Source::Flatbed
              : sourceList_.front() == kSourceNames[1] ? Source::Feeder
                                                       : Source::FeederTwoSided;
    // Offered with colour first, so a position in this list is not a colour mode; setValue goes by
    // the name instead.
    modeList_ = {kModeNames[2], kModeNames[1], kModeNames[0], nullptr};
    bindingList_ = {kBindingNames[0], kBindingNames[1], kBindingNames[2], kBindingNames[3], nullptr};
    // The smallest paper is one inch (25.4 mm) each way and the largest is the feeder's bed. The
    // last field is the step, where 0 means that any value between the ends will do.
    pageWidthRange_ = {SANE_FIX(25.4), SANE_FIX(kBedWidthMM), 0};
    pageHeightRange_ = {SANE_FIX(25.4), SANE_FIX(kFeederHeightMM), 0};
    pageWidth_ = paper == Paper::A4 ? SANE_FIX(210.0) : SANE_FIX(215.9);
    pageHeight_ = paper == Paper::A4 ? SANE_FIX(297.0) : SANE_FIX(279.4);
    // Plain integers, while percentRange_ below is in fixed-point; the descriptor types set in
    // buildDescriptors have to agree with this.
    toneRange_ = {-100, 100, 1};
    percentRange_ = {0, SANE_FIX(100), SANE_FIX(1)};
    buildDescriptors();
    applySourceRanges();
    applyModeCaps();
    // The area starts as the whole bed of the default source. That also makes it count as full
    // when setValue later changes the source or the paper.
    tlX_ = tlY_ = 0;
    brX_ = xRange_.max;
    brY_ = yRange_.max;
}

// The descriptors point at the lists and ranges in this object rather than holding copies. A later
// change to xRange_ therefore shows up in them without a rebuild, and the object must not be
// copied or moved. Fields left unset here stay zero from the array's initialisation.
void SaneOptions::buildDescriptors() {
    const SANE_Int settable = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
    // The buffer size for a string option: its longest choice plus the terminating zero. For the
    // bindings that is "Bottom landscape", 16 characters, so 17 bytes.
    auto stringListSize = [](const std::vector<SANE_String_Const>& list) {
        size_t size = 0;
        for (SANE_String_Const s : list)
            if (s != nullptr)
                size = std::max(size, std::strlen(s) + 1);
        return SANE_Int(size);
    };

    // SANE reserves option 0 for the number of options and gives it an empty name. Without
    // SANE_CAP_SOFT_SELECT, control() refuses to set it.
    SANE_Option_Descriptor& count = descriptors_[kOptionCount];
    count.name = "";
    count.title = SANE_TITLE_NUM_OPTIONS;
    count.desc = SANE_DESC_NUM_OPTIONS;
    count.type = SANE_TYPE_INT;
    count.unit = SANE_UNIT_NONE;
    count.size = sizeof(SANE_Word);
    count.cap = SANE_CAP_SOFT_DETECT;
    count.constraint_type = SANE_CONSTRAINT_NONE;

    SANE_Option_Descriptor& standard = descriptors_[kOptionStandardGroup];
    standard.name = "";
    standard.title = SANE_TITLE_STANDARD;
    standard.desc = SANE_DESC_STANDARD;
    standard.type = SANE_TYPE_GROUP;
    standard.cap = 0;
    standard.constraint_type = SANE_CONSTRAINT_NONE;

    SANE_Option_Descriptor& source = descriptors_[kOptionSource];
    source.name = SANE_NAME_SCAN_SOURCE;
    source.title = SANE_TITLE_SCAN_SOURCE;
    source.desc = SANE_DESC_SCAN_SOURCE;
    source.type = SANE_TYPE_STRING;
    source.unit = SANE_UNIT_NONE;
    source.size = stringListSize(sourceList_);
    source.cap = settable;
    source.constraint_type = SANE_CONSTRAINT_STRING_LIST;
    source.constraint.string_list = sourceList_.data();

    SANE_Option_Descriptor& mode = descriptors_[kOptionMode];
    mode.name = SANE_NAME_SCAN_MODE;
    mode.title = SANE_TITLE_SCAN_MODE;
    mode.desc = SANE_DESC_SCAN_MODE;
    mode.type = SANE_TYPE_STRING;
    mode.unit = SANE_UNIT_NONE;
    mode.size = stringListSize(modeList_);
    mode.cap = settable;
    mode.constraint_type = SANE_CONSTRAINT_STRING_LIST;
    mode.constraint.string_list = modeList_.data();

    SANE_Option_Descriptor& resolution = descriptors_[kOptionResolution];
    resolution.name = SANE_NAME_SCAN_RESOLUTION;
    resolution.title = SANE_TITLE_SCAN_RESOLUTION;
    resolution.desc = SANE_DESC_SCAN_RESOLUTION;
    resolution.type = SANE_TYPE_INT;
    resolution.unit = SANE_UNIT_DPI;
    resolution.size = sizeof(SANE_Word);
    resolution.cap = settable;
    resolution.constraint_type = SANE_CONSTRAINT_WORD_LIST;
    // SANE word lists begin with their length, so element 0 is the count 6 and the resolutions
    // start at element 1.
    resolution.constraint.word_list = resolutionList_.data();

    SANE_Option_Descriptor& preview = descriptors_[kOptionPreview];
    preview.name = SANE_NAME_PREVIEW;
    preview.title = SANE_TITLE_PREVIEW;
    preview.desc = "A fast scan of the whole glass at 75 dpi, whatever the source, area and resolution.";
    preview.type = SANE_TYPE_BOOL;
    preview.unit = SANE_UNIT_NONE;
    preview.size = sizeof(SANE_Word);
    preview.cap = settable;
    // No constraint is announced for a boolean; setValue itself turns away anything but SANE_TRUE
    // and SANE_FALSE.
    preview.constraint_type = SANE_CONSTRAINT_NONE;

    SANE_Option_Descriptor& binding = descriptors_[kOptionBinding];
    binding.name = "binding";
    binding.title = "Binding";
    binding.desc = "How two-sided sheets are bound: decides which back sides come turned by 180 degrees.";
    binding.type = SANE_TYPE_STRING;
    binding.unit = SANE_UNIT_NONE;
    binding.size = stringListSize(bindingList_);
    // Marked as settable here, but applySourceRanges hides the option again unless the source is
    // two-sided.
    binding.cap = settable;
    binding.constraint_type = SANE_CONSTRAINT_STRING_LIST;
    binding.constraint.string_list = bindingList_.data();

    SANE_Option_Descriptor& geometry = descriptors_[kOptionGeometryGroup];
    geometry.name = "";
    geometry.title = SANE_TITLE_GEOMETRY;
    geometry.desc = SANE_DESC_GEOMETRY;
    geometry.type = SANE_TYPE_GROUP;
    geometry.cap = 0;
    geometry.constraint_type = SANE_CONSTRAINT_NONE;

    struct Corner {
        OptionIndex index;
        const char* name;
        const char* title;
        const char* desc;
        const SANE_Range* range;
    };
    // The six lengths differ only in texts and range. Both x corners share xRange_ and both y
    // corners share yRange_, so one change of the bed reaches all four.
    const Corner corners[] = {
        {kOptionTopLeftX, SANE_NAME_SCAN_TL_X, SANE_TITLE_SCAN_TL_X, SANE_DESC_SCAN_TL_X, &xRange_},
        {kOptionTopLeftY, SANE_NAME_SCAN_TL_Y, SANE_TITLE_SCAN_TL_Y, SANE_DESC_SCAN_TL_Y, &yRange_},
        {kOptionBottomRightX, SANE_NAME_SCAN_BR_X, SANE_TITLE_SCAN_BR_X, SANE_DESC_SCAN_BR_X, &xRange_},
        {kOptionBottomRightY, SANE_NAME_SCAN_BR_Y, SANE_TITLE_SCAN_BR_Y, SANE_DESC_SCAN_BR_Y, &yRange_},
        {kOptionPageWidth, SANE_NAME_PAGE_WIDTH, SANE_TITLE_PAGE_WIDTH,
         "The width of the feeder's paper: the area's range, and the width of a page scanned whole.", &pageWidthRange_},
        {kOptionPageHeight, SANE_NAME_PAGE_HEIGHT, SANE_TITLE_PAGE_HEIGHT,
         "The length of the feeder's paper: the area's range, and the length of a page scanned whole.",
         &pageHeightRange_},
    };
    for (const Corner& corner : corners) {
        SANE_Option_Descriptor& d = descriptors_[corner.index];
        d.name = corner.name;
        d.title = corner.title;
        d.desc = corner.desc;
        d.type = SANE_TYPE_FIXED;
        d.unit = SANE_UNIT_MM;
        d.size = sizeof(SANE_Word);
        d.cap = settable;
        d.constraint_type = SANE_CONSTRAINT_RANGE;
        d.constraint.range = corner.range;
    }

    SANE_Option_Descriptor& enhancement = descriptors_[kOptionEnhancementGroup];
    enhancement.name = "";
    enhancement.title = SANE_TITLE_ENHANCEMENT;
    enhancement.desc = SANE_DESC_ENHANCEMENT;
    enhancement.type = SANE_TYPE_GROUP;
    enhancement.cap = 0;
    enhancement.constraint_type = SANE_CONSTRAINT_NONE;

    struct Tone {
        OptionIndex index;
        const char* name;
        const char* title;
        const char* desc;
        SANE_Value_Type type;
        SANE_Unit unit;
        const SANE_Range* range;
    };
    // Brightness and contrast are integers without a unit, while the threshold is a fixed-point
    // percentage; getValue and setValue treat all three as a single word.
    const Tone tones[] = {
        {kOptionBrightness, SANE_NAME_BRIGHTNESS, SANE_TITLE_BRIGHTNESS, SANE_DESC_BRIGHTNESS, SANE_TYPE_INT,
         SANE_UNIT_NONE, &toneRange_},
        {kOptionContrast, SANE_NAME_CONTRAST, SANE_TITLE_CONTRAST, SANE_DESC_CONTRAST, SANE_TYPE_INT, SANE_UNIT_NONE,
         &toneRange_},
        {kOptionThreshold, SANE_NAME_THRESHOLD, SANE_TITLE_THRESHOLD, SANE_DESC_THRESHOLD, SANE_TYPE_FIXED,
         SANE_UNIT_PERCENT, &percentRange_},
    };
    for (const Tone& tone : tones) {
        SANE_Option_Descriptor& d = descriptors_[tone.index];
        d.name = tone.name;
        d.title = tone.title;
        d.desc = tone.desc;
        d.type = tone.type;
        d.unit = tone.unit;
        d.size = sizeof(SANE_Word);
        d.cap = settable;
        d.constraint_type = SANE_CONSTRAINT_RANGE;
        d.constraint.range = tone.range;
    }

    SANE_Option_Descriptor& sensors = descriptors_[kOptionSensorsGroup];
    sensors.name = "";
    sensors.title = "Sensors";
    sensors.desc = "What the scanner reports; read only.";
    sensors.type = SANE_TYPE_GROUP;
    sensors.cap = SANE_CAP_ADVANCED;
    sensors.constraint_type = SANE_CONSTRAINT_NONE;

    SANE_Option_Descriptor& cover = descriptors_[kOptionCoverOpen];
    cover.name = SANE_NAME_COVER_OPEN;
    cover.title = SANE_TITLE_COVER_OPEN;
    cover.desc = SANE_DESC_COVER_OPEN;
    cover.type = SANE_TYPE_BOOL;
    cover.unit = SANE_UNIT_NONE;
    cover.size = sizeof(SANE_Word);
    // SANE_CAP_HARD_SELECT without SANE_CAP_SOFT_SELECT: the state changes at the device and not
    // by software, so control() lets it be read but not set.
    cover.cap = SANE_CAP_SOFT_DETECT | SANE_CAP_HARD_SELECT | SANE_CAP_ADVANCED;
    cover.constraint_type = SANE_CONSTRAINT_NONE;
}

// Must run after each change of source_, pageWidth_ or pageHeight_. It sets the bed, pulls the
// corners inside it and shows or hides the options that depend on the source. It only ever shrinks
// an area; a caller that wants a full area to grow with the bed has to note that beforehand, as
// setValue does.
void SaneOptions::applySourceRanges() {
    // The feeder's bed is its paper: a page scanned whole comes out at the paper's size.
    const bool feeder = source_ != Source::Flatbed;
    xRange_ = {0, feeder ? pageWidth_ : SANE_FIX(kBedWidthMM), 0};
    yRange_ = {0, feeder ? pageHeight_ : SANE_FIX(kFlatbedHeightMM), 0};
    // An area of 297 mm on the glass is cut to 279.4 mm on Letter paper in the feeder. Without
    // this the request could reach beyond the bed.
    tlX_ = clampWord(tlX_, xRange_);
    brX_ = clampWord(brX_, xRange_);
    tlY_ = clampWord(tlY_, yRange_);
    brY_ = clampWord(brY_, yRange_);
    SANE_Int& bindingCap = descriptors_[kOptionBinding].cap;
    if (source_ == Source::FeederTwoSided)
        bindingCap &= ~SANE_CAP_INACTIVE;
    else
        bindingCap |= SANE_CAP_INACTIVE;
    // The paper size has a meaning only for the feeder. While the options are inactive their
    // values are kept, so they are back when a feeder source is chosen again.
    for (OptionIndex page : {kOptionPageWidth, kOptionPageHeight}) {
        SANE_Int& cap = descriptors_[page].cap;
        if (feeder)
            cap &= ~SANE_CAP_INACTIVE;
        else
            cap |= SANE_CAP_INACTIVE;
    }
}

// The threshold matters only for lineart (colour mode 0). Its value survives while it is inactive.
void SaneOptions::applyModeCaps() {
    SANE_Int& thresholdCap = descriptors_[kOptionThreshold].cap;
    if (colorMode_ == 0)
        thresholdCap &= ~SANE_CAP_INACTIVE;
    else
        thresholdCap |= SANE_CAP_INACTIVE;
}

// A preview overrides the chosen source only when there is a glass to scan from; a sheetfed
// scanner previews from its feeder. SaneScanner::start compares this with the running job's
// source, so turning preview on can end a feeder job.
Source SaneOptions::source() const {
    return preview_ && hasFlatbed_ ? Source::Flatbed : source_;
}

// Null for an index outside the table, including negative ones. The pointer stays good as long as
// this object lives, but what it points to changes with the source and the mode.
const SANE_Option_Descriptor* SaneOptions::descriptor(SANE_Int option) const {
    if (option < 0 || option >= kOptionTotal)
        return nullptr;
    return &descriptors_[size_t(option)];
}

// strncpy fills the rest of the buffer with zeros but adds no terminator to a text that is too
// long, hence the last line. The size must be at least 1.
void SaneOptions::copyString(const char* text, void* value, SANE_Int size) {
    char* out = static_cast<char*>(value);
    std::strncpy(out, text, size_t(size));
    out[size - 1] = '\0';
}

// Expects an index that control() has checked and a buffer of the descriptor's size. Groups have
// no value and leave the buffer untouched.
void SaneOptions::getValue(SANE_Int option, void* value) const {
    SANE_Word* word = static_cast<SANE_Word*>(value);
    const SANE_Int size = descriptors_[size_t(option)].size;
    switch (option) {
    case kOptionCount: *word = kOptionTotal; break;
    case kOptionSource: copyString(kSourceNames[int(source_)], value, size); break;
    case kOptionMode: copyString(kModeNames[colorMode_], value, size); break;
    case kOptionResolution: *word = resolution_; break;
    case kOptionPreview: *word = preview_ ? SANE_TRUE : SANE_FALSE; break;
    case kOptionBinding: copyString(kBindingNames[binding_ - 1], value, size); break;
    case kOptionTopLeftX: *word = tlX_; break;
    case kOptionTopLeftY: *word = tlY_; break;
    case kOptionBottomRightX: *word = brX_; break;
    case kOptionBottomRightY: *word = brY_; break;
    case kOptionPageWidth: *word = pageWidth_; break;
    case kOptionPageHeight: *word = pageHeight_; break;
    case kOptionBrightness: *word = brightness_; break;
    case kOptionContrast: *word = contrast_; break;
    case kOptionThreshold: *word = threshold_; break;
    case kOptionCoverOpen: *word = coverOpen_ ? SANE_TRUE : SANE_FALSE; break;
    default: break;
    }
}

// Relies on control() for an option that is in range, settable and active, for a non-null value
// and for `info` set to 0, since flags are only added here. Strings come first, then the boolean,
// then the words that are rounded or clamped. A rejected value leaves the options as they were.
SANE_Status SaneOptions::setValue(SANE_Int option, void* value, SANE_Int* info) {
    SANE_Option_Descriptor& d = descriptors_[size_t(option)];
    if (option == kOptionSource || option == kOptionMode || option == kOptionBinding) {
        // The frontend's buffer holds at most `size` bytes; never read past it.
        const char* text = static_cast<const char*>(value);
        const std::string chosen(text, strnlen(text, size_t(d.size)));
        int index = -1;
        // The name must match exactly, including case. A source this scanner lacks is not in its
        // list and is refused with SANE_STATUS_INVAL.
        for (int i = 0; d.constraint.string_list[i] != nullptr; ++i)
            if (chosen == d.constraint.string_list[i])
                index = i;
        if (index < 0)
            return SANE_STATUS_INVAL;
        const std::string_view name = d.constraint.string_list[index];
        if (option == kOptionSource) {
            const Source previous = source_;
            source_ = name == kSourceNames[0]   ? Source::Flatbed
                      : name == kSourceNames[1] ? Source::Feeder
                                                : Source::FeederTwoSided;
            // Choosing the same source again leaves the area alone and asks for no reload.
            if (source_ != previous) {
                // A full area stays full on the new bed.
                const bool fullWidth = brX_ == xRange_.max, fullHeight = brY_ == yRange_.max;
                // Overwrites the ranges, so the two flags above have to be taken first. Going from
                // Letter paper at its full 279.4 mm to the glass then gives 297 mm; clamping alone
                // would leave 279.4.
                applySourceRanges();
                if (fullWidth)
                    brX_ = xRange_.max;
                if (fullHeight)
                    brY_ = yRange_.max;
                *info |= SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS;
            }
        } else if (option == kOptionMode) {
            const int previous = colorMode_;
            colorMode_ = name == kModeNames[0] ? 0 : name == kModeNames[1] ? 1 : 2;
            applyModeCaps();
            *info |= SANE_INFO_RELOAD_PARAMS;
            // Going from grey to colour changes the frame but not the set of active options, so
            // only the parameters are reloaded.
            if ((previous == 0) != (colorMode_ == 0))
                *info |= SANE_INFO_RELOAD_OPTIONS; // the threshold comes or goes
        } else {
            binding_ = index + 1;
        }
        return SANE_STATUS_GOOD;
    }
    SANE_Word& word = *static_cast<SANE_Word*>(value);
    const SANE_Word wanted = word;
    if (option == kOptionPreview) {
        // SANE words can hold other numbers than the two booleans, and these are refused rather
        // than taken as true.
        if (wanted != SANE_TRUE && wanted != SANE_FALSE)
            return SANE_STATUS_INVAL;
        preview_ = wanted == SANE_TRUE;
        *info |= SANE_INFO_RELOAD_PARAMS;
        return SANE_STATUS_GOOD;
    }
    SANE_Word stored = wanted;
    if (option == kOptionResolution) {
        // The nearest resolution the list holds.
        stored = resolutionList_[1];
        // Only a strictly smaller distance replaces the choice, so in this ascending list a tie
        // goes to the lower resolution: 125 is 25 away from both 100 and 150 and becomes 100. The
        // 64-bit difference keeps extreme requests from overflowing.
        for (size_t i = 1; i < resolutionList_.size(); ++i)
            if (std::abs(int64_t(resolutionList_[i]) - wanted) < std::abs(int64_t(stored) - wanted))
                stored = resolutionList_[i];
    } else {
        // The options that get this far and have a value to set all carry a range constraint, so
        // the pointer is valid.
        stored = clampWord(wanted, *d.constraint.range);
    }
    // The standard has the value that was set go back to the frontend.
    if (stored != wanted) {
        word = stored;
        *info |= SANE_INFO_INEXACT;
    }
    // Cases that break go on to the parameter reload at the end, because they change the frame's
    // size. The tone cases return at once, because they change only what the pixels look like.
    switch (option) {
    case kOptionResolution: resolution_ = stored; break;
    case kOptionTopLeftX: tlX_ = stored; break;
    case kOptionTopLeftY: tlY_ = stored; break;
    case kOptionBottomRightX: brX_ = stored; break;
    case kOptionBottomRightY: brY_ = stored; break;
    // Reached only with a feeder source, since control() refuses inactive options. If the width
    // goes from 210 to 215.9 mm, a right edge at 210 moves along, while one at 100 stays where it
    // is.
    case kOptionPageWidth:
    case kOptionPageHeight: {
        // The paper is the feeder's bed: an area that covered the old paper covers the new one.
        const bool fullWidth = brX_ == xRange_.max, fullHeight = brY_ == yRange_.max;
        (option == kOptionPageWidth ? pageWidth_ : pageHeight_) = stored;
        applySourceRanges();
        if (fullWidth)
            brX_ = xRange_.max;
        if (fullHeight)
            brY_ = yRange_.max;
        *info |= SANE_INFO_RELOAD_OPTIONS;
        break;
    }
    case kOptionBrightness: brightness_ = stored; return SANE_STATUS_GOOD;
    case kOptionContrast: contrast_ = stored; return SANE_STATUS_GOOD;
    case kOptionThreshold: threshold_ = stored; return SANE_STATUS_GOOD;
    default: return SANE_STATUS_INVAL;
    }
    *info |= SANE_INFO_RELOAD_PARAMS;
    return SANE_STATUS_GOOD;
}

// Checks whatever the two helpers take for granted. `info` is cleared before the first check, so
// it holds 0 after a refusal made here.
SANE_Status SaneOptions::control(SANE_Int option, SANE_Action action, void* value, SANE_Int* info) {
    SANE_Int ignored = 0;
    if (info == nullptr)
        info = &ignored;
    *info = 0;
    if (option < 0 || option >= kOptionTotal)
        return SANE_STATUS_INVAL;
    const SANE_Option_Descriptor& d = descriptors_[size_t(option)];
    if (d.type == SANE_TYPE_GROUP)
        return SANE_STATUS_INVAL;
    switch (action) {
    case SANE_ACTION_GET_VALUE:
        if (value == nullptr)
            return SANE_STATUS_INVAL;
        getValue(option, value);
        return SANE_STATUS_GOOD;
    case SANE_ACTION_SET_VALUE:
        if (value == nullptr || !SANE_OPTION_IS_SETTABLE(d.cap))
            return SANE_STATUS_INVAL;
        // Only setting needs an active option; reading an inactive one, such as the threshold in
        // colour mode, still works.
        if (!SANE_OPTION_IS_ACTIVE(d.cap))
            return SANE_STATUS_INVAL;
        return setValue(option, value, info);
    case SANE_ACTION_SET_AUTO: return SANE_STATUS_INVAL; // no option has an automatic value
    }
    return SANE_STATUS_INVAL;
}

// Fills `out` completely even when it returns false: SaneScanner::parameters ignores the result
// and uses the parameters, while start() turns false into SANE_STATUS_INVAL.
bool SaneOptions::settings(ScanSettings& out) const {
    // The corners are set one at a time and may be the wrong way round. With tl-x at 100 and br-x
    // at 50 the area runs from 50 to 100, which also keeps the unsigned subtractions below from
    // wrapping.
    double left = SANE_UNFIX(std::min(tlX_, brX_)), right = SANE_UNFIX(std::max(tlX_, brX_));
    double top = SANE_UNFIX(std::min(tlY_, brY_)), bottom = SANE_UNFIX(std::max(tlY_, brY_));
    int dpi = resolution_;
    const Source source = this->source();
    // A preview without a flatbed keeps the user's area and resolution, because the glass measures
    // would not fit the feeder's paper.
    if (preview_ && source == Source::Flatbed) {
        left = top = 0;
        right = kBedWidthMM;
        bottom = kFlatbedHeightMM;
        dpi = kPreviewDpi;
    }
    ImageScanInfo& info = out.info;
    // Clears whatever an earlier use of the same struct left in the request.
    info = ImageScanInfo{};
    // 1 is the flatbed, 2 the one-sided feeder, 3 two sides one after the other and 4 both sides
    // in one pass.
    info.paperSource = source == Source::Flatbed ? 1 : source == Source::Feeder ? 2 : feederBothSidesInOnePass_ ? 4 : 3;
    info.twoSidedScanOpt = source == Source::FeederTwoSided ? binding_ : 0;
    info.scanMode = 1;
    // Lineart is thresholded here, at the user's level: the engine delivers grey.
    info.colorMode = colorMode_ == 0 ? 1 : colorMode_;
    // Lineart is requested with 8 bits like grey, although its frame below announces a depth of 1;
    // the reduction happens in the tone step.
    info.bitPerPixel = colorMode_ == 2 ? 24 : 8;
    info.format = 1;
    info.rgbSeq = 0;
    info.xResolution = info.yResolution = uint64_t(dpi);
    info.xPosition = pixels(left, dpi);
    info.yPosition = pixels(top, dpi);
    // The size is the difference of the rounded edges, not a rounded difference, so position plus
    // size lands exactly on the far edge. The full 215.9 mm at 300 dpi gives 2550 pixels. The cap
    // applies after that and affects the width alone.
    info.widthPixels = std::min<uint64_t>(pixels(right, dpi) - info.xPosition, kMaxScanWidthPixels);
    info.heightPixels = pixels(bottom, dpi) - info.yPosition;
    // Compares millimetres, so neither rounding nor the width cap can tip the result. A square
    // area counts as portrait.
    out.landscape = right - left > bottom - top;

    SANE_Parameters& p = out.parameters;
    p.format = colorMode_ == 2 ? SANE_FRAME_RGB : SANE_FRAME_GRAY;
    p.last_frame = SANE_TRUE;
    p.depth = colorMode_ == 0 ? 1 : 8;
    // Taken from the request after the cap, so that the frame promises the same width and height
    // that the engine is asked for.
    p.pixels_per_line = SANE_Int(info.widthPixels);
    p.lines = SANE_Int(info.heightPixels);
    // Has to be set before the line length, which is computed by this object and depends on
    // whether the rows are lineart.
    out.tone = RowTone(brightness_, contrast_, SANE_UNFIX(threshold_), colorMode_ == 0);
    p.bytes_per_line = SANE_Int(out.tone.bytesPerLine(size_t(p.pixels_per_line), colorMode_ == 2 ? 3 : 1));
    // Corners that differ slightly can still meet after rounding: 0.05 mm from the edge at 75 dpi
    // is 0.15 pixels, which gives 0 and thus an empty area.
    return info.widthPixels > 0 && info.heightPixels > 0;
}

} // namespace rq::sane
