/*
 * Checks that a model which cannot be loaded, whether entirely or only in its language model,
 * reaches the recognition handler as exactly one error with no results, without killing the
 * process or printing to stderr. A scratch directory holds a damaged acoustic model, with its
 * model definition overwritten by text, and a damaged language model. Each case builds a
 * `SphinxModel` from its files, runs one request over a loud buffer and waits for the handler to
 * hear the end. Cases that borrow files from the installed model are skipped when it is absent.
 */
#include "platform/linux/backend/sphinx_model.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

// A model that cannot be loaded, as a whole or in its language model (which
// is read apart from the rest), reaches the handler as one error instead of
// results, and the process lives on, even when the engine would treat the
// damage as fatal.
TEST(SphinxModelFailureTest, ReportsAnErrorInsteadOfResults) {
  CapturedStderr errors;
  // The process id in the name keeps concurrent runs of the test from sharing or deleting each
  // other's scratch files.
  const fs::path scratch =
      fs::temp_directory_path() / ("orlimbo-broken-model-" + std::to_string(getpid()));
  const fs::path brokenAcoustic = scratch / "en-us";
  const fs::path brokenLanguageModel = scratch / "broken.lm.bin";
  fs::create_directories(brokenAcoustic);
  const SphinxModelFiles real = sphinxModelFiles(kDefaultSphinxModelRoot, "en-us");
  const bool haveReal = real.present();
  if (haveReal) fs::copy(real.acousticModel, brokenAcoustic, fs::copy_options::overwrite_existing);
  std::ofstream(brokenAcoustic / "mdef", std::ios::binary | std::ios::trunc)
      << "not a model definition";
  std::ofstream(brokenLanguageModel, std::ios::binary | std::ios::trunc)
      << "not a language model\n";

  struct Case {
    const char* name;
    SphinxModelFiles files;
    // Only the "no model" case runs without an installed model, since the others take their
    // remaining files from it.
    bool needsInstalledModel;
  };
  const Case cases[] = {
      {"no model", sphinxModelFiles("/nonexistent/orlimbo-models", "en-us"), false},
      {"a broken model definition",
       {brokenAcoustic.string(), real.languageModel, real.dictionary},
       true},
      {"a missing language model",
       {real.acousticModel, "/nonexistent/en-us.lm.bin", real.dictionary},
       true},
      {"a broken language model",
       {real.acousticModel, brokenLanguageModel.string(), real.dictionary},
       true},
  };
  // Loud audio keeps the recognition off the path where audio that ends in silence gets an empty
  // final result, so the only outcome left is an error from the model.
  const std::vector<float> loud(2048, 0.3f);
  for (const Case& c : cases) {
    if (c.needsInstalledModel && !haveReal) continue;
    SCOPED_TRACE(c.name);
    PocketSphinxRequest request(std::make_shared<SphinxModel>(c.files));
    request.setShouldReportPartialResults(true);
    RecognitionReports reports;
    std::unique_ptr<RecognitionTask> task = request.recognitionTask(reports.handler());
    // Describes 1024 frames at 48 kHz in 2 channels, which fills exactly the 2048 floats of
    // `loud`.
    request.appendAudioPCMBuffer({{48000, 2}, 1024, std::span(loud)});
    request.endAudio();
    ASSERT_TRUE(reports.waitForEnd());
    std::lock_guard lock(reports.mutex);
    EXPECT_EQ(reports.errors, 1);
    EXPECT_TRUE(reports.results.empty());
  }
  fs::remove_all(scratch);
  // The engine's own messages would land on stderr, so any text there means its output was not
  // silenced.
  EXPECT_EQ(errors.text(), "");
}

}  // namespace
}  // namespace orlimbo
