#include "platform/linux/backend_module.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "platform/linux/backend/sphinx_recognition.h"
#include "platform/linux/linux_audio.h"
#include "platform/linux/linux_privacy.h"
#include "platform/linux/linux_speech.h"
#include "platform/linux/posix/posix_main_queue.h"
#include "platform/linux/testing/libc_path.h"

namespace orlimbo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kBuiltModule = fs::path(ORLIMBO_BINARY_DIR) / kDictationBackendFileName;
const fs::path kHelper = fs::path(ORLIMBO_BINARY_DIR) / "orlimbo-dictation";
const std::vector<std::string> kNoMicrophone{
    R"({"type":"status","available":false,"locale":"en-US","reason":"No usable microphone was found."})"};

// A directory that holds a copy of the helper and, beside it, whatever stands
// in for the backend module.
class HelperWithoutModule {
 public:
  HelperWithoutModule() { fs::create_directories(directory); }
  ~HelperWithoutModule() { fs::remove_all(directory); }

  const fs::path directory =
      fs::temp_directory_path() / ("orlimbo-lone-helper-" + std::to_string(getpid()));
  const fs::path helper = directory / "orlimbo-dictation";
  const fs::path module = directory / kDictationBackendFileName;
};

ChildExit run(const fs::path& helper, const std::vector<std::string>& arguments) {
  ChildProcess child(helper.string(), arguments);
  return child.wait();
}

TEST(BackendModuleTest, IsLookedForBesideTheExecutable) {
  std::optional<std::string> path = backendModulePath();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(fs::path(*path).filename(), kDictationBackendFileName);
  EXPECT_TRUE(fs::equivalent(fs::path(*path).parent_path(), ORLIMBO_BINARY_DIR));
}

TEST(BackendModuleTest, OpensOnlyAWorkingModule) {
  HelperWithoutModule scratch;
  const fs::path notAModule = scratch.directory / "not-a-module.so";
  std::ofstream(notAModule) << std::string("\x7f") + "ELF, but no more than that";
  struct Case {
    std::string path;
    bool opens;
  };
  const Case cases[] = {
      {(scratch.directory / "missing.so").string(), false},
      {notAModule.string(), false},
      {libcPath(), false},
      // Never looked up through the search path, whatever it holds.
      {kDictationBackendFileName, false},
      {"", false},
      {kBuiltModule.string(), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(openBackendModule(c.path) != nullptr, c.opens) << c.path;
  }
}

TEST(BackendModuleTest, TheBuiltModuleServesAcrossTheBoundary) {
  const BackendFactories* backend = openBackendModule(kBuiltModule.string());
  ASSERT_NE(backend, nullptr);
  EXPECT_EQ(openBackendModule(kBuiltModule.string()), backend);
  EXPECT_NE(backend->makeRequest(sphinxModelFiles(kDefaultSphinxModelRoot, "en-us")), nullptr);

  const char* previous = std::getenv("PULSE_SERVER");
  std::string saved = previous != nullptr ? previous : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/orlimbo/pulse/native", 1);
  std::unique_ptr<AudioEngine> engine = backend->makeEngine();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->inputNode().outputFormatForBus(0).channelCount, 0u);
  engine.reset();
  if (previous != nullptr) {
    setenv("PULSE_SERVER", saved.c_str(), 1);
  } else {
    unsetenv("PULSE_SERVER");
  }
}

// Without a usable module the status probe says there is no microphone, and
// a dictation ends right after "starting" with the same sentence.
TEST(BackendModuleTest, AHelperWithoutAUsableModuleEndsADictationCleanly) {
  if (!sphinxModelFiles(kDefaultSphinxModelRoot, "en-us").present()) {
    GTEST_SKIP() << "pocketsphinx-en-us is not installed";
  }
  enum class Stand { kNothing, kNotAModule, kNoEntryPoint };
  for (Stand stand : {Stand::kNothing, Stand::kNotAModule, Stand::kNoEntryPoint}) {
    SCOPED_TRACE(static_cast<int>(stand));
    HelperWithoutModule lone;
    fs::copy_file(kHelper, lone.helper);
    if (stand == Stand::kNotAModule) std::ofstream(lone.module) << "not a module";
    if (stand == Stand::kNoEntryPoint) fs::create_symlink(libcPath(), lone.module);

    ChildExit status = run(lone.helper, {"--status", "--locale", "en-US"});
    EXPECT_EQ(status.lines, kNoMicrophone);
    EXPECT_EQ(status.status, 0);

    ChildExit dictation = run(lone.helper, {"--locale", "en-US"});
    EXPECT_EQ(dictation.lines,
              (std::vector<std::string>{
                  R"({"type":"state","state":"starting"})",
                  R"({"type":"error","message":"No usable microphone was found."})"}));
    EXPECT_EQ(dictation.unterminated, "");
    EXPECT_EQ(dictation.errors, "");
    EXPECT_EQ(dictation.status, 1);
  }
}

