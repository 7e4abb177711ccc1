#pragma once
// Where one text line's words end, from the page's ink. Tesseract's word boxes come from where its
// line recognizer put each letter, and now and then a boundary lands between two letters of a word
// instead of in the space before the next ("of July" read right, but boxed as "o" and "f July"):
// the text layer would then sit a letter off. Each boundary between neighbours is moved into the
// widest inkless gap near it, and each word's box is trimmed to the ink inside it.
// Thread contract: reentrant.

#include <vector>

namespace rq {

// A word's columns along its line, as [left, right): right is one past its last column.
struct WordSpan {
    int left = 0;
    int right = 0;
};

// `ink[i]` says whether column `firstColumn + i` of the line holds ink. `words` are the line's words
// from left to right. A boundary moves into the widest run of inkless columns that comes within
// `reach` columns of it and leaves both words a column of their own; a boundary in
// touching glyphs (no gap near it) stays. Then every word is trimmed to its first and last inked
// column; a word without ink keeps its span.
void placeWordsInGaps(const std::vector<bool>& ink, int firstColumn, int reach, std::vector<WordSpan>& words);

} // namespace rq
