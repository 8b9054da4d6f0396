// Keeps "the whole transcript so far" when the recognizer begins a new
// transcription after a pause. Developers report that the on-device
// recognizer of recent systems may do so within one task: its best
// transcription then holds only the newest sentence, and the earlier ones
// would be lost to a session that takes every result as the whole text.
//
// A restart is taken only on plain evidence: every segment of the new result
// begins at or after the end of the previous result's last segment, by the
// segments' timestamps, which count from the start of the audio
// (SFTranscriptionSegment.h: "Relative to start of audio"). The earlier text
// is then reported before the new, with a space between, unless the
// recognizer writes the earlier text's words without spaces (Chinese,
// Japanese). With any doubt (untimed segments, a result that overlaps the
// previous one) the recognizer's text is taken as the whole.
//
// Plain C++, one per recognition task; calls may come from any thread, one
// at a time.
#ifndef ORLIMBO_PLATFORM_APPLE_TRANSCRIPT_JOINER_H_
#define ORLIMBO_PLATFORM_APPLE_TRANSCRIPT_JOINER_H_

#include <span>
#include <string>

namespace orlimbo {

// One segment of a transcription, in seconds from the start of the audio.
struct TranscriptSegment {
  double timestamp = 0;
  double duration = 0;
};

class TranscriptJoiner {
 public:
  // The whole transcript so far, for a result whose best transcription reads
  // `text` and has `segments`.
  std::string join(const std::string& text, std::span<const TranscriptSegment> segments);

 private:
  std::string earlier;         // the text of the transcriptions before a restart
  double earlierEnd = 0;       // where the audio of `earlier` ends
  bool spacedJoin = true;      // a space goes between `earlier` and what follows
  std::string previous;        // the previous result's text
  double previousEnd = 0;      // where its segments end; 0 when untimed
  bool previousSpaced = true;  // its words are separated by spaces
};

}  // namespace orlimbo

#endif  // ORLIMBO_PLATFORM_APPLE_TRANSCRIPT_JOINER_H_
