#include "platform/linux/backend/pulse_loop.h"

#include <poll.h>
#include <pulse/mainloop.h>

#include "platform/linux/posix/detached_thread.h"

namespace orlimbo {
namespace {

// How long any outside thread waits to take the lock from the loop thread,
// which holds it only while it runs a callback, before the loop is taken for
// wedged.
constexpr std::chrono::seconds kLockBound{2};
constexpr std::chrono::microseconds kLockRetry{100};

}  // namespace

PulseLoop::PulseLoop() : mainloop(pa_mainloop_new()) {
  if (mainloop != nullptr) pa_mainloop_set_poll_func(mainloop, pollUnlocked, this);
}

PulseLoop::~PulseLoop() {
  // A wedged loop thread may still come back to the loop: both stay.
  if (mainloop == nullptr || wedged()) return;
  quitting.store(true);
  pa_mainloop_wakeup(mainloop);
  {
    std::unique_lock<std::mutex> hold(endMutex);
    ended.wait(hold, [this] { return !running; });
  }
  pa_mainloop_free(mainloop);
}

pa_mainloop_api* PulseLoop::api() {
  return mainloop != nullptr ? pa_mainloop_get_api(mainloop) : nullptr;
}

bool PulseLoop::start() {
  if (mainloop == nullptr) return false;
  {
    std::lock_guard<std::mutex> hold(endMutex);
    running = true;
  }
  if (startDetachedThread([this] { run(); })) return true;
  std::lock_guard<std::mutex> hold(endMutex);
  running = false;
  return false;
}

void PulseLoop::run() {
  {
    std::unique_lock<std::mutex> hold(mutex);
    loopThread.store(std::this_thread::get_id());
    while (!quitting.load() && pa_mainloop_iterate(mainloop, 1, nullptr) >= 0) {
      // While a deferred event is enabled, libpulse runs the loop without
      // polling, so the lock would never be let go between iterations.
      if (waitingForLock.load() > 0) {
        hold.unlock();
        letWaitersGo();
        hold.lock();
      }
    }
    loopThread.store(std::thread::id());
  }
  std::lock_guard<std::mutex> hold(endMutex);
  running = false;
  // Notified with endMutex held: the destructor may free this loop as soon
  // as it sees `running` false.
  ended.notify_all();
}

void PulseLoop::lockOutside() {
  if (inThread() || wedged()) return;
  heldOutside = relockBy(std::chrono::steady_clock::now() + kLockBound);
}

void PulseLoop::unlockOutside() {
  if (inThread() || !heldOutside) return;
  heldOutside = false;
  mutex.unlock();
}

bool PulseLoop::relockBy(std::chrono::steady_clock::time_point deadline) {
  waitingForLock.fetch_add(1);
  // Tried rather than waited for with a deadline, which ThreadSanitizer's
  // runtime does not follow; the loop thread lets go of the lock at once
  // while anyone waits for it, so the pause between tries is the only delay.
  bool locked = mutex.try_lock();
  while (!locked && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kLockRetry);
    locked = mutex.try_lock();
  }
  waitingForLock.fetch_sub(1);
  if (!locked) isWedged.store(true);
  return locked;
}

void PulseLoop::wake() {
  {
    std::lock_guard<std::mutex> hold(signalMutex);
    ++wakes;
  }
  signalled.notify_all();
}

bool PulseLoop::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Read with the loop's lock held, so that no wake can come before it.
    std::unique_lock<std::mutex> hold(signalMutex);
    std::uint64_t seen = wakes;
    heldOutside = false;
    mutex.unlock();
    signalled.wait_until(hold, deadline, [&] { return wakes != seen; });
    hold.unlock();
    heldOutside = relockBy(std::max(deadline, std::chrono::steady_clock::now()) + kLockBound);
    if (!heldOutside) return false;
  }
  return true;
}

// A loop kept busy would otherwise take the lock back before a waiting
// thread is scheduled, and keep that thread from ever returning.
void PulseLoop::letWaitersGo() {
  while (waitingForLock.load() > 0) std::this_thread::yield();
}

int PulseLoop::pollUnlocked(::pollfd* descriptors, unsigned long count, int timeout, void* self) {
  auto* loop = static_cast<PulseLoop*>(self);
  loop->mutex.unlock();
  int ready = poll(descriptors, count, timeout);
  loop->letWaitersGo();
  loop->mutex.lock();
  return ready;
}

}  // namespace orlimbo
