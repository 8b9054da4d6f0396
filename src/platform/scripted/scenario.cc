/*
 * Turns a scenario JSON document into a Scenario, on top of defaults that the caller supplies, and
 * reads that document from a file with a size limit. Small template readers check the JSON type of
 * each key before they convert it. Per-section readers then replace, merge or clear their part of
 * the Scenario. parseScenario runs the readers in a fixed order on a copy of the defaults and
 * discards the copy at the first value of the wrong shape. readScenarioFile keeps no data unless
 * the whole file fits within kMaxScenarioBytes.
 */
#include "platform/scripted/scenario.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <type_traits>
#include <utility>

namespace orlimbo {
namespace {

using nlohmann::json;

// Reads `key` of `object` into `value` when present; false when it has the
// wrong type.
template <typename T>
bool read(const json& object, const char* key, T& value) {
  auto found = object.find(key);
  // An absent key is no error: the value keeps whatever the defaults gave it.
  if (found == object.end()) return true;
  // The library would quietly turn true into 1 and 0.5 into false.
  if constexpr (std::is_same_v<T, bool>) {
    // So "startFails": 1 fails here instead of reading as true.
    if (!found->is_boolean()) return false;
  } else if constexpr (std::is_arithmetic_v<T>) {
    if (!found->is_number()) return false;
  }
  // Other mismatches, such as "preferredLanguages": "en-US" where a list of strings is wanted,
  // make get throw, and that becomes false.
  try {
    value = found->template get<T>();
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

// Like read, but JSON null makes the value absent (a prompt that never answers).
template <typename T>
bool readAnswer(const json& object, const char* key, std::optional<T>& value) {
  auto found = object.find(key);
  // A JSON null clears the answer, which the scripted platform takes as a prompt that never
  // answers.
  if (found != object.end() && found->is_null()) {
    value.reset();
    return true;
  }
  // The value is read into a plain T seeded from the current answer, so read's checks apply:
  // "speechPrompt": true is not a number and "microphonePrompt": 3 is not a boolean, and both
  // fail.
  T answer = value.value_or(T());
  if (!read(object, key, answer)) return false;
  // Only a present key replaces the answer; an absent key leaves it as it was, even when that is
  // absent.
  if (found != object.end()) value = answer;
  return true;
}

bool readEvent(const json& item, ScenarioEvent& event) {
  if (!item.is_object()) return false;
  // The presence of "afterEndAudio" alone picks the clock; the chosen key must then exist and hold
  // a number.
  event.afterEndAudio = item.contains("afterEndAudio");
  const char* timeKey = event.afterEndAudio ? "afterEndAudio" : "at";
  if (!item.contains(timeKey) || !read(item, timeKey, event.seconds)) return false;
  // "final" takes precedence: when both keys appear, "partial" is ignored.
  event.isFinal = item.contains("final");
  const char* textKey = event.isFinal ? "final" : "partial";
  if (item.contains(textKey)) {
    std::string text;
    if (!read(item, textKey, text)) return false;
    event.text = text;
  }
  // An event with neither a result nor an error is a report of neither.
  return read(item, "error", event.error);
}

bool readMicrophone(const json& object, Scenario& scenario) {
  auto found = object.find("microphone");
  if (found == object.end()) return true;
  if (found->is_null()) {
    // null means no microphone: a zero sample rate and zero channels.
    scenario.microphone = AudioFormat{};
    return true;
  }
  // Each field is read over the current format, so a document that names only "channels" keeps the
  // default rate; && stops at the first field of the wrong type.
  return found->is_object() && read(*found, "sampleRate", scenario.microphone.sampleRate) &&
         read(*found, "channels", scenario.microphone.channelCount) &&
         read(*found, "startFails", scenario.microphoneStartFails) &&
         readAnswer(*found, "endsAfter", scenario.microphoneEndsAfter);
}

bool readInfoPlist(const json& object, Scenario& scenario) {
  auto found = object.find("infoPlist");
  if (found == object.end()) return true;
  if (!found->is_object()) return false;
  // Merges entry by entry: null erases a key, a string sets it, and keys the document leaves out
  // stay as they are.
  for (const auto& [key, value] : found->items()) {
    if (value.is_null()) {
      scenario.infoPlist.erase(key);
    } else if (value.is_string()) {
      scenario.infoPlist[key] = value.get<std::string>();
    } else {
      return false;
    }
  }
  return true;
}

bool readRecognizers(const json& object, Scenario& scenario) {
  auto found = object.find("recognizers");
  if (found == object.end()) return true;
  if (!found->is_object()) return false;
  // Unlike the property list, this table is replaced whole: naming only "fr-CA" drops the default
  // "en-US".
  scenario.onDeviceByLocale.clear();
  for (const auto& [locale, recognizer] : found->items()) {
    // An entry without "onDevice" counts as on-device, so {"en-US": {}} yields true.
    bool onDevice = true;
    if (!recognizer.is_object() || !read(recognizer, "onDevice", onDevice)) return false;
    scenario.onDeviceByLocale[locale] = onDevice;
  }
  return true;
}

bool readRecognition(const json& object, Scenario& scenario) {
  auto found = object.find("recognition");
  if (found == object.end()) return true;
  if (!found->is_array()) return false;
  // The list is replaced, not extended; a failing item leaves it half filled, and parseScenario
  // then discards the whole copy.
  scenario.recognition.clear();
  for (const json& item : *found) {
    ScenarioEvent event;
    if (!readEvent(item, event)) return false;
    scenario.recognition.push_back(event);
  }
  return true;
}

bool readLevels(const json& object, Scenario& scenario) {
  auto found = object.find("levels");
  if (found == object.end()) return true;
  if (!found->is_array()) return false;
  scenario.levels.clear();
  for (const json& item : *found) {
    ScenarioLevel point;
    // Both keys are required and the level must lie in [0, 1], so 1.5 and -0.1 fail the range
    // test.
    if (!item.is_object() || !item.contains("at") || !item.contains("level") ||
        !read(item, "at", point.seconds) || !read(item, "level", point.level) ||
        !(point.level >= 0 && point.level <= 1)) {
      return false;
    }
    scenario.levels.push_back(point);
  }
  return true;
}

}  // namespace

Scenario defaultScenario(std::map<std::string, std::string> infoPlist) {
  Scenario scenario;
  scenario.infoPlist = std::move(infoPlist);
  // Fields follow declaration order: seconds, afterEndAudio, text, isFinal, error. The three
  // interims come 0.5, 1.0 and 1.5 s after the task starts. The final comes 0.2 s after the end of
  // audio, so it arrives only once audio has been ended.
  scenario.recognition = {
      {0.5, false, "Hello", false, false},
      {1.0, false, "Hello from", false, false},
      {1.5, false, "Hello from the simulated helper", false, false},
      {0.2, true, "Hello from the simulated helper.", true, false},
  };
  // Room noise, the words rising and falling with the interims, then room
  // noise again.
  scenario.levels = {{0.0, 0.05}, {0.3, 0.35}, {0.4, 0.6},  {0.6, 0.45}, {0.8, 0.7}, {1.0, 0.5},
                     {1.2, 0.65}, {1.4, 0.4},  {1.6, 0.55}, {1.8, 0.3},  {2.0, 0.1}, {2.2, 0.05}};
  return scenario;
}

std::optional<Scenario> parseScenario(std::string_view text, Scenario defaults) {
  // With exceptions off, malformed text gives a discarded value instead of throwing: "" and "{"
  // stop here, and "[]" fails the object check.
  json object = json::parse(text, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return std::nullopt;
  Scenario scenario = std::move(defaults);
  // && stops at the first reader that fails, and the half-updated copy is then dropped: the caller
  // gets all of the document or none of it.
  bool valid = read(object, "preferredLanguages", scenario.preferredLanguages) &&
               readRecognizers(object, scenario) &&
               read(object, "speechAuthorization", scenario.speechAuthorization) &&
               readAnswer(object, "speechPrompt", scenario.speechPrompt) &&
               read(object, "speechPromptDelay", scenario.speechPromptDelay) &&
               read(object, "microphoneAuthorization", scenario.microphoneAuthorization) &&
               readAnswer(object, "microphonePrompt", scenario.microphonePrompt) &&
               read(object, "microphonePromptDelay", scenario.microphonePromptDelay) &&
               readMicrophone(object, scenario) && readInfoPlist(object, scenario) &&
               readRecognition(object, scenario) && readLevels(object, scenario);
  if (!valid) return std::nullopt;
  return scenario;
}

std::optional<std::string> readScenarioFile(const char* path) {
  // Non-blocking, so that opening a FIFO does not wait for its writer.
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  // A missing path fails here, before any check of its type.
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text;
  struct stat status {};
  // A file already too large is refused without reading it; directories and devices such as
  // /dev/zero fail S_ISREG.
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      static_cast<std::size_t>(status.st_size) <= kMaxScenarioBytes) {
    // One byte more than allowed shows a file that grew since fstat.
    std::string bytes(kMaxScenarioBytes + 1, '\0');
    std::size_t used = 0;
    for (;;) {
      // The loop reads until end of file and retries on EINTR; any other read error leaves text
      // absent.
      ssize_t count = ::read(fd, bytes.data() + used, bytes.size() - used);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) {
        // Example: a file of exactly kMaxScenarioBytes leaves the last buffer byte unused, reaches
        // end of file here and is kept.
        if (count == 0 && used <= kMaxScenarioBytes) text = bytes.substr(0, used);
        break;
      }
      used += static_cast<std::size_t>(count);
      // A full buffer means more than kMaxScenarioBytes arrived; the loop stops without setting
      // text, so the result is absent.
      if (used == bytes.size()) break;
    }
  }
  ::close(fd);
  return text;
}

}  // namespace orlimbo
