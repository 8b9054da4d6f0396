#include "platform/linux/backend/sphinx_model.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/linux/backend/sphinx_recognition.h"
#include "platform/linux/linux_speech.h"
#include "platform/linux/testing/captured_stderr.h"
#include "platform/linux/testing/recognition_reports.h"

namespace orlimbo {
namespace {

namespace fs = std::filesystem;

// The first `bytes` bytes of `path`, written over it.
void truncate(const fs::path& path, std::uintmax_t bytes) { fs::resize_file(path, bytes); }

// A directory, or a FIFO, where a file should be.
void replaceWithDirectory(const fs::path& path) {
  fs::remove(path);
  fs::create_directory(path);
}
void replaceWithFifo(const fs::path& path) {
  fs::remove(path);
  ::mkfifo(path.c_str(), 0600);
}

// A model that cannot be loaded, as a whole or in its language model (which
// is read apart from the rest), reaches the handler as one error instead of
// results, and the process lives on, even when the engine would treat the
// damage as fatal, crash on it, or wait for ever for it. Each damaged model
// is a copy of the installed one, damaged in one file.
TEST(SphinxModelFailureTest, ReportsAnErrorInsteadOfResults) {
  CapturedStderr errors;
  const fs::path scratch =
      fs::temp_directory_path() / ("orlimbo-broken-model-" + std::to_string(getpid()));
  const SphinxModelFiles real = sphinxModelFiles(kDefaultSphinxModelRoot, "en-us");
  const bool haveReal = real.present();

  struct Case {
    const char* name;
    const char* file;  // under the acoustic model, or the dictionary or language model
    std::function<void(const fs::path&)> damage;
  };
  const Case cases[] = {
      {"no model", nullptr, nullptr},
      {"a broken model definition", "mdef",
       [](const fs::path& path) {
         std::ofstream(path, std::ios::binary | std::ios::trunc) << "not a model definition";
       }},
      {"a model definition cut short", "mdef", [](const fs::path& p) { truncate(p, 100000); }},
      {"a model definition one byte short", "mdef",
       [](const fs::path& p) { truncate(p, fs::file_size(p) - 1); }},
      {"mixture weights cut short", "sendump", [](const fs::path& p) { truncate(p, 1024); }},
      {"mixture weights cut at a row", "sendump", [](const fs::path& p) { truncate(p, 100000); }},
      {"a model definition that is a FIFO", "mdef", replaceWithFifo},
      {"a directory for the dictionary", "dictionary", replaceWithDirectory},
      {"a dictionary cut inside a line", "dictionary",
       [](const fs::path& p) { truncate(p, 100000); }},
      {"an empty dictionary", "dictionary", [](const fs::path& p) { truncate(p, 0); }},
      {"a missing language model", "languageModel", [](const fs::path& p) { fs::remove(p); }},
      {"a broken language model", "languageModel",
       [](const fs::path& path) {
         std::ofstream(path, std::ios::binary | std::ios::trunc) << "not a language model\n";
       }},
      {"a directory for the language model", "languageModel", replaceWithDirectory},
  };
  // Half a second of sound, enough for the first frames to be scored.
  const std::vector<float> loud(2048, 0.3f);
  for (const Case& c : cases) {
    if (c.file != nullptr && !haveReal) continue;
    SCOPED_TRACE(c.name);
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    SphinxModelFiles files = sphinxModelFiles("/nonexistent/orlimbo-models", "en-us");
    if (c.file != nullptr) {
      files = {(scratch / "en-us").string(), (scratch / "en-us.lm.bin").string(),
               (scratch / "cmudict-en-us.dict").string()};
      fs::copy(real.acousticModel, files.acousticModel);
      fs::copy(real.languageModel, files.languageModel);
      fs::copy(real.dictionary, files.dictionary);
      std::string file = c.file;
      c.damage(file == "dictionary"      ? files.dictionary
               : file == "languageModel" ? files.languageModel
                                         : files.acousticModel + "/" + file);
    }
    PocketSphinxRequest request(std::make_shared<SphinxModel>(files));
    request.setShouldReportPartialResults(true);
    RecognitionReports reports;
    std::unique_ptr<RecognitionTask> task = request.recognitionTask(reports.handler());
    for (int i = 0; i < 24; ++i) request.appendAudioPCMBuffer({{48000, 2}, 1024, std::span(loud)});
    request.endAudio();
    ASSERT_TRUE(reports.waitForEnd(std::chrono::seconds(20)));
    std::lock_guard lock(reports.mutex);
    EXPECT_EQ(reports.errors, 1);
    EXPECT_TRUE(reports.results.empty());
  }
  fs::remove_all(scratch);
  EXPECT_EQ(errors.text(), "");
}

}  // namespace
}  // namespace orlimbo
