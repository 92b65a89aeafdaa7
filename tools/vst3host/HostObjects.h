// Host-side VST3 objects handed to plug-ins: host application, component
// handler, Linux run loop, parameter-change queues and memory streams.
#pragma once

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tvhost {

using Steinberg::int32;
using Steinberg::int64;
using Steinberg::tresult;
using Steinberg::uint32;

// UTF-16 (VST3 String128 and friends) to UTF-8; any thread.
std::string toUtf8(const Steinberg::Vst::TChar* text, size_t maxLen = 128);
// UTF-8 to a NUL-terminated UTF-16 string; any thread.
std::u16string toUtf16(const std::string& text);

// Reference counting for host objects that live on the heap.
class RefCounted {
 public:
  virtual ~RefCounted() = default;

 protected:
  uint32 addRefImpl() { return ++mRefs; }
  uint32 releaseImpl() {
    const uint32 left = --mRefs;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<uint32> mRefs{1};
};

// The host's Linux run loop: plug-ins register file-descriptor handlers and
// timers; the host thread that owns the loop calls pump() to run them.
class RunLoop final : public Steinberg::Linux::IRunLoop, public RefCounted {
 public:
  // Registers a handler for a readable fd; any thread.
  tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                          Steinberg::Linux::FileDescriptor fd) override;
  // Removes every registration of the handler; any thread.
  tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override;
  // Registers a periodic timer; any thread.
  tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                   Steinberg::Linux::TimerInterval milliseconds) override;
  // Removes every registration of the timer; any thread.
  tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;

  // Waits up to timeoutMs for ready fds or due timers and runs their callbacks;
  // returns the number of callbacks run. Host (UI) thread only.
  int pump(int timeoutMs);
  // Number of registered fd handlers and timers; any thread.
  size_t handlerCount() const;
  size_t timerCount() const;

  // FUnknown: IRunLoop only; reference counted; any thread.
  tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
  uint32 PLUGIN_API addRef() override { return addRefImpl(); }
  uint32 PLUGIN_API release() override { return releaseImpl(); }

 private:
  struct Handler {
    Steinberg::Linux::IEventHandler* handler;
    int fd;
  };
  struct Timer {
    Steinberg::Linux::ITimerHandler* handler;
    std::chrono::milliseconds interval;
    std::chrono::steady_clock::time_point due;
  };
  mutable std::mutex mMutex;
  std::vector<Handler> mHandlers;
  std::vector<Timer> mTimers;
};

// IHostApplication with a settable name; also hands out the run loop.
class HostApplication final : public Steinberg::Vst::IHostApplication, public RefCounted {
 public:
  explicit HostApplication(std::string name = "tvhost");
  ~HostApplication() override;

  // Sets the name reported to plug-ins; host thread, before initialize.
  void setName(const std::string& name);
  // The run loop plug-ins reach through queryInterface; any thread.
  RunLoop& runLoop() { return *mRunLoop; }

  // Copies the host name; any thread.
  tresult PLUGIN_API getName(Steinberg::Vst::String128 name) override;
  // Host-side objects (messages, attribute lists) are not offered; any thread.
  tresult PLUGIN_API createInstance(Steinberg::TUID cid, Steinberg::TUID iid, void** obj) override;
  // FUnknown: IHostApplication and the Linux IRunLoop; reference counted; any thread.
  tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
  uint32 PLUGIN_API addRef() override { return addRefImpl(); }
  uint32 PLUGIN_API release() override { return releaseImpl(); }

 private:
  mutable std::mutex mMutex;
  std::u16string mName;
  RunLoop* mRunLoop;
};

// One parameter edit as the plug-in reported it to the host.
struct EditEvent {
  enum Kind { kBegin, kPerform, kEnd, kRestart, kDirty } kind;
  Steinberg::Vst::ParamID id;
  double value;  // normalized value for kPerform, restart flags for kRestart, 1/0 for kDirty
};

