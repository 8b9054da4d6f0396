/*
 * Keeps a mutex-guarded queue of lines with their kinds, plus a flag for the line the writer
 * holds. add merges runs of interims or levels at the back of the queue. take moves the front line
 * out to the single writer and sets the flag until finishedWriting clears it. add and
 * finishedWriting both notify the one condition variable that the writer thread and the exit drain
 * wait on.
 */
#include "platform/line_outbox.h"

#include <utility>

namespace orlimbo {

void LineOutbox::add(std::string line, LineKind kind) {
  {
    std::lock_guard<std::mutex> hold(lock);
    // The trailing level is removed before the merge check, so in level("0.1"), interim("a") the
    // interim finds no level at the back and is queued alone.
    if (!lines.empty() && lines.back().kind == LineKind::kLevel && kind != LineKind::kLevel) {
      lines.pop_back();
    }
    bool supersedes = kind != LineKind::kPlain && !lines.empty() && lines.back().kind == kind;
    if (supersedes) {
      lines.back().line = std::move(line);
    } else {
      lines.push_back(Waiting{std::move(line), kind});
    }
  }
  changed.notify_all();
}

std::optional<std::string> LineOutbox::take() {
  std::lock_guard<std::mutex> hold(lock);
  if (lines.empty()) return std::nullopt;
  // Out of `lines`, a line handed to the writer can no longer be replaced.
  std::string line = std::move(lines.front().line);
  lines.pop_front();
  writing = true;
  return line;
}

std::string LineOutbox::waitAndTake() {
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(lock);
      changed.wait(hold, [this] { return !lines.empty(); });
    }
    // Only one writer takes lines, so the line is still there.
    if (std::optional<std::string> line = take()) return std::move(*line);
  }
}

void LineOutbox::finishedWriting() {
  {
    std::lock_guard<std::mutex> hold(lock);
    writing = false;
  }
  // The drain needs this wake-up: after the last line is taken no add follows, so without it
  // waitUntilEmpty would sleep until its timeout.
  changed.notify_all();
}

bool LineOutbox::empty() {
  std::lock_guard<std::mutex> hold(lock);
  return emptyLocked();
}

bool LineOutbox::waitUntilEmpty(std::chrono::steady_clock::duration timeout) {
  std::unique_lock<std::mutex> hold(lock);
  return changed.wait_for(hold, timeout, [this] { return emptyLocked(); });
}

std::chrono::steady_clock::duration exitDrainTimeout() {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(kExitDrainSeconds));
}

}  // namespace orlimbo
