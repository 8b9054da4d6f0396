#include "platform/linux/posix/detached_thread.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace orlimbo {
namespace {

void* runWork(void* argument) {
  std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(argument));
  (*work)();
  return nullptr;
}

}  // namespace

bool startDetachedThread(std::function<void()> work) {
  std::unique_ptr<std::function<void()>> owned(new (std::nothrow)
                                                   std::function<void()>(std::move(work)));
  if (owned == nullptr) return false;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  bool ready = pthread_attr_setstacksize(&attributes, kThreadStackBytes) == 0 &&
               pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0;
  // A new thread starts with its creator's signal mask.
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  for (int number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&blocked, number);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  pthread_t thread;
  bool started = ready && pthread_create(&thread, &attributes, runWork, owned.get()) == 0;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attributes);
  if (started) owned.release();  // the thread owns it now
  return started;
}

void setDefaultThreadStack() {
  // The main thread's stack grows up to the soft limit as it is when it grows.
  rlimit stack{};
  if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY &&
      stack.rlim_cur < kThreadStackBytes) {
    rlim_t wanted = kThreadStackBytes;
    if (stack.rlim_max != RLIM_INFINITY && stack.rlim_max < wanted) wanted = stack.rlim_max;
    stack.rlim_cur = wanted;
    setrlimit(RLIMIT_STACK, &stack);
  }
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  if (pthread_attr_setstacksize(&attributes, kThreadStackBytes) == 0) {
    pthread_setattr_default_np(&attributes);
  }
  pthread_attr_destroy(&attributes);
}

namespace {

// The answers waiting for the answering thread. Never destroyed: the thread
// may still wait here while the process exits.
struct Answers {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::function<void()>> waiting;
  bool running = false;

  void serve() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      changed.wait(hold, [this] { return !waiting.empty(); });
      std::function<void()> next = std::move(waiting.front());
      waiting.pop_front();
      hold.unlock();
      next();
      hold.lock();
    }
  }
};

Answers& answers() {
  static Answers* const kept = new Answers;
  return *kept;
}

}  // namespace

bool startAnsweringThread() {
  Answers& shared = answers();
  std::lock_guard<std::mutex> hold(shared.lock);
  if (!shared.running) shared.running = startDetachedThread([&shared] { shared.serve(); });
  return shared.running;
}

void answerFromAnotherThread(std::function<void()> answer) {
  Answers& shared = answers();
  {
    std::lock_guard<std::mutex> hold(shared.lock);
    if (shared.running) {
      shared.waiting.push_back(std::move(answer));
      shared.changed.notify_all();
      return;
    }
  }
  // The answers only post to the main queue, so without a thread of its own
  // an answer is given on the caller's.
  std::function<void()> kept = answer;
  if (!startDetachedThread(std::move(answer))) kept();
}

}  // namespace orlimbo
