// The simulated helper run as a host runs it: through pipes, in real time.
// Scenarios keep their delays short; every wait is bounded.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "child_process.h"
#include "platform/fake/expected_lines.h"

namespace orlimbo {
namespace {

using namespace lines;

// Joins the build directory macro and the helper's name by string-literal concatenation, so the
// path is fixed when the test is compiled.
const std::string kSim = ORLIMBO_BINARY_DIR "/orlimbo-dictation-sim";

// Each host action: write a line, close standard input, or wait for a line.
struct Action {
  // For kSend, text is a whole line with its line feed; for kAwait it is the line without one, as
  // readLine returns it; for kClose it is empty.
  enum Kind { kSend, kClose, kAwait } kind;
  std::string text;
};
Action send(const std::string& line) { return {Action::kSend, line + "\n"}; }
Action await(const std::string& line) { return {Action::kAwait, line}; }
const Action kClose{Action::kClose, ""};
// Built during static initialization through send, so both already end in a line feed.
const Action kStop = send(R"({"command":"stop"})");
const Action kCancel = send(R"({"command":"cancel"})");

std::string scenarioFile(const std::string& json) {
  // The process id and a running count keep names distinct across concurrent test processes and
  // across scenarios within one run.
  static int count = 0;
  std::string path = testing::TempDir() + "scenario_" + std::to_string(getpid()) + "_" +
                     std::to_string(count++) + ".json";
  // The temporary stream flushes and closes at the end of this statement, so the file is complete
  // before any child is started with its path.
  std::ofstream(path) << json;
  return path;
}

// Runs the simulated helper under `scenario` and plays `actions` as its host.
ChildExit runSim(const std::string& scenario, const std::vector<std::string>& arguments,
                 const std::vector<Action>& actions) {
  // The scenario reaches the helper only through this environment entry; the helper reads no
  // scenario argument.
  ChildProcess child(kSim, arguments, {"ORLIMBO_DICTATION_SCENARIO=" + scenarioFile(scenario)});
  for (const Action& action : actions) {
    if (action.kind == Action::kSend) {
      // The result is ignored: if the child has already exited, the expected lines and status show
      // it.
      child.write(action.text);
    } else if (action.kind == Action::kClose) {
      child.closeInput();
    } else {
      // Reads and discards lines until one equals the awaited text; an absent line (end of output
      // or readLine's 10-second limit) also ends the loop, so a missing line moves on to the next
      // action instead of hanging. kCases still expects awaited lines in the exit's lines.
      for (std::optional<std::string> line; (line = child.readLine()) && *line != action.text;) {
      }
    }
  }
  // Bounded by wait's default of 20 seconds, after which the child is killed and signal is set.
  return child.wait();
}

// What every run must show the host, whatever happened.
void expectCleanProtocol(const ChildExit& exit) {
  // Anything on standard error, a partial last line or a signal fails every case, whatever its
  // expected lines.
  EXPECT_EQ(exit.errors, "");
  EXPECT_EQ(exit.unterminated, "");
  EXPECT_EQ(exit.signal, 0);
  for (const std::string& line : exit.lines) {
    // With no callback and exceptions turned off, a bad line parses to a discarded value, so
    // is_object fails here instead of throwing.
    nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(line, nullptr, false);
    // An ASSERT here returns only from expectCleanProtocol, so the calling test still runs its own
    // checks.
    ASSERT_TRUE(parsed.is_object()) << line;
    // ordered_json keeps key order, and dump without indentation is compact, so a line passes only
    // if it was already compact with its keys in that order.
    EXPECT_EQ(parsed.dump(), line) << "not compact";
    EXPECT_TRUE(parsed.contains("type")) << line;
  }
}

// Every delay stays under a fifth of a second, so the whole dictation plays out quickly in real
// time.
const std::string kQuickDictation = R"({"recognition":[
  {"at":0.05,"partial":"Meet"},{"at":0.1,"partial":"Meet me"},{"at":0.15,"partial":"Meet me at"},
  {"afterEndAudio":0.05,"final":"Meet me at noon."}]})";
// Under this scenario the cases see only kStarting before a command arrives, so each command lands
// while the helper is still waiting.
const std::string kPromptOpen = R"({"speechPrompt":null})";
const std::string kStatusLine =
    R"({"type":"status","available":true,"locale":"en-US","reason":null})";

// lines is the whole expected standard output in order, and status the expected exit status.
struct ProcessCase {
  const char* name;
  std::string scenario;
  std::vector<std::string> arguments;
  std::vector<Action> actions;
  std::vector<std::string> lines;
  int status;
};

