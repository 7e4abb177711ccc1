/*
 * Computes ruler geometry as plain data and draws nothing itself. rulerScale turns a unit, ruler
 * length and bed size into a count, spacing and labels; rulerDrawing expands these into lines and,
 * through labelDigits, into placed digits. An empty scale, with count 0, stands for unusable input
 * and yields an empty drawing. No state is kept between calls.
 */
#include "preview/RulerScale.h"

#include <cmath>

namespace rq {

namespace {

// More majors than this cannot be told apart on any screen; it also keeps every count and
// label well inside the integer range.
constexpr double kMaxMajors = 10000;

bool positive(double v) {
    return std::isfinite(v) && v > 0;
}

} // namespace

uint32_t rulerUnitIndex(const std::string& name) {
    for (uint32_t i = 0; i < kRulerUnitNames.size(); ++i)
        if (name == kRulerUnitNames[i])
            return i;
    return 3;
}

RulerScale rulerScale(const std::string& unit, double length, double bedInches, uint32_t dpi) {
    RulerScale scale;
    if (!positive(length) || !positive(bedInches))
        return scale;
    const uint32_t index = rulerUnitIndex(unit);
    if (index == 1) {
        // U is the bed length in steps of 5 cm. For 8.5 inches it is 4.318, so there are 5 majors
        // labelled 0 to 20, and on 336 points they stand 77.8 apart.
        const double U = bedInches * 2.54 / 5;
        if (!positive(U) || U + 1 > kMaxMajors)
            return scale;
        scale.count = static_cast<int>(U + 1);
        scale.spacing = length / U;
        for (int i = 0; i < scale.count; ++i)
            scale.labels.push_back(5 * int64_t(i));
    } else if (index == 2) {
        const double D = bedInches * dpi;
        if (!positive(D))
            return scale;
        // Finds a round step near a fifth of the bed's dots. 8.5 inches at 300 dpi are 2550 dots:
        // R goes from 510 to 5.1 with m = 100, so c = 5 and majors come every 500 dots, 65.9
        // points apart on a 336 point ruler.
        double R = D / 5;
        double m = 1;
        while (R >= 11) {
            R /= 10;
            m *= 10;
        }
        const double c = std::trunc(R);
        scale.count = 10;
        scale.spacing = (length / D) * c * m;
        // Checked before the labels are cast, because converting a double beyond the int64_t range
        // is undefined.
        if (!std::isfinite(scale.spacing) || !std::isfinite(c * 9 * m) || c * 9 * m > 9.0e18) {
            scale = {};
            return scale;
        }
        for (int i = 0; i < scale.count; ++i)
            scale.labels.push_back(static_cast<int64_t>(c * i * m));
    } else {
        if (bedInches + 1 > kMaxMajors)
            return scale;
        // The extra one is the major at 0: 8.5 inches give 9 majors, labelled 0 to 8.
        scale.count = static_cast<int>(bedInches + 1);
        scale.spacing = length / bedInches;
        for (int i = 0; i < scale.count; ++i)
            scale.labels.push_back(i);
    }
    // Every tick position (up to one spacing past the last major) must stay finite too.
    if (!std::isfinite(scale.spacing * (scale.count + 1)))
        scale = {};
    return scale;
}

std::vector<RulerDigit> labelDigits(RulerOrientation orientation, int64_t number, PreviewPoint anchor) {
    std::vector<RulerDigit> digits;
    // Negative numbers are drawn as 0. The loop tests at its end, so 0 still yields one digit.
    uint64_t value = number < 0 ? 0 : static_cast<uint64_t>(number);
    for (int k = 1;; ++k) {
        const int digit = static_cast<int>(value % 10);
        // For 15 the 5 lands at y - 12 and the 1 at y - 20, above it.
        if (orientation == RulerOrientation::Vertical)
            digits.push_back({digit, {anchor.x + 1, anchor.y - 8.0 * k - 4}});
        else
            digits.push_back({digit, {anchor.x - 6.0 * k - 4, anchor.y + 1}});
        if (value < 10)
            break;
        value /= 10;
    }
    return digits;
}

RulerDrawing rulerDrawing(RulerOrientation orientation, const RulerScale& scale, double T) {
    RulerDrawing drawing;
    const bool vertical = orientation == RulerOrientation::Vertical;
    // Points along the ruler (a) and across it (b), flipped into the ruler's x and y.
    const auto at = [vertical](double a, double b) { return vertical ? PreviewPoint{b, a} : PreviewPoint{a, b}; };
    const double d = scale.spacing;
    for (int i = 0; i < scale.count; ++i) {
        const double p = i * d;
        drawing.lines.push_back({at(p, 0), at(p, T), i == 0 ? RulerLine::Colour::Black : RulerLine::Colour::Red});
        // Minors also follow the last major, which is why rulerScale checks a position one spacing
        // beyond it.
        for (int k = 1; k <= 4; ++k) {
            const double q = p + d * k / 5;
            drawing.lines.push_back({at(q, T / 2), at(q, T), RulerLine::Colour::Black});
        }
        const int64_t label = i < int(scale.labels.size()) ? scale.labels[size_t(i)] : 0;
        const PreviewPoint anchor = vertical ? PreviewPoint{0, p + 1} : PreviewPoint{p, -3};
        for (const RulerDigit& digit : labelDigits(orientation, label, anchor))
            drawing.digits.push_back(digit);
    }
    return drawing;
}

std::array<PreviewPoint, 3> rulerMarker(RulerOrientation orientation, double v) {
    // The tip comes first, 10 points across the ruler; the base lies on its outer edge, 5 points
    // either side of v.
    if (orientation == RulerOrientation::Vertical)
        return {PreviewPoint{10, v}, PreviewPoint{0, v + 5}, PreviewPoint{0, v - 5}};
    return {PreviewPoint{v, 10}, PreviewPoint{v + 5, 0}, PreviewPoint{v - 5, 0}};
}

} // namespace rq
