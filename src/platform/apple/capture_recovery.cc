#include "platform/apple/capture_recovery.h"

namespace orlimbo {

void CaptureRecovery::configurationChanged() {
  // A retry already waits: it sees the input as it is by then.
  if (finished || retryPending) return;
  if (steps.running()) return;
  attempt();
}

void CaptureRecovery::retryDue() {
  retryPending = false;
  if (finished || steps.running()) return;
  attempt();
}

void CaptureRecovery::attempt() {
  if (attemptsMade >= kCaptureResumeLimit) {
    finish();
    return;
  }
  ++attemptsMade;
  if (steps.resume()) return;
  if (attemptsMade >= kCaptureResumeLimit) {
    finish();
    return;
  }
  retryPending = true;
  steps.retryAfter(kCaptureResumeRetrySeconds);
}

void CaptureRecovery::finish() {
  finished = true;
  steps.end();
}

}  // namespace orlimbo
