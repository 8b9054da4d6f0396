#include "platform/apple/dispatch_main_queue.h"

#include <utility>

#import <CoreFoundation/CoreFoundation.h>
#import <dispatch/dispatch.h>

namespace orlimbo {

// Each task runs in a pool of its own: what it autoreleases is released when
// it returns, however the run loop drains the queue.
void DispatchMainQueue::post(Task task) {
  Task run = std::move(task);
  dispatch_async(dispatch_get_main_queue(), ^{
    @autoreleasepool {
      run();
    }
  });
}

void DispatchMainQueue::postAfter(double seconds, Task task) {
  Task run = std::move(task);
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, delayNanoseconds(seconds)),
                 dispatch_get_main_queue(), ^{
                   @autoreleasepool {
                     run();
                   }
                 });
}

// The main thread runs its run loop, which serves the main queue as well:
// dispatch/queue.h, dispatch_get_main_queue: "the application must call
// dispatch_main(), NSApplicationMain(), or use a CFRunLoop on the main
// thread". dispatch_main would end the main thread instead, and the main run
// loop with it, where the audio hardware layer delivers its device
// notifications (CoreAudio's kAudioHardwarePropertyRunLoop: "the HAL will use
// the process's run loop (as defined by CFRunLoopGetMain()) for this task"),
// so AVAudioEngine would never learn that its input changed. CFRunLoopRun
// returns when the run loop has no source left or is stopped; it is entered
// again.
void DispatchMainQueue::parkForever() {
  for (;;) CFRunLoopRun();
}

}  // namespace orlimbo