// A model root whose en-us files exist but hold nothing, and factories that
// record the thread that makes an engine and the model warm-up; enough for a
// recognizer to be made, never loaded.
class LinuxPlatformTest : public testing::Test {
 protected:
  LinuxPlatformTest() {
    fs::create_directories(root / "en-us" / "en-us");
    std::ofstream(root / "en-us" / "en-us.lm.bin");
    std::ofstream(root / "en-us" / "cmudict-en-us.dict");
  }
  ~LinuxPlatformTest() override { fs::remove_all(root); }

  // The factories are in use until the recognizer's thread has warmed up.
  bool preloadAwaited() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return preloaded; });
  }

  const fs::path root =
      fs::temp_directory_path() / ("orlimbo-platform-models-" + std::to_string(getpid()));
  std::mutex mutex;
  std::condition_variable changed;
  bool preloaded = false;
  std::thread::id engineMaker;
  BackendFactories factories{
      .makeEngine =
          [this] {
            std::lock_guard lock(mutex);
            engineMaker = std::this_thread::get_id();
            return std::unique_ptr<AudioEngine>();
          },
      .makeRequest =
          [](const SphinxModelFiles&) { return std::make_shared<PocketSphinxRequest>(nullptr); },
      .preloadModel =
          [this](const SphinxModelFiles&) {
            std::lock_guard lock(mutex);
            preloaded = true;
            changed.notify_all();
          },
  };
  PosixMainQueue queue;
};

// The module is opened once per process: a status probe never opens it, and a
// dictation, whose engine worker, model warm-up and request all want it at
// about the same moment, opens it exactly once.
TEST_F(LinuxPlatformTest, OpensTheModuleOnceAndOnlyForADictation) {
  std::atomic<int> opens = 0;
  // Shared by both services, as the helper's entry point shares it.
  SharedBackend backend = openOnce([&] {
    ++opens;
    return &factories;
  });
  LinuxSpeech speech(root.string(), backend.fetch, queue);
  LinuxAudio audio(backend.awaitFetched, queue, [] { return true; });

  std::unique_ptr<SpeechRecognizer> recognizer = speech.makeRecognizer("en-US");
  ASSERT_NE(recognizer, nullptr);
  EXPECT_EQ(speech.authorizationStatus(), kSpeechAuthorized);
  EXPECT_TRUE(audio.inputReachable());
  EXPECT_EQ(opens, 0);

  std::unique_ptr<AudioEngine> engine = audio.makeEngine();
  recognizer->prepareForDictation();
  EXPECT_NE(recognizer->makeRequest(), nullptr);
  // Answered by the worker once the module is open: no engine, no format.
  EXPECT_EQ(engine->inputNode().outputFormatForBus(0).channelCount, 0u);
  ASSERT_TRUE(preloadAwaited());
  EXPECT_EQ(opens, 1);
}

// glibc holds every thread start while another thread is inside dlopen, and
// the main thread still starts threads after the engine's worker: the
// recognizer's, and the permission answers'. So the worker only waits for
// the module, which the recognizer's thread opens, the answers come while it
// is opening, and a request made meanwhile waits for it without holding up
// the main queue.
TEST_F(LinuxPlatformTest, OpensTheModuleOnlyAfterTheMainThreadStartedItsThreads) {
  bool opening = false;
  bool released = false;
  std::thread::id opener;
  std::vector<std::thread::id> answerers;
  // Opens as slowly as the test likes, as dlopen from a slow disk would.
  SharedBackend backend = openOnce([&] {
    std::unique_lock lock(mutex);
    opener = std::this_thread::get_id();
    opening = true;
    changed.notify_all();
    changed.wait_for(lock, 10s, [&] { return released; });
    return &factories;
  });
  LinuxSpeech speech(root.string(), backend.fetch, queue);
  LinuxAudio audio(backend.awaitFetched, queue, [] { return true; });
  LinuxPrivacy privacy;
  auto answered = [&] {
    std::lock_guard lock(mutex);
    answerers.push_back(std::this_thread::get_id());
    changed.notify_all();
  };

  std::unique_ptr<AudioEngine> engine = audio.makeEngine();
  std::unique_ptr<SpeechRecognizer> recognizer = speech.makeRecognizer("en-US");
  ASSERT_NE(recognizer, nullptr);
  recognizer->prepareForDictation();
  speech.requestAuthorization([&](int) { answered(); });
  privacy.requestMicrophoneAccess([&](bool) { answered(); });
  {
    std::unique_lock lock(mutex);
    bool bothAnswered =
        changed.wait_for(lock, 10s, [&] { return opening && answerers.size() == 2; });
    ASSERT_TRUE(bothAnswered);
    EXPECT_NE(answerers[0], std::this_thread::get_id());
  }
  // The request waits for the module while the main queue keeps serving: a
  // task that comes meanwhile (a host's command) runs, and here lets the
  // module finish opening.
  bool served = false;
  queue.post([&] {
    served = true;
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  });
  EXPECT_NE(recognizer->makeRequest(), nullptr);
  EXPECT_TRUE(served);
  // Answered by the worker once it has made its engine.
  EXPECT_EQ(engine->inputNode().outputFormatForBus(0).channelCount, 0u);
  ASSERT_TRUE(preloadAwaited());
  std::lock_guard lock(mutex);
  EXPECT_NE(engineMaker, std::thread::id());
  EXPECT_NE(opener, engineMaker);
}

}  // namespace
}  // namespace orlimbo
