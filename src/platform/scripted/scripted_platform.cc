#include "platform/scripted/scripted_platform.h"

#include <utility>

#include "platform/audio_level.h"

namespace orlimbo {

// ---- speech

struct RecognitionTimeline {
  // Empty until recognitionTask sets it; report drops anything that arrives before then.
  RecognitionHandler handler;
  bool cancelled = false;
  // Makes endAudio schedule the after-end reports at most once.
  bool audioEnded = false;

  void report(std::optional<RecognitionResult> result, bool error, bool noThread = false) {
    std::optional<RecognitionError> reported;
    // A report with an error carries a RecognitionError whose noThread comes from the caller;
    // deliver is the only caller that can set it.
    if (error) reported = RecognitionError{.noThread = noThread};
    if (handler) handler(std::move(result), reported);
  }

  // Posts the scenario's reports that follow the start of the task, or the
  // end of its audio; a cancelled task receives none of them.
  static void schedule(const std::shared_ptr<RecognitionTimeline>& timeline,
                       const Scenario& scenario, MainQueue& queue, bool afterEndAudio) {
    // Each event is copied into its timer, so later changes to the scenario do not alter timers
    // already posted.
    for (const ScenarioEvent& event : scenario.recognition) {
      if (event.afterEndAudio != afterEndAudio) continue;
      queue.postAfter(event.seconds, [timeline, event] {
        // Cancellation is checked when the timer fires, not when it is posted, so a cancel after
        // scheduling still silences it.
        if (timeline->cancelled) return;
        std::optional<RecognitionResult> result;
        if (event.text) result = RecognitionResult{*event.text, event.isFinal};
        timeline->report(std::move(result), event.error);
      });
    }
  }
};

class ScriptedRequest final : public RecognitionRequest {
 public:
  explicit ScriptedRequest(ScriptedSpeech& speech)
      : speech(speech), timeline(std::make_shared<RecognitionTimeline>()) {}

  // Settings are recorded as name=value text, with a bool shown as 1 or 0:
  // setShouldReportPartialResults(true) records "partial=1".
  void setRequiresOnDeviceRecognition(bool on) override { setting("onDevice", on); }
  void setShouldReportPartialResults(bool on) override { setting("partial", on); }
  void setTaskHint(int hint) override { setting("hint", hint); }
  void appendAudioPCMBuffer(const AudioBuffer& buffer) override {
    ++speech.appendedBuffers;
    // The native pointer is kept so a test can match appended buffers against those it passed to
    // ScriptedAudio::capture.
    speech.appendedNativeBuffers.push_back(buffer.native);
  }
  void endAudio() override {
    speech.note("request.endAudio");
    // Every call is noted, but only the first schedules the after-end reports; later calls return
    // here.
    if (std::exchange(timeline->audioEnded, true)) return;
    RecognitionTimeline::schedule(timeline, speech.scenario, speech.queue, true);
  }

  std::unique_ptr<RecognitionTask> recognitionTask(RecognitionHandler handler) override;

 private:
  void setting(const char* name, int value) {
    speech.requestSettings.push_back(std::string(name) + "=" + std::to_string(value));
  }

  ScriptedSpeech& speech;
  std::shared_ptr<RecognitionTimeline> timeline;
};

class ScriptedTask final : public RecognitionTask {
 public:
  ScriptedTask(ScriptedSpeech& speech, std::shared_ptr<RecognitionTimeline> timeline)
      : speech(speech), timeline(std::move(timeline)) {}
  void cancel() override {
    speech.note("task.cancel");
    // Posted reports still fire but return early; deliver does not check this flag.
    timeline->cancelled = true;
  }

 private:
  ScriptedSpeech& speech;
  std::shared_ptr<RecognitionTimeline> timeline;
};

std::unique_ptr<RecognitionTask> ScriptedRequest::recognitionTask(RecognitionHandler handler) {
  speech.note("task.start");
  // The timeline is shared with the request, so after-end reports that endAudio schedules also
  // reach this handler.
  timeline->handler = std::move(handler);
  // Lets ScriptedSpeech::deliver report through the newest task.
  speech.lastTask = timeline;
  RecognitionTimeline::schedule(timeline, speech.scenario, speech.queue, false);
  return std::make_unique<ScriptedTask>(speech, timeline);
}

class ScriptedRecognizer final : public SpeechRecognizer {
 public:
  ScriptedRecognizer(ScriptedSpeech& speech, std::string locale)
      : speech(speech), locale(std::move(locale)) {}

