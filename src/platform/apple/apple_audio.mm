#include "platform/apple/apple_audio.h"

#include <functional>
#include <map>
#include <memory>
#include <utility>

#import <dispatch/dispatch.h>

#include "platform/apple/av_engine.h"
#include "platform/apple/capture_recovery.h"
#include "platform/apple/delivery_gate.h"
#include "platform/apple/dispatch_main_queue.h"

namespace orlimbo {
namespace {

// One installed tap, shared with the engine's tap block. Closing its gate is
// what makes removeTap final: it waits for a delivery in progress, and none
// follows. It is kept while capture resumes, so that the same block goes on
// feeding the same request.
struct InstalledTap {
  InstalledTap(std::uint32_t frames, AudioInputNode::TapBlock tapBlock)
      : bufferSize(frames), block(std::move(tapBlock)) {}

  const std::uint32_t bufferSize;
  DeliveryGate gate;
  const AudioInputNode::TapBlock block;
};

// The engine and what capture needs to resume, shared with the blocks that
// reach it later from the main queue; those hold it weakly, so that a block
// that comes late finds it gone.
class Capture final : public CaptureSteps {
 public:
  // On the capture thread, for every captured buffer: the platform's own
  // buffer as it is, its loudness added to the level meter when there is
  // one. No lock, no allocation, no copy, no conversion.
  bool installTap(int bus, const std::shared_ptr<InstalledTap>& tap) {
    return av.installInputTap(bus, tap->bufferSize, levelMeter, [tap](const AudioBuffer& buffer) {
      tap->gate.pass([&] { tap->block(buffer); });
    });
  }

  bool running() override { return av.running(); }

  // AVAudioEngine.h, on the configuration change: "in an input node chain,
  // connections must follow the hardware sample rate". The tap is installed
  // again in the bus's format as it now is; the stop first releases what a
  // failed earlier attempt prepared.
  bool resume() override {
    av.stop();
    for (const auto& [bus, tap] : taps) av.removeInputTap(bus);
    AudioFormat format = av.inputFormat(0);
    if (!(format.sampleRate > 0) || format.channelCount == 0) return false;
    for (const auto& [bus, tap] : taps) {
      if (!installTap(bus, tap)) return false;
    }
    return av.prepare() && av.start();
  }

  void retryAfter(double seconds) override {
    std::weak_ptr<Capture> weakSelf = self;
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, delayNanoseconds(seconds)),
                   dispatch_get_main_queue(), ^{
                     if (auto capture = weakSelf.lock()) capture->recovery.retryDue();
                   });
  }

  void end() override {
    if (endedHandler) endedHandler();
  }

  AvEngine av;
  std::map<int, std::shared_ptr<InstalledTap>> taps;
  bool startRefused = false;  // a tap or prepare raised: start() fails
  std::function<void()> endedHandler;
  std::shared_ptr<LevelMeter> levelMeter;  // measured in the tap, beside the append
  CaptureRecovery recovery{*this};
  std::weak_ptr<Capture> self;
};

class AppleInputNode final : public AudioInputNode {
 public:
  explicit AppleInputNode(Capture& capture) : capture(capture) {}

  AudioFormat outputFormatForBus(int bus) override { return capture.av.inputFormat(bus); }

  // The tap takes the bus's own format rather than `format`: the two are the
  // same unless the input changed since the caller read it. A second tap on
  // the same bus replaces the first. A tap the node refuses makes the
  // engine's start fail.
  void installTap(int bus, std::uint32_t bufferSize, AudioFormat /*format*/,
                  TapBlock block) override {
    removeTap(bus);
    auto tap = std::make_shared<InstalledTap>(bufferSize, std::move(block));
    capture.taps[bus] = tap;
    if (!capture.installTap(bus, tap)) capture.startRefused = true;
  }

  void removeTap(int bus) override {
    auto found = capture.taps.find(bus);
    if (found == capture.taps.end()) return;
    capture.av.removeInputTap(bus);
    found->second->gate.close();
    capture.taps.erase(found);
  }

 private:
  Capture& capture;
};

class AppleEngine final : public AudioEngine {
 public:
  AppleEngine() : capture(std::make_shared<Capture>()), input(*capture) { capture->self = capture; }
  ~AppleEngine() override { capture->recovery.stopped(); }

  AudioInputNode& inputNode() override { return input; }

  void prepare() override {
    if (!capture->av.prepare()) capture->startRefused = true;
  }

  void setCaptureEndedHandler(std::function<void()> handler) override {
    capture->endedHandler = std::move(handler);
  }

  void measureInputLevel(std::shared_ptr<LevelMeter> meter) override {
    capture->levelMeter = std::move(meter);
  }

  // The observer is in place before the engine starts, so that a change
  // during the start is not missed. After a failed start a change that was
  // already reported is not acted on: the run fails.
  bool start() override {
    if (!observe() || capture->startRefused || !capture->av.start()) {
      capture->recovery.stopped();
      capture->av.stopObserving();
      return false;
    }
    return true;
  }

  void stop() override {
    capture->recovery.stopped();
    capture->av.stopObserving();
    capture->av.stop();
  }

 private:
  // The notification comes on the engine's own queue, where the engine must
  // not be touched or released: the recovery runs on the main queue.
  bool observe() {
    std::weak_ptr<Capture> weakCapture = capture;
    return capture->av.observeConfigurationChanges([weakCapture] {
      dispatch_async(dispatch_get_main_queue(), ^{
        if (auto changed = weakCapture.lock()) changed->recovery.configurationChanged();
      });
    });
  }

  const std::shared_ptr<Capture> capture;
  AppleInputNode input;
};

}  // namespace

std::unique_ptr<AudioEngine> AppleAudio::makeEngine() { return std::make_unique<AppleEngine>(); }

}  // namespace orlimbo
