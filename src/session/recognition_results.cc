// DictationSession::handleRecognition: what the host sees of each report.

#include <string>

#include "host/process_values.h"
#include "host/protocol.h"
#include "platform/graphemes.h"
#include "session/dictation_session.h"

namespace orlimbo {

void DictationSession::handleRecognition(const std::optional<RecognitionResult>& result,
                                         const std::optional<RecognitionError>& error) {
  if (finished) return;
  if (result) {
    // Each result replaces the text rather than adding to it, cut to the first
    // kMaxTranscriptCharacters graphemes so no user-perceived character is split.
    text = std::string(firstGraphemes(result->formattedString, kMaxTranscriptCharacters));
    if (result->isFinal) {
      complete();
      return;
    }
    emit(interimMessage(text));
  }
  if (error) {
    // An error during a stop that already has text ends as a final with that text. Otherwise the
    // run fails, naming thread exhaustion when the error reports it.
    if (stopping && !text.empty()) {
      complete();
    } else {
      fail(error->noThread ? platform->sentences.noThread : platform->sentences.recognitionFailed);
    }
  }
}

}  // namespace orlimbo