// Each name becomes a test name through the generator below, so it must be unique and made only of
// letters and digits. In StopThenEndOfInputAtOnce the final would come a full second after the end
// of audio, so closing input right after stop yields kCancelled, not a final.
const ProcessCase kCases[] = {
    // Status reports.
    {"StatusAvailable", "{}", {"--status"}, {}, {kStatusLine}, 0},
    {"StatusTwice", "{}", {"--status", "--status"}, {}, {kStatusLine}, 0},
    {"StatusUnsupportedLocale",
     "{}",
     {"--status", "--locale", "fr-FR"},
     {},
     {R"({"type":"status","available":false,"locale":"fr-FR","reason":"Speech recognition is unavailable for fr-FR."})"},
     0},
    {"StatusLocaleNamedStatus",
     R"({"recognizers":{"--status":{"onDevice":true}}})",
     {"--locale", "--status"},
     {},
     {R"({"type":"status","available":true,"locale":"--status","reason":null})"},
     0},
    {"StatusRefusedSpeech",
     R"({"speechAuthorization":1})",
     {"--locale", "en-US", "--status"},
     {},
     {R"({"type":"status","available":false,"locale":"en-US","reason":"Allow Orlimbo in System Settings → Privacy & Security → Speech Recognition."})"},
     0},
    {"StatusRefusedMicrophone",
     R"({"microphoneAuthorization":2})",
     {"--status"},
     {},
     {R"({"type":"status","available":false,"locale":"en-US","reason":"Allow Orlimbo in System Settings → Privacy & Security → Microphone."})"},
     0},
    // Refusals.
    {"UnavailableAtOnce",
     "{}",
     {"--locale", "de-DE"},
     {},
     {error("Speech recognition is unavailable for de-DE.")},
     1},
    {"MissingPrivacyText",
     R"({"infoPlist":{"NSSpeechRecognitionUsageDescription":null}})",
     {},
     {},
     {error("The dictation helper is missing its macOS permission descriptions. Update Orlimbo.")},
     1},
    {"SpeechRefusedAtPrompt",
     R"({"speechPrompt":1})",
     {},
     {},
     {kStarting, error("Speech recognition permission was not granted. Allow Orlimbo in Privacy "
                       "& Security settings.")},
     1},
    {"MicrophoneRefusedAtPrompt",
     R"({"microphonePrompt":false})",
     {},
     {},
     {kStarting, error("Microphone permission was not granted. Allow Orlimbo in Privacy & "
                       "Security settings.")},
     1},
    {"NoMicrophone", R"({"microphone":null})", {}, {}, {kStarting, kNoMicrophone}, 1},
    {"MicrophoneWillNotStart",
     R"({"microphone":{"startFails":true}})",
     {},
     {},
     {kStarting, kMicrophoneStart},
     1},
    // Commands and the end of input.
    {"StopWhileSpeechPromptOpen",
     kPromptOpen,
     {},
     {await(kStarting), kStop},
     {kStarting, final("")},
     0},
    {"CancelWhileSpeechPromptOpen",
     kPromptOpen,
     {},
     {await(kStarting), kCancel},
     {kStarting, kCancelled},
     0},
    {"EndOfInputCancels", kPromptOpen, {}, {await(kStarting), kClose}, {kStarting, kCancelled}, 0},
    // Dictations.
    {"WholeDictation",
     kQuickDictation,
     {},
     {await(interim("Meet me at")), kStop},
     {kStarting, kListening, interim("Meet"), interim("Meet me"), interim("Meet me at"), kStopping,
      final("Meet me at noon.")},
     0},
    {"ErrorWhileListening",
     R"({"recognition":[{"at":0.05,"partial":"Meet"},{"at":0.1,"error":true}]})",
     {},
     {},
     {kStarting, kListening, interim("Meet"), kNotRecognized},
     1},
    {"ErrorDuringGraceWithText",
     R"({"recognition":[{"at":0.05,"partial":"Meet"},{"afterEndAudio":0.05,"error":true}]})",
     {},
     {await(interim("Meet")), kStop},
     {kStarting, kListening, interim("Meet"), kStopping, final("Meet")},
     0},
    {"ErrorDuringGraceWithoutText",
     R"({"recognition":[{"afterEndAudio":0.05,"error":true}]})",
     {},
     {await(kListening), kStop},
     {kStarting, kListening, kStopping, kNotRecognized},
     1},
    {"StopThenEndOfInputAtOnce",
     R"({"recognition":[{"afterEndAudio":1,"final":"late"}]})",
     {},
     {await(kListening), kStop, kClose},
     {kStarting, kListening, kStopping, kCancelled},
     0},
};

