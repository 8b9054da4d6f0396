#include "platform/linux/backend/sphinx_recognition.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/linux/backend/pulse_sphinx_backend.h"
#include "platform/linux/linux_speech.h"
#include "platform/linux/testing/captured_stderr.h"
#include "platform/linux/testing/recognition_reports.h"

namespace orlimbo {
namespace {

using namespace std::chrono_literals;

constexpr char kModelDirectory[] = "/usr/share/pocketsphinx/model/en-us";
// "go forward ten meters", 16 kHz mono 16-bit (Debian's pocketsphinx-testdata).
constexpr char kSpokenSample[] = "/usr/share/pocketsphinx/test/data/goforward.raw";

bool modelInstalled() { return sphinxModelFiles(kDefaultSphinxModelRoot, "en-us").present(); }

// The sample as a capture device would deliver it: 48 kHz stereo floats.
std::vector<float> spokenSampleAt48kStereo() {
  std::ifstream file(kSpokenSample, std::ios::binary);
  std::vector<std::int16_t> pcm;
  std::int16_t sample;
  while (file.read(reinterpret_cast<char*>(&sample), sizeof sample)) pcm.push_back(sample);
  std::vector<float> samples;
  for (std::size_t i = 0; i + 1 < pcm.size(); ++i) {
    for (int step = 0; step < 3; ++step) {
      float value = (pcm[i] + (pcm[i + 1] - pcm[i]) * step / 3.0f) / 32768.0f;
      samples.push_back(value);
      samples.push_back(value);
    }
  }
  return samples;
}

void feed(RecognitionRequest& request, const std::vector<float>& stereo48k) {
  constexpr std::size_t kSamplesPerBuffer = 1024 * 2;
  for (std::size_t at = 0; at + kSamplesPerBuffer <= stereo48k.size(); at += kSamplesPerBuffer) {
    request.appendAudioPCMBuffer(
        {{48000, 2}, 1024, std::span(stereo48k).subspan(at, kSamplesPerBuffer)});
  }
}

// One 1024-frame stereo buffer at a steady level (root mean square).
std::vector<float> bufferAt(float level) {
  std::vector<float> samples(2048);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = i % 4 < 2 ? level : -level;
  return samples;
}

SphinxModelFiles modelWith(std::string languageModel, std::string dictionary) {
  return {std::string(kModelDirectory) + "/en-us", std::move(languageModel), std::move(dictionary)};
}

// A request whose audio `model` decodes for `reports`, with partial results.
struct Recognizing {
  Recognizing(std::shared_ptr<SphinxModel> model, RecognitionReports& reports)
      : request(std::make_shared<PocketSphinxRequest>(std::move(model))) {
    request->setShouldReportPartialResults(true);
    task = request->recognitionTask(reports.handler());
  }

  std::shared_ptr<PocketSphinxRequest> request;
  std::unique_ptr<RecognitionTask> task;
};

// A model whose dictionary is a named pipe that nobody writes: the model is
// not ready when the recognition begins, and never will be.
class StuckModelTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kModelDirectory)) {
      GTEST_SKIP() << "pocketsphinx-en-us is not installed";
    }
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  }
  void TearDown() override {
    std::filesystem::remove(pipe);
    EXPECT_EQ(errors.text(), "");
  }

  CapturedStderr errors;
  const std::string pipe = (std::filesystem::temp_directory_path() /
                            ("orlimbo-stuck-dictionary-" + std::to_string(getpid())))
                               .string();
  const std::shared_ptr<SphinxModel> model = std::make_shared<SphinxModel>(
      modelWith(std::string(kModelDirectory) + "/en-us.lm.bin", pipe));
};

TEST_F(StuckModelTest, SilenceThatEndsBeforeTheModelIsReadyGetsAnEmptyFinal) {
  RecognitionReports reports;
  Recognizing recognizing(model, reports);
  std::vector<float> quiet = bufferAt(0.001f);
  for (int i = 0; i < 10; ++i) {
    recognizing.request->appendAudioPCMBuffer({{48000, 2}, 1024, std::span(quiet)});
  }
  recognizing.request->endAudio();

  ASSERT_TRUE(reports.waitForEnd());
  std::lock_guard lock(reports.mutex);
  // The model's files are checked before it loads, and a dictionary that is
  // a pipe fails that check soon after the load begins: whichever comes
  // first, the end of the silence or the failed load, ends the recognition,
  // and it never waits for a model that is not there.
  if (reports.errors == 1) {
    EXPECT_TRUE(reports.results.empty());
    return;
  }
  EXPECT_EQ(reports.errors, 0);
  ASSERT_EQ(reports.results.size(), 1u);
  EXPECT_TRUE(reports.results[0].isFinal);
  EXPECT_EQ(reports.results[0].formattedString, "");
}

class SphinxRecognitionTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!modelInstalled()) GTEST_SKIP() << "pocketsphinx-en-us is not installed";
    if (!std::filesystem::exists(kSpokenSample)) GTEST_SKIP() << "pocketsphinx-testdata missing";
  }

  // The engine prints its configuration and progress unless silenced.
  void TearDown() override { EXPECT_EQ(errors.text(), ""); }

  // Starts recognising the whole spoken sample and ends its audio.
  std::unique_ptr<RecognitionTask> recognizeSample(SpeechRecognizer& recognizer,
                                                   bool partialResults,
                                                   RecognitionReports& reports) {
    std::shared_ptr<RecognitionRequest> request = recognizer.makeRequest();
    request->setShouldReportPartialResults(partialResults);
    std::unique_ptr<RecognitionTask> task = request->recognitionTask(reports.handler());
    feed(*request, spokenSampleAt48kStereo());
    request->endAudio();
    return task;
  }

  CapturedStderr errors;

  // A fresh backend, so the model is still loading when audio arrives.
  BackendFactories backend = makePulseSphinxBackend();
  PosixMainQueue queue;
  LinuxSpeech speech{kDefaultSphinxModelRoot, [this] { return &backend; }, queue};
};

TEST_F(SphinxRecognitionTest, AudioCapturedWhileTheModelLoadsIsDecodedInFull) {
  std::unique_ptr<SpeechRecognizer> recognizer = speech.makeRecognizer("en-US");
  ASSERT_NE(recognizer, nullptr);
  RecognitionReports reports;
  std::unique_ptr<RecognitionTask> task = recognizeSample(*recognizer, true, reports);

  ASSERT_TRUE(reports.waitForEnd());
  std::lock_guard lock(reports.mutex);
  EXPECT_EQ(reports.errors, 0);
  ASSERT_GE(reports.results.size(), 2u) << "expected interim results before the final one";
  for (std::size_t i = 0; i + 1 < reports.results.size(); ++i) {
    EXPECT_FALSE(reports.results[i].isFinal);
    EXPECT_NE(reports.results[i].formattedString,
              i > 0 ? reports.results[i - 1].formattedString : std::string());
  }
  const RecognitionResult& final = reports.results.back();
  EXPECT_TRUE(final.isFinal);
  // The first words were spoken before the model was ready.
  EXPECT_TRUE(final.formattedString.starts_with("Go forward")) << final.formattedString;
  EXPECT_NE(final.formattedString.find("meters"), std::string::npos) << final.formattedString;
}

TEST_F(SphinxRecognitionTest, WithoutPartialResultsOnlyTheFinalArrives) {
  std::unique_ptr<SpeechRecognizer> recognizer = speech.makeRecognizer("en-US");
  ASSERT_NE(recognizer, nullptr);
  RecognitionReports reports;
  std::unique_ptr<RecognitionTask> task = recognizeSample(*recognizer, false, reports);

  ASSERT_TRUE(reports.waitForEnd());
  std::lock_guard lock(reports.mutex);
  ASSERT_EQ(reports.results.size(), 1u);
  EXPECT_TRUE(reports.results[0].isFinal);
}

TEST_F(SphinxRecognitionTest, CancelReturnsAtOnceAndSilencesTheHandler) {
  std::unique_ptr<SpeechRecognizer> recognizer = speech.makeRecognizer("en-US");
  std::vector<float> audio = spokenSampleAt48kStereo();

  std::shared_ptr<RecognitionRequest> cancelledRequest = recognizer->makeRequest();
  cancelledRequest->setShouldReportPartialResults(true);
  RecognitionReports cancelledReports;
  std::unique_ptr<RecognitionTask> cancelled =
      cancelledRequest->recognitionTask(cancelledReports.handler());
  feed(*cancelledRequest, audio);
  auto before = std::chrono::steady_clock::now();
  cancelled->cancel();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms);
  cancelledRequest->endAudio();

  // A second recognition on the same model ends only after the model has
  // loaded, by when the cancelled one would have reported.
  RecognitionReports reports;
  std::unique_ptr<RecognitionTask> task = recognizeSample(*recognizer, true, reports);
  ASSERT_TRUE(reports.waitForEnd());

  std::lock_guard lock(cancelledReports.mutex);
  EXPECT_TRUE(cancelledReports.results.empty());
  EXPECT_EQ(cancelledReports.errors, 0);
}

}  // namespace
}  // namespace orlimbo
