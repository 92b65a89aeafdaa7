#pragma once
// The plug-in side of editor hosting, shared by both single-band editions: one editor at a time,
// held in an atomic slot so that closing and destruction take it exactly once.
#include "platform/TvEditorHosting.h"
#include "singleband/editor/SingleBandEditor.h"

#include <atomic>
#include <memory>

namespace joxui {

// Closes and frees the editor in slot, if any. Host UI thread.
template <class UI>
void CloseEditorIn(std::atomic<UI*>& slot)
{
    tvui::CloseEditorIn(slot);
}

// Opens a new editor on parent at the plug-in's stored size (920 x 580 when unset) after closing
// any editor still open; returns parent. Host UI thread.
template <class UI, class Plugin>
void* OpenEditorIn(std::atomic<UI*>& slot, void* parent, Plugin* plugin)
{
    return tvui::OpenEditorIn(slot, std::make_unique<UI>(), parent, plugin, static_cast<int>(kCanvasWidth),
                              static_cast<int>(kCanvasHeight));
}

} // namespace joxui
