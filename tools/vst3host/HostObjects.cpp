/*
 * Implements the host-side VST3 objects a plug-in talks to, plus conversion between UTF-8 and the
 * SDK's UTF-16 TChar strings. HostApplication answers name and interface queries and hands out a
 * RunLoop that it creates and holds one reference to. Plug-ins register fd handlers and timers in
 * that RunLoop from any thread, and the host thread runs them by calling pump(). ComponentHandler
 * logs every edit notification under a mutex for later inspection. ParameterChanges owns a fixed
 * set of ParamValueQueues that are reused from block to block, and MemoryStream backs IBStream
 * with a growable byte vector.
 */
#include "tools/vst3host/HostObjects.h"

#include <poll.h>

#include <algorithm>
#include <cstring>

using namespace Steinberg;

namespace tvhost {

// Reads at most maxLen units and stops at the first NUL, so a String128 with no terminator is
// still bounded. A null pointer yields an empty string.
std::string toUtf8(const Vst::TChar* text, size_t maxLen) {
  std::string out;
  if (!text) return out;
  for (size_t i = 0; i < maxLen && text[i] != 0; ++i) {
    uint32_t c = static_cast<uint16_t>(text[i]);
    // A high surrogate is combined only when its partner lies inside maxLen and is a low
    // surrogate. For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Any other
    // unit is encoded as it stands.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < maxLen) {
      const uint32_t lo = static_cast<uint16_t>(text[i + 1]);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    }
    // Standard UTF-8 widths: 1 byte below 0x80, 2 below 0x800, 3 below 0x10000, otherwise 4. For
    // example, 0x1F600 becomes F0 9F 98 80.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Decodes by lead byte: F0 and above starts 4 bytes, E0 starts 3, C0 starts 2, and anything else
// is taken as one unit. Each continuation byte adds its low six bits, so C3 A9 gives (0x03 << 6) |
// 0x29 = 0xE9. A sequence cut short by the end of the string keeps the bits read so far.
std::u16string toUtf16(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    uint32_t c = b;
    size_t extra = 0;
    if (b >= 0xF0) { c = b & 0x07; extra = 3; }
    else if (b >= 0xE0) { c = b & 0x0F; extra = 2; }
    else if (b >= 0xC0) { c = b & 0x1F; extra = 1; }
    ++i;
    for (size_t k = 0; k < extra && i < text.size(); ++k, ++i)
      c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    // Code points above the BMP are split into a surrogate pair. For example, 0x1F600 minus
    // 0x10000 is 0xF600, which gives D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// ---------------------------------------------------------------- RunLoop

tresult PLUGIN_API RunLoop::registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) {
  // Only non-negative fds are accepted. The same handler may be registered for several fds, and
  // each registration is a separate entry.
  if (!handler || fd < 0) return kInvalidArgument;
  std::lock_guard<std::mutex> lock(mMutex);
  mHandlers.push_back({handler, fd});
  return kResultOk;
}

tresult PLUGIN_API RunLoop::unregisterEventHandler(Linux::IEventHandler* handler) {
  std::lock_guard<std::mutex> lock(mMutex);
  const auto before = mHandlers.size();
  mHandlers.erase(std::remove_if(mHandlers.begin(), mHandlers.end(),
                                 [&](const Handler& h) { return h.handler == handler; }),
                  mHandlers.end());
  // Returns kInvalidArgument when the handler had no registration, so a second unregister reports
  // the miss.
  return mHandlers.size() != before ? kResultOk : kInvalidArgument;
}

tresult PLUGIN_API RunLoop::registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) {
  // A zero interval is refused. The first deadline is one interval after registration, not
  // immediate.
  if (!handler || milliseconds == 0) return kInvalidArgument;
  std::lock_guard<std::mutex> lock(mMutex);
  const std::chrono::milliseconds interval(milliseconds);
  mTimers.push_back({handler, interval, std::chrono::steady_clock::now() + interval});
  return kResultOk;
}

tresult PLUGIN_API RunLoop::unregisterTimer(Linux::ITimerHandler* handler) {
  std::lock_guard<std::mutex> lock(mMutex);
  const auto before = mTimers.size();
  mTimers.erase(std::remove_if(mTimers.begin(), mTimers.end(),
                               [&](const Timer& t) { return t.handler == handler; }),
                mTimers.end());
  return mTimers.size() != before ? kResultOk : kInvalidArgument;
}

size_t RunLoop::handlerCount() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mHandlers.size();
}

