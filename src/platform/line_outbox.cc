#include "platform/line_outbox.h"

#include <utility>

namespace orlimbo {

void LineOutbox::add(std::string line, bool replaceable) {
  {
    std::lock_guard<std::mutex> hold(lock);
    if (replaceable && lastReplaceable && !lines.empty()) {
      lines.back() = std::move(line);
    } else {
      lines.push_back(std::move(line));
    }
    lastReplaceable = replaceable;
  }
  changed.notify_all();
}

std::optional<std::string> LineOutbox::take() {
  std::lock_guard<std::mutex> hold(lock);
  if (lines.empty()) return std::nullopt;
  std::string line = std::move(lines.front());
  lines.pop_front();
  // A line handed to the writer can no longer be replaced.
  if (lines.empty()) lastReplaceable = false;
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
