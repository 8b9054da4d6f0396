/*
 * Each case feeds its steps, in order, to one TranscriptJoiner and checks the string returned for
 * every step, so that state carried from one result to the next is tested. The cases cover plain
 * revisions, restarts after a pause, a text written without spaces, a whole transcript given again
 * after a restart, and results with no timing or overlapping timing.
 */
#include "platform/apple/transcript_joiner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orlimbo {
namespace {

struct Step {
  std::string text;
  std::vector<TranscriptSegment> segments;
  // The expected return of join for this step.
  std::string reported;  // what the session is handed
};

struct JoinCase {
  const char* name;
  std::vector<Step> steps;
};

class TranscriptJoinerTest : public testing::TestWithParam<JoinCase> {};

TEST_P(TranscriptJoinerTest, ReportsTheWholeTranscriptSoFar) {
  TranscriptJoiner joiner;
  int index = 0;
  for (const Step& step : GetParam().steps) {
    EXPECT_EQ(joiner.join(step.text, step.segments), step.reported) << "result " << index;
    ++index;
  }
}

// Starts at 6.0, after 1.2: a result with these segments that follows one with kHelloWorld counts
// as a restart.
const std::vector<TranscriptSegment> kHelloWorld = {{0.2, 0.4}, {0.7, 0.5}};  // ends at 1.2
const std::vector<TranscriptSegment> kAfterPause = {{6.0, 0.3}, {6.4, 0.6}};  // ends at 7.0

// Worked restart: after "hello world" (end 1.2), "how are" starts at 6.0, so "hello world" becomes
// the earlier text and "hello world how are" is returned. A text of two segments with no space
// joins with none. In the overlapping case, 1.0 < 1.2 means no restart, so "how are" stands alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, TranscriptJoinerTest,
    testing::Values(
        JoinCase{"RevisionsReplaceTheText",
                 {{"hello", {{0.2, 0.4}}, "hello"},
                  {"hello world", kHelloWorld, "hello world"},
                  {"Hello, world.", kHelloWorld, "Hello, world."}}},
        JoinCase{"ShortenedRevisionIsTakenAsItIs",
                 {{"hello world", kHelloWorld, "hello world"}, {"hello", {{0.2, 0.4}}, "hello"}}},
        JoinCase{
            "RestartAfterAPauseKeepsTheEarlierText",
            {{"hello world", kHelloWorld, "hello world"},
             {"how are", kAfterPause, "hello world how are"},
             {"how are you", {{6.0, 0.3}, {6.4, 0.6}, {7.1, 0.4}}, "hello world how are you"},
             {"How are you?", {{6.0, 0.3}, {6.4, 0.6}, {7.1, 0.4}}, "hello world How are you?"}}},
        JoinCase{"TwoRestartsKeepBothEarlierTexts",
                 {{"one", {{0.0, 0.5}}, "one"},
                  {"two", {{3.0, 0.5}}, "one two"},
                  {"three", {{9.0, 0.5}}, "one two three"}}},
        JoinCase{"NoSpaceAddedWhereTheRecognizerWritesNone",
                 {{"你好世界", {{0.2, 0.4}, {0.7, 0.5}}, "你好世界"},
                  {"再见", kAfterPause, "你好世界再见"}}},
        JoinCase{"WholeTranscriptAfterARestartIsNotDoubled",
                 {{"hello world", kHelloWorld, "hello world"},
                  {"how are", kAfterPause, "hello world how are"},
                  {"hello world how are you",
                   {{0.2, 0.4}, {0.7, 0.5}, {6.0, 0.3}, {6.4, 0.6}},
                   "hello world how are you"}}},
        JoinCase{"ZeroTimestampsAreNoEvidence",
                 {{"hello world", {{0, 0}, {0, 0}}, "hello world"},
                  {"how are", {{0, 0}, {0, 0}}, "how are"}}},
        JoinCase{"UntimedNewResultIsNoEvidence",
                 {{"hello world", kHelloWorld, "hello world"},
                  {"how are", {{0, 0}, {0, 0}}, "how are"}}},
        JoinCase{"OverlappingResultIsNoEvidence",
                 {{"hello world", kHelloWorld, "hello world"},
                  {"how are", {{1.0, 0.3}, {6.4, 0.6}}, "how are"}}},
        JoinCase{"EmptyResultsAreNoEvidence",
                 {{"", {}, ""}, {"hello", {{0.2, 0.4}}, "hello"}, {"", {}, ""}}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace orlimbo
