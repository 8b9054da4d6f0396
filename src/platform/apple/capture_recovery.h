// What capture does when the audio hardware under a running engine changes:
// a Bluetooth headset that switches to its call profile, a microphone that is
// unplugged, another default input. The engine stops itself; capture is
// resumed on the input as it now is, a bounded number of times in a run, and
// only when that fails does capture end (the session then stops as if the
// host had asked, keeping the transcript so far).
//
// Plain C++ so that the policy is tested on every system; the engine's side
// comes in through CaptureSteps. Created with the engine; every call runs on
// the main queue.
#ifndef ORLIMBO_PLATFORM_APPLE_CAPTURE_RECOVERY_H_
#define ORLIMBO_PLATFORM_APPLE_CAPTURE_RECOVERY_H_

namespace orlimbo {

// Resumes in one run, counting every attempt, failed ones included.
inline constexpr int kCaptureResumeLimit = 3;
// The wait before a failed resume is tried again: the hardware may still be
// switching when the first change is reported.
inline constexpr double kCaptureResumeRetrySeconds = 0.5;

class CaptureSteps {
 public:
  CaptureSteps() = default;
  CaptureSteps(const CaptureSteps&) = delete;
  CaptureSteps& operator=(const CaptureSteps&) = delete;
  virtual ~CaptureSteps() = default;

  // Whether the engine captures now.
  virtual bool running() = 0;
  // Captures again on the input as it is now: the format read again, the tap
  // reinstalled in the bus's own format, the engine prepared and started.
  // True when the engine runs afterwards.
  virtual bool resume() = 0;
  // Has retryDue() called on the main queue `seconds` from now.
  virtual void retryAfter(double seconds) = 0;
  // Capture has ended for good; called at most once.
  virtual void end() = 0;
};

class CaptureRecovery {
 public:
  explicit CaptureRecovery(CaptureSteps& steps) : steps(steps) {}
  CaptureRecovery(const CaptureRecovery&) = delete;
  CaptureRecovery& operator=(const CaptureRecovery&) = delete;

  // The engine reported a configuration change. One that left it running
  // (a change of the output alone, or a late report of a change already
  // resumed from) needs nothing.
  void configurationChanged();
  // The wait asked for by retryAfter is over.
  void retryDue();
  // Capture was stopped on purpose: nothing more is done.
  void stopped() { finished = true; }

  int attempts() const { return attemptsMade; }

 private:
  void attempt();
  void finish();

  CaptureSteps& steps;
  int attemptsMade = 0;
  bool retryPending = false;
  bool finished = false;
};

}  // namespace orlimbo

#endif  // ORLIMBO_PLATFORM_APPLE_CAPTURE_RECOVERY_H_