class SimProcessTest : public testing::TestWithParam<ProcessCase> {};

TEST_P(SimProcessTest, HostSeesTheseLines) {
  const ProcessCase& c = GetParam();
  // The ChildProcess inside runSim is destroyed before the checks, so no child outlives a failing
  // case.
  ChildExit exit = runSim(c.scenario, c.arguments, c.actions);
  expectCleanProtocol(exit);
  EXPECT_EQ(exit.lines, c.lines);
  EXPECT_EQ(exit.status, c.status);
}

// The generator returns the case's own name instead of gtest's numeric index.
INSTANTIATE_TEST_SUITE_P(Sim, SimProcessTest, testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Every kind of bad input, then a cancel: only the cancel has an effect.
TEST(SimHostileInputTest, BadLinesAreIgnored) {
  ChildProcess child(kSim, {}, {"ORLIMBO_DICTATION_SCENARIO=" + scenarioFile(kPromptOpen)});
  // The helper must have started before the bad lines arrive, so they are read while it waits at
  // the prompt.
  ASSERT_EQ(child.readLine(), kStarting);
  // Blank lines, non-object JSON, truncated JSON, wrong value types, an extra field, an invalid
  // UTF-8 byte, an embedded NUL, a carriage return, wrong case and an unknown command.
  const std::string bad[] = {
      "\n",
      "   \n",
      "[\"stop\"]\n",
      "\"stop\"\n",
      "3\n",
      "{\"command\":\"sto\n",
      "{\"command\":1}\n",
      "{\"command\":true}\n",
      "{\"command\":null}\n",
      "{\"command\":[\"stop\"]}\n",
      "{\"command\":{}}\n",
      "{\"command\":\"stop\",\"n\":2}\n",
      "{\"command\":\"st\xFFop\"}\n",
      std::string("{\"command\":\"stop\"}\0\n", 20),
      "{\"command\":\"STOP\"}\r\n",
      "{\"command\":\"pause\"}\n",
  };
  // Each write succeeding shows that no bad line made the helper stop reading.
  for (const std::string& line : bad) ASSERT_TRUE(child.write(line));
  // An over-long line, dropped whole.
  std::string block(1 << 20, 'x');
  ASSERT_TRUE(child.write("{\"command\":\"stop\",\"pad\":\""));
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(child.write(block));
  // Whether the unterminated cancel or the end of input ends the session, the expected lines are
  // the same.
  ASSERT_TRUE(child.write("\"}\n{\"command\":\"cancel\"}"));  // no final line feed
  child.closeInput();
  ChildExit exit = child.wait();
  expectCleanProtocol(exit);
  EXPECT_EQ(exit.lines, (std::vector<std::string>{kStarting, kCancelled}));
  EXPECT_EQ(exit.status, 0);
}

// Peak memory of a running process, in KiB.
long peakKilobytes(pid_t pid) {
  // On Linux, VmHWM in this file is the peak resident set size, written as a number of kB.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // substr(6) leaves leading spaces and a trailing " kB"; stol skips the spaces and stops at the
    // space before kB.
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  // -1 when the file is missing or has no VmHWM line; the test's EXPECT_GT catches it.
  return -1;
}

TEST(SimHostileInputTest, AHundredMegabyteLineDoesNotGrowMemory) {
  // Platforms without /proc, such as macOS, skip this test.
  if (!std::filesystem::exists("/proc/self/status")) GTEST_SKIP() << "no /proc to read memory from";
  ChildProcess child(kSim, {}, {"ORLIMBO_DICTATION_SCENARIO=" + scenarioFile(kPromptOpen)});
  ASSERT_EQ(child.readLine(), kStarting);
  // One hundred 1 MiB blocks of '[' make a single 100 MiB line with no line feed.
  std::string block(1 << 20, '[');
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(child.write(block));
  // Measured while the child is alive and still inside the long line; the 64 MiB bound shows it
  // cannot be holding the whole line in memory.
  long peak = peakKilobytes(child.pid());
  child.closeInput();
  ChildExit exit = child.wait();
  expectCleanProtocol(exit);
  EXPECT_EQ(exit.lines, (std::vector<std::string>{kStarting, kCancelled}));
  EXPECT_EQ(exit.status, 0);
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 64 * 1024) << "KiB";
}

