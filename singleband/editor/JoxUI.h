#pragma once
// The editor of the single-band edition without sharing.
#include "singleband/core/JoxPlugin.h"
#include "singleband/editor/SingleBandEditor.h"

class JoxUI;

// The editor's event callback: hands the event to ui; returns 1 when there is no editor, else 0. Editor thread.
int JoxUI_onEvent(JoxUI* ui, tvui::View& view, const tvui::Event& event);

class JoxUI final : public joxui::SingleBandEditor<JoxUI, JoxPlugin, joxui::NoSharingUiState> {
public:
    // The callback the editor's view delivers its events to. Editor thread.
    static int EventCallback(JoxUI* ui, tvui::View& view, const tvui::Event& event)
    {
        return JoxUI_onEvent(ui, view, event);
    }
};
