/*
 * Carries a grip drag from the editor window to the plug-in: each step may resize through the
 * host, while Cubase and Nuendo only get the final size stored.
 */
#include "editorkit/GripHosting.h"

namespace tvkit {

bool HostResizesEditor(iplug::EHost host)
{
    return host == iplug::kHostCubase || host == iplug::kHostNuendo;
}

void FollowGrip(tvui::EditorWindow& window, iplug::IPlugVST3& plugin, double px)
{
    const tvui::GripDrag::Step step = window.GripDragTo(px);
    // Hosts that resize editors themselves hear nothing mid-drag.
    if (step.tellHost && !HostResizesEditor(plugin.GetHost()))
        plugin.EditorResizeFromUI(step.width, step.height, true);
}

void EndGrip(tvui::EditorWindow& window, iplug::IPlugVST3& plugin)
{
    const tvui::GripDrag::Step step = window.EndGripDrag();
    if (HostResizesEditor(plugin.GetHost()))
        plugin.SetEditorSize(step.width, step.height);
    else
        plugin.EditorResizeFromUI(step.width, step.height, true);
}

} // namespace tvkit
