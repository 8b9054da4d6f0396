/*
 * Checks the outbox's order and merge rules through a table of cases drained on one thread, checks
 * that a line already taken is no longer replaced, and checks the bounded drain. Zero timeouts
 * stand for the drain's state at one moment. A writer thread shows that a long drain returns once
 * the last line is finished.
 */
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
  LineKind kind;
};
Added plain(const char* line) { return {line, LineKind::kPlain}; }
Added interim(const char* line) { return {line, LineKind::kInterim}; }
Added level(const char* line) { return {line, LineKind::kLevel}; }

struct OrderCase {
  const char* name;
  std::vector<Added> added;
  std::vector<std::string> written;
};

// Plays the writer: each take is paired with finishedWriting, so the writing flag is false when
// the loop ends and empty() can be true.
std::vector<std::string> takeAll(LineOutbox& outbox) {
  std::vector<std::string> written;
  while (std::optional<std::string> line = outbox.take()) {
    written.push_back(*line);
    outbox.finishedWriting();
  }
  return written;
}

TEST(LineOutboxTest, LinesLeaveInOrderAndOnlyTheNewestOfARunOfInterimsOrLevelsIsWritten) {
  // Last case traced: interim "a" queued, level "0.1" queued behind it, interim "a b" first drops
  // that level and then replaces "a", and level "0.2" is queued, leaving "a b" and "0.2". In the
  // case before it, "stopping" drops level "0.1" and "final" drops level "0.2".
  const OrderCase cases[] = {
      {"plain lines keep their order",
       {plain("starting"), plain("listening"), plain("final")},
       {"starting", "listening", "final"}},
      {"a run of interims leaves only its newest",
       {plain("listening"), interim("a"), interim("a b"), interim("a b c"), plain("final")},
       {"listening", "a b c", "final"}},
      {"a plain line between interims keeps both",
       {interim("a"), plain("stopping"), interim("a b")},
       {"a", "stopping", "a b"}},
      {"a plain line never replaces an interim", {interim("a"), plain("final")}, {"a", "final"}},
      {"a run of levels leaves only its newest",
       {plain("listening"), level("0.1"), level("0.2"), level("0.3")},
       {"listening", "0.3"}},
      {"a level never replaces an interim", {interim("a"), level("0.1")}, {"a", "0.1"}},
      {"an interim never replaces a level: the level is dropped",
       {level("0.1"), interim("a")},
       {"a"}},
      {"a waiting level never holds up a state or a closing line",
       {plain("listening"), level("0.1"), plain("stopping"), level("0.2"), plain("final")},
       {"listening", "stopping", "final"}},
      {"interims with a level between them still leave only the newest",
       {interim("a"), level("0.1"), interim("a b"), level("0.2")},
       {"a b", "0.2"}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    LineOutbox outbox;
    for (const Added& added : c.added) outbox.add(added.line, added.kind);
    EXPECT_EQ(takeAll(outbox), c.written);
    EXPECT_TRUE(outbox.empty());
  }
}

TEST(LineOutboxTest, ALineTakenByTheWriterIsNotReplaced) {
  // After take the queue is empty, so "second" is queued fresh rather than overwriting "first",
  // and "third" then replaces "second".
  for (LineKind kind : {LineKind::kInterim, LineKind::kLevel}) {
    LineOutbox outbox;
    outbox.add("first", kind);
    ASSERT_EQ(outbox.take(), "first");
    outbox.add("second", kind);
    outbox.add("third", kind);
    outbox.finishedWriting();
    EXPECT_EQ(takeAll(outbox), std::vector<std::string>{"third"});
  }
}

TEST(LineOutboxTest, TheDrainWaitsForTheLineBeingWrittenAndIsBounded) {
  LineOutbox outbox;
  // With a zero timeout, wait_for with a predicate answers the predicate without blocking, so each
  // call reads the current state.
  EXPECT_TRUE(outbox.waitUntilEmpty(std::chrono::steady_clock::duration::zero()));
  outbox.add("final", LineKind::kPlain);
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
  outbox.add("listening", LineKind::kPlain);
  outbox.add("final", LineKind::kPlain);
  std::vector<std::string> written;
  // written is touched only by this thread until join, so the main thread reads it without a lock.
  std::thread writer([&] {
    for (int count = 0; count < 2; ++count) {
      written.push_back(outbox.waitAndTake());
      outbox.finishedWriting();
    }
  });
  // The long bound only keeps a broken outbox from hanging the test; the wait ends at the second
  // finishedWriting.
  EXPECT_TRUE(outbox.waitUntilEmpty(std::chrono::hours(24)));
  writer.join();
  EXPECT_EQ(written, (std::vector<std::string>{"listening", "final"}));
}

TEST(LineOutboxTest, TheExitDrainIsAboutTwoSeconds) {
  // exitDrainTimeout converts the double seconds, so 2.0 gives 2000 ms.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(exitDrainTimeout()).count(),
            static_cast<long long>(kExitDrainSeconds * 1000));
  EXPECT_GE(kExitDrainSeconds, 1.0);
  EXPECT_LE(kExitDrainSeconds, 3.0);
}

}  // namespace
}  // namespace orlimbo
