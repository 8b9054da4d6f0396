// libpulse's main loop, run on a thread that the helper starts itself.
//
// libpulse's own threaded loop cannot tell when the system refused its
// thread (it then reports success and nothing ever runs), and it offers only
// waits without a bound, whose bounds would be libpulse's own timers: these
// never fire while the loop is kept busy (it runs nothing but deferred events
// while one is enabled), and some client settings (a client property of
// 128 KiB) keep it inside a single callback for ever. Here the thread is
// started by the helper, so a refusal is known, and every wait ends by a
// deadline on the steady clock, which nothing inside libpulse can hold back,
// including the wait to take the lock back: a loop thread that keeps it past
// the deadline has the loop declared wedged, and nothing touches the loop's
// objects again.
//
// Made and used by one engine, from one thread at a time besides the loop
// thread. Every call into libpulse for the loop's objects holds the loop's
// lock (see Lock), which the loop thread holds while it runs libpulse's
// callbacks and releases while it waits for the sockets.
#ifndef ORLIMBO_PLATFORM_LINUX_BACKEND_PULSE_LOOP_H_
#define ORLIMBO_PLATFORM_LINUX_BACKEND_PULSE_LOOP_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

struct pa_mainloop;
struct pa_mainloop_api;
struct pollfd;

namespace orlimbo {

class PulseLoop {
 public:
  // Takes the loop's lock for one scope, unless on the loop thread, which
  // holds it while it runs callbacks. Whether it got the lock, and still
  // holds it after a wait, is held().
  class Lock {
   public:
    explicit Lock(PulseLoop& loop) : loop(loop) { loop.lockOutside(); }
    ~Lock() { loop.unlockOutside(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    PulseLoop& loop;
  };

  PulseLoop();
  PulseLoop(const PulseLoop&) = delete;
  PulseLoop& operator=(const PulseLoop&) = delete;
  // Stops the thread, waiting for it, and frees the loop; a wedged loop is
  // left as it is. Without the lock.
  ~PulseLoop();

  // Null when libpulse could not make a loop.
  pa_mainloop_api* api();

  // Starts the loop thread; false when there is no loop or the system
  // refused the thread. Called once, without the lock.
  bool start();

  // With the lock held (never on the loop thread): waits until `done`
  // returns true, asking it again after each wake(), or until `timeout` has
  // passed. Answers what `done` last answered; false, with the lock no longer
  // held, when the loop thread kept the lock past the deadline.
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  // Makes the waiters ask their condition again. With the lock held.
  void wake();

  // True on the loop thread, and where a Lock got the lock and still has it.
  bool held() const { return inThread() || heldOutside; }
  // The loop thread kept the lock past a deadline: nothing may touch the
  // loop's objects any more, and none of them may be freed.
  bool wedged() const { return isWedged.load(); }

 private:
  bool inThread() const { return loopThread.load() == std::this_thread::get_id(); }
  void lockOutside();
  void unlockOutside();
  bool relockBy(std::chrono::steady_clock::time_point deadline);
  void run();
  // Without the lock: returns once no other thread waits to take it.
  void letWaitersGo();
  static int pollUnlocked(::pollfd* descriptors, unsigned long count, int timeout, void* self);

  pa_mainloop* const mainloop;
  std::mutex mutex;
  std::atomic<std::thread::id> loopThread{};
  // Threads waiting to take the lock; the loop thread lets them go first.
  std::atomic<int> waitingForLock{0};
  std::atomic<bool> isWedged{false};
  std::atomic<bool> quitting{false};
  bool heldOutside = false;  // by the one thread outside the loop that uses it

  // Wakes waiters without the loop's lock, so that a wait can end while the
  // loop thread keeps that lock.
  std::mutex signalMutex;
  std::condition_variable signalled;
  std::uint64_t wakes = 0;

  std::mutex endMutex;
  std::condition_variable ended;
  bool running = false;  // guarded by endMutex
};

}  // namespace orlimbo

#endif  // ORLIMBO_PLATFORM_LINUX_BACKEND_PULSE_LOOP_H_