size_t RunLoop::timerCount() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mTimers.size();
}

// Runs in two phases: it builds the poll set and the wait time under the lock, then polls with the
// lock released. After that it dispatches ready fds and then due timers, retaking the lock only
// for short lookups.
int RunLoop::pump(int timeoutMs) {
  using clock = std::chrono::steady_clock;
  std::vector<pollfd> fds;
  int waitMs = timeoutMs;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    for (const auto& h : mHandlers) fds.push_back({h.fd, POLLIN, 0});
    const auto now = clock::now();
    for (const auto& t : mTimers) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.due - now).count();
      // The wait shrinks to the earliest timer deadline and is clamped at zero. With timeoutMs 100
      // and a timer due in 30 ms it waits 30, and an overdue timer makes it 0. With no timers,
      // timeoutMs goes to poll unchanged, where a negative value waits until an fd is ready and no
      // fds only sleeps.
      waitMs = std::max(0, std::min<int>(waitMs, static_cast<int>(std::max<int64_t>(0, left))));
    }
  }
  ::poll(fds.empty() ? nullptr : fds.data(), fds.size(), waitMs);

  int ran = 0;
  // Callbacks may (un)register; each one is looked up again right before it runs.
  for (const auto& p : fds) {
    // Hang-up and error also dispatch, so a handler can see that its fd closed.
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
    Linux::IEventHandler* target = nullptr;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      // The handler is found again under the lock but called outside it, so a callback can
      // register or unregister without deadlocking on mMutex. If one fd was registered twice, the
      // later entry wins.
      for (const auto& h : mHandlers)
        if (h.fd == p.fd) target = h.handler;
    }
    if (target) {
      target->onFDIsSet(p.fd);
      ++ran;
    }
  }
  const auto now = clock::now();
  std::vector<Linux::ITimerHandler*> due;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    for (auto& t : mTimers)
      if (t.due <= now) {
        due.push_back(t.handler);
        // The next deadline counts from this pump's time, not from the missed one. A late pump
        // therefore runs each timer once instead of catching up.
        t.due = now + t.interval;
      }
  }
  for (auto* handler : due) {
    bool still = false;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      // Skips a timer that an earlier callback in this same pump unregistered.
      for (const auto& t : mTimers) still = still || t.handler == handler;
    }
    if (still) {
      handler->onTimer();
      ++ran;
    }
  }
  return ran;
}

tresult PLUGIN_API RunLoop::queryInterface(const TUID iid, void** obj) {
  QUERY_INTERFACE(iid, obj, FUnknown::iid, Linux::IRunLoop)
  QUERY_INTERFACE(iid, obj, Linux::IRunLoop::iid, Linux::IRunLoop)
  *obj = nullptr;
  return kNoInterface;
}

// ------------------------------------------------------- HostApplication

HostApplication::HostApplication(std::string name) : mName(toUtf16(name)), mRunLoop(new RunLoop) {}

// Drops the reference taken at construction. Plug-ins that got the run loop through queryInterface
// hold their own references, which keep it alive.
HostApplication::~HostApplication() { mRunLoop->release(); }

void HostApplication::setName(const std::string& name) {
  std::lock_guard<std::mutex> lock(mMutex);
  mName = toUtf16(name);
}

