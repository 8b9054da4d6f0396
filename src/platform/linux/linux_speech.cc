#include "platform/linux/linux_speech.h"

#include <algorithm>
#include <utility>

#include "platform/linux/posix/detached_thread.h"

namespace orlimbo {
namespace {

// The one model Debian ships serves every English locale.
constexpr char kEnglishModel[] = "en-us";

// Room for a language with script, region and a variant ("en-Latn-GB-oxendict")
// and then some; spares the copy of a huge identifier.
constexpr std::size_t kLongestLocale = 35;

bool isSubtag(std::string_view text) {
  return !text.empty() && text.size() <= 8 && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

// "en" alone or followed by subtags ("en-gb", "en-latn-in"), in the lower
// case, "-"-joined form the caller makes of an identifier.
bool isEnglish(std::string_view key) {
  if (key == "en") return true;
  if (!key.starts_with("en-")) return false;
  for (std::string_view rest = key.substr(3);;) {
    std::size_t end = rest.find('-');
    if (!isSubtag(rest.substr(0, end))) return false;
    if (end == std::string_view::npos) return true;
    rest.remove_prefix(end + 1);
  }
}

// The request when there is no backend: nothing is decoded and nothing is
// reported. Without the backend there is no microphone either, and the
// session says so as soon as it asks for the input format; an error here
// would overtake that answer while the format is awaited.
class NoBackendRequest final : public RecognitionRequest {
 public:
  void setRequiresOnDeviceRecognition(bool) override {}
  void setShouldReportPartialResults(bool) override {}
  void setTaskHint(int) override {}
  void appendAudioPCMBuffer(const AudioBuffer&) override {}
  void endAudio() override {}
  std::unique_ptr<RecognitionTask> recognitionTask(RecognitionHandler) override { return nullptr; }
};

// Checks the model's files when made; reaches the backend only once a
// dictation is about to begin.
class PocketSphinxRecognizer final : public SpeechRecognizer {
 public:
  PocketSphinxRecognizer(SphinxModelFiles files, BackendSource backend, PosixMainQueue& mainQueue)
      : files(std::move(files)), backend(std::move(backend)), mainQueue(mainQueue) {}

  bool supportsOnDeviceRecognition() override { return true; }

  // The module may still be opening on the thread prepareForDictation
  // started, and dlopen takes as long as the disk does: the answering thread
  // waits for it while the main queue keeps serving the host's commands.
  std::shared_ptr<RecognitionRequest> makeRequest() override {
    const BackendFactories* factories = mainQueue.runTasksUntilAnswered<const BackendFactories*>(
        [this](std::function<void(const BackendFactories*)> reply) {
          answerFromAnotherThread([backend = backend, reply = std::move(reply)] {
            reply(fetchFactories(backend));
          });
        });
    if (factories == nullptr) return std::make_shared<NoBackendRequest>();
    return factories->makeRequest(files);
  }

  // Opening the module may take a while, so it happens on a thread of its
  // own; the model then loads in the background while the permissions are
  // asked and the microphone opens. Without a thread the first recognition
  // loads the model. The permission answers get their thread first: once the
  // module may be opening, a thread that the main queue starts could wait
  // for as long as dlopen takes.
  void prepareForDictation() override {
    startAnsweringThread();
    startDetachedThread([files = files, backend = backend] {
      const BackendFactories* factories = fetchFactories(backend);
      if (factories != nullptr) factories->preloadModel(files);
    });
  }

 private:
  const SphinxModelFiles files;
  const BackendSource backend;
  PosixMainQueue& mainQueue;
};

}  // namespace

std::optional<std::string> sphinxModelForLocale(std::string_view localeIdentifier) {
  if (localeIdentifier.size() > kLongestLocale) return std::nullopt;
  std::string key(localeIdentifier);
  std::transform(key.begin(), key.end(), key.begin(), [](char c) -> char {
    if (c == '_') return '-';
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  if (isEnglish(key)) return std::string(kEnglishModel);
  return std::nullopt;
}

SphinxModelFiles sphinxModelFiles(const std::string& modelRoot, const std::string& name) {
  std::string directory = modelRoot + "/" + name + "/";
  return {directory + name, directory + name + ".lm.bin", directory + "cmudict-" + name + ".dict"};
}

std::unique_ptr<SpeechRecognizer> LinuxSpeech::makeRecognizer(const std::string& localeIdentifier) {
  std::optional<std::string> name = sphinxModelForLocale(localeIdentifier);
  if (!name) return nullptr;
  SphinxModelFiles files = sphinxModelFiles(modelRoot, *name);
  if (!files.present()) return nullptr;
  return std::make_unique<PocketSphinxRecognizer>(std::move(files), backend, mainQueue);
}

void LinuxSpeech::requestAuthorization(std::function<void(int status)> completion) {
  answerFromAnotherThread([completion = std::move(completion)] { completion(kSpeechAuthorized); });
}

}  // namespace orlimbo
