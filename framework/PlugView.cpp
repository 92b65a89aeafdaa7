/*
 * Attaching publishes the view and frame to the plug-in's shared state under hostMutex, registers
 * a pump timer on the frame's run loop and opens the plug-in's window; removing undoes these steps
 * in reverse. The pump drains the editor's queued host calls on the host UI thread, and
 * queueToRunLoop tells the plug-in side whether such a pump is registered. The view holds one
 * reference to the plug-in, owns its pump and holds references to the frame and run loop, all of
 * which the destructor drops.
 */
#include "framework/PlugView.h"

#include "framework/Vst3Internal.h"

#include <cstring>

using namespace Steinberg;

namespace iplug {

#define TV_GUARD_BEGIN try {
#define TV_GUARD_END(fail) } catch (...) { return fail; }

// Runs the editor's queued host calls on the host's UI thread, driven by the host's run loop.
class PlugView::Pump final : public Linux::ITimerHandler {
public:
    explicit Pump(IPlugVST3* plug) : mPlug(plug) {}
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (!obj) return kInvalidArgument;
        if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, Linux::ITimerHandler::iid)) {
            *obj = static_cast<Linux::ITimerHandler*>(this);
            addRef();
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // The view owns the pump; host references only keep it countable.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    void PLUGIN_API onTimer() override {
        try {
            // Any exception is swallowed so that none reaches the host's run loop.
            mPlug->mImpl->drainHostCalls(*mPlug);
        } catch (...) {
        }
    }

private:
    IPlugVST3* mPlug;
};

PlugView::PlugView(IPlugVST3* plug) : mPlug(plug) {
    // The reference is taken through the IComponent face and dropped the same way at the very end
    // of the destructor.
    static_cast<Vst::IComponent*>(mPlug)->addRef();
    mPump = new Pump(plug);
}

PlugView::~PlugView() {
    try {
        // The window closes and the pump is unregistered and flushed before the run loop it was
        // registered on is released below.
        if (mAttached) removed();
        stopPump();
        {
            std::lock_guard<std::mutex> lock(mPlug->mImpl->hostMutex);
            // The shared pointers are cleared only if this view still holds them, since another
            // view may have attached since.
            if (mPlug->mImpl->view == this) {
                mPlug->mImpl->view = nullptr;
                mPlug->mImpl->frame = nullptr;
            }
        }
        if (mRunLoop) mRunLoop->release();
        if (mFrame) mFrame->release();
    } catch (...) {
    }
    // The pump is unregistered by now, so deleting it leaves no timer pointing at it; this line
    // and the release below run even if the cleanup above threw.
    delete mPump;
    static_cast<Vst::IComponent*>(mPlug)->release();
}

tresult PLUGIN_API PlugView::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IPlugView::iid))
        *obj = static_cast<IPlugView*>(this);
    else if (FUnknownPrivate::iidEqual(iid, IPlugViewContentScaleSupport::iid))
        *obj = static_cast<IPlugViewContentScaleSupport*>(this);
    if (!*obj) return kNoInterface;
    addRef();
    return kResultOk;
}

uint32 PLUGIN_API PlugView::addRef() { return uint32(++mRefCount); }

uint32 PLUGIN_API PlugView::release() {
    const int32 r = --mRefCount;
    // The count starts at 1 for the creator, so the view deletes itself when the last holder
    // releases it.
    if (r == 0) delete this;
    return uint32(r);
}

