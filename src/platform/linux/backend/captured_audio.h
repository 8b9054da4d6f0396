// The audio of one recognition request on its way from the capture thread,
// which appends it, to the recognition thread, which takes it.
#ifndef ORLIMBO_PLATFORM_LINUX_BACKEND_CAPTURED_AUDIO_H_
#define ORLIMBO_PLATFORM_LINUX_BACKEND_CAPTURED_AUDIO_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/audio.h"

namespace orlimbo {

// Captured buffers on their way to the recognition thread.
class CapturedAudio {
 public:
  struct Chunk {
    AudioFormat format;
    std::vector<float> samples;
  };

  // Copies `buffer`, its channels mixed down to one as the recognizer mixes
  // them; never waits for the recognition thread. Buffers beyond
  // kMaxQueuedSeconds or kMaxQueuedBytes of undecoded audio are dropped, so
  // that audio waiting for a model that is slow to load, or never loads,
  // takes bounded memory whatever the source's format.
  void append(const AudioBuffer& buffer);
  // Runs the listener given to setEndListener, on the calling thread.
  void end();

  // True once the audio has ended after at least one buffer, and no
  // hundredth of a second of it was louder than kQuietLevel (root mean
  // square), nor held a sample that is not a number.
  bool endedInSilence();
  // Called by end(), after the end is visible to endedInSilence.
  void setEndListener(std::function<void()> listener);

  // Waits for audio and moves all of it into `chunks`. False once the audio
  // has ended and all of it was taken, or when `interrupted` is true and
  // interruptWaiters() has been called.
  bool take(std::deque<Chunk>& chunks, const std::atomic<bool>& interrupted);
  void interruptWaiters();

  static constexpr double kMaxQueuedSeconds = 120;
  // 170 s of 48 kHz, 21 s of 384 kHz: only rates far above speech's reach
  // the bound in bytes before the one in seconds.
  static constexpr std::size_t kMaxQueuedBytes = 32 << 20;
  // -40 dBFS: well below speech into a microphone in use, well above the
  // noise of a quiet room.
  static constexpr float kQuietLevel = 0.01f;

 private:
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Chunk> pending;
  double pendingSeconds = 0;
  std::size_t pendingBytes = 0;
  bool ended = false;
  bool captured = false;
  bool heardSound = false;
  std::function<void()> endListener;
};

}  // namespace orlimbo

#endif  // ORLIMBO_PLATFORM_LINUX_BACKEND_CAPTURED_AUDIO_H_
