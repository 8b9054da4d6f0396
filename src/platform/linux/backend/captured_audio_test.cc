/*
 * Checks CapturedAudio through append, end, endedInSilence, setEndListener and take. It covers
 * when an ended capture counts as silent, that audio after the end is not heard, that the end
 * listener fires once, and that queued audio stays within kMaxQueuedSeconds and kMaxQueuedBytes.
 * Each test builds its own buffers, so it controls exactly what was captured.
 */
#include "platform/linux/backend/captured_audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <limits>
#include <span>
#include <vector>

namespace orlimbo {
namespace {

// One 1024-frame stereo buffer at a steady level (root mean square).
std::vector<float> bufferAt(float level) {
  // 2048 samples are 1024 stereo frames. Samples come in pairs of +level then -level, so both
  // channels of a frame match, the sign flips each frame, and the root mean square is level.
  std::vector<float> samples(2048);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = i % 4 < 2 ? level : -level;
  return samples;
}

void append(CapturedAudio& audio, const std::vector<float>& samples) {
  // Each call adds 1024 frames at 48 kHz, about 21.3 ms of audio.
  audio.append({{48000, 2}, 1024, std::span(samples)});
}

TEST(CapturedAudioTest, EndedInSilenceOnlyWhenAllOfItWasQuiet) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  std::vector<float> click = bufferAt(0.0f);
  // Sample 1500 is one channel of frame 750: a single spike in a silent buffer, which must still
  // count as silent.
  click[1500] = 0.2f;
  std::vector<float> shortWord = bufferAt(0.0f);
  // Samples 1000 to 1959 are 960 samples, or 480 stereo frames, which is 10 ms at 48 kHz.
  std::fill(shortWord.begin() + 1000, shortWord.begin() + 1960, 0.05f);
  std::vector<float> notANumber = bufferAt(0.001f);
  // A single NaN at frame 150 of an otherwise quiet buffer must make the capture not silent.
  notANumber[300] = kNaN;
  struct Case {
    const char* name;
    std::vector<std::vector<float>> buffers;
    bool ended;
    bool silent;
  };
  // The cases at 0.009 and 0.011 put the quiet bound between those levels. Nothing captured and
  // not ended both give false.
  const Case cases[] = {
      {"nothing captured", {}, true, false},
      {"digital silence", {bufferAt(0.0f), bufferAt(0.0f)}, true, true},
      {"a quiet room", {bufferAt(0.001f), bufferAt(0.004f), bufferAt(0.009f)}, true, true},
      {"a lone click", {click}, true, true},
      {"not ended yet", {bufferAt(0.0f)}, false, false},
      {"a word after the quiet", {bufferAt(0.001f), bufferAt(0.1f), bufferAt(0.0f)}, true, false},
      {"a hundredth of a second of sound", {shortWord}, true, false},
      {"just above the quiet level", {bufferAt(0.011f)}, true, false},
      {"a sample that is not a number", {notANumber}, true, false},
      {"infinite samples", {bufferAt(kInfinity)}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedAudio audio;
    for (const std::vector<float>& buffer : c.buffers) append(audio, buffer);
    // Cases marked not ended never call end, so endedInSilence must stay false however quiet the
    // audio.
    if (c.ended) audio.end();
    EXPECT_EQ(audio.endedInSilence(), c.silent);
  }
}

TEST(CapturedAudioTest, SoundAfterTheEndIsNotHeard) {
  CapturedAudio audio;
  append(audio, bufferAt(0.0f));
  audio.end();
  // Loud audio appended after end must not change the answer.
  append(audio, bufferAt(0.3f));
  EXPECT_TRUE(audio.endedInSilence());
}

TEST(CapturedAudioTest, TheEndListenerRunsOnceAfterTheEndIsVisible) {
  CapturedAudio audio;
  append(audio, bufferAt(0.0f));
  int calls = 0;
  bool silentWhenCalled = false;
  audio.setEndListener([&] {
    ++calls;
    silentWhenCalled = audio.endedInSilence();
  });
  audio.end();
  // A second end must not call the listener again.
  audio.end();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(silentWhenCalled);

  // A listener that comes after the end is never called: the end is visible.
  audio.setEndListener([&] { ++calls; });
  audio.end();
  EXPECT_EQ(calls, 1);
}

// Audio waits here while the model loads, or for the whole run when it never
// does: what is kept must not grow with the source's channels or rate.
TEST(CapturedAudioTest, AudioWaitingForTheModelStaysWithinItsBounds) {
  struct Case {
    const char* name;
    AudioFormat format;
    double capturedSeconds;
    double keptSeconds;
  };
  const Case cases[] = {
      {"ordinary microphone, kept whole", {48000, 2}, 60, 60},
      {"beyond the bound in seconds", {16000, 1}, 130, CapturedAudio::kMaxQueuedSeconds},
      {"32 channels at 384 kHz, bound in bytes",
       {384000, 32},
       60,
       double{CapturedAudio::kMaxQueuedBytes} / sizeof(float) / 384000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedAudio audio;
    // Every channel holds 0.25, so the mean of the channels, which take hands back as mono, is
    // 0.25 too.
    std::vector<float> samples(std::size_t{1024} * c.format.channelCount, 0.25f);
    // Truncated to whole buffers: 60 s at 48 kHz gives 2812 buffers, and 130 s at 16 kHz gives
    // 2031.
    auto buffers = static_cast<std::size_t>(c.capturedSeconds * c.format.sampleRate / 1024);
    for (std::size_t i = 0; i < buffers; ++i) audio.append({c.format, 1024, std::span(samples)});
    audio.end();

    std::deque<CapturedAudio::Chunk> chunks;
    std::atomic<bool> interrupted = false;
    // interrupted stays false, so take is expected to hand over every kept chunk.
    ASSERT_TRUE(audio.take(chunks, interrupted));
    std::size_t frames = 0;
    for (const CapturedAudio::Chunk& chunk : chunks) {
      // Kept as the mean of the channels, which is what the recognizer hears.
      EXPECT_EQ(chunk.format.channelCount, 1u);
      EXPECT_EQ(chunk.format.sampleRate, c.format.sampleRate);
      EXPECT_EQ(chunk.samples.front(), 0.25f);
      frames += chunk.samples.size();
    }
    EXPECT_LE(frames * sizeof(float), CapturedAudio::kMaxQueuedBytes);
    // Whole buffers only: the last one that would cross a bound is dropped.
    EXPECT_NEAR(static_cast<double>(frames) / c.format.sampleRate, c.keptSeconds,
                1024 / c.format.sampleRate);
  }
}

}  // namespace
}  // namespace orlimbo
