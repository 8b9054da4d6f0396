#include "platform/audio_level.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

namespace orlimbo {
namespace {

// One 1024-frame stereo buffer of a 750 Hz sine at 48 kHz (16 whole periods)
// peaking at `dbfs`.
std::vector<float> toneAt(double dbfs) {
  std::vector<float> samples(2048);
  double amplitude = std::pow(10.0, dbfs / 20.0);
  for (std::size_t frame = 0; frame < 1024; ++frame) {
    double phase = 2 * std::numbers::pi * 750.0 * static_cast<double>(frame) / 48000.0;
    samples[2 * frame] = samples[2 * frame + 1] = static_cast<float>(amplitude * std::sin(phase));
  }
  return samples;
}

TEST(AudioLevelTest, TonesReadOnTheDecibelScaleFromMinusSixtyToFullScale) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    double level;
  };
  const Case cases[] = {
      {"silence", std::vector<float>(2048, 0.0f), 0.0},
      {"a tone at -60 dBFS", toneAt(-60), 0.0},
      {"a tone below -60 dBFS", toneAt(-80), 0.0},
      {"a tone at -30 dBFS", toneAt(-30), 0.5},
      {"a tone at -20 dBFS", toneAt(-20), 0.67},
      {"a tone at 0 dBFS", toneAt(0), 1.0},
      // A full-scale square wave is 3 dB louder than a full-scale sine.
      {"a full-scale square wave", std::vector<float>(2048, 1.0f), 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelMeter meter;
    meter.add(c.samples);
    EXPECT_EQ(meter.take(), c.level);
  }
}

TEST(AudioLevelTest, ALevelCoversEverySampleSinceTheLastTakeAndNothingBefore) {
  LevelMeter meter;
  EXPECT_EQ(meter.take(), std::nullopt);
  // Half silence, half a full-scale sine: 3 dB below full scale.
  meter.add(toneAt(0));
  meter.add(std::vector<float>(2048, 0.0f));
  EXPECT_EQ(meter.take(), 0.95);
  EXPECT_EQ(meter.take(), std::nullopt);
  meter.add(toneAt(-20));
  EXPECT_EQ(meter.take(), 0.67);
}

// The same stereo audio, interleaved or in one block per channel, reads the
// same: every sample of both channels counts, none twice.
TEST(AudioLevelTest, ChannelsReadAlikeInterleavedOrApart) {
  std::vector<float> interleaved = toneAt(-20);
  for (std::size_t frame = 0; frame < 1024; ++frame) interleaved[2 * frame + 1] = 0.0f;
  std::vector<float> left(1024), right(1024, 0.0f);
  for (std::size_t frame = 0; frame < 1024; ++frame) left[frame] = interleaved[2 * frame];

  LevelMeter together;
  together.add(interleaved);
  const float* interleavedChannels[] = {interleaved.data(), interleaved.data() + 1};
  LevelMeter strided;
  strided.addChannels(interleavedChannels, 2, 1024, 2);
  const float* separateChannels[] = {left.data(), right.data()};
  LevelMeter apart;
  apart.addChannels(separateChannels, 2, 1024, 1);

  // One silent channel of two: 3 dB below the tone.
  EXPECT_EQ(together.take(), levelOfMeanSquare(0.5 * 0.01 / 2));
  EXPECT_EQ(strided.take(), levelOfMeanSquare(0.5 * 0.01 / 2));
  EXPECT_EQ(apart.take(), levelOfMeanSquare(0.5 * 0.01 / 2));
}

TEST(AudioLevelTest, AMeanSquarePlayedForALevelReadsAsThatLevel) {
  for (int hundredths = 0; hundredths <= 100; ++hundredths) {
    double level = hundredths / 100.0;
    EXPECT_EQ(levelOfMeanSquare(meanSquareOfLevel(level)), level);
  }
  EXPECT_EQ(levelOfMeanSquare(std::nan("")), 0.0);
}

// A take that split a buffer's sum from its count would read a level that no
// buffer has.
TEST(AudioLevelTest, TakesWhileTheCaptureThreadAddsSeeWholeBuffersOnly) {
  LevelMeter meter;
  const std::vector<float> buffer(2048, 0.5f);
  std::atomic<bool> done{false};
  std::thread capture([&] {
    for (int count = 0; count < 20000; ++count) meter.add(buffer);
    done = true;
  });
  std::vector<double> levels;
  while (!done) {
    if (std::optional<double> level = meter.take()) levels.push_back(*level);
  }
  capture.join();
  if (std::optional<double> level = meter.take()) levels.push_back(*level);
  ASSERT_FALSE(levels.empty());
  for (double level : levels) EXPECT_EQ(level, levelOfMeanSquare(0.25));
}

}  // namespace
}  // namespace orlimbo
