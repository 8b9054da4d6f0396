// Speech services on Linux: on-device recognition with PocketSphinx and the
// models installed under one model root (Debian's pocketsphinx-en-us by
// default). A Linux desktop has no speech-recognition permission, so
// authorization always reads as granted.
//
// One instance per process, made by the entry point. makeRecognizer only
// checks that the model's files exist, and neither it nor the authorization
// answers need the engine libraries, so a status probe never fetches the
// backend. A recognizer's requests, and the recognition tasks they start,
// come from the backend; the model loads there, on a background thread, from
// prepareForDictation on, or when the first recognition needs it.
#ifndef ORLIMBO_PLATFORM_LINUX_LINUX_SPEECH_H_
#define ORLIMBO_PLATFORM_LINUX_LINUX_SPEECH_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/linux/backend_module.h"
#include "platform/linux/posix/posix_main_queue.h"
#include "platform/linux/sphinx_model_files.h"
#include "platform/speech.h"

namespace orlimbo {

inline constexpr char kDefaultSphinxModelRoot[] = "/usr/share/pocketsphinx/model";

// The model directory name for a locale identifier (every English locale,
// "en", "en-GB", "en_AU" …, → "en-us"), or nothing when no model serves that
// locale. The answer is a fixed name, so an identifier never becomes part of
// a path.
std::optional<std::string> sphinxModelForLocale(std::string_view localeIdentifier);

// The files of model `name` under `modelRoot`.
SphinxModelFiles sphinxModelFiles(const std::string& modelRoot, const std::string& name);

class LinuxSpeech final : public SpeechServices {
 public:
  // `backend` is asked for the backend only when a recognizer gets ready for
  // a dictation or makes a request. A request is made on `mainQueue`, which
  // keeps serving while another thread waits for the module to open.
  LinuxSpeech(std::string modelRoot, BackendSource backend, PosixMainQueue& mainQueue)
      : modelRoot(std::move(modelRoot)), backend(std::move(backend)), mainQueue(mainQueue) {}

  // Null when no model serves the locale or its files are missing. Without a
  // backend, the recognizer's requests ignore their audio and start no task,
  // so a failure to start then never reaches the handler, unlike what the
  // contract says of other failures: without the module this process has no
  // way to the microphone either, and the session learns of it from the
  // microphone ("No usable microphone was found."), which a recognition
  // error must not overtake.
  std::unique_ptr<SpeechRecognizer> makeRecognizer(const std::string& localeIdentifier) override;
  int authorizationStatus() override { return kSpeechAuthorized; }
  // Answers "authorized" from another thread, as a prompt would.
  void requestAuthorization(std::function<void(int status)> completion) override;

 private:
  const std::string modelRoot;
  const BackendSource backend;
  PosixMainQueue& mainQueue;
};

}  // namespace orlimbo

#endif  // ORLIMBO_PLATFORM_LINUX_LINUX_SPEECH_H_
