// The loudness of the captured audio, for the host's level meter.
//
// A level is the root mean square of every sample of every channel over an
// interval, in dBFS referred to a full-scale sine (a sine that peaks at 1.0
// reads 0 dBFS), mapped on that dB scale from 0.0 at or below
// kLevelFloorDbfs to 1.0 at 0 dBFS and above, in hundredths.
//
// A LevelMeter is shared between the capture thread, which adds each
// captured buffer with nothing but lock-free arithmetic (no lock, no
// allocation, no message), and the main queue, which takes the level of what
// was added since it last took one. Header only, so that every platform's
// capture path can use it without linking the core.
#ifndef ORLIMBO_PLATFORM_AUDIO_LEVEL_H_
#define ORLIMBO_PLATFORM_AUDIO_LEVEL_H_

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>

namespace orlimbo {

// The loudness that reads 0.0; everything quieter reads 0.0 too.
inline constexpr double kLevelFloorDbfs = -60.0;
// A full-scale sine has a mean square of 1/2: referred to it, the mean square
// is doubled before it becomes decibels.
inline constexpr double kFullScaleSineMeanSquare = 0.5;

// The level of audio whose samples have `meanSquare` as the mean of their
// squares; 0.0 for silence.
inline double levelOfMeanSquare(double meanSquare) {
  if (!(meanSquare > 0)) return 0.0;
  double dbfs = 10.0 * std::log10(meanSquare / kFullScaleSineMeanSquare);
  double level = std::clamp((dbfs - kLevelFloorDbfs) / -kLevelFloorDbfs, 0.0, 1.0);
  return std::round(level * 100.0) / 100.0;
}

// The mean square of audio that reads `level`: the inverse of
// levelOfMeanSquare, for a platform that plays levels rather than audio.
inline double meanSquareOfLevel(double level) {
  if (!(level > 0)) return 0.0;
  double dbfs = kLevelFloorDbfs * (1.0 - std::min(level, 1.0));
  return kFullScaleSineMeanSquare * std::pow(10.0, dbfs / 10.0);
}

class LevelMeter {
 public:
  LevelMeter() = default;
  LevelMeter(const LevelMeter&) = delete;
  LevelMeter& operator=(const LevelMeter&) = delete;

  // Capture thread: adds the samples of one buffer, of any channel layout.
  void add(std::span<const float> samples) {
    float sumOfSquares = 0;
    for (float sample : samples) sumOfSquares += sample * sample;
    addSquares(sumOfSquares, samples.size());
  }

  // Capture thread: adds `frames` frames of `channelCount` channels, where
  // channel c's samples start at channels[c] and lie `stride` apart: separate
  // blocks (stride 1) or pointers into one interleaved block (stride the
  // channel count), as a platform's capture buffer may hand them out.
  void addChannels(const float* const* channels, std::size_t channelCount, std::size_t frames,
                   std::size_t stride) {
    float sumOfSquares = 0;
    for (std::size_t channel = 0; channel < channelCount; ++channel) {
      const float* samples = channels[channel];
      for (std::size_t frame = 0; frame < frames; ++frame) {
        float sample = samples[frame * stride];
        sumOfSquares += sample * sample;
      }
    }
    addSquares(sumOfSquares, channelCount * frames);
  }

  // Capture thread: adds `count` samples whose squares sum to `sumOfSquares`.
  // Samples that would overflow the count before the next take are left out.
  void addSquares(float sumOfSquares, std::size_t count) {
    if (count == 0 || count > kMaxSamples) return;
    std::uint64_t word = collected.load(std::memory_order_relaxed);
    std::uint64_t more;
    do {
      Sums sums = fromWord(word);
      if (sums.samples > kMaxSamples - count) return;
      more = toWord(
          Sums{sums.sumOfSquares + sumOfSquares, sums.samples + static_cast<std::uint32_t>(count)});
    } while (!collected.compare_exchange_weak(word, more, std::memory_order_relaxed));
  }

  // Main queue: the level of every sample added since the last take; absent
  // when none was.
  std::optional<double> take() {
    Sums sums = fromWord(collected.exchange(0, std::memory_order_relaxed));
    if (sums.samples == 0) return std::nullopt;
    return levelOfMeanSquare(static_cast<double>(sums.sumOfSquares) / sums.samples);
  }

 private:
  // Kept in one integer word, so that the sum and its count always change
  // together. An atomic integer, not an atomic of the struct: for a struct,
  // some compilers call the atomic library instead of using the word's own
  // instructions. The word 0 is an empty Sums.
  struct Sums {
    float sumOfSquares;
    std::uint32_t samples;
  };
  static_assert(sizeof(Sums) == sizeof(std::uint64_t));
  static std::uint64_t toWord(Sums sums) {
    std::uint64_t word;
    std::memcpy(&word, &sums, sizeof word);
    return word;
  }
  static Sums fromWord(std::uint64_t word) {
    Sums sums{};
    std::memcpy(&sums, &word, sizeof sums);
    return sums;
  }
  static constexpr std::size_t kMaxSamples = std::numeric_limits<std::uint32_t>::max();
  static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

  std::atomic<std::uint64_t> collected{0};
};

}  // namespace orlimbo

#endif  // ORLIMBO_PLATFORM_AUDIO_LEVEL_H_
