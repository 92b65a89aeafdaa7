#pragma once
// Horizontal scrolling of a one-line text field: where its text starts and where its caret sits so
// that the caret stays inside the field, measured with whatever font the caller draws with. Pure;
// any thread.
#include <functional>
#include <string>

namespace zavui {

// Advance of the UTF-8 bytes [begin, end) in the field's font and size.
using TextMeasure = std::function<float(const char* begin, const char* end)>;

struct FieldScroll {
    float scroll = 0.0f;  // how far the text is moved left of its origin
    float caretX = 0.0f;  // caret's left edge relative to the origin, after the scroll
};

// The scroll of a field `width` wide (from the text origin to the field's right clip) showing text
// with the caret before character caretChars (clamped to the text), a caret caretWidth wide.
// previousScroll is kept while the caret stays visible with it (0 for a field without memory): the
// text moves only as far as the caret needs, and never further than shows empty room after the
// text's end. Any thread.
FieldScroll scrollFieldToCaret(const std::string& text, int caretChars, float width, float caretWidth,
                               float previousScroll, const TextMeasure& measure);

} // namespace zavui
