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

  // Queues `line`. A `replaceable` line (an interim, which repeats the whole
  // transcript so far) replaces the line at the back when that one is
  // replaceable too and still waiting: only the newest of a run of them is
  // worth writing.
  void add(std::string line, bool replaceable);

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
  bool emptyLocked() const { return lines.empty() && !writing; }

  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::string> lines;
  bool lastReplaceable = false;  // the back of lines may be replaced
  bool writing = false;          // the writer holds a line it took
};

// kExitDrainSeconds as a duration for waitUntilEmpty().
std::chrono::steady_clock::duration exitDrainTimeout();

}  // namespace orlimbo

#endif  // ORLIMBO_PLATFORM_LINE_OUTBOX_H_
