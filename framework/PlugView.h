#pragma once
// The editor view the framework offers hosts: an X11-embedded child of the host's window that
// forwards to the plug-in's OpenWindow/CloseWindow/resize hooks. Host UI thread throughout.
#include "framework/IPlugVST3.h"

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"

#include <atomic>

namespace iplug {

class PlugView : public Steinberg::IPlugView, public Steinberg::IPlugViewContentScaleSupport {
public:
    // Creates a view of plug (holds a reference to it). Host UI thread.
    explicit PlugView(IPlugVST3* plug);
    // Removes the view if still attached and drops its references. Host UI thread.
    virtual ~PlugView();

    // IPlugView or the content-scale face. Host UI thread.
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    // Adds a reference. Host UI thread.
    Steinberg::uint32 PLUGIN_API addRef() override;
    // Drops a reference; the last one removes and deletes the view. Host UI thread.
    Steinberg::uint32 PLUGIN_API release() override;

    // Only "X11EmbedWindowID". Host UI thread.
    Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) override;
    // OpenWindow(parent window id); starts running queued host calls on the run loop. Host UI thread.
    Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override;
    // CloseWindow; flushes and stops the queued host calls. Host UI thread.
    Steinberg::tresult PLUGIN_API removed() override;
    // Not handled (the editor reads its own input). Host UI thread.
    Steinberg::tresult PLUGIN_API onWheel(float distance) override;
    // Not handled. Host UI thread.
    Steinberg::tresult PLUGIN_API onKeyDown(Steinberg::char16 key, Steinberg::int16 keyCode, Steinberg::int16 modifiers) override;
    // Not handled. Host UI thread.
    Steinberg::tresult PLUGIN_API onKeyUp(Steinberg::char16 key, Steinberg::int16 keyCode, Steinberg::int16 modifiers) override;
    // The plug-in's stored editor size. Host UI thread.
    Steinberg::tresult PLUGIN_API getSize(Steinberg::ViewRect* size) override;
    // OnParentWindowResize with the applied size. Host UI thread.
    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override;
    // Accepted. Host UI thread.
    Steinberg::tresult PLUGIN_API onFocus(Steinberg::TBool state) override;
    // Keeps the frame and its run loop (else the factory's). Host UI thread.
    Steinberg::tresult PLUGIN_API setFrame(Steinberg::IPlugFrame* frame) override;
    // True when the configuration lets the host resize. Host UI thread.
    Steinberg::tresult PLUGIN_API canResize() override;
    // ConstrainEditorResize, result written back into rect. Host UI thread.
    Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* rect) override;

    // Stores the host's content scale. Host UI thread.
    Steinberg::tresult PLUGIN_API setContentScaleFactor(ScaleFactor factor) override;

    // Content scale the host last set (1 before). Host UI thread.
    float GetContentScale() const { return mScale; }

private:
    class Pump;
    void startPump();
    void stopPump();

    std::atomic<Steinberg::int32> mRefCount{1};
    IPlugVST3* mPlug;
    Steinberg::IPlugFrame* mFrame = nullptr;
    Steinberg::Linux::IRunLoop* mRunLoop = nullptr;
    Pump* mPump = nullptr;
    bool mPumpRegistered = false;
    bool mAttached = false;
    float mScale = 1.0f;
};

} // namespace iplug
