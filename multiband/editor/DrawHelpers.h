#pragma once
// Small drawing steps the multiband editor's drawing files share. Editor thread.
#include "platform/TvCanvas.h"

namespace zavui {

// The editor's palette: accent, text, secondary text, white, and the idle and hovered bodies of
// switches and small buttons.
constexpr tvui::Color kOrange = tvui::Color::rgba(255, 140, 0);
constexpr tvui::Color kText = tvui::Color::rgba(221, 221, 238);
constexpr tvui::Color kSecondary = tvui::Color::rgba(136, 136, 153);
constexpr tvui::Color kWhite = tvui::Color::rgba(255, 255, 255);
constexpr tvui::Color kSwitchOff = tvui::Color::rgba(42, 42, 60);
constexpr tvui::Color kSwitchOffHovered = tvui::Color::rgba(53, 53, 72);
// A popup button's body, idle and hovered.
constexpr tvui::Color kIdle = tvui::Color::rgba(40, 40, 56, 224);
constexpr tvui::Color kHovered = tvui::Color::rgba(56, 56, 80, 224);

using tvui::strokeLine;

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