tresult PLUGIN_API PlugView::isPlatformTypeSupported(FIDString type) {
    // A null type is rejected before strcmp can see it.
    return (type && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0) ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API PlugView::attached(void* parent, FIDString type) {
    TV_GUARD_BEGIN
    if (isPlatformTypeSupported(type) != kResultTrue) return kResultFalse;
    // A second attach without a removed in between is refused.
    if (mAttached) return kResultFalse;
    {
        // The view and frame are published before the pump starts and the window opens, so they
        // are in place when the pump first runs.
        std::lock_guard<std::mutex> lock(mPlug->mImpl->hostMutex);
        mPlug->mImpl->view = this;
        mPlug->mImpl->frame = mFrame;
    }
    startPump();
    mPlug->OpenWindow(parent);
    mAttached = true;
    return kResultOk;
    TV_GUARD_END(kInternalError)
}

tresult PLUGIN_API PlugView::removed() {
    TV_GUARD_BEGIN
    if (!mAttached) return kResultOk;
    // Cleared first, so a throw in the steps below still leaves the view detached and a later call
    // returns at once.
    mAttached = false;
    mPlug->CloseWindow();
    mPlug->mImpl->endOpenGestures();  // the editor is gone: no drag can end them any more
    // stopPump drains the queue once more after unregistering, so whatever was queued up to this
    // point is still sent.
    stopPump();
    std::lock_guard<std::mutex> lock(mPlug->mImpl->hostMutex);
    if (mPlug->mImpl->view == this) {
        mPlug->mImpl->view = nullptr;
        mPlug->mImpl->frame = nullptr;
    }
    return kResultOk;
    TV_GUARD_END(kInternalError)
}

tresult PLUGIN_API PlugView::onWheel(float) { return kResultFalse; }
tresult PLUGIN_API PlugView::onKeyDown(char16, int16, int16) { return kResultFalse; }
tresult PLUGIN_API PlugView::onKeyUp(char16, int16, int16) { return kResultFalse; }
tresult PLUGIN_API PlugView::onFocus(TBool) { return kResultOk; }

tresult PLUGIN_API PlugView::getSize(ViewRect* size) {
    if (!size) return kInvalidArgument;
    *size = ViewRect(0, 0, mPlug->GetEditorWidth(), mPlug->GetEditorHeight());
    return kResultOk;
}

tresult PLUGIN_API PlugView::onSize(ViewRect* newSize) {
    TV_GUARD_BEGIN
    if (!newSize) return kInvalidArgument;
    mPlug->OnParentWindowResize(newSize->getWidth(), newSize->getHeight());
    return kResultOk;
    TV_GUARD_END(kInternalError)
}

tresult PLUGIN_API PlugView::setFrame(IPlugFrame* frame) {
    TV_GUARD_BEGIN
    if (frame == mFrame) return kResultOk;
    // The pump's timer is registered on the old frame's run loop, so it must be stopped before
    // that loop is released.
    stopPump();
    // The new frame gains its reference before the old one loses its own.
    if (frame) frame->addRef();
    IPlugFrame* oldFrame = mFrame;
    mFrame = frame;
    {
        std::lock_guard<std::mutex> lock(mPlug->mImpl->hostMutex);
        if (mPlug->mImpl->view == this) mPlug->mImpl->frame = frame;
    }
    if (oldFrame) oldFrame->release();
    if (mRunLoop) mRunLoop->release();
    mRunLoop = nullptr;
    if (frame) {
        Linux::IRunLoop* loop = nullptr;
        // queryInterface adds a reference to the loop, just as acquireFactoryRunLoop does, so
        // either loop is released the same way.
        if (frame->queryInterface(Linux::IRunLoop::iid, reinterpret_cast<void**>(&loop)) == kResultOk && loop)
            mRunLoop = loop;
        else
            mRunLoop = detail::acquireFactoryRunLoop();
    }
    // The pump restarts only while attached; for a frame set before attaching, attached starts it.
    if (mAttached) startPump();
    return kResultOk;
    TV_GUARD_END(kInternalError)
}

tresult PLUGIN_API PlugView::canResize() { return mPlug->GetConfig().plugHostResize ? kResultTrue : kResultFalse; }

tresult PLUGIN_API PlugView::checkSizeConstraint(ViewRect* rect) {
    TV_GUARD_BEGIN
    if (!rect) return kInvalidArgument;
    int w = rect->getWidth();
    int h = rect->getHeight();
    mPlug->ConstrainEditorResize(w, h);
    // For example, left 10, top 20, right 810 and bottom 620 give 800 x 600; if that is
    // constrained to 640 x 480, right becomes 650 and bottom 500, with the origin kept.
    rect->right = rect->left + w;
    rect->bottom = rect->top + h;
    return kResultTrue;
    TV_GUARD_END(kInternalError)
}

tresult PLUGIN_API PlugView::setContentScaleFactor(ScaleFactor factor) {
    // Written as !(factor > 0) so that NaN is refused too.
    if (!(factor > 0.0f)) return kInvalidArgument;
    mScale = factor;
    return kResultOk;
}

void PlugView::startPump() {
    if (mPumpRegistered || !mRunLoop) return;
    // The timer interval is 16 ms, about 62 ticks a second.
    if (mRunLoop->registerTimer(mPump, 16) == kResultOk) {
        mPumpRegistered = true;
        // The flag is set only after registration succeeds, so edits are queued only while a pump
        // will drain them.
        mPlug->mImpl->queueToRunLoop.store(true);
    }
}

void PlugView::stopPump() {
    if (!mPumpRegistered) return;
    // The flag is cleared before unregistering, so new edits stop going to the queue while the
    // final drain below empties it.
    mPlug->mImpl->queueToRunLoop.store(false);
    mRunLoop->unregisterTimer(mPump);
    mPumpRegistered = false;
    mPump->onTimer();  // whatever the editor queued last still reaches the host
}

} // namespace iplug
