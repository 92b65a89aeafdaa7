#pragma once
// The editor of the single-band edition with sidechain sharing.
#include "singleband/core/JoxQelPlugin.h"
#include "singleband/editor/SingleBandEditor.h"

class JoxQelUI;

// The editor's event callback: hands the event to ui; returns 1 when there is no editor, else 0. Editor thread.
int JoxQelUI_onEvent(JoxQelUI* ui, tvui::View& view, const tvui::Event& event);

class JoxQelUI final : public joxui::SingleBandEditor<JoxQelUI, JoxQelPlugin, joxui::SharingUiState> {
public:
    // The callback the editor's view delivers its events to. Editor thread.
    static int EventCallback(JoxQelUI* ui, tvui::View& view, const tvui::Event& event)
    {
        return JoxQelUI_onEvent(ui, view, event);
    }
};
