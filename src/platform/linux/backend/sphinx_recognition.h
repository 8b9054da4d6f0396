// Recognition over PocketSphinx: the request that carries captured audio from
// the capture thread to the recognition thread, and starts the task that
// decodes it.
//
// Requests are created on the main queue. Each task runs one
// recognition thread of its own; that thread waits for the model when it is
// still loading, so audio captured meanwhile waits in the request and is
// decoded once the model is there. Audio that ends in silence before the model
// is ready has nothing to decode: its final result, empty, comes at once.
// Results reach the handler on that thread.
#ifndef ORLIMBO_PLATFORM_LINUX_BACKEND_SPHINX_RECOGNITION_H_
#define ORLIMBO_PLATFORM_LINUX_BACKEND_SPHINX_RECOGNITION_H_

#include <memory>
#include <utility>

#include "platform/linux/backend/captured_audio.h"
#include "platform/linux/backend/sphinx_model.h"
#include "platform/speech.h"

namespace orlimbo {

// A request on one model; its task decodes the request's audio with it.
class PocketSphinxRequest final : public RecognitionRequest {
 public:
  explicit PocketSphinxRequest(std::shared_ptr<SphinxModel> model) : model(std::move(model)) {}

  // Audio never leaves the machine here, whatever is asked.
  void setRequiresOnDeviceRecognition(bool) override {}
  void setShouldReportPartialResults(bool report) override { reportsPartialResults = report; }
  // One language model serves every kind of task.
  void setTaskHint(int) override {}
  void appendAudioPCMBuffer(const AudioBuffer& buffer) override { audio->append(buffer); }
  void endAudio() override { audio->end(); }

  // Decodes on a recognition thread of its own; a model that cannot be
  // loaded, or a thread that cannot start, reaches the handler as one error.
  std::unique_ptr<RecognitionTask> recognitionTask(RecognitionHandler handler) override;

 private:
  const std::shared_ptr<SphinxModel> model;
  const std::shared_ptr<CapturedAudio> audio = std::make_shared<CapturedAudio>();
  bool reportsPartialResults = false;
};

}  // namespace orlimbo

#endif  // ORLIMBO_PLATFORM_LINUX_BACKEND_SPHINX_RECOGNITION_H_
