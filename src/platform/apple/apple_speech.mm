#include "platform/apple/apple_speech.h"

#include <mutex>
#include <utility>
#include <vector>

#import <AVFAudio/AVFAudio.h>
#import <Foundation/Foundation.h>
#import <Speech/Speech.h>

#include "platform/apple/delivery_gate.h"
#include "platform/apple/exception_barrier.h"
#include "platform/apple/transcript_joiner.h"

namespace orlimbo {
namespace {

class AppleRecognitionTask final : public RecognitionTask {
 public:
  explicit AppleRecognitionTask(SFSpeechRecognitionTask* task) : task(task) {}
  void cancel() override {
    raisesException([&] { [task cancel]; });
  }

 private:
  SFSpeechRecognitionTask* const task;
};

// The result as the session takes it: the whole transcript so far, which
// `joiner` keeps across a transcription that restarts after a pause. A result
// that cannot be read is reported as an error.
std::optional<RecognitionResult> resultFrom(SFSpeechRecognitionResult* result,
                                            TranscriptJoiner& joiner, bool& unreadable) {
  if (result == nil) return std::nullopt;
  std::string text;
  std::vector<TranscriptSegment> segments;
  bool isFinal = false;
  unreadable = raisesException([&] {
    SFTranscription* best = result.bestTranscription;
    const char* formatted = best.formattedString.UTF8String;
    text = formatted != nullptr ? formatted : "";
    for (SFTranscriptionSegment* segment in best.segments) {
      segments.push_back(TranscriptSegment{segment.timestamp, segment.duration});
    }
    isFinal = [result isFinal];
  });
  if (unreadable) return std::nullopt;
  return RecognitionResult{joiner.join(text, segments), isFinal};
}

// The result handler's state, shared by its calls: the system calls it from
// threads of its choosing, and nothing says never two at once.
struct ResultReader {
  std::mutex lock;
  TranscriptJoiner joiner;
};

// A buffer-fed request on the recognizer that made it, which starts its task.
class AppleRecognitionRequest final : public RecognitionRequest {
 public:
  explicit AppleRecognitionRequest(SFSpeechRecognizer* recognizer)
      : recognizer(recognizer),
        platformRequest([[SFSpeechAudioBufferRecognitionRequest alloc] init]) {}

  void setRequiresOnDeviceRecognition(bool required) override {
    platformRequest.requiresOnDeviceRecognition = required;
  }
  void setShouldReportPartialResults(bool report) override {
    platformRequest.shouldReportPartialResults = report;
  }
  void setTaskHint(int hint) override {
    platformRequest.taskHint = static_cast<SFSpeechRecognitionTaskHint>(hint);
  }

  // On the capture thread: the captured AVAudioPCMBuffer as it is, which the
  // request takes from the audio thread. No lock, no allocation, no copy.
  void appendAudioPCMBuffer(const AudioBuffer& buffer) override {
    if (buffer.native == nullptr) return;  // plain samples come from no macOS tap
    audioGate.pass([&] {
      raisesException([&] {
        [platformRequest appendAudioPCMBuffer:(__bridge AVAudioPCMBuffer*)buffer.native];
      });
    });
  }

  // Waits for an append in progress; the request sees no buffer after its end.
  void endAudio() override {
    if (audioGate.close()) raisesException([&] { [platformRequest endAudio]; });
  }

  // A task the recognizer refuses to start (it raises) reaches the handler
  // as an error.
  std::unique_ptr<RecognitionTask> recognitionTask(RecognitionHandler handler) override {
    RecognitionHandler deliver = std::move(handler);
    auto reader = std::make_shared<ResultReader>();
    // Made outside the barrier's lambda, so that it plainly holds its own
    // copies.
    auto handleResult = ^(SFSpeechRecognitionResult* _Nullable result, NSError* _Nullable error) {
      // Held while handing on, so that results leave in the order the joiner
      // saw them.
      std::lock_guard<std::mutex> hold(reader->lock);
      bool unreadable = false;
      std::optional<RecognitionResult> read = resultFrom(result, reader->joiner, unreadable);
      std::optional<RecognitionError> failure;
      if (error != nil || unreadable) failure = RecognitionError{};
      deliver(std::move(read), failure);
    };
    SFSpeechRecognitionTask* task = nil;
    bool refused = raisesException([&] {
      task = [recognizer recognitionTaskWithRequest:platformRequest resultHandler:handleResult];
    });
    if (refused || task == nil) {
      deliver(std::nullopt, RecognitionError{});
      return nullptr;
    }
    return std::make_unique<AppleRecognitionTask>(task);
  }

 private:
  SFSpeechRecognizer* const recognizer;
  SFSpeechAudioBufferRecognitionRequest* const platformRequest;
  DeliveryGate audioGate;  // open from creation until endAudio
};

class AppleRecognizer final : public SpeechRecognizer {
 public:
  explicit AppleRecognizer(SFSpeechRecognizer* recognizer) : recognizer(recognizer) {}

  bool supportsOnDeviceRecognition() override {
    bool supports = false;
    raisesException([&] { supports = recognizer.supportsOnDeviceRecognition; });
    return supports;
  }

  // Takes the captured AVAudioPCMBuffer of an AppleAudio tap as it is;
  // buffers without one, and buffers that arrive after endAudio, are dropped.
  std::shared_ptr<RecognitionRequest> makeRequest() override {
    return std::make_shared<AppleRecognitionRequest>(recognizer);
  }

 private:
  SFSpeechRecognizer* const recognizer;
};

}  // namespace

std::unique_ptr<SpeechRecognizer> AppleSpeech::makeRecognizer(const std::string& localeIdentifier) {
  @autoreleasepool {
    NSString* identifier = [[NSString alloc] initWithBytes:localeIdentifier.data()
                                                    length:localeIdentifier.size()
                                                  encoding:NSUTF8StringEncoding];
    if (identifier == nil) return nullptr;
    NSLocale* locale = [[NSLocale alloc] initWithLocaleIdentifier:identifier];
    SFSpeechRecognizer* recognizer = nil;
    raisesException([&] { recognizer = [[SFSpeechRecognizer alloc] initWithLocale:locale]; });
    if (recognizer == nil) return nullptr;
    return std::make_unique<AppleRecognizer>(recognizer);
  }
}

int AppleSpeech::authorizationStatus() {
  return static_cast<int>([SFSpeechRecognizer authorizationStatus]);
}

void AppleSpeech::requestAuthorization(std::function<void(int status)> completion) {
  std::function<void(int)> answer = std::move(completion);
  [SFSpeechRecognizer requestAuthorization:^(SFSpeechRecognizerAuthorizationStatus status) {
    answer(static_cast<int>(status));
  }];
}

}  // namespace orlimbo
