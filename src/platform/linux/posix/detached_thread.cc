#include "platform/linux/posix/detached_thread.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "platform/linux/posix/serial_work.h"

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
  SerialWork waiting;
  std::mutex lock;
  bool running = false;  // under `lock`
};

Answers& answers() {
  static Answers* const kept = new Answers;
  return *kept;
}

}  // namespace

bool startAnsweringThread() {
  Answers& shared = answers();
  std::lock_guard<std::mutex> hold(shared.lock);
  if (!shared.running) shared.running = startDetachedThread([&shared] { shared.waiting.run(); });
  return shared.running;
}

void answerFromAnotherThread(std::function<void()> answer) {
  Answers& shared = answers();
  {
    std::lock_guard<std::mutex> hold(shared.lock);
    if (shared.running) {
      shared.waiting.post(std::move(answer));
      return;
    }
  }
  // Without a thread of its own an answer is given on the caller's, which
  // then waits for as long as the answer takes.
  std::function<void()> kept = answer;
  if (!startDetachedThread(std::move(answer))) kept();
}

}  // namespace orlimbo
