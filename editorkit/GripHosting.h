#pragma once
// The resize grip's host side, the same for every editor: while the editor window follows the
// grip, the host is told the new size, except Cubase and Nuendo, which resize the editor themselves
// and get the final size stored in the plug-in instead.
#include "framework/IPlugVST3.h"
#include "platform/TvEditorWindow.h"

namespace tvkit {

// True for the hosts that resize an editor themselves (Cubase, Nuendo). Any thread.
bool HostResizesEditor(iplug::EHost host);
// Follows the grip to pointer x px and tells the host of the size when the step asks for it. Editor thread.
void FollowGrip(tvui::EditorWindow& window, iplug::IPlugVST3& plugin, double px);
// Ends the grip drag: tells the host the final size (or stores it for Cubase and Nuendo). Editor thread.
void EndGrip(tvui::EditorWindow& window, iplug::IPlugVST3& plugin);

} // namespace tvkit