  bool supportsOnDeviceRecognition() override {
    // Looked up on each call, so a test that edits the scenario sees the change at once; an
    // unknown locale reports false.
    auto found = speech.scenario.onDeviceByLocale.find(locale);
    return found != speech.scenario.onDeviceByLocale.end() && found->second;
  }

  std::shared_ptr<RecognitionRequest> makeRequest() override {
    // std::exchange clears the hook before it runs, so it runs once, even if it makes another
    // request.
    if (auto hook = std::exchange(speech.whileMakingRequest, nullptr)) hook();
    return std::make_shared<ScriptedRequest>(speech);
  }
  void prepareForDictation() override { ++speech.dictationPreparations; }

 private:
  ScriptedSpeech& speech;
  std::string locale;
};

std::unique_ptr<SpeechRecognizer> ScriptedSpeech::makeRecognizer(const std::string& locale) {
  // Only locales listed in the scenario have a recognizer; any other locale gets null.
  if (!scenario.onDeviceByLocale.contains(locale)) return nullptr;
  return std::make_unique<ScriptedRecognizer>(*this, locale);
}

int ScriptedSpeech::authorizationStatus() {
  ++statusReads;
  return scenario.speechAuthorization;
}

void ScriptedSpeech::requestAuthorization(std::function<void(int status)> completion) {
  note("speech.prompt");
  // With no scripted answer the completion is parked in openPrompt, and nothing calls it unless a
  // test does.
  if (!scenario.speechPrompt) {
    openPrompt = std::move(completion);
    return;
  }
  // The status is copied when the prompt opens, so later scenario edits do not change the answer.
  queue.postAfter(scenario.speechPromptDelay,
                  [completion, status = *scenario.speechPrompt] { completion(status); });
}

void ScriptedSpeech::deliver(std::optional<RecognitionResult> result, bool error, bool noThread) {
  // Reports straight to the newest task's handler, whether or not that task was cancelled.
  if (lastTask) lastTask->report(std::move(result), error, noThread);
}

// ---- audio

// How much audio the scripted microphone hands a level meter at a time.
constexpr double kScriptedBufferSeconds = 0.05;
// 0.05 s at 48000 Hz, the default microphone rate; it does not follow a scenario's own rate.
constexpr std::size_t kScriptedBufferSamples = 2400;

struct ScriptedCapture {
  bool stopped = false;
  // Set by end(), from the endsAfter timer or from ScriptedAudio::endCapture.
  bool ended = false;  // on its own
  std::function<void()> captureEnded;
  AudioInputNode::TapBlock tap;
  std::shared_ptr<LevelMeter> meter;
  double level = 0;  // what the microphone hears now

  void end() {
    ended = true;
    // std::exchange clears the handler before calling it, so it runs at most once however often
    // end() is called.
    if (captureEnded) std::exchange(captureEnded, nullptr)();
  }

  // Plays the scenario's levels into the meter, one buffer at a time, for as
  // long as the capture runs.
  static void playLevels(const std::shared_ptr<ScriptedCapture>& capture, const Scenario& scenario,
                         MainQueue& queue) {
    for (const ScenarioLevel& point : scenario.levels) {
      // Each point sets the level at its offset from the start; until the first point fires, level
      // stays 0.
      queue.postAfter(point.seconds, [capture, level = point.level] { capture->level = level; });
    }
    feed(capture, queue);
  }

  static void feed(const std::shared_ptr<ScriptedCapture>& capture, MainQueue& queue) {
    queue.postAfter(kScriptedBufferSeconds, [capture, &queue] {
      // A stopped or ended capture stops the chain of ticks, so no further buffers reach the
      // meter.
      if (capture->stopped || capture->ended) return;
      double meanSquare = meanSquareOfLevel(capture->level);
      // The meter receives a sum of squares and a sample count: the mean square of the level times
      // 2400, over 2400 samples.
      capture->meter->addSquares(static_cast<float>(meanSquare * kScriptedBufferSamples),
                                 kScriptedBufferSamples);
      feed(capture, queue);
    });
  }
};

class ScriptedInput final : public AudioInputNode {
 public:
  ScriptedInput(ScriptedAudio& audio, std::shared_ptr<ScriptedCapture> capture)
      : audio(audio), capture(std::move(capture)) {}

