#include "ocr/WordGaps.h"

#include <algorithm>
#include <cstdlib>

namespace rq {

namespace {

struct Gap {
    int begin = 0; // first inkless column
    int end = 0;   // one past the last
    int width() const { return end - begin; }
};

// Runs of inkless columns between inked ones, in page columns: the margins before the first ink
// and after the last are not gaps between words.
std::vector<Gap> inklessRuns(const std::vector<bool>& ink, int firstColumn) {
    std::vector<Gap> gaps;
    const auto first = std::find(ink.begin(), ink.end(), true);
    if (first == ink.end())
        return gaps;
    const auto last = std::find(ink.rbegin(), ink.rend(), true).base();
    for (auto it = first; it != last;) {
        if (*it) {
            ++it;
            continue;
        }
        const auto end = std::find(it, last, true);
        gaps.push_back({firstColumn + int(it - ink.begin()), firstColumn + int(end - ink.begin())});
        it = end;
    }
    return gaps;
}

bool inkAt(const std::vector<bool>& ink, int firstColumn, int column) {
    const int i = column - firstColumn;
    return i >= 0 && i < int(ink.size()) && ink[size_t(i)];
}

} // namespace

void placeWordsInGaps(const std::vector<bool>& ink, int firstColumn, int reach, std::vector<WordSpan>& words) {
    const std::vector<Gap> gaps = inklessRuns(ink, firstColumn);
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        WordSpan& before = words[i];
        WordSpan& after = words[i + 1];
        if (before.right <= before.left || after.right <= after.left || after.left < before.right - reach)
            continue; // not neighbours on one line as Tesseract boxed them
        // The gap must come within reach of the boundary and leave both words a column of their own.
        const int low = before.right - reach, high = after.left + reach;
        const int middle = (before.right + after.left) / 2;
        const Gap* best = nullptr;
        for (const Gap& gap : gaps) {
            if (gap.end <= low || gap.begin >= high || gap.begin <= before.left || gap.end >= after.right)
                continue;
            const auto distance = [middle](const Gap& g) { return std::abs((g.begin + g.end) / 2 - middle); };
            if (!best || gap.width() > best->width() ||
                (gap.width() == best->width() && distance(gap) < distance(*best)))
                best = &gap;
        }
        if (best) {
            before.right = best->begin;
            after.left = best->end;
        }
    }
    for (WordSpan& word : words) {
        int left = word.left, right = word.right;
        while (left < right && !inkAt(ink, firstColumn, left))
            ++left;
        while (right > left && !inkAt(ink, firstColumn, right - 1))
            --right;
        if (left < right)
            word = {left, right};
    }
}

} // namespace rq
