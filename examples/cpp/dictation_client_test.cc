// The C++ client against the simulated helper, against stand-ins that break
// the rules, and against the real helper where an audio server answers.

#include <gtest/gtest.h>
#include <orlimbo/dictation_client.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>

namespace orlimbo_host {
namespace {

// Both helpers are expected in the build directory named by ORLIMBO_BINARY_DIR.
const std::string kSim = ORLIMBO_BINARY_DIR "/orlimbo-dictation-sim";
const std::string kHelper = ORLIMBO_BINARY_DIR "/orlimbo-dictation";

std::string scratchFile(const std::string& text, bool executable = false) {
  static int count = 0;
  // The process id plus a per-process counter gives each call its own path, so repeated calls and
  // parallel test processes never share a file.
  std::string path =
      testing::TempDir() + "host_kit_" + std::to_string(::getpid()) + "_" + std::to_string(count++);
  std::ofstream(path) << text;
  // Mode 0755 lets a script that starts with a #! line be spawned as a helper.
  if (executable) ::chmod(path.c_str(), 0755);
  return path;
}

// What a host saw of one run.
struct HostView {
  std::vector<std::string> seen;  // "state listening", "interim Hello" …
  // Stays a kFailure with "no event" when drive() gives up without a closing or failure event.
  Event last{Event::kFailure, "no event", ""};
};

// Drives `client` until its last event; `act` runs after each state event.
HostView drive(DictationClient& client, const std::function<void(const std::string&)>& act = {}) {
  HostView run;
  // Up to 100000 calls of 50 ms each bound a run; an absent event just polls again.
  for (int spins = 0; spins < 100000; ++spins) {
    std::optional<Event> event = client.next(0.05);
    if (!event) continue;
    if (event->kind == Event::kClosing || event->kind == Event::kFailure) {
      run.last = *event;
      return run;
    }
    std::string kind = event->kind == Event::kState ? "state " : "interim ";
    run.seen.push_back(kind + event->text);
    // act sees states only, so a test can send stop or cancel on "starting" or "listening" before
    // the next call.
    if (act && event->kind == Event::kState) act(event->text);
  }
  return run;
}

// scenario is JSON written to a file whose path reaches the simulator through
// ORLIMBO_DICTATION_SCENARIO; closing and text are the closing event expected.
struct SimCase {
  const char* name;
  std::string scenario;
  std::function<void(DictationClient&, const std::string& state)> act;
  std::string closing;
  std::string text;
};

// 16000 copies of one multi-byte sequence make a single line of 176000 bytes, so the final has to
// be assembled across several 65536-byte reads in readable().
const std::string kHuge = [] {
  std::string text;
  for (int i = 0; i < 16000; ++i)
    text += "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // 👩‍👧
  return text;
}();

const SimCase kSimCases[] = {
    {"StopDeliversTheFinal", "{}",
     [](DictationClient& c, const std::string& state) {
       if (state == "listening") c.stop();
     },
     "final", "Hello from the simulated helper."},
    {"CancelWhileListening", R"({"recognition": []})",
     [](DictationClient& c, const std::string& state) {
       if (state == "listening") c.cancel();
     },
     "cancelled", ""},
    {"NoMicrophone", R"({"microphone": null})", nullptr, "error",
     "No usable microphone was found."},
    {"StopBeforeRecording", R"({"speechPrompt": null})",
     [](DictationClient& c, const std::string& state) {
       // The stop goes out at "starting", before any recording, and the expected final is empty.
       if (state == "starting") c.stop();
     },
     "final", ""},
    {"FinalLongerThanAnyPipeBuffer",
     R"({"recognition": [{"at": 0.05, "final": ")" + kHuge + R"("}]})", nullptr, "final", kHuge},
};

class SimClientTest : public testing::TestWithParam<SimCase> {};

TEST_P(SimClientTest, EndsWithTheClosingMessageAndItsExitStatus) {
  const SimCase& c = GetParam();
  DictationClient client;
  // The scenario path is added to the host's own environment, which is the default base.
  ASSERT_TRUE(client.start(kSim, {}, {"ORLIMBO_DICTATION_SCENARIO=" + scratchFile(c.scenario)}));
  HostView run = drive(client, [&](const std::string& state) {
    if (c.act) c.act(client, state);
  });
  EXPECT_EQ(run.last.kind, Event::kClosing) << run.last.text;
  EXPECT_EQ(run.last.closing, c.closing);
  EXPECT_EQ(run.last.text, c.text);
  // After the closing event the client is done and returns nothing more, even with a wait of 0.
  EXPECT_FALSE(client.next(0).has_value());
}

// Each test instance is named by its case's name field.
INSTANTIATE_TEST_SUITE_P(HostKit, SimClientTest, testing::ValuesIn(kSimCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(SimClientTest, ReportsStatesAndInterimsInOrder) {
  DictationClient client;
  ASSERT_TRUE(client.start(kSim));
  HostView run = drive(client, [&](const std::string& state) {
    if (state == "listening") client.stop();
  });
  // Only the first two states and the last are fixed; any interims in between depend on the
  // simulator's timing.
  ASSERT_GE(run.seen.size(), 3u);
  EXPECT_EQ(run.seen[0], "state starting");
  EXPECT_EQ(run.seen[1], "state listening");
  EXPECT_EQ(run.seen.back(), "state stopping");
}

// Levels come only to a host that asked for them.
TEST(SimClientTest, ReportsLevelsWithTheOption) {
  // The final comes only after the end of audio, and levels read 0.4 from the start, so only the
  // --levels argument decides whether any kLevel event arrives.
  const std::string scenario = scratchFile(
      R"({"recognition": [{"afterEndAudio": 0.05, "final": ""}], "levels": [{"at": 0, "level": 0.4}]})");
  for (bool levels : {false, true}) {
    DictationClient client;
    std::vector<std::string> arguments;
    if (levels) arguments.push_back("--levels");
    ASSERT_TRUE(client.start(kSim, arguments, {"ORLIMBO_DICTATION_SCENARIO=" + scenario}));
    // Stops a third of a second after "listening".
    std::vector<double> heard;
    std::optional<Event> last;
    std::optional<std::chrono::steady_clock::time_point> stopAt;
    for (int spins = 0; spins < 1000 && !last; ++spins) {
      std::optional<Event> event = client.next(0.05);
      // Checked before the event test, so the stop goes out even on a call that returned nothing.
      if (stopAt && std::chrono::steady_clock::now() >= *stopAt) {
        client.stop();
        stopAt.reset();
      }
      if (!event) continue;
      if (event->kind == Event::kLevel) heard.push_back(event->level);
      if (event->kind == Event::kState && event->text == "listening") {
        stopAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(350);
      }
      if (event->kind == Event::kClosing || event->kind == Event::kFailure) last = event;
    }
    ASSERT_TRUE(last);
    EXPECT_EQ(last->closing, "final") << last->text;
    if (levels) {
      // With levels on, at least two readings of exactly 0.4 must arrive before the stop ends the
      // run.
      EXPECT_GE(heard.size(), 2u);
      for (double level : heard) EXPECT_EQ(level, 0.4);
    } else {
      EXPECT_TRUE(heard.empty());
    }
  }
}

// When the host sends "stop" to a stand-in.
enum class StopAt { kNever, kSpawn, kStarting, kListening };

// script is a bash body placed after a #! line; code and failure are the code and the words
// expected in the failure event.
struct StandInCase {
  const char* name;
  std::string script;  // bash
  StopAt stopAt;
  FailureCode code;
  std::string failure;
};

// Each of these prints one state message in the helper's format.
const char kListening[] = R"(echo '{"type":"state","state":"listening"}')";
const char kStarting[] = R"(echo '{"type":"state","state":"starting"}')";

// With the test's short Limits, a script that sleeps overruns within about a second. The expected
// words are those of the deadline that should fire: the start limit, the cap after listening, or
// the command bound after a stop. A stop sent before "starting" or "listening" must keep its 0.3 s
// bound when those states arrive later.
const StandInCase kStandIns[] = {
    {"SilentAtStart", "exec sleep 30", StopAt::kNever, FailureCode::kTimeout,
     "no message within the start limit"},
    {"NeverClosesAfterListening", std::string(kListening) + "; exec sleep 30", StopAt::kNever,
     FailureCode::kTimeout, "no closing message after the cap"},
    {"IgnoresStop", std::string(kListening) + "; exec sleep 30", StopAt::kListening,
     FailureCode::kTimeout, "no closing message after a command"},
    // A stop sent before "starting" still bounds the run once "starting" comes.
    {"HangsAfterStartingThatFollowsAStop",
     "read line; " + std::string(kStarting) + "; exec sleep 30", StopAt::kSpawn,
     FailureCode::kTimeout, "no closing message after a command"},
    // A "listening" after the stop must not put the far cap in its place.
    {"HangsAfterListeningThatFollowsAStop",
     std::string(kStarting) + "; read line; " + kListening + "; exec sleep 30", StopAt::kStarting,
     FailureCode::kTimeout, "no closing message after a command"},
    {"ErrorWithStatusZero", R"(echo '{"type":"error","message":"x"}')", StopAt::kNever,
     FailureCode::kExitStatus, "wrong exit status after \"error\""},
    {"FinalWithStatusOne", R"(echo '{"type":"final","text":""}'; exit 1)", StopAt::kNever,
     FailureCode::kExitStatus, "wrong exit status after \"final\""},
    {"ExitsWithoutClosing", kStarting, StopAt::kNever, FailureCode::kProtocol,
     "the helper exited without a closing message"},
    {"KilledBySignal", std::string(kListening) + "; kill -TERM $$", StopAt::kNever,
     FailureCode::kCrash, "the helper was ended by signal 15"},
    {"KilledAfterClosing", R"(echo '{"type":"final","text":""}'; kill -TERM $$)", StopAt::kNever,
     FailureCode::kCrash, "the helper was ended by signal 15"},
    {"NotJson", "echo hello; exec sleep 30", StopAt::kNever, FailureCode::kProtocol,
     "not a JSON object: hello"},
    {"LineAfterClosing", R"(echo '{"type":"final","text":""}'; echo '{"type":"interim"}')",
     StopAt::kNever, FailureCode::kProtocol, "a line after the closing message"},
    {"StaysAfterClosing", R"(echo '{"type":"final","text":""}'; exec sleep 30 </dev/null)",
     StopAt::kNever, FailureCode::kTimeout, "the helper did not exit after its closing message"},
};

class StandInTest : public testing::TestWithParam<StandInCase> {};

TEST_P(StandInTest, IsKilledAndReported) {
  const StandInCase& c = GetParam();
  // Start allows 0.5 s, a command 0.3 s, listening 1.3 s (1.0 + 0.2 + 0.1) and the exit 0.3 s, so
  // every timeout case ends quickly.
  Limits limits{.start = 0.5, .stopGrace = 0.2, .cap = 1.0, .margin = 0.1, .exit = 0.3};
  DictationClient client(limits);
  ASSERT_TRUE(client.start(scratchFile("#!/bin/bash\n" + c.script + "\n", true)));
  // kSpawn sends the stop before any line is read; the script's read consumes it.
  if (c.stopAt == StopAt::kSpawn) client.stop();
  HostView run = drive(client, [&](const std::string& state) {
    if ((c.stopAt == StopAt::kStarting && state == "starting") ||
        (c.stopAt == StopAt::kListening && state == "listening")) {
      client.stop();
    }
  });
  EXPECT_EQ(run.last.kind, Event::kFailure);
  EXPECT_EQ(failureCodeName(run.last.code), std::string(failureCodeName(c.code)));
  EXPECT_EQ(run.last.text, c.failure);
  // Only crashes carry a signal; kill -TERM gives SIGTERM.
  EXPECT_EQ(run.last.signal, c.code == FailureCode::kCrash ? SIGTERM : 0);
  // Every failure leaves no helper process behind.
  EXPECT_EQ(client.pid(), -1);
}

INSTANTIATE_TEST_SUITE_P(HostKit, StandInTest, testing::ValuesIn(kStandIns),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(StandInTest, MissingExecutableIsAFailure) {
  DictationClient client;
  // Spawning a missing path fails, start() returns false, and next(0) still delivers the kSpawn
  // failure at once.
  EXPECT_FALSE(client.start(testing::TempDir() + "no_such_helper"));
  std::optional<Event> event = client.next(0);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->kind, Event::kFailure);
  EXPECT_EQ(event->code, FailureCode::kSpawn);
}

// Lines that parse as JSON objects but are not messages: each ends the run as
// a protocol failure, and none may throw out of next().
TEST(StandInTest, AnInvalidMessageIsAFailureNeverAnException) {
  // Each line is a JSON object, so it passes decode()'s first check and must fail on a missing key
  // or a value of the wrong kind or range.
  const char* lines[] = {
      R"({"type":5})",
      R"({"type":null})",
      R"({"text":"no type"})",
      R"({"type":"interim","text":null})",
      R"({"type":"interim"})",
      R"({"type":"state","state":1})",
      R"({"type":"final","text":["a"]})",
      R"({"type":"error","message":false})",
      R"({"type":"state"})",
      R"({"type":"level","level":"loud"})",
      R"({"type":"level","level":-0.5})",
  };
  // Each line gets a new client, and "listening" comes first, so the test also shows that an event
  // before the bad line still reaches the host.
  for (const char* line : lines) {
    DictationClient client;
    std::string script =
        "#!/bin/bash\n" + std::string(kListening) + "\necho '" + line + "'\nexec sleep 30\n";
    ASSERT_TRUE(client.start(scratchFile(script, true)));
    HostView run;
    EXPECT_NO_THROW(run = drive(client)) << line;
    EXPECT_EQ(run.last.kind, Event::kFailure) << line;
    EXPECT_EQ(run.last.code, FailureCode::kProtocol) << line;
    EXPECT_EQ(run.seen, std::vector<std::string>{"state listening"}) << line;
  }
}

TEST(StandInTest, UnknownTypesAreSkipped) {
  DictationClient client;
  // The unknown "meter" type is skipped, and an extra key on a known type is ignored.
  ASSERT_TRUE(client.start(scratchFile(R"(#!/bin/bash
echo '{"type":"meter","value":0.5}'
echo '{"type":"interim","text":"kept","extra":[1]}'
echo '{"type":"final","text":"done"}'
)",
                                       true)));
  HostView run = drive(client);
  EXPECT_EQ(run.seen, std::vector<std::string>{"interim kept"});
  EXPECT_EQ(run.last.kind, Event::kClosing);
  EXPECT_EQ(run.last.text, "done");
}

// The stand-in reports two variables; the host has both set.
TEST(StandInTest, EnvironmentEntriesAddToTheChosenBase) {
  struct Case {
    BaseEnvironment base;
    std::vector<std::string> added;
    std::string seen;  // PULSE_SOURCE,ORLIMBO_HOST_ONLY
  };
  // Duplicate added entries resolve to the last one; with kEmpty even the variable set only in the
  // host is absent.
  const Case cases[] = {
      {BaseEnvironment::kHost, {}, "host,yes"},
      {BaseEnvironment::kHost, {"PULSE_SOURCE=chosen"}, "chosen,yes"},
      {BaseEnvironment::kHost, {"PULSE_SOURCE=first", "PULSE_SOURCE=last"}, "last,yes"},
      {BaseEnvironment::kEmpty, {"PULSE_SOURCE=chosen"}, "chosen,unset"},
      {BaseEnvironment::kEmpty, {}, "unset,unset"},
  };
  ::setenv("PULSE_SOURCE", "host", 1);
  ::setenv("ORLIMBO_HOST_ONLY", "yes", 1);
  // ${NAME-unset} prints "unset" only when the variable is absent, so an empty value stays
  // distinguishable.
  std::string script = scratchFile(R"(#!/bin/bash
echo "{\"type\":\"final\",\"text\":\"${PULSE_SOURCE-unset},${ORLIMBO_HOST_ONLY-unset}\"}"
)",
                                   true);
  for (const Case& c : cases) {
    DictationClient client;
    ASSERT_TRUE(client.start(script, {}, c.added, c.base));
    HostView run = drive(client);
    EXPECT_EQ(run.last.kind, Event::kClosing) << run.last.text;
    EXPECT_EQ(run.last.text, c.seen);
  }
  ::unsetenv("PULSE_SOURCE");
  ::unsetenv("ORLIMBO_HOST_ONLY");
}

// The host keeps SIGPIPE's default action; a command written to a helper
// that closed its input must not end the host.
TEST(StandInTest, WritingToAClosedInputLeavesTheHostsSignalsAlone) {
  // The old SIGPIPE action is saved and the default one set, so a SIGPIPE delivered to the process
  // would end the test binary.
  struct sigaction before {};
  ::sigaction(SIGPIPE, nullptr, &before);
  ::signal(SIGPIPE, SIG_DFL);
  DictationClient client;
  // The script closes its stdin at once, so the stop written at "listening" fails with EPIPE; the
  // script then cancels by itself.
  ASSERT_TRUE(client.start(scratchFile(R"(#!/bin/bash
exec 0<&-
echo '{"type":"state","state":"listening"}'
sleep 0.3
echo '{"type":"state","state":"cancelled"}'
)",
                                       true)));
  HostView run = drive(client, [&](const std::string& state) {
    if (state == "listening") client.stop();
  });
  EXPECT_EQ(run.last.kind, Event::kClosing) << run.last.text;
  EXPECT_EQ(run.last.closing, "cancelled");
  struct sigaction after {};
  ::sigaction(SIGPIPE, nullptr, &after);
  // The disposition is unchanged and no SIGPIPE is left pending after the failed write.
  EXPECT_EQ(after.sa_handler, SIG_DFL);
  sigset_t pending;
  ::sigpending(&pending);
  EXPECT_EQ(::sigismember(&pending, SIGPIPE), 0);
  ::sigaction(SIGPIPE, &before, nullptr);
}

// Like the helper, the stand-in cancels when its input ends after "stop".
TEST(StandInTest, InputStaysOpenUntilTheClosingMessage) {
  DictationClient client;
  // read takes the stop. read -t 0.3 then returns above 128 on a timeout, which means input was
  // still open, and the script answers "kept"; input closed early would make it print cancelled.
  ASSERT_TRUE(client.start(scratchFile(R"(#!/bin/bash
echo '{"type":"state","state":"listening"}'
read line
read -t 0.3 more; ended=$?
[ $ended -gt 128 ] && echo '{"type":"final","text":"kept"}' || echo '{"type":"state","state":"cancelled"}'
)",
                                       true)));
  HostView run = drive(client, [&](const std::string& state) {
    if (state == "listening") client.stop();
  });
  EXPECT_EQ(run.last.closing, "final");
  EXPECT_EQ(run.last.text, "kept");
}

TEST(RealHelperClientTest, CancelWhileListening) {
  // Runs only when PULSE_SERVER names an audio server; an "error" closing, such as a missing
  // microphone, also skips the test.
  if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "no audio server named";
  DictationClient client;
  ASSERT_TRUE(client.start(kHelper, {"--locale", "en-US"}));
  HostView run = drive(client, [&](const std::string& state) {
    if (state == "listening") client.cancel();
  });
  if (run.last.closing == "error") GTEST_SKIP() << run.last.text;
  EXPECT_EQ(run.last.closing, "cancelled") << run.last.text;
}

}  // namespace
}  // namespace orlimbo_host
