/*
 * A mutex-guarded deque and a condition variable: post appends and wakes, run takes the work in
 * order, and quit sets a flag that makes run return once the deque is empty.
 */
#include "platform/linux/posix/serial_work.h"

#include <utility>

namespace orlimbo {

void SerialWork::post(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> hold(lock);
    waiting.push_back(std::move(work));
  }
  changed.notify_all();
}

void SerialWork::run() {
  std::unique_lock<std::mutex> hold(lock);
  for (;;) {
    changed.wait(hold, [this] { return quitting || !waiting.empty(); });
    // Reached only after quit() with nothing left waiting.
    if (waiting.empty()) return;
    std::function<void()> next = std::move(waiting.front());
    waiting.pop_front();
    // Unlocked while the work runs, so that it can post further work.
    hold.unlock();
    next();
    hold.lock();
  }
}

void SerialWork::quit() {
  {
    std::lock_guard<std::mutex> hold(lock);
    quitting = true;
  }
  changed.notify_all();
}

}  // namespace orlimbo
