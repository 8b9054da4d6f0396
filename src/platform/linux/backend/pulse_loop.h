// libpulse's main loop, run on a thread that the helper starts itself.
//
// libpulse's own threaded loop cannot tell when the system refused its
// thread (it then reports success and nothing ever runs), and it offers only
// waits without a bound, whose bounds would be libpulse's own timers: these
// never fire while the loop is kept busy (it runs nothing but deferred events
// while one is enabled). Here the thread is started by the helper, so a
// refusal is known, and every wait ends by a deadline on the steady clock,
// which nothing inside libpulse can hold back.
//
// Made and used by one engine. Every call into libpulse for the loop's
// objects holds the loop's lock (see Lock), which the loop thread holds while
// it runs libpulse's callbacks and releases while it waits for the sockets.
#ifndef ORLIMBO_PLATFORM_LINUX_BACKEND_PULSE_LOOP_H_
#define ORLIMBO_PLATFORM_LINUX_BACKEND_PULSE_LOOP_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

struct pa_mainloop;
struct pa_mainloop_api;
struct pollfd;

namespace orlimbo {

class PulseLoop {
 public:
  // Holds the loop's lock for one scope, unless already on the loop thread,
  // which holds it while it runs callbacks.
  class Lock {
   public:
    explicit Lock(PulseLoop& loop) : loop(loop.inThread() ? nullptr : &loop) {
      if (this->loop != nullptr) this->loop->lock();
    }
    ~Lock() {
      if (loop != nullptr) loop->unlock();
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    PulseLoop* const loop;
  };

  PulseLoop();
  PulseLoop(const PulseLoop&) = delete;
  PulseLoop& operator=(const PulseLoop&) = delete;
  // Stops the thread, waiting for it, and frees the loop. Without the lock.
  ~PulseLoop();

  // Null when libpulse could not make a loop.
  pa_mainloop_api* api();

  // Starts the loop thread; false when there is no loop or the system
  // refused the thread. Called once, without the lock.
  bool start();

  // With the lock held (never on the loop thread): waits until `done`
  // returns true, asking it again after each wake(), or until `timeout` has
  // passed. Answers what `done` last answered.
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  // Makes the waiters ask their condition again. With the lock held.
  void wake() { changed.notify_all(); }

  bool inThread() const { return loopThread.load() == std::this_thread::get_id(); }

  // The lock as a BasicLockable; prefer Lock.
  void lock();
  void unlock() { mutex.unlock(); }

 private:
  void run();
  static int pollUnlocked(::pollfd* descriptors, unsigned long count, int timeout, void* self);

  pa_mainloop* const mainloop;
  std::mutex mutex;
  std::condition_variable_any changed;
  std::condition_variable ended;  // with `mutex`
  std::atomic<std::thread::id> loopThread{};
  // Threads waiting to take the lock; the loop thread lets them go first.
  std::atomic<int> waitingForLock{0};
  bool running = false;  // guarded by `mutex`
  bool quitting = false;
};

}  // namespace orlimbo

#endif  // ORLIMBO_PLATFORM_LINUX_BACKEND_PULSE_LOOP_H_
