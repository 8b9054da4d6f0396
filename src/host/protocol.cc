/*
 * Builds each protocol message as key and value pairs in the order they are written, and sends
 * every one through emit, which serialises it, adds the line feed and passes the line to the
 * process services with a kind that lets a waiting interim or level be replaced by the next one.
 */
#include "host/protocol.h"

#include <algorithm>

#include "host/process_values.h"

namespace orlimbo {

Message stateMessage(const std::string& state) { return {{"type", "state"}, {"state", state}}; }

Message interimMessage(const std::string& text) { return {{"type", "interim"}, {"text", text}}; }

Message levelMessage(double level) { return {{"type", "level"}, {"level", level}}; }

Message finalMessage(const std::string& text) { return {{"type", "final"}, {"text", text}}; }

Message errorMessage(const std::string& sentence) {
  return {{"type", "error"}, {"message", sentence}};
}

Message statusMessage(bool available, const std::string& locale, const std::string* reason) {
  // Without a reason the key is still written, with a JSON null value.
  MessageValue reasonValue = nullptr;
  if (reason != nullptr) reasonValue = *reason;
  return {
      {"type", "status"}, {"available", available}, {"locale", locale}, {"reason", reasonValue}};
}

Message versionMessage() {
  return {{"type", "version"}, {"version", ORLIMBO_VERSION}, {"protocol", kProtocolVersion}};
}

namespace {

// Each interim and each level supersedes the one before, so one still waiting
// to be written may be dropped for the next.
LineKind lineKind(const Message& message) {
  auto type = std::find_if(message.begin(), message.end(),
                           [](const auto& entry) { return entry.first == "type"; });
  if (type == message.end()) return LineKind::kPlain;
  if (type->second == MessageValue(std::string("interim"))) return LineKind::kInterim;
  if (type->second == MessageValue(std::string("level"))) return LineKind::kLevel;
  return LineKind::kPlain;
}

}  // namespace

// Needs runHelper to have set platform and outputLock first. Serialising happens before the lock
// is taken, so only the hand-over to the process services is held under it.
void emit(const Message& message) {
  std::optional<std::string> bytes = serializeMessage(message);
  if (!bytes) return;
  bytes->push_back('\n');
  std::lock_guard<std::mutex> hold(*outputLock);
  platform->process.writeLine(std::move(*bytes), lineKind(message));
}

}  // namespace orlimbo
