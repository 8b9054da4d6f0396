/* Preloaded into the helper by the hostile tests: pthread_create succeeds for
 * the first ORLIMBO_THREADS_ALLOWED calls of the process and then fails with
 * EAGAIN, as it does when the system refuses another thread (RLIMIT_NPROC, a
 * cgroup's pids.max). Without the variable every call goes through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>

typedef int (*CreateFunction)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static atomic_long started;

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*run)(void*),
                   void* argument) {
  static CreateFunction next;
  if (next == NULL) next = (CreateFunction)dlsym(RTLD_NEXT, "pthread_create");
  const char* allowed = getenv("ORLIMBO_THREADS_ALLOWED");
  if (allowed != NULL && atomic_fetch_add(&started, 1) >= atol(allowed)) return EAGAIN;
  return next(thread, attributes, run, argument);
}
