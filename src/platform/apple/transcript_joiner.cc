#include "platform/apple/transcript_joiner.h"

#include <algorithm>
#include <cmath>

namespace orlimbo {
namespace {

bool timed(const TranscriptSegment& segment) {
  return std::isfinite(segment.timestamp) && std::isfinite(segment.duration) &&
         segment.timestamp >= 0 && segment.duration > 0;
}

// Where the audio of `segments` ends; 0 when any of them is untimed (some
// systems report zero timestamps for partial results) or there are none.
double endOf(std::span<const TranscriptSegment> segments) {
  double end = 0;
  for (const TranscriptSegment& segment : segments) {
    if (!timed(segment)) return 0;
    end = std::max(end, segment.timestamp + segment.duration);
  }
  return end;
}

// Whether every segment is timed and begins at or after `end`.
bool allFrom(std::span<const TranscriptSegment> segments, double end) {
  if (segments.empty()) return false;
  return std::all_of(segments.begin(), segments.end(), [end](const TranscriptSegment& segment) {
    return timed(segment) && segment.timestamp >= end;
  });
}

// Whether some timed segment begins before `end`: the result covers earlier
// audio itself.
bool reachesBefore(std::span<const TranscriptSegment> segments, double end) {
  return std::any_of(segments.begin(), segments.end(), [end](const TranscriptSegment& segment) {
    return timed(segment) && segment.timestamp < end;
  });
}

}  // namespace

std::string TranscriptJoiner::join(const std::string& text,
                                   std::span<const TranscriptSegment> segments) {
  if (!previous.empty() && previousEnd > 0 && !text.empty() && allFrom(segments, previousEnd)) {
    if (!earlier.empty() && spacedJoin) earlier.push_back(' ');
    earlier.append(previous);
    earlierEnd = previousEnd;
    spacedJoin = previousSpaced;
  } else if (!earlier.empty() &&
             (reachesBefore(segments, earlierEnd) || text.starts_with(earlier))) {
    // The recognizer gives the whole transcript again.
    earlier.clear();
    earlierEnd = 0;
  }
  previous = text;
  previousEnd = endOf(segments);
  // Several words and not one space: a language written without them.
  previousSpaced = segments.size() < 2 || text.find(' ') != std::string::npos;
  if (earlier.empty()) return text;
  std::string whole = earlier;
  if (!text.empty() && spacedJoin) whole.push_back(' ');
  whole.append(text);
  return whole;
}

}  // namespace orlimbo