tresult PLUGIN_API HostApplication::getName(Vst::String128 name) {
  if (!name) return kInvalidArgument;
  std::lock_guard<std::mutex> lock(mMutex);
  // Copies at most 127 units so that the NUL still fits into the 128-unit String128. Longer names
  // are cut.
  const size_t n = std::min<size_t>(mName.size(), 127);
  for (size_t i = 0; i < n; ++i) name[i] = static_cast<Vst::TChar>(mName[i]);
  name[n] = 0;
  return kResultOk;
}

tresult PLUGIN_API HostApplication::createInstance(TUID, TUID, void** obj) {
  if (obj) *obj = nullptr;
  return kNotImplemented;
}

tresult PLUGIN_API HostApplication::queryInterface(const TUID iid, void** obj) {
  QUERY_INTERFACE(iid, obj, FUnknown::iid, Vst::IHostApplication)
  QUERY_INTERFACE(iid, obj, Vst::IHostApplication::iid, Vst::IHostApplication)
  if (FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
    // The caller owns the returned reference, as COM-style queryInterface requires, hence the
    // addRef.
    mRunLoop->addRef();
    *obj = static_cast<Linux::IRunLoop*>(mRunLoop);
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

// ------------------------------------------------------ ComponentHandler

void ComponentHandler::record(EditEvent e) {
  std::lock_guard<std::mutex> lock(mMutex);
  mEvents.push_back(e);
  // The thread id is stored along with the event so callers can check which thread the plug-in
  // used for performEdit and setDirty.
  if (e.kind == EditEvent::kPerform) mLastPerformThread = std::this_thread::get_id();
  if (e.kind == EditEvent::kDirty) mLastDirtyThread = std::this_thread::get_id();
}

tresult PLUGIN_API ComponentHandler::beginEdit(Vst::ParamID id) {
  record({EditEvent::kBegin, id, 0.0});
  return kResultOk;
}

tresult PLUGIN_API ComponentHandler::performEdit(Vst::ParamID id, Vst::ParamValue value) {
  record({EditEvent::kPerform, id, value});
  return kResultOk;
}

tresult PLUGIN_API ComponentHandler::endEdit(Vst::ParamID id) {
  record({EditEvent::kEnd, id, 0.0});
  return kResultOk;
}

tresult PLUGIN_API ComponentHandler::restartComponent(int32 flags) {
  // The restart flags are stored as a double in the value field, because EditEvent has only one
  // numeric slot.
  record({EditEvent::kRestart, 0, static_cast<double>(flags)});
  return kResultOk;
}

tresult PLUGIN_API ComponentHandler::setDirty(TBool state) {
  record({EditEvent::kDirty, 0, state ? 1.0 : 0.0});
  return kResultOk;
}

tresult PLUGIN_API ComponentHandler::requestOpenEditor(FIDString) { return kNotImplemented; }
tresult PLUGIN_API ComponentHandler::startGroupEdit() { return kResultOk; }
tresult PLUGIN_API ComponentHandler::finishGroupEdit() { return kResultOk; }

int ComponentHandler::dirtyCount() const {
  std::lock_guard<std::mutex> lock(mMutex);
  int n = 0;
  // Counts only setDirty(true). setDirty(false) events are recorded but not counted.
  for (const EditEvent& e : mEvents) n += e.kind == EditEvent::kDirty && e.value != 0.0;
  return n;
}

std::thread::id ComponentHandler::lastDirtyThread() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mLastDirtyThread;
}

tresult PLUGIN_API ComponentHandler::queryInterface(const TUID iid, void** obj) {
  QUERY_INTERFACE(iid, obj, FUnknown::iid, Vst::IComponentHandler)
  QUERY_INTERFACE(iid, obj, Vst::IComponentHandler::iid, Vst::IComponentHandler)
  QUERY_INTERFACE(iid, obj, Vst::IComponentHandler2::iid, Vst::IComponentHandler2)
  *obj = nullptr;
  return kNoInterface;
}

std::vector<EditEvent> ComponentHandler::events() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mEvents;
}