// IComponentHandler (and IComponentHandler2) that records every edit, restart and setDirty; any thread.
class ComponentHandler final : public Steinberg::Vst::IComponentHandler,
                               public Steinberg::Vst::IComponentHandler2,
                               public RefCounted {
 public:
  // Edit notifications from the plug-in, recorded in order; any thread.
  tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override;
  tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override;
  tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override;
  tresult PLUGIN_API restartComponent(int32 flags) override;
  // IComponentHandler2: setDirty is recorded (with the thread it came on); the rest is accepted and ignored.
  tresult PLUGIN_API setDirty(Steinberg::TBool state) override;
  tresult PLUGIN_API requestOpenEditor(Steinberg::FIDString name) override;
  tresult PLUGIN_API startGroupEdit() override;
  tresult PLUGIN_API finishGroupEdit() override;
  // FUnknown: IComponentHandler and IComponentHandler2; reference counted; any thread.
  tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
  uint32 PLUGIN_API addRef() override { return addRefImpl(); }
  uint32 PLUGIN_API release() override { return releaseImpl(); }

  // Copy of the recorded edits, oldest first; any thread.
  std::vector<EditEvent> events() const;
  // Forgets the recorded edits; any thread.
  void clear();
  // Thread id of the last performEdit call (default-constructed if none).
  std::thread::id lastPerformThread() const;
  // Number of setDirty(true) calls so far; any thread.
  int dirtyCount() const;
  // Thread id of the last setDirty call (default-constructed if none).
  std::thread::id lastDirtyThread() const;

 private:
  void record(EditEvent e);
  mutable std::mutex mMutex;
  std::vector<EditEvent> mEvents;
  std::thread::id mLastPerformThread;
  std::thread::id mLastDirtyThread;
};

// One parameter's points for one block. Storage is fixed at construction, so
// adding points never allocates.
class ParamValueQueue final : public Steinberg::Vst::IParamValueQueue {
 public:
  explicit ParamValueQueue(int32 capacity = 1024);
  // Empties the queue and gives it a parameter; host thread, between blocks.
  void reset(Steinberg::Vst::ParamID id);

  // IParamValueQueue, read by the plug-in on the audio thread; addPoint keeps
  // points ordered by offset and refuses points beyond the capacity.
  Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return mId; }
  int32 PLUGIN_API getPointCount() override { return mCount; }
  tresult PLUGIN_API getPoint(int32 index, int32& sampleOffset, Steinberg::Vst::ParamValue& value) override;
  tresult PLUGIN_API addPoint(int32 sampleOffset, Steinberg::Vst::ParamValue value, int32& index) override;
  tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
  uint32 PLUGIN_API addRef() override { return 1; }
  uint32 PLUGIN_API release() override { return 1; }

 private:
  Steinberg::Vst::ParamID mId = 0;
  int32 mCount = 0;
  std::vector<std::pair<int32, double>> mPoints;
};

// The block's parameter changes. Queues are preallocated; clear() between
// blocks, add() before process. Owned by the host, not reference counted.
class ParameterChanges final : public Steinberg::Vst::IParameterChanges {
 public:
  explicit ParameterChanges(int32 maxParams = 512, int32 pointsPerParam = 1024);
  // Removes all queues; host thread.
  void clear() { mUsed = 0; }
  // Adds one point for a parameter (creating its queue); false when full; host thread.
  bool add(Steinberg::Vst::ParamID id, int32 sampleOffset, double normalized);

  // IParameterChanges, read by the plug-in on the audio thread.
  int32 PLUGIN_API getParameterCount() override { return mUsed; }
  Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(int32 index) override;
  Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id,
                                                                 int32& index) override;
  tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
  uint32 PLUGIN_API addRef() override { return 1; }
  uint32 PLUGIN_API release() override { return 1; }

 private:
  std::vector<ParamValueQueue> mQueues;
  int32 mUsed = 0;
};

// Growable memory stream (IBStream + ISizeableStream) over a byte vector.
// Owned by the host, not reference counted.
class MemoryStream final : public Steinberg::IBStream, public Steinberg::ISizeableStream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<uint8_t> bytes) : mData(std::move(bytes)) {}

  // The bytes written so far (or given at construction); owner's thread.
  const std::vector<uint8_t>& data() const { return mData; }
  // Current read/write position.
  int64 position() const { return mPos; }
  // Rewinds to the start.
  void rewind() { mPos = 0; }

  // IBStream/ISizeableStream on the thread that owns the stream.
  tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override;
  tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override;
  tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override;
  tresult PLUGIN_API tell(int64* pos) override;
  tresult PLUGIN_API getStreamSize(int64& size) override;
  tresult PLUGIN_API setStreamSize(int64 size) override;
  tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
  uint32 PLUGIN_API addRef() override { return 1; }
  uint32 PLUGIN_API release() override { return 1; }

 private:
  std::vector<uint8_t> mData;
  int64 mPos = 0;
};

}  // namespace tvhost
