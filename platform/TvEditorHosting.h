#pragma once
// The plug-in side of editor hosting: one editor at a time, held in an atomic slot so that closing
// and destruction take it exactly once. Editor is any class with Open(parent, width, height,
// plugin) and Close(); Plugin has GetEditorWidth/GetEditorHeight.
#include <atomic>
#include <memory>

namespace tvui {

// True when a view size the window reports may be stored as the plug-in's editor size: both sides
// set, no resize-grip drag running, and a host that does not keep the size itself. Any thread.
inline bool StoresReportedSize(int width, int height, bool resizing, bool hostKeepsSize)
{
    return width != 0 && height != 0 && !resizing && !hostKeepsSize;
}

// Closes and frees the editor in slot, if any. Host UI thread.
template <class Editor>
void CloseEditorIn(std::atomic<Editor*>& slot)
{
    std::unique_ptr<Editor> editor(slot.exchange(nullptr));
    if (editor)
        editor->Close();
}

// Opens editor on parent at the plug-in's stored size (defaultWidth x defaultHeight when either
// side is unset) after closing any editor still open, and stores it in slot; returns parent.
// Host UI thread.
template <class Editor, class Plugin>
void* OpenEditorIn(std::atomic<Editor*>& slot, std::unique_ptr<Editor> editor, void* parent, Plugin* plugin,
                   int defaultWidth, int defaultHeight)
{
    tvui::CloseEditorIn(slot);
    int width = plugin->GetEditorWidth();
    int height = plugin->GetEditorHeight();
    if (width <= 0 || height <= 0) {
        width = defaultWidth;
        height = defaultHeight;
    }
    editor->Open(parent, width, height, plugin);
    slot.store(editor.release());
    return parent;
}

} // namespace tvui
