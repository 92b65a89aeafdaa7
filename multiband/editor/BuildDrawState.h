#pragma once
// Builds the multiband editor's draw state from a plug-in and the editor's own view state.
#include "multiband/editor/ZavDrawState.h"

#include <cstdint>

namespace zavcore {
class ZavJoxPlugin;
class ZavJoxQelPlugin;
}

namespace zavui {

// Snapshot of plugin (may be null: every plug-in field keeps its default) and the editor state;
// the sharing edition adds its bus fields. Editor thread (points into the plug-in's analyser).
ZavDrawState buildDrawState(zavcore::ZavJoxPlugin* plugin, const EditorViewState& editor);
// Fills the zoomed view's fields of ds for band: the nine column values and the Wet/Dry link from
// plugin (when there is one), the hardware ranges of the band's Type, and ds.zoomBand. Editor thread.
void fillZoomFields(zavcore::ZavJoxPlugin* plugin, ZavDrawState& ds, int band);
// Smooths the drawn meters: each moves 15 % of the way from smoothed (in, in, out, out, max GR,
// six band GRs) to the built values; both are updated. Editor thread.
void smoothMeters(ZavDrawState& ds, float smoothed[11]);

// A signal of what a frame of ds shows at ratio pixels per unit: equal for draw states that look
// the same (meters, curtains and curves quantized to what the display resolves), different as soon
// as anything visible changed. Any thread.
std::uint64_t drawStateSignal(const ZavDrawState& ds, float ratio);

} // namespace zavui
