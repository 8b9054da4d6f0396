/*
 * Replays sequences of hardware events against CaptureRecovery with a scripted CaptureSteps and
 * compares, in order, every request the policy made of the engine: each resume, each retry wait
 * and the end.
 */
#include "platform/apple/capture_recovery.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace orlimbo {
namespace {

// An engine that stops itself on every hardware change and resumes as
// scripted; it records what the policy asked of it.
class ScriptedCapture final : public CaptureSteps {
 public:
  bool running() override { return isRunning; }
  // Each resume takes the next scripted outcome; once the script runs out, resume fails and the
  // engine stays stopped.
  bool resume() override {
    record.push_back("resume");
    isRunning = !outcomes.empty() && outcomes.front();
    if (!outcomes.empty()) outcomes.pop_front();
    return isRunning;
  }
  void retryAfter(double seconds) override {
    // Any delay but kCaptureResumeRetrySeconds is recorded differently, so a wrong wait fails the
    // comparison.
    record.push_back(seconds == kCaptureResumeRetrySeconds ? "retry" : "retry at another time");
  }
  void end() override { record.push_back("end"); }

  // Starts running, as an engine under capture does.
  bool isRunning = true;
  std::deque<bool> outcomes;
  std::vector<std::string> record;
};

enum class Event { kHardwareChange, kOutputChange, kRetryDue, kStopped };

struct RecoveryCase {
  const char* name;
  std::deque<bool> resumeOutcomes;
  std::vector<Event> events;
  std::vector<std::string> expected;
};

class CaptureRecoveryTest : public testing::TestWithParam<RecoveryCase> {};

TEST_P(CaptureRecoveryTest, AsksTheEngineForWhatTheCaseNeeds) {
  const RecoveryCase& c = GetParam();
  ScriptedCapture capture;
  capture.outcomes = c.resumeOutcomes;
  CaptureRecovery recovery(capture);
  for (Event event : c.events) {
    switch (event) {
      case Event::kHardwareChange:
        capture.isRunning = false;  // the engine stops itself, then reports
        recovery.configurationChanged();
        break;
      // A change of the output alone reports without stopping the engine, so running() decides
      // whether anything is done.
      case Event::kOutputChange:
        recovery.configurationChanged();
        break;
      case Event::kRetryDue:
        recovery.retryDue();
        break;
      case Event::kStopped:
        // stopped() comes first, so the policy is already finished when the engine is no longer
        // running.
        recovery.stopped();
        capture.isRunning = false;
        break;
    }
  }
  EXPECT_EQ(capture.record, c.expected);
}

using enum Event;

// In EndsWhenEveryAttemptFails attempts one and two fail and each asks for a retry; the third
// fails with attemptsMade at 3, the limit, so end follows without a retry, and the last change
// finds the policy finished. In EndsAtTheChangeAfterTheLimit three successful resumes use up the
// limit, the fourth change ends capture and the fifth does nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureRecoveryTest,
    testing::Values(RecoveryCase{"ResumesOnTheNewInput", {true}, {kHardwareChange}, {"resume"}},
                    RecoveryCase{"ChangeThatLeftItRunningNeedsNothing", {}, {kOutputChange}, {}},
                    RecoveryCase{"LateReportOfAChangeAlreadyResumedFrom",
                                 {true},
                                 {kHardwareChange, kOutputChange},
                                 {"resume"}},
                    RecoveryCase{"FailedResumeIsTriedAgainLater",
                                 {false, true},
                                 {kHardwareChange, kRetryDue},
                                 {"resume", "retry", "resume"}},
                    RecoveryCase{"ChangeWhileARetryWaitsIsLeftToIt",
                                 {false, true},
                                 {kHardwareChange, kHardwareChange, kRetryDue},
                                 {"resume", "retry", "resume"}},
                    RecoveryCase{"EndsWhenEveryAttemptFails",
                                 {false, false, false},
                                 {kHardwareChange, kRetryDue, kRetryDue, kHardwareChange},
                                 {"resume", "retry", "resume", "retry", "resume", "end"}},
                    RecoveryCase{"EndsAtTheChangeAfterTheLimit",
                                 {true, true, true},
                                 {kHardwareChange, kHardwareChange, kHardwareChange,
                                  kHardwareChange, kHardwareChange},
                                 {"resume", "resume", "resume", "end"}},
                    RecoveryCase{"NothingAfterAStop", {true}, {kStopped, kHardwareChange}, {}},
                    RecoveryCase{"RetryAfterAStopDoesNothing",
                                 {false, true},
                                 {kHardwareChange, kStopped, kRetryDue},
                                 {"resume", "retry"}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace orlimbo
