#pragma once
// Small drawing steps the multiband editor's drawing files share. Editor thread.
#include "platform/TvCanvas.h"

namespace zavui {

// Colours the overview, the zoomed view's header and the popups share: accent, text, secondary
// text, and a button's body idle and hovered.
constexpr tvui::Color kOrange = tvui::Color::rgba(255, 140, 0);
constexpr tvui::Color kText = tvui::Color::rgba(221, 221, 238);
constexpr tvui::Color kSecondary = tvui::Color::rgba(136, 136, 153);
constexpr tvui::Color kIdle = tvui::Color::rgba(40, 40, 56, 224);
constexpr tvui::Color kHovered = tvui::Color::rgba(56, 56, 80, 224);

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
