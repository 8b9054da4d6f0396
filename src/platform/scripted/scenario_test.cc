/*
 * Checks that parseScenario changes only the keys a document names and rejects values of the wrong
 * shape. It also checks that readScenarioFile returns the bytes of bounded regular files and
 * refuses everything else. Every parse starts from one shared set of defaults whose property list
 * holds two usage descriptions, so merges and removals can be seen.
 */
#include "platform/scripted/scenario.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace orlimbo {
namespace {

// A property list as an executable carries it, read over by documents.
const Scenario kDefaults = defaultScenario({{"NSMicrophoneUsageDescription", "Microphone."},
                                            {"NSSpeechRecognitionUsageDescription", "Speech."}});

// Shadows the library function so that every document in these tests is read over kDefaults.
std::optional<Scenario> parseScenario(std::string_view json) {
  return orlimbo::parseScenario(json, kDefaults);
}

TEST(ScenarioTest, OverridesOnlyWhatItNames) {
  // One document touches nearly every key, so replaced, merged, kept and cleared values can be
  // checked side by side.
  std::optional<Scenario> scenario = parseScenario(R"({
    "preferredLanguages": ["fr-CA"],
    "recognizers": {"fr-CA": {"onDevice": false}},
    "speechAuthorization": 1, "speechPrompt": null, "speechPromptDelay": 0.5,
    "microphonePrompt": false,
    "microphone": {"sampleRate": 16000, "channels": 2},
    "infoPlist": {"NSMicrophoneUsageDescription": null, "Extra": ""},
    "recognition": [{"at": 0.1, "partial": "a"}, {"afterEndAudio": 0.2, "final": "b", "error": true},
                    {"at": 0.3}],
    "levels": [{"at": 0, "level": 0}, {"at": 0.5, "level": 1}]
  })");
  ASSERT_TRUE(scenario);
  EXPECT_EQ(scenario->preferredLanguages, std::vector<std::string>{"fr-CA"});
  // "en-US" from the defaults is gone because the recognizer table is replaced whole.
  EXPECT_EQ(scenario->onDeviceByLocale, (std::map<std::string, bool>{{"fr-CA", false}}));
  EXPECT_EQ(scenario->speechAuthorization, 1);
  EXPECT_FALSE(scenario->speechPrompt);
  EXPECT_EQ(scenario->microphonePrompt, false);
  // The document does not name this key, so the default survives.
  EXPECT_EQ(scenario->microphoneAuthorization, kDefaults.microphoneAuthorization);
  EXPECT_EQ(scenario->microphone.sampleRate, 16000);
  EXPECT_EQ(scenario->microphone.channelCount, 2u);
  // The null removes one property-list key; the other default key stays and "Extra" is added with
  // an empty value.
  EXPECT_FALSE(scenario->infoPlist.contains("NSMicrophoneUsageDescription"));
  EXPECT_TRUE(scenario->infoPlist.contains("NSSpeechRecognitionUsageDescription"));
  EXPECT_EQ(scenario->infoPlist.at("Extra"), "");
  ASSERT_EQ(scenario->recognition.size(), 3u);
  EXPECT_EQ(scenario->recognition[0].text, "a");
  EXPECT_FALSE(scenario->recognition[0].isFinal);
  // The second event picks both its clock and its kind by key presence: "afterEndAudio" and
  // "final".
  EXPECT_TRUE(scenario->recognition[1].afterEndAudio);
  EXPECT_TRUE(scenario->recognition[1].isFinal);
  EXPECT_TRUE(scenario->recognition[1].error);
  // {"at": 0.3} carries neither text nor error, yet it is still a valid event.
  EXPECT_FALSE(scenario->recognition[2].text);
  EXPECT_FALSE(scenario->recognition[2].error);
  ASSERT_EQ(scenario->levels.size(), 2u);
  EXPECT_EQ(scenario->levels[1].seconds, 0.5);
  EXPECT_EQ(scenario->levels[1].level, 1.0);
}

TEST(ScenarioTest, NoMicrophone) {
  std::optional<Scenario> scenario = parseScenario(R"({"microphone": null})");
  ASSERT_TRUE(scenario);
  EXPECT_EQ(scenario->microphone.sampleRate, 0);
  EXPECT_EQ(scenario->microphone.channelCount, 0u);
}

TEST(ScenarioTest, RejectsWrongShapes) {
  // Each entry fails a different check: the parse, the top-level type, a number or boolean check,
  // the range of a level, a required key, or a container of the wrong kind.
  const char* documents[] = {
      "",
      "[]",
      "{",
      R"({"speechAuthorization":"3"})",
      R"({"speechPrompt":true})",
      R"({"microphonePrompt":3})",
      R"({"microphone":{"sampleRate":"fast"}})",
      R"({"infoPlist":{"K":1}})",
      R"({"recognizers":{"en-US":true}})",
      R"({"recognition":[{"partial":"no time"}]})",
      R"({"recognition":[{"at":1,"partial":2}]})",
      R"({"recognition":{"at":1}})",
      R"({"preferredLanguages":"en-US"})",
      R"({"levels":{"at":0,"level":0.5}})",
      R"({"levels":[{"level":0.5}]})",
      R"({"levels":[{"at":0}]})",
      R"({"levels":[{"at":0,"level":1.5}]})",
      R"({"levels":[{"at":0,"level":-0.1}]})",
      R"({"levels":[{"at":0,"level":"loud"}]})",
  };
  for (const char* document : documents) EXPECT_FALSE(parseScenario(document)) << document;
}

// Only a regular file of bounded size is read; anything else is refused at
// once instead of blocking or growing without end.
TEST(ReadScenarioFileTest, ReadsOnlyABoundedRegularFile) {
  // The process id keeps runs that happen at the same time out of each other's directory; the
  // mkdir assertion stops the test if the directory already exists.
  std::string directory = testing::TempDir() + "scenario-files-" + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
  // Writes `size` spaces to a new file in the directory and returns the file's path.
  auto write = [&directory](const std::string& name, std::size_t size) {
    std::string path = directory + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::string bytes(size, ' ');
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return path;
  };
  std::string fifo = directory + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // An empty file comes back as a present, empty string, not as absent.
  EXPECT_EQ(readScenarioFile(write("empty", 0).c_str()), "");
  // Exactly kMaxScenarioBytes is the largest size accepted.
  EXPECT_EQ(readScenarioFile(write("largest", kMaxScenarioBytes).c_str())->size(),
            kMaxScenarioBytes);
  // Refused: a file one byte too large, a FIFO with no writer, a directory, an endless device and
  // a missing path.
  const std::string refused[] = {write("too-large", kMaxScenarioBytes + 1), fifo, directory,
                                 "/dev/zero", directory + "/missing"};
  for (const std::string& path : refused) EXPECT_FALSE(readScenarioFile(path.c_str())) << path;

  // The directory is removed only after every file in it has been unlinked.
  for (const char* name : {"empty", "largest", "too-large", "fifo"}) {
    ::unlink((directory + "/" + name).c_str());
  }
  ::rmdir(directory.c_str());
}

}  // namespace
}  // namespace orlimbo
