#include "platform/line_outbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace orlimbo {
namespace {

struct Added {
  std::string line;
  bool replaceable;
};

struct OrderCase {
  const char* name;
  std::vector<Added> added;
  std::vector<std::string> written;
};

std::vector<std::string> takeAll(LineOutbox& outbox) {
  std::vector<std::string> written;
  while (std::optional<std::string> line = outbox.take()) {
    written.push_back(*line);
    outbox.finishedWriting();
  }
  return written;
}

TEST(LineOutboxTest, LinesLeaveInOrderAndAnInterimStillWaitingIsReplacedByTheNext) {
  const OrderCase cases[] = {
      {"plain lines keep their order",
       {{"starting", false}, {"listening", false}, {"final", false}},
       {"starting", "listening", "final"}},
      {"a run of interims leaves only its newest",
       {{"listening", false}, {"a", true}, {"a b", true}, {"a b c", true}, {"final", false}},
       {"listening", "a b c", "final"}},
      {"a plain line between interims keeps both",
       {{"a", true}, {"stopping", false}, {"a b", true}},
       {"a", "stopping", "a b"}},
      {"a plain line never replaces an interim", {{"a", true}, {"final", false}}, {"a", "final"}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    LineOutbox outbox;
    for (const Added& added : c.added) outbox.add(added.line, added.replaceable);
    EXPECT_EQ(takeAll(outbox), c.written);
    EXPECT_TRUE(outbox.empty());
  }
}

TEST(LineOutboxTest, AnInterimTakenByTheWriterIsNotReplaced) {
  LineOutbox outbox;
  outbox.add("a", true);
  ASSERT_EQ(outbox.take(), "a");
  outbox.add("a b", true);
  outbox.add("a b c", true);
  outbox.finishedWriting();
  EXPECT_EQ(takeAll(outbox), std::vector<std::string>{"a b c"});
}

TEST(LineOutboxTest, TheDrainWaitsForTheLineBeingWrittenAndIsBounded) {
  LineOutbox outbox;
  EXPECT_TRUE(outbox.waitUntilEmpty(std::chrono::steady_clock::duration::zero()));
  outbox.add("final", false);
  EXPECT_FALSE(outbox.waitUntilEmpty(std::chrono::steady_clock::duration::zero()));
  ASSERT_EQ(outbox.take(), "final");
  // Taken but not yet written: a host that does not read holds it here.
  EXPECT_FALSE(outbox.empty());
  EXPECT_FALSE(outbox.waitUntilEmpty(std::chrono::steady_clock::duration::zero()));
  outbox.finishedWriting();
  EXPECT_TRUE(outbox.waitUntilEmpty(std::chrono::steady_clock::duration::zero()));
}

TEST(LineOutboxTest, TheDrainEndsAsSoonAsTheWriterHasWrittenTheLast) {
  LineOutbox outbox;
  outbox.add("listening", false);
  outbox.add("final", false);
  std::vector<std::string> written;
  std::thread writer([&] {
    for (int count = 0; count < 2; ++count) {
      written.push_back(outbox.waitAndTake());
      outbox.finishedWriting();
    }
  });
  EXPECT_TRUE(outbox.waitUntilEmpty(std::chrono::hours(24)));
  writer.join();
  EXPECT_EQ(written, (std::vector<std::string>{"listening", "final"}));
}

TEST(LineOutboxTest, TheExitDrainIsAboutTwoSeconds) {
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(exitDrainTimeout()).count(),
            static_cast<long long>(kExitDrainSeconds * 1000));
  EXPECT_GE(kExitDrainSeconds, 1.0);
  EXPECT_LE(kExitDrainSeconds, 3.0);
}

}  // namespace
}  // namespace orlimbo
