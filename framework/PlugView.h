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
    virtual ~PlugView();

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API removed() override;
    Steinberg::tresult PLUGIN_API onWheel(float distance) override;
    Steinberg::tresult PLUGIN_API onKeyDown(Steinberg::char16 key, Steinberg::int16 keyCode, Steinberg::int16 modifiers) override;
    Steinberg::tresult PLUGIN_API onKeyUp(Steinberg::char16 key, Steinberg::int16 keyCode, Steinberg::int16 modifiers) override;
    Steinberg::tresult PLUGIN_API getSize(Steinberg::ViewRect* size) override;
    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override;
    Steinberg::tresult PLUGIN_API onFocus(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setFrame(Steinberg::IPlugFrame* frame) override;
    Steinberg::tresult PLUGIN_API canResize() override;
    Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* rect) override;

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
