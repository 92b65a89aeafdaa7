#include "multiband/editor/FieldScroll.h"

#include "platform/TvUtf8.h"

#include <algorithm>

namespace zavui {

FieldScroll scrollFieldToCaret(const std::string& text, int caretChars, float width, float caretWidth,
                               float previousScroll, const TextMeasure& measure)
{
    const char* begin = text.data();
    const std::size_t caretByte =
        tvui::utf8CharOffset(begin, text.size(), static_cast<std::size_t>(std::max(caretChars, 0)));
    const float caret = measure(begin, begin + caretByte);
    const float whole = measure(begin, begin + text.size());
    const float room = std::max(0.0f, width - caretWidth);
    float scroll = std::max(0.0f, previousScroll);
    if (caret - scroll > room)
        scroll = caret - room;  // caret past the right edge: bring it to the edge
    if (caret < scroll)
        scroll = caret;  // caret before the left edge: bring it to the left edge
    scroll = std::clamp(scroll, 0.0f, std::max(0.0f, std::max(whole, caret) - room));
    return {scroll, caret - scroll};
}

} // namespace zavui
