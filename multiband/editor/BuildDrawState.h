#pragma once
// Builds the multiband editor's draw state from a plug-in and the editor's own view state.
#include "multiband/editor/ZavDrawState.h"

namespace zavcore {
class ZavJoxPlugin;
class ZavJoxQelPlugin;
}

namespace zavui {

// Snapshot of plugin (may be null: every plug-in field keeps its default) and the editor state;
// the sharing edition adds its bus fields. Editor thread (points into the plug-in's analyser).
ZavDrawState buildDrawState(zavcore::ZavJoxPlugin* plugin, const EditorViewState& editor);
// Smooths the drawn meters: each moves 15 % of the way from smoothed (in, in, out, out, max GR,
// six band GRs) to the built values; both are updated. Editor thread.
void smoothMeters(ZavDrawState& ds, float smoothed[11]);

} // namespace zavui
