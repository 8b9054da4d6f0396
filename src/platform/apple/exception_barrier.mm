#include "platform/apple/exception_barrier.h"

#import <Foundation/Foundation.h>

namespace orlimbo {

bool raisesExceptionRaw(void (*call)(void* context), void* context) {
  @try {
    call(context);
    return false;
  } @catch (NSException* /*exception*/) {
    return true;
  }
}

}  // namespace orlimbo
