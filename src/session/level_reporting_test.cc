/*
 * Checks the --levels option. While listening, the session writes a "level" line every 0.1 s from
 * what the fake meter holds. Nothing more is written once the microphone is released, and without
 * the option no meter is handed to the engine. scenario.levels scripts the loudness the fake
 * reports, and the tests read back only the level lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/fake/expected_lines.h"
#include "platform/fake/fake_platform.h"
#include "session/dictation_session.h"

namespace orlimbo {
namespace {

using namespace lines;

bool isLevel(const std::string& line) { return line.starts_with(R"({"type":"level",)"); }

std::vector<std::string> levelLines(const FakePlatform& fake) {
  std::vector<std::string> levels;
  for (const std::string& line : fake.lines()) {
    if (isLevel(line)) levels.push_back(line);
  }
  return levels;
}

// Builds the exact expected line, so each value must be spelled the way the session writes it, for
// example "0.0" and "1.0".
std::string level(const char* value) {
  return std::string(R"({"type":"level","level":)") + value + "}";
}

TEST(LevelReportingTest, TheMicrophonesLoudnessIsWrittenTenTimesASecondWhileListening) {
  FakePlatform fake;
  fake.scenario.levels = {{0.0, 0.2}, {0.55, 0.8}};
  fake.run({"--levels"});
  ASSERT_EQ(fake.lines(), (std::vector<std::string>{kStarting, kListening}));

  // Ticks fall at 0.1, 0.2, ..., 1.0 s after listening begins, which gives ten in the first
  // second.
  fake.advanceBy(1.0);
  std::vector<std::string> levels = levelLines(fake);
  ASSERT_EQ(levels.size(), 10u);
  EXPECT_EQ(levels.front(), level("0.2"));
  EXPECT_EQ(levels.back(), level("0.8"));
  for (const std::string& line : levels) {
    EXPECT_TRUE(line == level("0.2") || line == level("0.8")) << line;
  }
  // 2.05 more seconds brings the clock to 3.05 s, past the thirtieth tick at 3.0 s and short of
  // the thirty-first at 3.1 s.
  fake.advanceBy(2.05);
  EXPECT_EQ(levelLines(fake).size(), 30u);
  // The meter was handed to the engine before the tap was installed.
  auto at = [&fake](const char* event) {
    return std::find(fake.events.begin(), fake.events.end(), event) - fake.events.begin();
  };
  // listen() calls measureInputLevel before installTap, so the meter is in place before the first
  // buffer arrives.
  EXPECT_LT(at("engine.measureLevel"), at("tap.install 0"));
}

TEST(LevelReportingTest, SilenceReadsZeroAndFullScaleOne) {
  FakePlatform fake;
  fake.scenario.levels = {{0.0, 0.0}, {0.5, 1.0}};
  fake.run({"--levels"});
  fake.advanceBy(1.0);
  std::vector<std::string> levels = levelLines(fake);
  ASSERT_EQ(levels.size(), 10u);
  EXPECT_EQ(levels.front(), level("0.0"));
  EXPECT_EQ(levels.back(), level("1.0"));
}

struct Release {
  const char* name;
  std::function<void(FakePlatform&)> release;
  std::string firstLineAfter;
};

// Whatever releases the microphone, no level follows: what the meter may
// still hold is not the input any more.
TEST(LevelReportingTest, NoLevelFollowsTheReleaseOfTheMicrophone) {
  // firstLineAfter is the first line each release writes: "stopping" for the three stop paths and
  // "cancelled" for a cancel.
  const Release releases[] = {
      {"the host stops", [](FakePlatform& f) { f.command(R"({"command":"stop"})"); }, kStopping},
      {"capture ends on its own",
       [](FakePlatform& f) {
         f.audio.endCapture();
         f.queue.runUntilIdle();
       },
       kStopping},
      {"the recording cap", [](FakePlatform& f) { f.advanceBy(60.0); }, kStopping},
      {"the host cancels", [](FakePlatform& f) { f.command(R"({"command":"cancel"})"); },
       kCancelled},
  };
  for (const Release& r : releases) {
    SCOPED_TRACE(r.name);
    FakePlatform fake;
    fake.queue.keepRunningAfterExit();
    fake.scenario.levels = {{0.0, 0.5}};
    fake.run({"--levels"});
    // 0.55 s allows five ticks, so level lines are already flowing when the release comes.
    fake.advanceBy(0.55);
    r.release(fake);
    fake.advanceBy(5.0);

    std::vector<std::string> written = fake.lines();
    auto released = std::find(written.begin(), written.end(), r.firstLineAfter);
    ASSERT_NE(released, written.end());
    // A level right before the release's line and none after it, even 5 s later and past the 3 s
    // grace, shows reportLevel halting once the tap is gone.
    EXPECT_TRUE(isLevel(*std::prev(released)));
    EXPECT_TRUE(std::none_of(released, written.end(), isLevel));
  }
}

// Without --levels there is no meter, so measureInputLevel is never called and only state lines
// and the final appear.
TEST(LevelReportingTest, WithoutTheOptionNothingIsMeasuredOrWritten) {
  FakePlatform fake;
  fake.scenario.levels = {{0.0, 0.5}};
  fake.run();
  fake.advanceBy(2.0);
  fake.command(R"({"command":"stop"})");
  fake.advanceBy(5.0);
  EXPECT_EQ(fake.lines(), (std::vector<std::string>{kStarting, kListening, kStopping, final("")}));
  EXPECT_EQ(std::count(fake.events.begin(), fake.events.end(), "engine.measureLevel"), 0);
}

}  // namespace
}  // namespace orlimbo
