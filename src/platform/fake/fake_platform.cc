/*
 * The fake main queue keeps tasks in a list and runs the one with the earliest due time, ties in
 * posting order, on a virtual clock. The fake process turns each written line into an "out" event
 * and each exit into an "exit" event in the shared log. FakePlatform drives a run one step at a
 * time (start, command, end of input, recognition result), and after each step it runs every task
 * that has fallen due.
 */
#include "platform/fake/fake_platform.h"

#include <algorithm>
#include <cstring>

#include "host/command_reader.h"
#include "host/entry.h"
#include "host/process_values.h"
#include "session/dictation_session.h"

namespace orlimbo {

// ---- main queue

void FakeMainQueue::postAfter(double seconds, Task task) {
  // A negative delay counts as 0. `posted` rises with each post, so tasks due at the same time run
  // in the order they were posted.
  entries.push_back({clock + std::max(seconds, 0.0), posted++, std::move(task)});
}

bool FakeMainQueue::runNextDueBy(double time) {
  // Once an exit status is recorded, no task runs.
  if (watchedExits != nullptr && !watchedExits->empty()) return false;
  auto next = std::min_element(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.due != b.due ? a.due < b.due : a.order < b.order;
  });
  if (next == entries.end() || next->due > time) return false;
  // The clock never moves backward.
  clock = std::max(clock, next->due);
  // The task is moved out and erased before it runs, so tasks it posts cannot invalidate `next`.
  Task task = std::move(next->task);
  entries.erase(next);
  task();
  return true;
}

void FakeMainQueue::runUntilIdle() {
  // Tasks posted during the run with no delay are due at the same clock time, so they run too.
  while (runNextDueBy(clock)) {
  }
}

void FakeMainQueue::advanceBy(double seconds) {
  double until = clock + seconds;
  while (runNextDueBy(until)) {
  }
  // The clock ends at `until` even when no task is due then. From 1, advanceBy(2) runs a task due
  // at 2.5 and leaves the clock at 3.
  clock = until;
}

// ---- process

void FakeProcess::writeOutput(std::string_view bytes) {
  ++writes;
  output.append(bytes);
  // Bytes after the last line feed wait in openLine until a later write ends their line.
  for (char byte : bytes) {
    if (byte != '\n') {
      openLine.push_back(byte);
      continue;
    }
    events.push_back("out " + openLine);
    openLine.clear();
  }
}

// A read never spans two chunks. A return of 0 means the input has ended.
std::size_t FakeProcess::readInput(std::span<char> buffer) {
  if (input.empty()) return 0;
  std::string& chunk = input.front();
  std::size_t count = std::min(buffer.size(), chunk.size());
  std::memcpy(buffer.data(), chunk.data(), count);
  chunk.erase(0, count);
  if (chunk.empty()) input.pop_front();
  return count;
}

void FakeProcess::exit(int status) {
  exitStatuses.push_back(status);
  events.push_back("exit " + std::to_string(status));
}

bool FakeProcess::runInBackground(std::function<void()> work) {
  if (!threadsStart) return false;
  reader = std::move(work);
  if (readerRunsAtOnce) runReader();
  return true;
}

void FakeProcess::runReader() {
  // The reader is cleared before it runs, so it runs at most once.
  if (reader) std::exchange(reader, nullptr)();
}

// ---- the whole platform

FakePlatform::FakePlatform() { queue.haltAfterExit(process.exitStatuses); }

FakePlatform::~FakePlatform() {
  session = nullptr;
  recognizer = nullptr;
  orlimbo::platform = nullptr;
}

Scenario FakePlatform::fakeScenario() {
  Scenario scenario;
  scenario.infoPlist = {
      {"NSMicrophoneUsageDescription", "Microphone text."},
      {"NSSpeechRecognitionUsageDescription", "Speech text."},
  };
  return scenario;
}

void FakePlatform::run(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "/usr/libexec/orlimbo-dictation");
  runHelper(arguments, services);
  queue.runUntilIdle();
}

void FakePlatform::command(const std::string& line) {
  std::optional<Command> decoded = parseCommand(line);
  // A line that does not parse is dropped with no task. A parsed one is handled on the queue, like
  // a real command.
  if (decoded) queue.post([decoded] { handleCommand(*decoded); });
  queue.runUntilIdle();
}

void FakePlatform::endInput() {
  process.runReader();
  queue.runUntilIdle();
}

void FakePlatform::advanceBy(double seconds) { queue.advanceBy(seconds); }

void FakePlatform::report(std::optional<RecognitionResult> result, bool error, bool noThread) {
  speech.deliver(std::move(result), error, noThread);
  queue.runUntilIdle();
}

std::vector<std::string> FakePlatform::lines() const {
  std::vector<std::string> result;
  for (const std::string& event : events) {
    if (event.starts_with("out ")) result.push_back(event.substr(4));
  }
  return result;
}

std::vector<std::string> FakePlatform::outputAndExit() const {
  std::vector<std::string> result;
  for (const std::string& event : events) {
    if (event.starts_with("out ") || event.starts_with("exit ")) result.push_back(event);
  }
  return result;
}

}  // namespace orlimbo
