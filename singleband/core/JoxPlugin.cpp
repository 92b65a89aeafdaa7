/*
 * Connects the single-band plug-in without sharing to the common state-chunk code, passing this
 * edition's tag and preset manager in both directions. It also connects it to the editor hosting
 * helpers, which keep the open editor in the atomic mEditor.
 */
#include "singleband/core/JoxPlugin.h"

#include "editions/SingleBandEditions.h"
#include "singleband/core/JoxStateChunk.h"
#include "singleband/editor/EditorHosting.h"
#include "singleband/editor/JoxUI.h"

JoxPlugin::JoxPlugin(const iplug::InstanceInfo& info) : SingleBandPlugin(info, editions::kJox)
{
    SetEditorViewOffered(true);
}

bool JoxPlugin::SerializeState(iplug::IByteChunk& chunk) const
{
    return joxcore::WriteJoxStateChunk(*this, mPresetManager, editions::kJox.stateTag, chunk);
}

int JoxPlugin::UnserializeState(const iplug::IByteChunk& chunk, int startPos)
{
    return joxcore::ReadJoxStateChunk(*this, mPresetManager, editions::kJox.stateTag, chunk, startPos);
}

JoxPlugin::~JoxPlugin()
{
    // Frees any open editor while the plug-in's members still exist.
    CloseWindow();
}

void* JoxPlugin::OpenWindow(void* parent)
{
    return joxui::OpenEditorIn(mEditor, parent, this);
}

void JoxPlugin::CloseWindow()
{
    joxui::CloseEditorIn(mEditor);
}
