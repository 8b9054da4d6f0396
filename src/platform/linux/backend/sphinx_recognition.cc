#include "platform/linux/backend/sphinx_recognition.h"

#include <pocketsphinx.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/backend/speech_audio_converter.h"
#include "platform/linux/backend/transcript_format.h"
#include "platform/linux/posix/detached_thread.h"

namespace orlimbo {

namespace {

// How much newly decoded audio (16 kHz samples) justifies looking at the
// hypothesis again: a tenth of a second.
constexpr std::size_t kPartialResultSamples = 1600;

// One recognition: shared by the task and its thread, so that the thread may
// finish on its own after a cancel.
class Recognition {
 public:
  Recognition(std::shared_ptr<SphinxModel> model, std::shared_ptr<CapturedAudio> audio,
              bool reportsPartialResults, RecognitionHandler handler)
      : model(std::move(model)),
        audio(std::move(audio)),
        reportsPartialResults(reportsPartialResults),
        handler(std::move(handler)) {}

  void run();
  void cancel();
  // What the handler hears when the system refuses the recognition its thread.
  void refuse() { deliver(std::nullopt, RecognitionError{.noThread = true}); }

 private:
  void decode(ps_decoder_t* decoder);
  bool feed(ps_decoder_t* decoder, std::deque<CapturedAudio::Chunk>& chunks);
  void reportIfChanged(ps_decoder_t* decoder);
  void finish(ps_decoder_t* decoder);
  void deliver(std::optional<RecognitionResult> result, std::optional<RecognitionError> error);

  const std::shared_ptr<SphinxModel> model;
  const std::shared_ptr<CapturedAudio> audio;
  const bool reportsPartialResults;
  const RecognitionHandler handler;
  std::atomic<bool> cancelled = false;
  std::mutex deliveryMutex;

  // Recognition thread only.
  SpeechAudioConverter converter;
  std::vector<std::int16_t> pcm;
  std::size_t samplesSinceReport = 0;
  std::string reportedText;
};

void Recognition::run() {
  SphinxFatalGuard guard([this] {
    model->markBroken();
    deliver(std::nullopt, RecognitionError{});
  });
  // A stop soon after the start, before anything was said, must not wait
  // for the model, which takes a good part of a second to load.
  audio->setEndListener([model = model] { model->interruptWaiters(); });
  ps_decoder_t* decoder =
      model->acquireDecoder([this] { return cancelled || audio->endedInSilence(); });
  if (decoder == nullptr) {
    if (audio->endedInSilence() && !model->failed()) {
      deliver(RecognitionResult{"", true}, std::nullopt);
    } else {
      deliver(std::nullopt, RecognitionError{.noThread = model->threadRefused()});
    }
    return;
  }
  decode(decoder);
  model->releaseDecoder();
}

void Recognition::decode(ps_decoder_t* decoder) {
  if (ps_start_utt(decoder) < 0) {
    deliver(std::nullopt, RecognitionError{});
    return;
  }
  std::deque<CapturedAudio::Chunk> chunks;
  while (audio->take(chunks, cancelled)) {
    if (!feed(decoder, chunks)) {
      ps_end_utt(decoder);
      deliver(std::nullopt, RecognitionError{});
      return;
    }
    if (cancelled) break;
    if (reportsPartialResults && samplesSinceReport >= kPartialResultSamples) {
      reportIfChanged(decoder);
    }
  }
  if (cancelled) {
    // The decoder must leave the utterance before the next recognition borrows it.
    ps_end_utt(decoder);
    return;
  }
  finish(decoder);
}

bool Recognition::feed(ps_decoder_t* decoder, std::deque<CapturedAudio::Chunk>& chunks) {
  for (; !chunks.empty() && !cancelled; chunks.pop_front()) {
    pcm.clear();
    const CapturedAudio::Chunk& chunk = chunks.front();
    if (!converter.convert(chunk.format, chunk.samples, pcm)) return false;
    if (pcm.empty()) continue;
    if (ps_process_raw(decoder, pcm.data(), pcm.size(), FALSE, FALSE) < 0) return false;
    samplesSinceReport += pcm.size();
  }
  chunks.clear();
  return true;
}

void Recognition::reportIfChanged(ps_decoder_t* decoder) {
  samplesSinceReport = 0;
  const char* hypothesis = ps_get_hyp(decoder, nullptr);
  std::string text = formatTranscript(hypothesis != nullptr ? hypothesis : "");
  if (text == reportedText) return;
  reportedText = text;
  deliver(RecognitionResult{std::move(text), false}, std::nullopt);
}

void Recognition::finish(ps_decoder_t* decoder) {
  pcm.clear();
  bool flushed = converter.flush(pcm);
  if (flushed && !pcm.empty())
    flushed = ps_process_raw(decoder, pcm.data(), pcm.size(), FALSE, FALSE) >= 0;
  if (ps_end_utt(decoder) < 0 || !flushed) {
    deliver(std::nullopt, RecognitionError{});
    return;
  }
  const char* hypothesis = ps_get_hyp(decoder, nullptr);
  deliver(RecognitionResult{formatTranscript(hypothesis != nullptr ? hypothesis : ""), true},
          std::nullopt);
}

void Recognition::deliver(std::optional<RecognitionResult> result,
                          std::optional<RecognitionError> error) {
  std::lock_guard lock(deliveryMutex);
  if (!cancelled) handler(std::move(result), error);
}

void Recognition::cancel() {
  cancelled = true;
  model->interruptWaiters();
  audio->interruptWaiters();
  // Waits out a delivery in progress: none starts or runs after this.
  std::lock_guard lock(deliveryMutex);
}

class PocketSphinxTask final : public RecognitionTask {
 public:
  explicit PocketSphinxTask(std::shared_ptr<Recognition> recognition)
      : recognition(std::move(recognition)) {
    // Nothing joins the thread: after a cancel it ends the utterance on its
    // own, and after a fatal engine error it never ends. Without a thread
    // nothing is decoded, which the handler hears as an error.
    if (!startDetachedThread([running = this->recognition] { running->run(); })) {
      this->recognition->refuse();
    }
  }
  ~PocketSphinxTask() override { recognition->cancel(); }

  void cancel() override { recognition->cancel(); }

 private:
  const std::shared_ptr<Recognition> recognition;
};

}  // namespace

std::unique_ptr<RecognitionTask> PocketSphinxRequest::recognitionTask(RecognitionHandler handler) {
  auto recognition =
      std::make_shared<Recognition>(model, audio, reportsPartialResults, std::move(handler));
  return std::make_unique<PocketSphinxTask>(std::move(recognition));
}

}  // namespace orlimbo
