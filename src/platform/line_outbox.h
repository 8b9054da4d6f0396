// The message lines waiting to be written to the host, in the order they
// came. Whoever writes lines (the main queue, through ProcessServices) adds
// them; one writer, a thread or a serial queue of the platform's, takes them
// one at a time and writes them out; exit waits here, for a bounded time, for
// the writer to hand over the last of them. Safe to use from any thread.
#ifndef ORLIMBO_PLATFORM_LINE_OUTBOX_H_
#define ORLIMBO_PLATFORM_LINE_OUTBOX_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "platform/process.h"

namespace orlimbo {

// How long the end of the process waits for a host that does not read before
// it ends without the lines still waiting. The closing message is among
// them; the microphone is released by then.
inline constexpr double kExitDrainSeconds = 2.0;

class LineOutbox {
 public:
  LineOutbox() = default;
  LineOutbox(const LineOutbox&) = delete;
  LineOutbox& operator=(const LineOutbox&) = delete;

  // Queues `line`. Only the newest of a run of interims (each repeats the
  // whole transcript so far) or of levels (each the loudness now) is worth
  // writing: an interim replaces an interim still waiting at the back, a
  // level a level. A level still waiting at the back is dropped when any
  // other line comes, so that it never delays a line that matters more, and
  // never replaces one: it is the newest level that waits, or none.
  void add(std::string line, LineKind kind);

  // For the writer: takes the line at the front, or nothing when none is
  // waiting. The line counts as unwritten until finishedWriting().
  std::optional<std::string> take();
  // For a writer thread: waits until a line is waiting, then takes it.
  std::string waitAndTake();
  // For the writer: the line last taken is written (or could not be).
  void finishedWriting();

  // True when no line waits and none is being written.
  bool empty();
  // Waits until empty() or until `timeout` has passed; answers empty().
  bool waitUntilEmpty(std::chrono::steady_clock::duration timeout);

 private:
  struct Waiting {
    std::string line;
    LineKind kind;
  };

  bool emptyLocked() const { return lines.empty() && !writing; }

  std::mutex lock;
  std::condition_variable changed;
  std::deque<Waiting> lines;
  bool writing = false;  // the writer holds a line it took
};

// kExitDrainSeconds as a duration for waitUntilEmpty().
std::chrono::steady_clock::duration exitDrainTimeout();

}  // namespace orlimbo

#endif  // ORLIMBO_PLATFORM_LINE_OUTBOX_H_
