// The barrier that Objective-C exceptions of Apple's frameworks stop at.
// AVAudioEngine and Speech report some failures by raising an NSException
// rather than returning an error; a call wrapped here catches it, so that it
// never unwinds into the session, whose failures end a run with a closing
// line. Plain C++ so that the translating code of this backend calls it
// without Objective-C syntax; it allocates nothing, so it may wrap calls on
// the capture thread.
#ifndef ORLIMBO_PLATFORM_APPLE_EXCEPTION_BARRIER_H_
#define ORLIMBO_PLATFORM_APPLE_EXCEPTION_BARRIER_H_

#include <type_traits>

namespace orlimbo {

// Runs `call(context)`; true when it raised an Objective-C exception, which
// is caught and dropped.
bool raisesExceptionRaw(void (*call)(void* context), void* context);

template <typename Call>
bool raisesException(Call&& call) {
  using Callable = std::remove_reference_t<Call>;
  return raisesExceptionRaw([](void* context) { (*static_cast<Callable*>(context))(); },
                            const_cast<void*>(static_cast<const void*>(&call)));
}

}  // namespace orlimbo

#endif  // ORLIMBO_PLATFORM_APPLE_EXCEPTION_BARRIER_H_