  AudioFormat outputFormatForBus(int) override {
    audio.answering();
    // The scenario's format is read on each call, so a test can change the microphone between
    // calls.
    return audio.scenario.microphone;
  }
  void installTap(int bus, std::uint32_t bufferSize, AudioFormat format, TapBlock block) override {
    audio.note("tap.install " + std::to_string(bus));
    // The last tap's buffer size and format are kept for tests; a second install replaces the
    // block.
    audio.tapBufferSize = bufferSize;
    audio.tapFormat = format;
    capture->tap = std::move(block);
  }
  void removeTap(int bus) override {
    audio.note("tap.remove " + std::to_string(bus));
    // With no tap left, ScriptedAudio::capture and tapInstalled treat the input as untapped.
    capture->tap = nullptr;
  }

 private:
  ScriptedAudio& audio;
  std::shared_ptr<ScriptedCapture> capture;
};

class ScriptedEngine final : public AudioEngine {
 public:
  ScriptedEngine(ScriptedAudio& audio, std::shared_ptr<ScriptedCapture> capture)
      : audio(audio), capture(capture), input(audio, capture) {}

  AudioInputNode& inputNode() override { return input; }
  void prepare() override { audio.note("engine.prepare"); }
  bool start() override {
    audio.note("engine.start");
    audio.answering();
    // A failed start posts no timers: the capture neither ends on its own nor feeds the meter.
    if (audio.scenario.microphoneStartFails) return false;
    if (audio.scenario.microphoneEndsAfter) {
      // The capture, not the engine: the timer may outlive the engine.
      audio.queue.postAfter(*audio.scenario.microphoneEndsAfter, [capture = capture] {
        // A stop before the timer fires keeps the capture from ending on its own.
        if (!capture->stopped) capture->end();
      });
    }
    // The meter must be given before start; measureInputLevel after start feeds nothing.
    if (capture->meter) ScriptedCapture::playLevels(capture, audio.scenario, audio.queue);
    return true;
  }
  void stop() override {
    audio.note("engine.stop");
    // Halts the level feed and the endsAfter timer; the tap stays installed.
    capture->stopped = true;
  }
  void setCaptureEndedHandler(std::function<void()> handler) override {
    capture->captureEnded = std::move(handler);
  }
  void measureInputLevel(std::shared_ptr<LevelMeter> meter) override {
    audio.note("engine.measureLevel");
    capture->meter = std::move(meter);
  }
  AudioEngineFault fault() override { return audio.scenario.microphoneFault; }

 private:
  ScriptedAudio& audio;
  std::shared_ptr<ScriptedCapture> capture;
  ScriptedInput input;
};

std::unique_ptr<AudioEngine> ScriptedAudio::makeEngine() {
  note("engine.create");
  // Each engine gets its own capture, and lastCapture points to the newest, so capture() and
  // endCapture() act on the latest engine.
  lastCapture = std::make_shared<ScriptedCapture>();
  return std::make_unique<ScriptedEngine>(*this, lastCapture);
}

bool ScriptedAudio::inputReachable() {
  ++reachChecks;
  return scenario.microphoneReachable;
}

void ScriptedAudio::capture(const void* native) {
  static const float kSilence[1024] = {};
  // Without an engine or an installed tap, the call does nothing.
  if (!lastCapture || !lastCapture->tap) return;
  // Hands the tap 1024 silent frames in the scenario's format, passing `native` through untouched.
  lastCapture->tap(
      AudioBuffer{scenario.microphone, 1024, std::span<const float>(kSilence), native});
}

bool ScriptedAudio::tapInstalled() const { return lastCapture && lastCapture->tap; }

void ScriptedAudio::endCapture() {
  // Ends the newest capture as if the microphone stopped on its own.
  if (lastCapture) lastCapture->end();
}

// ---- privacy

int ScriptedPrivacy::microphoneAuthorizationStatus() {
  // Counts reads so tests can see how often the status was asked.
  ++statusReads;
  return scenario.microphoneAuthorization;
}

void ScriptedPrivacy::requestMicrophoneAccess(std::function<void(bool granted)> completion) {
  ++prompts;
  // As with the speech prompt: no scripted answer parks the completion in openPrompt, otherwise
  // the answer is copied and posted after the delay.
  if (!scenario.microphonePrompt) {
    openPrompt = std::move(completion);
    return;
  }
  queue.postAfter(scenario.microphonePromptDelay,
                  [completion, granted = *scenario.microphonePrompt] { completion(granted); });
}

std::optional<std::string> ScriptedPrivacy::infoDictionaryValue(const std::string& key) {
  auto found = scenario.infoPlist.find(key);
  // A missing key is absent, while a key set to "" returns an empty string.
  if (found == scenario.infoPlist.end()) return std::nullopt;
  return found->second;
}

}  // namespace orlimbo
