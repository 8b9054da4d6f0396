/*
 * Tests the Linux speech services. It covers how locales map to models, that recognizers are made
 * only when model files exist, that authorization is answered from another thread, and which steps
 * fetch the backend. BackendBoundaryTest builds an empty en-us model tree in a temporary directory
 * and a fake BackendSource. The fake counts fetches and records preload and request calls under
 * one mutex, notifying a condition variable so a test can wait for work done on other threads.
 */
#include "platform/linux/linux_speech.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/backend/sphinx_recognition.h"
#include "platform/linux/testing/recognition_reports.h"

namespace orlimbo {
namespace {

using namespace std::chrono_literals;

// A BackendSource that never yields factories; the tests using it call only steps that never
// fetch.
const BackendFactories* noBackend() { return nullptr; }

// True when the three en-us files exist under the default root, which the second half of
// MakesRecognizersOnlyForInstalledModels needs.
bool modelInstalled() { return sphinxModelFiles(kDefaultSphinxModelRoot, "en-us").present(); }

TEST(SphinxModelForLocaleTest, ServesEveryEnglishLocaleWithTheEnglishModel) {
  struct Case {
    std::string locale;
    std::optional<std::string> model;
  };
  // Accepted spellings cover "_" for "-", upper case, script and variant subtags and a numeric
  // region. Rejections include "eng" (no "en-" prefix), empty subtags, "toolongsubtag" (13
  // characters, over the 8 a subtag may have), '.', '@', '/' and an embedded NUL (none is a letter
  // or digit), and a 10000-character identifier (over kLongestLocale, 35).
  const Case cases[] = {
      {"en-US", "en-us"},
      {"en_US", "en-us"},
      {"en", "en-us"},
      {"EN-us", "en-us"},
      {"en-GB", "en-us"},
      {"en_AU", "en-us"},
      {"en-IN", "en-us"},
      {"en-Latn-GB-oxendict", "en-us"},
      {"en-001", "en-us"},
      {"fr-FR", std::nullopt},
      {"eng", std::nullopt},
      {"es-US", std::nullopt},
      {"en-", std::nullopt},
      {"en--GB", std::nullopt},
      {"en-GB-", std::nullopt},
      {"en-toolongsubtag", std::nullopt},
      {"en-GB.UTF-8", std::nullopt},
      {"en_GB@euro", std::nullopt},
      {"", std::nullopt},
      {"en-US.UTF-8", std::nullopt},
      {"../../etc", std::nullopt},
      {"en-us/../../etc", std::nullopt},
      {"en-us/", std::nullopt},
      {std::string("en-US\0/x", 8), std::nullopt},
      {std::string(10000, 'e'), std::nullopt},
  };
  for (const Case& c : cases) {
    // Only the first 40 characters are printed, so the 10000-character case keeps its failure
    // message short.
    EXPECT_EQ(sphinxModelForLocale(c.locale), c.model) << "locale: " << c.locale.substr(0, 40);
  }
}

TEST(PocketSphinxSpeechTest, MakesRecognizersOnlyForInstalledModels) {
  PosixMainQueue queue;
  // A missing root fails files.present(), so the recognizer is refused before any backend
  // question.
  LinuxSpeech missingRoot("/nonexistent/orlimbo-models", noBackend, queue);
  EXPECT_EQ(missingRoot.makeRecognizer("en-US"), nullptr);

  if (!modelInstalled()) GTEST_SKIP() << "pocketsphinx-en-us is not installed";
  LinuxSpeech speech(kDefaultSphinxModelRoot, noBackend, queue);
  // Each spelling maps to "en-us"; supportsOnDeviceRecognition is a fixed true.
  for (const char* locale : {"en-US", "en_US", "en", "en-GB", "en_IN"}) {
    std::unique_ptr<SpeechRecognizer> recognizer = speech.makeRecognizer(locale);
    ASSERT_NE(recognizer, nullptr) << locale;
    EXPECT_TRUE(recognizer->supportsOnDeviceRecognition());
  }
  EXPECT_EQ(speech.makeRecognizer("fr-FR"), nullptr);
  // Rejected by the length check before the identifier is copied and lowercased.
  EXPECT_EQ(speech.makeRecognizer(std::string(10000, 'a')), nullptr);
  // Fails isEnglish, so nothing built from it ever reaches a path.
  EXPECT_EQ(speech.makeRecognizer("../../etc"), nullptr);
}

TEST(PocketSphinxSpeechTest, AuthorizesFromAnotherThread) {
  PosixMainQueue queue;
  LinuxSpeech speech(kDefaultSphinxModelRoot, noBackend, queue);
  EXPECT_EQ(speech.authorizationStatus(), kSpeechAuthorized);
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<int> status;
  std::thread::id answeringThread;
  speech.requestAuthorization([&](int answer) {
    std::lock_guard lock(mutex);
    status = answer;
    answeringThread = std::this_thread::get_id();
    answered.notify_all();
  });
  std::unique_lock lock(mutex);
  // The wait is bounded, so a lost answer fails the test instead of hanging it.
  ASSERT_TRUE(answered.wait_for(lock, 10s, [&] { return status.has_value(); }));
  EXPECT_EQ(*status, kSpeechAuthorized);
  // The completion must run on a thread other than the caller's, either the answering thread or a
  // detached one.
  EXPECT_NE(answeringThread, std::this_thread::get_id());
}

// A model root whose en-us files exist but hold nothing: enough for every
// check the executable makes, and never loaded here. The backend records what
// the speech services ask of it, from whichever thread.
class BackendBoundaryTest : public testing::Test {
 protected:
  // These three paths are exactly what sphinxModelFiles(root, "en-us") yields: the directory
  // en-us/en-us, en-us.lm.bin and cmudict-en-us.dict.
  BackendBoundaryTest() {
    std::filesystem::create_directories(root / "en-us" / "en-us");
    std::ofstream(root / "en-us" / "en-us.lm.bin");
    std::ofstream(root / "en-us" / "cmudict-en-us.dict");
  }
  ~BackendBoundaryTest() override { std::filesystem::remove_all(root); }

