// One AVAudioEngine and its input node: the one place in this backend that
// sends them messages. AVAudioEngine reports several failures by raising an
// NSException (no usable input, a second tap, a format the bus refuses, a
// graph that cannot start); each call here catches it and says what it means
// in plain values, so that no exception reaches the session or ends a run
// without its closing line.
//
// Created and used on the main queue, except the tap block, which runs on the
// engine's capture thread, and the configuration-change handler, which runs
// on an internal dispatch queue of the engine.
#ifndef ORLIMBO_PLATFORM_APPLE_AV_ENGINE_H_
#define ORLIMBO_PLATFORM_APPLE_AV_ENGINE_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/audio.h"

namespace orlimbo {

class AvEngine {
 public:
  // An engine that is idle until started. When the system makes none, every
  // call below fails or does nothing.
  AvEngine();
  ~AvEngine();
  AvEngine(const AvEngine&) = delete;
  AvEngine& operator=(const AvEngine&) = delete;

  // The input node's output format of `bus`; {0, 0}, no usable microphone,
  // when reading it raises.
  AudioFormat inputFormat(int bus);

  // Installs a tap on `bus` of the input node in the bus's own format;
  // `block` gets each captured AVAudioPCMBuffer as the AudioBuffer's
  // `native`, after its float samples were added to `meter`, if any. False
  // when the node refuses (it raises).
  bool installInputTap(int bus, std::uint32_t bufferSize, std::shared_ptr<LevelMeter> meter,
                       AudioInputNode::TapBlock block);
  // Harmless when no tap is installed or the node raises.
  void removeInputTap(int bus);

  // False when preparing raises.
  bool prepare();
  // Starts the engine; true only when it reports success and runs afterwards.
  bool start();
  // Harmless when not running or when stopping raises.
  void stop();
  bool running();

  // Calls `handler` on the engine's internal queue for every configuration
  // change of this engine's audio hardware, until stopObserving. The handler
  // must not destroy this engine. False when no observer could be added.
  bool observeConfigurationChanges(std::function<void()> handler);
  void stopObserving();

 private:
  struct ObjCStorage;
  std::unique_ptr<ObjCStorage> storage;
};

}  // namespace orlimbo

#endif  // ORLIMBO_PLATFORM_APPLE_AV_ENGINE_H_
