// Stand-in for the libdispatch subset the macOS backend uses; see README.md.
// With Objective-C, dispatch objects are Objective-C objects managed by ARC.
#ifndef ORLIMBO_APPLE_SHIM_DISPATCH_H_
#define ORLIMBO_APPLE_SHIM_DISPATCH_H_

#include <stdint.h>

#import <Foundation/Foundation.h>

#pragma clang assume_nonnull begin

// <sys/qos.h>
typedef enum : unsigned int {
  // These must equal the system header's values, because callers pass them straight to
  // dispatch_get_global_queue as the identifier.
  QOS_CLASS_USER_INTERACTIVE = 0x21,
  QOS_CLASS_USER_INITIATED = 0x19,
  QOS_CLASS_DEFAULT = 0x15,
  QOS_CLASS_UTILITY = 0x11,
  QOS_CLASS_BACKGROUND = 0x09,
  QOS_CLASS_UNSPECIFIED = 0x00,
} qos_class_t;

// <dispatch/object.h>, <dispatch/queue.h>
@protocol OS_dispatch_object <NSObject>
@end
@protocol OS_dispatch_queue <OS_dispatch_object>
@end
@protocol OS_dispatch_queue_global <OS_dispatch_queue>
@end
@protocol OS_dispatch_queue_serial <OS_dispatch_queue>
@end
@protocol OS_dispatch_queue_main <OS_dispatch_queue_serial>
@end
typedef NSObject<OS_dispatch_queue>* dispatch_queue_t;
typedef NSObject<OS_dispatch_queue_global>* dispatch_queue_global_t;
typedef NSObject<OS_dispatch_queue_main>* dispatch_queue_main_t;

// A block taking and returning nothing, which is what dispatch_async and dispatch_after run.
typedef void (^dispatch_block_t)(void);

// <dispatch/time.h>
typedef uint64_t dispatch_time_t;
// NOW and FOREVER are the two ends of the dispatch_time_t range.
#define DISPATCH_TIME_NOW (0ull)
#define DISPATCH_TIME_FOREVER (~0ull)
#define NSEC_PER_SEC 1000000000ull

#ifdef __cplusplus
extern "C" {
#endif

// delta is in nanoseconds, so a 3 s delay is dispatch_time(DISPATCH_TIME_NOW, 3 * NSEC_PER_SEC).
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);

dispatch_queue_main_t dispatch_get_main_queue(void);
dispatch_queue_global_t dispatch_get_global_queue(intptr_t identifier, uintptr_t flags);

void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block);

// dispatch_main serves the main queue and never returns, so the program can end only from inside a
// queued block, for example by calling exit.
__attribute__((noreturn)) void dispatch_main(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#pragma clang assume_nonnull end

#endif  // ORLIMBO_APPLE_SHIM_DISPATCH_H_
