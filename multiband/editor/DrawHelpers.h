#pragma once
// Small drawing steps the multiband editor's drawing files share. Editor thread.
#include "platform/TvCanvas.h"

namespace zavui {

// Fills a rounded rectangle with a colour.
inline void fillRounded(tvui::Canvas& vg, float x, float y, float w, float h, float r, tvui::Color c)
{
    vg.beginPath();
    vg.roundedRect(x, y, w, h, r);
    vg.fillColor(c);
    vg.fill();
}

// Draws one text in the given font, size, alignment and colour.
inline void label(tvui::Canvas& vg, int font, float size, int align, tvui::Color c, float x, float y, const char* text)
{
    vg.fontFace(font);
    vg.fontSize(size);
    vg.textAlign(align);
    vg.fillColor(c);
    vg.text(x, y, text);
}

} // namespace zavui
