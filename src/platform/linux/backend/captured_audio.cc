#include "platform/linux/backend/captured_audio.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include "platform/linux/backend/speech_audio_converter.h"

namespace orlimbo {

namespace {

// Looks at hundredths of a second: long enough that a lone click does not
// count, short enough for the first sound of a word.
bool holdsSound(AudioFormat format, std::span<const float> samples) {
  std::size_t block = std::max<std::size_t>(
      1, static_cast<std::size_t>(format.sampleRate / 100) * format.channelCount);
  for (std::size_t start = 0; start < samples.size(); start += block) {
    std::span<const float> part = samples.subspan(start, std::min(block, samples.size() - start));
    double sum = 0;
    for (float sample : part) {
      if (!std::isfinite(sample)) return true;
      sum += double{sample} * sample;
    }
    if (std::sqrt(sum / static_cast<double>(part.size())) > CapturedAudio::kQuietLevel) {
      return true;
    }
  }
  return false;
}

}  // namespace

void CapturedAudio::append(const AudioBuffer& buffer) {
  if (!(buffer.format.sampleRate > 0) || buffer.format.channelCount == 0) return;
  std::size_t count = std::min<std::size_t>(
      buffer.samples.size(), std::size_t{buffer.frameLength} * buffer.format.channelCount);
  std::span<const float> samples = buffer.samples.first(count);
  // Mixed down as the recognizer mixes it: kept raw, audio waiting for the
  // model would grow with the channel count of the source.
  Chunk chunk{{buffer.format.sampleRate, 1}, {}};
  mixDown(samples, buffer.format.channelCount, chunk.samples);
  double seconds = static_cast<double>(chunk.samples.size()) / buffer.format.sampleRate;
  std::size_t bytes = chunk.samples.size() * sizeof(float);
  bool sound = holdsSound(buffer.format, samples);
  {
    std::lock_guard lock(mutex);
    if (ended || pendingSeconds + seconds > kMaxQueuedSeconds ||
        pendingBytes + bytes > kMaxQueuedBytes) {
      return;
    }
    pendingSeconds += seconds;
    pendingBytes += bytes;
    pending.push_back(std::move(chunk));
    captured = true;
    heardSound = heardSound || sound;
  }
  changed.notify_one();
}

void CapturedAudio::end() {
  std::function<void()> listener;
  {
    std::lock_guard lock(mutex);
    ended = true;
    listener = std::move(endListener);
    endListener = nullptr;
  }
  changed.notify_all();
  if (listener) listener();
}

bool CapturedAudio::endedInSilence() {
  std::lock_guard lock(mutex);
  return ended && captured && !heardSound;
}

void CapturedAudio::setEndListener(std::function<void()> listener) {
  std::lock_guard lock(mutex);
  if (!ended) endListener = std::move(listener);
}

bool CapturedAudio::take(std::deque<Chunk>& chunks, const std::atomic<bool>& interrupted) {
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return interrupted || ended || !pending.empty(); });
  if (interrupted || pending.empty()) return false;
  chunks = std::move(pending);
  pending.clear();
  pendingSeconds = 0;
  pendingBytes = 0;
  return true;
}

void CapturedAudio::interruptWaiters() {
  // Taking the lock orders this wake-up after the waiter's last check of its flag.
  { std::lock_guard lock(mutex); }
  changed.notify_all();
}

}  // namespace orlimbo
