#include "platform/linux/backend/pulse_loop.h"

#include <poll.h>
#include <pulse/mainloop.h>

#include "platform/linux/posix/detached_thread.h"

namespace orlimbo {

PulseLoop::PulseLoop() : mainloop(pa_mainloop_new()) {
  if (mainloop != nullptr) pa_mainloop_set_poll_func(mainloop, pollUnlocked, this);
}

PulseLoop::~PulseLoop() {
  if (mainloop == nullptr) return;
  {
    std::unique_lock<std::mutex> hold(mutex);
    quitting = true;
    pa_mainloop_wakeup(mainloop);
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
    std::lock_guard<std::mutex> hold(mutex);
    running = true;
  }
  if (startDetachedThread([this] { run(); })) return true;
  std::lock_guard<std::mutex> hold(mutex);
  running = false;
  return false;
}

void PulseLoop::run() {
  std::unique_lock<std::mutex> hold(mutex);
  loopThread.store(std::this_thread::get_id());
  while (!quitting && pa_mainloop_iterate(mainloop, 1, nullptr) >= 0) {
  }
  loopThread.store(std::thread::id());
  running = false;
  // Notified with the lock held: the destructor may free this loop as soon
  // as it sees `running` false.
  ended.notify_all();
}

bool PulseLoop::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return changed.wait_until(*this, std::chrono::steady_clock::now() + timeout, done);
}

void PulseLoop::lock() {
  waitingForLock.fetch_add(1);
  mutex.lock();
  waitingForLock.fetch_sub(1);
}

int PulseLoop::pollUnlocked(::pollfd* descriptors, unsigned long count, int timeout, void* self) {
  auto* loop = static_cast<PulseLoop*>(self);
  loop->mutex.unlock();
  int ready = poll(descriptors, count, timeout);
  // A loop kept busy would otherwise take the lock back before a waiting
  // thread is scheduled, and keep that thread from ever returning.
  while (loop->waitingForLock.load() > 0) std::this_thread::yield();
  loop->mutex.lock();
  return ready;
}

}  // namespace orlimbo