struct EarlyClose {
  const char* name;
  std::string scenario;
  std::string input;
  int status;
};

// A host that stops reading still gets the right exit status, never SIGPIPE.
TEST(SimHostileOutputTest, ClosedOutputKeepsTheExitStatus) {
  const EarlyClose cases[] = {
      {"Cancel", kPromptOpen, "{\"command\":\"cancel\"}\n", 0},
      {"Stop", kPromptOpen, "{\"command\":\"stop\"}\n", 0},
      {"Error", R"({"speechPrompt":1,"speechPromptDelay":0.2})", "", 1},
  };
  for (const EarlyClose& c : cases) {
    ChildProcess child(kSim, {}, {"ORLIMBO_DICTATION_SCENARIO=" + scenarioFile(c.scenario)});
    // Closed before any input, so everything the helper writes goes to a pipe that has no reader.
    child.closeOutput();
    // The Error case writes nothing; its refusal comes after the scenario's delay.
    child.write(c.input);
    ChildExit exit = child.wait();
    // A zero signal rules out death by SIGPIPE and a kill at wait's deadline.
    EXPECT_EQ(exit.signal, 0) << c.name;
    EXPECT_EQ(exit.status, c.status) << c.name;
    EXPECT_EQ(exit.errors, "") << c.name;
  }
}

// A host can test its level meter against the simulated helper: the
// scenario's levels arrive between "listening" and "stopping", nowhere else.
TEST(SimLevelsTest, TheScenariosLevelsArriveWhileListening) {
  const std::string level = R"({"type":"level","level":0.4})";
  ChildExit exit = runSim(
      R"({"recognition":[{"afterEndAudio":0.05,"final":""}],"levels":[{"at":0,"level":0.4}]})",
      {"--levels"}, {await(kListening), await(level), await(level), await(level), kStop});
  expectCleanProtocol(exit);
  EXPECT_EQ(exit.status, 0);
  // Seven lines at least: starting, listening, three levels, stopping and the final.
  ASSERT_GE(exit.lines.size(), 7u);
  // Index 0 is kStarting, so levels may begin only at index 2.
  EXPECT_EQ(exit.lines[1], kListening);
  auto stopping = std::find(exit.lines.begin(), exit.lines.end(), kStopping);
  ASSERT_NE(stopping, exit.lines.end());
  for (auto line = exit.lines.begin() + 2; line != stopping; ++line) EXPECT_EQ(*line, level);
  // After stopping, only the empty final may follow; a level there fails the check.
  EXPECT_EQ(std::vector<std::string>(stopping, exit.lines.end()),
            (std::vector<std::string>{kStopping, final("")}));
}

TEST(SimScenarioTest, AnUnreadableScenarioIsReportedOnTheProtocol) {
  // Nothing is written and input stays open; the helper must report the error and exit on its own.
  ChildProcess child(kSim, {}, {"ORLIMBO_DICTATION_SCENARIO=/nonexistent/scenario.json"});
  ChildExit exit = child.wait();
  expectCleanProtocol(exit);
  ASSERT_EQ(exit.lines.size(), 1u);
  // Only the type is fixed; the message wording is not checked.
  EXPECT_TRUE(exit.lines[0].starts_with(R"({"type":"error")"));
  EXPECT_EQ(exit.status, 1);
}

// Help needs no scenario, and says which helper this is.
TEST(SimScenarioTest, HelpNamesTheSimulatedHelperAndItsScenario) {
  // The unreadable scenario path shows help succeeds without reading any scenario.
  ChildProcess child(kSim, {"--help"}, {"ORLIMBO_DICTATION_SCENARIO=/nonexistent/scenario.json"});
  ChildExit exit = child.wait();
  EXPECT_EQ(exit.status, 0);
  EXPECT_EQ(exit.errors, "");
  ASSERT_FALSE(exit.lines.empty());
  EXPECT_TRUE(exit.lines[0].starts_with("Usage: orlimbo-dictation-sim ")) << exit.lines[0];
  std::string text;
  // Joining all lines lets each word be found on whichever line it falls.
  for (const std::string& line : exit.lines) text += line + " ";
  EXPECT_NE(text.find("simulated"), std::string::npos);
  EXPECT_NE(text.find("ORLIMBO_DICTATION_SCENARIO"), std::string::npos);
}

}  // namespace
}  // namespace orlimbo
