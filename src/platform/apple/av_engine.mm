#include "platform/apple/av_engine.h"

#include <utility>

#import <AVFAudio/AVFAudio.h>
#import <Foundation/Foundation.h>

#include "platform/apple/exception_barrier.h"
#include "platform/audio_level.h"

namespace orlimbo {

// AVAudioEngine.h on inputNode: "Trying to perform input through the input
// node when it is not enabled or available will cause the engine to throw an
// error (when possible) or an exception." Every message below is sent inside
// the exception barrier.

struct AvEngine::ObjCStorage {
  AVAudioEngine* engine = nil;
  id<NSObject> observer = nil;
};

AvEngine::AvEngine() : storage(std::make_unique<ObjCStorage>()) {
  raisesException([&] { storage->engine = [[AVAudioEngine alloc] init]; });
}

AvEngine::~AvEngine() { stopObserving(); }

AudioFormat AvEngine::inputFormat(int bus) {
  AudioFormat read;
  AVAudioEngine* engine = storage->engine;
  if (raisesException([&] {
        AVAudioFormat* format =
            [engine.inputNode outputFormatForBus:static_cast<AVAudioNodeBus>(bus)];
        read = AudioFormat{format.sampleRate, format.channelCount};
      })) {
    return AudioFormat{};
  }
  return read;
}

// The tap takes the bus's own format (nil): AVAudioNode.h, installTapOnBus:
// "If non-nil, attempts to apply this as the format of the specified output
// bus. This should only be done when attaching to an output bus which is not
// connected to another node; an error will result otherwise." A format read
// before the input device changed would be stale; nil is always the bus's.
bool AvEngine::installInputTap(int bus, std::uint32_t bufferSize, std::shared_ptr<LevelMeter> meter,
                               AudioInputNode::TapBlock block) {
  AVAudioEngine* engine = storage->engine;
  if (engine == nil) return false;
  AudioInputNode::TapBlock deliver = std::move(block);
  // Made outside the barrier's lambda, so that it plainly holds its own copy.
  AVAudioNodeTapBlock tapBlock = ^(AVAudioPCMBuffer* captured, AVAudioTime* /*when*/) {
    @autoreleasepool {
      AVAudioFormat* format = captured.format;
      // AVAudioBuffer.h, floatChannelData: "pointers to the buffer's audio
      // samples if the buffer's format is 32-bit float, or nil if it is
      // another format. [...] format.channelCount pointers to float. Each of
      // these pointers is to "frameLength" valid samples, which are spaced by
      // "stride" samples."
      float* const* channels = captured.floatChannelData;
      if (meter && channels != nullptr) {
        meter->addChannels(channels, format.channelCount, captured.frameLength, captured.stride);
      }
      deliver(AudioBuffer{{format.sampleRate, format.channelCount},
                          captured.frameLength,
                          {},
                          (__bridge const void*)captured});
    }
  };
  return !raisesException([&] {
    [engine.inputNode installTapOnBus:static_cast<AVAudioNodeBus>(bus)
                           bufferSize:bufferSize
                               format:nil
                                block:tapBlock];
  });
}

void AvEngine::removeInputTap(int bus) {
  AVAudioEngine* engine = storage->engine;
  raisesException([&] { [engine.inputNode removeTapOnBus:static_cast<AVAudioNodeBus>(bus)]; });
}

bool AvEngine::prepare() {
  AVAudioEngine* engine = storage->engine;
  return engine != nil && !raisesException([&] { [engine prepare]; });
}

// AVAudioEngine.h, startAndReturnError: "@return YES for success"; its
// reasons for failure include "The driver failed to start the hardware". A
// start that reports success but leaves the engine stopped (the device went
// away in between) is a failed start as well.
bool AvEngine::start() {
  AVAudioEngine* engine = storage->engine;
  if (engine == nil) return false;
  bool started = false;
  if (raisesException([&] { started = [engine startAndReturnError:nil] && [engine isRunning]; }))
    return false;
  return started;
}

void AvEngine::stop() {
  AVAudioEngine* engine = storage->engine;
  raisesException([&] { [engine stop]; });
}

bool AvEngine::running() {
  AVAudioEngine* engine = storage->engine;
  bool isRunning = false;
  raisesException([&] { isRunning = [engine isRunning]; });
  return isRunning;
}

// AVAudioEngine.h, AVAudioEngineConfigurationChangeNotification: "When the
// engine's I/O unit observes a change to the audio input or output hardware's
// channel count or sample rate, the engine stops itself (see
// `AVAudioEngine(stop)`), and issues this notification." and "the callback
// happens on an internal dispatch queue".
bool AvEngine::observeConfigurationChanges(std::function<void()> handler) {
  if (storage->observer != nil) return true;
  if (storage->engine == nil) return false;
  std::function<void()> changed = std::move(handler);
  storage->observer = [NSNotificationCenter.defaultCenter
      addObserverForName:AVAudioEngineConfigurationChangeNotification
                  object:storage->engine
                   queue:nil
              usingBlock:^(NSNotification* /*notification*/) {
                changed();
              }];
  return storage->observer != nil;
}

void AvEngine::stopObserving() {
  if (storage->observer == nil) return;
  [NSNotificationCenter.defaultCenter removeObserver:storage->observer];
  storage->observer = nil;
}

}  // namespace orlimbo
