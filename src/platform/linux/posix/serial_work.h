// Work that one thread runs in the order it was posted: the audio engine's
// worker and the permission answers each have one.
#ifndef ORLIMBO_PLATFORM_LINUX_POSIX_SERIAL_WORK_H_
#define ORLIMBO_PLATFORM_LINUX_POSIX_SERIAL_WORK_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace orlimbo {

class SerialWork {
 public:
  // Queues `work` after all earlier work; any thread.
  void post(std::function<void()> work);
  // Runs the work as it comes, on the calling thread, outside the lock; once
  // quit() has been called, runs what is still queued and returns.
  void run();
  void quit();

 private:
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::function<void()>> waiting;
  bool quitting = false;
};

}  // namespace orlimbo

#endif  // ORLIMBO_PLATFORM_LINUX_POSIX_SERIAL_WORK_H_