  BackendSource source() {
    // Each call counts a fetch and notifies waiters; with `available` false it returns null, as
    // when the module cannot be opened.
    return [this]() -> const BackendFactories* {
      std::lock_guard lock(mutex);
      ++fetches;
      changed.notify_all();
      return available ? &factories : nullptr;
    };
  }

  // Waits, bounded, until `done` holds; `done` runs under the lock.
  bool waitFor(const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    // The predicate is rechecked after each notification; false means ten seconds passed without
    // `done` holding.
    return changed.wait_for(lock, 10s, done);
  }

  // The process id in the name keeps concurrent test runs from sharing or deleting each other's
  // tree.
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("orlimbo-empty-models-" + std::to_string(getpid()));
  std::mutex mutex;
  std::condition_variable changed;
  bool available = true;
  int fetches = 0;
  std::vector<SphinxModelFiles> preloaded;
  std::thread::id preloadedOn;
  std::vector<SphinxModelFiles> requestFiles;
  PosixMainQueue queue;
  // The one request the fake factories hand back, so makeRequest's result can be compared by
  // identity.
  const std::shared_ptr<RecognitionRequest> request =
      std::make_shared<PocketSphinxRequest>(nullptr);
  // makeEngine is left empty; the fakes below never use it.
  BackendFactories factories{
      .makeEngine = {},
      .makeRequest =
          [this](const SphinxModelFiles& files) {
            std::lock_guard lock(mutex);
            requestFiles.push_back(files);
            return request;
          },
      .preloadModel =
          [this](const SphinxModelFiles& files) {
            // Records the files and the calling thread, then notifies, so the test can see that
            // preloading ran off its own thread.
            std::lock_guard lock(mutex);
            preloaded.push_back(files);
            preloadedOn = std::this_thread::get_id();
            changed.notify_all();
          },
  };
};

TEST_F(BackendBoundaryTest, OnlyDictationStepsFetchTheBackend) {
  LinuxSpeech speech(root.string(), source(), queue);
  // What a status probe does.
  std::unique_ptr<SpeechRecognizer> recognizer = speech.makeRecognizer("en_US");
  ASSERT_NE(recognizer, nullptr);
  EXPECT_TRUE(recognizer->supportsOnDeviceRecognition());
  EXPECT_EQ(speech.makeRecognizer("fr-FR"), nullptr);
  EXPECT_EQ(speech.authorizationStatus(), kSpeechAuthorized);
  // No step so far has touched the source.
  EXPECT_EQ(fetches, 0);

  // Getting ready loads the model away from the main queue, which opening
  // the module would hold up.
  const SphinxModelFiles files = sphinxModelFiles(root.string(), "en-us");
  // Starts the answering thread, then a detached thread that fetches the factories and preloads
  // the model.
  recognizer->prepareForDictation();
  ASSERT_TRUE(waitFor([&] { return !preloaded.empty(); }));
  EXPECT_EQ(preloaded, std::vector{files});
  EXPECT_NE(preloadedOn, std::this_thread::get_id());

  // makeRequest serves the main queue until the answering thread replies with the fetched
  // factories, then asks them for a request for `files`.
  EXPECT_EQ(recognizer->makeRequest(), request);
  EXPECT_EQ(requestFiles, std::vector{files});
}

// Without a backend the session learns of it from the microphone ("No usable
// microphone was found."), which a recognition error must not overtake.
TEST_F(BackendBoundaryTest, WithoutABackendTheRecognizerStaysAndItsTaskReportsNothing) {
  // Every fetch now returns null, as if the backend module were absent.
  available = false;
  LinuxSpeech speech(root.string(), source(), queue);
  std::unique_ptr<SpeechRecognizer> recognizer = speech.makeRecognizer("en-US");
  ASSERT_NE(recognizer, nullptr);
  EXPECT_TRUE(recognizer->supportsOnDeviceRecognition());
  recognizer->prepareForDictation();
  // Ensures the preparing thread's fetch has run and found no backend.
  ASSERT_TRUE(waitFor([&] { return fetches > 0; }));

  // With null factories makeRequest returns a NoBackendRequest rather than null.
  std::shared_ptr<RecognitionRequest> request = recognizer->makeRequest();
  ASSERT_NE(request, nullptr);
  RecognitionReports reports;
  // NoBackendRequest starts no task and never calls the handler.
  std::unique_ptr<RecognitionTask> task = request->recognitionTask(reports.handler());
  const std::vector<float> silence(2048);
  request->appendAudioPCMBuffer({{48000, 2}, 1024, silence});
  request->endAudio();
  // Guards the cancel, since the no-backend request returns a null task.
  if (task != nullptr) task->cancel();

  std::lock_guard lock(reports.mutex);
  // Neither an error nor a result may reach the handler.
  EXPECT_EQ(reports.errors, 0);
  EXPECT_TRUE(reports.results.empty());
}

}  // namespace
}  // namespace orlimbo
