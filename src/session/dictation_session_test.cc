/*
 * Drives whole runs on FakePlatform and checks the lines written, the exit status and the platform
 * events left behind. Each Step is a callable that acts on the fake after fake.run() has started
 * the session: a host command, end of input, end of capture, a partial result or a clock advance.
 * kEndings pairs a setup, a list of steps, the expected lines and an exit status for each way a
 * run can end, and EndingTest replays each case. LateArrivalTest ends a run with the queue kept
 * running, then checks that one more event leaves the event log and the prompt count unchanged.
 */
#include "session/dictation_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/fake/expected_lines.h"
#include "platform/fake/fake_platform.h"

namespace orlimbo {
namespace {

using Step = std::function<void(FakePlatform&)>;

Step command(const std::string& name) {
  // The name is spliced in unescaped, so command("") sends an empty command string and
  // command("STOP") differs from "stop" only in case; OtherCommandsIgnored relies on both.
  return [name](FakePlatform& fake) { fake.command(R"({"command":")" + name + R"("})"); };
}
const Step kStop = command("stop");
const Step kCancel = command("cancel");
const Step kEndInput = [](FakePlatform& fake) { fake.endInput(); };
// The capture-ended handler only posts stop() to the main queue, so the queue must run before the
// step's effect shows.
const Step kCaptureEnds = [](FakePlatform& fake) {
  fake.audio.endCapture();
  fake.queue.runUntilIdle();
};
// Moves the fake clock forward and fires any timer due by then, such as the stop grace or the
// recording cap; StopGraceTest shows a timer firing on its exact due time.
Step advance(double seconds) {
  return [seconds](FakePlatform& fake) { fake.advanceBy(seconds); };
}
Step partial(const std::string& text) {
  return [text](FakePlatform& fake) { fake.partial(text); };
}

// The host's first lines, read before start() runs.
std::function<void(FakePlatform&)> earlyInput(std::string bytes) {
  return [bytes](FakePlatform& fake) {
    // readerRunsAtOnce makes the reader deliver these bytes during run(), before start(). An empty
    // string pushes nothing, so the reader sees only end of input, which EndOfInputBeforeStart
    // expects to end as a cancel.
    fake.process.readerRunsAtOnce = true;
    if (!bytes.empty()) fake.process.input.push_back(bytes);
  };
}
// Clearing the scripted answer leaves the speech permission prompt open, so the run stays after
// "starting" and never reaches listen().
void speechPromptOpen(FakePlatform& fake) { fake.scenario.speechPrompt.reset(); }
// The host's line arrives while the engine answers listen()'s questions on
// a platform that keeps the main queue serving meanwhile.
std::function<void(FakePlatform&)> whileTheEngineAnswers(std::string name) {
  return [name](FakePlatform& fake) {
    // Captures fake by reference, so the callback must not outlive the FakePlatform. The command
    // lands before "listening" is announced, so a stop finds listening false and completes at once
    // with an empty final.
    fake.audio.whileAnswering = [&fake, name] { fake.command(R"({"command":")" + name + R"("})"); };
  };
}
// The same while the recognizer makes its request.
std::function<void(FakePlatform&)> whileTheRequestIsMade(std::string name) {
  return [name](FakePlatform& fake) {
    // The command lands before makeRequest() returns, while `request` is still null, so stop()
    // completes at once and listen() then returns on its `finished` check.
    fake.speech.whileMakingRequest = [&fake, name] {
      fake.command(R"({"command":")" + name + R"("})");
    };
  };
}
// Keeps the scenario's defaults, under which the run reaches "listening" during fake.run().
void noSetup(FakePlatform&) {}

struct Ending {
  const char* name;
  std::function<void(FakePlatform&)> setup;
  std::vector<Step> steps;
  std::vector<std::string> lines;
  // -1 means the run must still be going at the end, with no exit recorded.
  int exitStatus;
};

using namespace lines;

// Timing examples: CapStopsAfterSixtySeconds stops at 59.999 s, one millisecond short of
// kRecordingCapSeconds, so nothing follows the interim. SecondStopIgnored's second stop comes 1 s
// into the grace and is dropped because `stopping` is set, so the first stop's grace still ends 3
// s after it. CancelDuringGrace cancels 1 s into the grace, and the grace timer firing later finds
// the session finished.
const Ending kEndings[] = {
    // Without a reader the host could never stop the run.
    {"NoThreadForTheReader", [](FakePlatform& fake) { fake.process.threadsStart = false; }, {},
     {error(designedSentences().noThread)}, 1},
    // Without a writer a host that does not read would hold up the main queue.
    {"NoThreadForTheWriter", [](FakePlatform& fake) { fake.process.outputStarts = false; }, {},
     {error(designedSentences().noThread)}, 1},
    {"CancelBeforeStart", earlyInput("{\"command\":\"cancel\"}\n"), {}, {kCancelled}, 0},
    {"EndOfInputBeforeStart", earlyInput(""), {}, {kCancelled}, 0},
    {"StopBeforeStart", earlyInput("{\"command\":\"stop\"}\n"), {}, {final("")}, 0},
    {"CancelWhileSpeechPromptOpen", speechPromptOpen, {kCancel}, {kStarting, kCancelled}, 0},
    {"EndOfInputWhileSpeechPromptOpen", speechPromptOpen, {kEndInput}, {kStarting, kCancelled}, 0},
    {"StopWhileSpeechPromptOpen", speechPromptOpen, {kStop}, {kStarting, final("")}, 0},
    {"StopWhileTheRequestIsMade", whileTheRequestIsMade("stop"), {}, {kStarting, final("")}, 0},
    {"CancelWhileTheRequestIsMade", whileTheRequestIsMade("cancel"), {},
     {kStarting, kCancelled}, 0},
    {"StopWhileTheEngineAnswers", whileTheEngineAnswers("stop"), {}, {kStarting, final("")}, 0},
    {"CancelWhileTheEngineAnswers", whileTheEngineAnswers("cancel"), {}, {kStarting, kCancelled},
     0},
    {"CancelWhileListening", noSetup, {kCancel}, {kStarting, kListening, kCancelled}, 0},
    {"EndOfInputWhileListening", noSetup, {kEndInput}, {kStarting, kListening, kCancelled}, 0},
    {"StopGraceDeliversLastInterim",
     noSetup,
     {partial("hello"), kStop, partial("hello there"), advance(3)},
     {kStarting, kListening, interim("hello"), kStopping, interim("hello there"),
      final("hello there")},
     0},
    {"StopGraceWithoutText", noSetup, {kStop, advance(3)},
     {kStarting, kListening, kStopping, final("")}, 0},
    {"SecondStopIgnored", noSetup, {kStop, advance(1), kStop, advance(3)},
     {kStarting, kListening, kStopping, final("")}, 0},
    {"CancelDuringGrace", noSetup, {partial("hi"), kStop, advance(1), kCancel, advance(5)},
     {kStarting, kListening, interim("hi"), kStopping, kCancelled}, 0},
    {"EndOfInputDuringGrace", noSetup, {kStop, kEndInput, advance(5)},
     {kStarting, kListening, kStopping, kCancelled}, 0},
    {"OtherCommandsIgnored",
     noSetup,
     {command("STOP"), command("pause"), command(""),
      [](FakePlatform& fake) { fake.command(R"({"action":"stop","other":"cancel"})"); }, kCancel},
     {kStarting, kListening, kCancelled},
     0},
    {"CapStopsAfterSixtySeconds", noSetup, {partial("a"), advance(59.999)},
     {kStarting, kListening, interim("a")}, -1},
    {"CapEndsLikeAStop", noSetup, {partial("a"), advance(60), advance(3)},
     {kStarting, kListening, interim("a"), kStopping, final("a")}, 0},
    {"CapAfterAStopDoesNothing", noSetup, {advance(10), kStop, advance(100)},
     {kStarting, kListening, kStopping, final("")}, 0},
    {"CaptureEndingEndsLikeAStop", noSetup, {partial("so far"), kCaptureEnds, advance(3)},
     {kStarting, kListening, interim("so far"), kStopping, final("so far")}, 0},
    {"CaptureEndingThenTheRecognizersFinal", noSetup,
     {partial("so"), kCaptureEnds, [](FakePlatform& fake) { fake.finalResult("so far"); }},
     {kStarting, kListening, interim("so"), kStopping, final("so far")}, 0},
    {"StopAfterCaptureEndedIsIgnored", noSetup, {kCaptureEnds, kStop, advance(3)},
     {kStarting, kListening, kStopping, final("")}, 0},
    {"CaptureEndingAfterAStopIsIgnored", noSetup, {kStop, kCaptureEnds, advance(3)},
     {kStarting, kListening, kStopping, final("")}, 0},
    {"CancelAfterCaptureEnded", noSetup, {kCaptureEnds, kCancel},
     {kStarting, kListening, kStopping, kCancelled}, 0},
};

class EndingTest : public testing::TestWithParam<Ending> {};

// setup runs before fake.run() so it can shape what start() sees; the steps run afterwards, in
// order.
TEST_P(EndingTest, WritesItsLinesAndOneClosingMessageLast) {
  const Ending& ending = GetParam();
  FakePlatform fake;
  ending.setup(fake);
  fake.run();
  for (const Step& step : ending.steps) step(fake);

  EXPECT_EQ(fake.lines(), ending.lines);
  if (ending.exitStatus < 0) {
    EXPECT_TRUE(fake.process.exitStatuses.empty());
    return;
  }
  EXPECT_EQ(fake.process.exitStatuses, std::vector<int>{ending.exitStatus});
  // The process exits right after its closing message, and nothing follows.
  std::vector<std::string> tail = fake.outputAndExit();
  ASSERT_GE(tail.size(), 2u);
  EXPECT_EQ(tail.back(), "exit " + std::to_string(ending.exitStatus));
  EXPECT_EQ(tail[tail.size() - 2], "out " + ending.lines.back());
  // Nor does anything start after it: no recognition, no tap, no recording.
  auto closing = std::find(fake.events.begin(), fake.events.end(), "out " + ending.lines.back());
  for (auto event = closing; event != fake.events.end(); ++event) {
    EXPECT_TRUE(*event != "task.start" && *event != "engine.start" &&
                !event->starts_with("tap.install"))
        << *event << " after the closing message";
  }
}

// Posting the fake's termination task as the platform would must end the run like a cancel:
// "cancelled", status 0, the interim text dropped and the tap removed.
TEST(TerminationRequestTest, EndsTheRunAsACancelDoes) {
  FakePlatform fake;
  fake.run();
  fake.partial("not wanted");
  ASSERT_TRUE(fake.process.terminationTask);
  fake.queue.post(fake.process.terminationTask);
  fake.queue.runUntilIdle();
  EXPECT_EQ(fake.lines(),
            (std::vector<std::string>{lines::kStarting, lines::kListening,
                                      lines::interim("not wanted"), lines::kCancelled}));
  EXPECT_EQ(fake.process.exitStatuses, std::vector<int>{0});
  EXPECT_FALSE(fake.audio.tapInstalled());
}

// Each case is named after Ending::name, so every name must be unique and a valid test name.
INSTANTIATE_TEST_SUITE_P(Endings, EndingTest, testing::ValuesIn(kEndings),
                         [](const auto& test) { return std::string(test.param.name); });

// The stop comes at 5 s, so the grace runs out at 8 s: at 7.999 s the last line is still
// "stopping", and at 8.000 s it is the final carrying the last interim.
TEST(StopGraceTest, LastsThreeSecondsOnTheMonotonicClock) {
  FakePlatform fake;
  fake.run();
  fake.partial("almost");
  fake.advanceBy(5);
  fake.command(R"({"command":"stop"})");
  fake.advanceBy(2.999);
  EXPECT_EQ(fake.lines().back(), lines::kStopping);
  fake.advanceBy(0.001);
  EXPECT_EQ(fake.lines().back(), lines::final("almost"));
}

// stop() stops the engine and removes the tap before writing "stopping", then ends the request's
// audio. No "task.cancel" appears, so the recognizer can still deliver its final.
TEST(StopTest, ReleasesTheMicrophoneAndEndsTheAudioButKeepsTheTask) {
  FakePlatform fake;
  fake.run();
  fake.events.clear();
  fake.command(R"({"command":"stop"})");
  EXPECT_EQ(fake.events, (EventLog{"engine.stop", "tap.remove 0", "out " + lines::kStopping,
                                   "request.endAudio"}));
}

// Whatever ends the run, the microphone and the task are released before the
// closing line is written.
TEST(TeardownTest, ReleasesEverythingBeforeTheClosingLine) {
  // Four ways to end from listening: cancel, end of input, a recognition error with no text (a
  // failure) and a final result (a completion).
  const std::vector<Step> endings = {kCancel, kEndInput,
                                     [](FakePlatform& fake) { fake.recognitionError(); },
                                     [](FakePlatform& fake) { fake.finalResult("done"); }};
  for (const Step& end : endings) {
    FakePlatform fake;
    fake.run();
    fake.events.clear();
    end(fake);
    // tearDown's three releases come first and the closing line is fourth, with exactly one event
    // after it.
    ASSERT_EQ(fake.events.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(fake.events.begin(), fake.events.begin() + 3),
              (EventLog{"engine.stop", "tap.remove 0", "task.cancel"}));
    EXPECT_TRUE(fake.events[3].starts_with("out "));
    EXPECT_FALSE(fake.audio.tapInstalled());
  }
}

// What reaches the session after its closing message, had the process not
// ended at once: a late permission answer, recognition report, command,
// timer or end of capture. Each is checked against the finished session and
// does nothing at all.
struct LateArrival {
  const char* name;
  std::function<void(FakePlatform&)> setup;
  Step ending;
  Step late;
};

// Each `late` step reaches a different entry point: a permission answer, handleRecognition, stop()
// from a command, the cap timer or capture ending, the grace timer, and cancel() after complete().
const LateArrival kLateArrivals[] = {
    {"SpeechAnswerAfterCancel", speechPromptOpen, kCancel,
     [](FakePlatform& fake) { fake.speech.openPrompt(kSpeechAuthorized); }},
    {"MicrophoneAnswerAfterCancel", [](FakePlatform& fake) { fake.scenario.microphonePrompt.reset(); },
     kCancel, [](FakePlatform& fake) { fake.privacy.openPrompt(true); }},
    {"ResultAfterCancel", noSetup, kCancel, partial("late")},
    {"ErrorAfterCancel", noSetup, kCancel, [](FakePlatform& fake) { fake.recognitionError(); }},
    {"StopAfterCancel", noSetup, kCancel, kStop},
    {"CapAfterCancel", noSetup, kCancel, advance(60)},
    {"CaptureEndedAfterCancel", noSetup, kCancel, kCaptureEnds},
    {"GraceAfterFinal", noSetup,
     [](FakePlatform& fake) {
       // The final completes the run inside the grace, so the grace timer is still pending and
       // fires later into a finished session.
       kStop(fake);
       fake.finalResult("done");
     },
     advance(3)},
    {"CancelAfterFinal", noSetup, [](FakePlatform& fake) { fake.finalResult("done"); }, kCancel},
};

class LateArrivalTest : public testing::TestWithParam<LateArrival> {};

TEST_P(LateArrivalTest, DoesNothingOnceTheSessionHasEnded) {
  const LateArrival& arrival = GetParam();
  FakePlatform fake;
  // The queue keeps running after the exit, so late work still runs and must be a no-op.
  fake.queue.keepRunningAfterExit();
  arrival.setup(fake);
  fake.run();
  arrival.ending(fake);
  // Exactly one exit before the late step; the events and prompt count saved next are the baseline
  // the late step must leave unchanged.
  ASSERT_EQ(fake.process.exitStatuses.size(), 1u);
  EventLog ended = fake.events;
  int prompts = fake.privacy.prompts;

  arrival.late(fake);
  // Runs whatever the late step posted, so deferred work is checked as well.
  fake.queue.runUntilIdle();
  EXPECT_EQ(fake.events, ended);
  EXPECT_EQ(fake.privacy.prompts, prompts);
}

INSTANTIATE_TEST_SUITE_P(LateArrivals, LateArrivalTest, testing::ValuesIn(kLateArrivals),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace orlimbo