void ComponentHandler::clear() {
  std::lock_guard<std::mutex> lock(mMutex);
  mEvents.clear();
}

std::thread::id ComponentHandler::lastPerformThread() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mLastPerformThread;
}

// ------------------------------------------------------ ParamValueQueue

ParamValueQueue::ParamValueQueue(int32 capacity) : mPoints(static_cast<size_t>(std::max(1, capacity))) {}

// Zeroes the count but leaves the point storage allocated, so reuse in the next block never
// allocates.
void ParamValueQueue::reset(Vst::ParamID id) {
  mId = id;
  mCount = 0;
}

tresult PLUGIN_API ParamValueQueue::getPoint(int32 index, int32& sampleOffset, Vst::ParamValue& value) {
  if (index < 0 || index >= mCount) return kInvalidArgument;
  sampleOffset = mPoints[static_cast<size_t>(index)].first;
  value = mPoints[static_cast<size_t>(index)].second;
  return kResultOk;
}

tresult PLUGIN_API ParamValueQueue::addPoint(int32 sampleOffset, Vst::ParamValue value, int32& index) {
  // Points stay ordered by offset; a point at an existing offset replaces it.
  for (int32 i = 0; i < mCount; ++i) {
    if (mPoints[static_cast<size_t>(i)].first == sampleOffset) {
      mPoints[static_cast<size_t>(i)].second = value;
      index = i;
      return kResultOk;
    }
  }
  // A new offset is refused with kResultFalse once all preallocated slots are used.
  if (mCount >= static_cast<int32>(mPoints.size())) return kResultFalse;
  int32 pos = mCount;
  // Insertion sort step: later points shift up one slot. With offsets {0, 64}, adding 32 moves 64
  // to slot 2 and puts 32 at index 1.
  while (pos > 0 && mPoints[static_cast<size_t>(pos - 1)].first > sampleOffset) {
    mPoints[static_cast<size_t>(pos)] = mPoints[static_cast<size_t>(pos - 1)];
    --pos;
  }
  mPoints[static_cast<size_t>(pos)] = {sampleOffset, value};
  ++mCount;
  index = pos;
  return kResultOk;
}

tresult PLUGIN_API ParamValueQueue::queryInterface(const TUID iid, void** obj) {
  QUERY_INTERFACE(iid, obj, FUnknown::iid, Vst::IParamValueQueue)
  QUERY_INTERFACE(iid, obj, Vst::IParamValueQueue::iid, Vst::IParamValueQueue)
  *obj = nullptr;
  return kNoInterface;
}

// ------------------------------------------------------ ParameterChanges

ParameterChanges::ParameterChanges(int32 maxParams, int32 pointsPerParam) {
  // At least one queue exists even when maxParams is zero or negative. Each queue gets its fixed
  // point capacity up front.
  mQueues.reserve(static_cast<size_t>(std::max(1, maxParams)));
  for (int32 i = 0; i < std::max(1, maxParams); ++i) mQueues.emplace_back(pointsPerParam);
}

bool ParameterChanges::add(Vst::ParamID id, int32 sampleOffset, double normalized) {
  int32 index = 0;
  auto* q = addParameterData(id, index);
  if (!q) return false;
  // Returns false when no queue slot is free or the parameter's queue is full. Its index output is
  // not needed here.
  return q->addPoint(sampleOffset, normalized, index) == kResultOk;
}

Vst::IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData(int32 index) {
  if (index < 0 || index >= mUsed) return nullptr;
  return &mQueues[static_cast<size_t>(index)];
}

Vst::IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData(const Vst::ParamID& id, int32& index) {
  // A linear search by id means one parameter never gets two queues in the same block.
  for (int32 i = 0; i < mUsed; ++i) {
    if (mQueues[static_cast<size_t>(i)].getParameterId() == id) {
      index = i;
      return &mQueues[static_cast<size_t>(i)];
    }
  }
  if (mUsed >= static_cast<int32>(mQueues.size())) return nullptr;
  index = mUsed;
  // Resetting the reused slot discards points left over from an earlier block.
  mQueues[static_cast<size_t>(mUsed)].reset(id);
  return &mQueues[static_cast<size_t>(mUsed++)];
}

tresult PLUGIN_API ParameterChanges::queryInterface(const TUID iid, void** obj) {
  QUERY_INTERFACE(iid, obj, FUnknown::iid, Vst::IParameterChanges)
  QUERY_INTERFACE(iid, obj, Vst::IParameterChanges::iid, Vst::IParameterChanges)
  *obj = nullptr;
  return kNoInterface;
}

// --------------------------------------------------------- MemoryStream

tresult PLUGIN_API MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead) {
  if (numBytesRead) *numBytesRead = 0;
  if (numBytes < 0 || (numBytes > 0 && !buffer)) return kInvalidArgument;
  const int64 size = static_cast<int64>(mData.size());
  // Clamps to the bytes left. With size 10 and position 8, a request for 5 reads 2. At or past the
  // end it reads 0 and still returns kResultOk.
  const int64 n = std::max<int64>(0, std::min<int64>(numBytes, size - mPos));
  if (n > 0) std::memcpy(buffer, mData.data() + mPos, static_cast<size_t>(n));
  mPos += n;
  if (numBytesRead) *numBytesRead = static_cast<int32>(n);
  return kResultOk;
}

tresult PLUGIN_API MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten) {
  if (numBytesWritten) *numBytesWritten = 0;
  if (numBytes < 0 || (numBytes > 0 && !buffer)) return kInvalidArgument;
  // Writing past the end grows the vector. A gap left by seeking beyond the end is filled with
  // zero bytes by resize.
  const int64 end = mPos + numBytes;
  if (end > static_cast<int64>(mData.size())) mData.resize(static_cast<size_t>(end));
  if (numBytes > 0) std::memcpy(mData.data() + mPos, buffer, static_cast<size_t>(numBytes));
  mPos = end;
  if (numBytesWritten) *numBytesWritten = numBytes;
  return kResultOk;
}

tresult PLUGIN_API MemoryStream::seek(int64 pos, int32 mode, int64* result) {
  int64 target = 0;
  switch (mode) {
    case kIBSeekSet: target = pos; break;
    case kIBSeekCur: target = mPos + pos; break;
    case kIBSeekEnd: target = static_cast<int64>(mData.size()) + pos; break;
    default: return kInvalidArgument;
  }
  // Seeking past the end is allowed, but a negative target is rejected and leaves the position
  // unchanged.
  if (target < 0) return kInvalidArgument;
  mPos = target;
  if (result) *result = mPos;
  return kResultOk;
}

tresult PLUGIN_API MemoryStream::tell(int64* pos) {
  if (!pos) return kInvalidArgument;
  *pos = mPos;
  return kResultOk;
}

tresult PLUGIN_API MemoryStream::getStreamSize(int64& size) {
  size = static_cast<int64>(mData.size());
  return kResultOk;
}

tresult PLUGIN_API MemoryStream::setStreamSize(int64 size) {
  if (size < 0) return kInvalidArgument;
  // The position is left as is. It may then lie beyond the new size, where reads return 0 bytes.
  mData.resize(static_cast<size_t>(size));
  return kResultOk;
}

tresult PLUGIN_API MemoryStream::queryInterface(const TUID iid, void** obj) {
  QUERY_INTERFACE(iid, obj, FUnknown::iid, IBStream)
  QUERY_INTERFACE(iid, obj, IBStream::iid, IBStream)
  QUERY_INTERFACE(iid, obj, ISizeableStream::iid, ISizeableStream)
  *obj = nullptr;
  return kNoInterface;
}

}  // namespace tvhost
