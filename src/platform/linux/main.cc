// orlimbo-dictation on Linux: PulseAudio capture and on-device recognition.
// Both live in the backend module, which only a dictation opens; a status
// probe answers without it, checking only that the module and the audio
// server are there.

#include <string>
#include <vector>

#include "host/entry.h"
#include "platform/linux/audio_reachability.h"
#include "platform/linux/backend_module.h"
#include "platform/linux/linux_audio.h"
#include "platform/linux/linux_privacy.h"
#include "platform/linux/linux_sentences.h"
#include "platform/linux/linux_speech.h"
#include "platform/linux/posix/detached_thread.h"
#include "platform/linux/posix/posix_main_queue.h"
#include "platform/linux/posix/posix_process.h"

int main(int argc, char** argv) {
  using namespace orlimbo;
  // The first thing of all: until then, a termination signal ends the process
  // without a closing line.
  holdTerminationRequests();
  // Before anything opens a descriptor or starts a thread.
  guardStandardDescriptors();
  setDefaultThreadStack();
  // The module opens when the recognizer gets ready for a dictation, on the
  // thread it starts for that, or when the first recognition needs it, and
  // then stays; a status probe never opens it. The audio engine's worker
  // starts earlier, so it only waits for the module.
  SharedBackend backend = openOnce(openBackendModuleBesideExecutable);
  // Never destroyed: the process ends through _exit while they are in use.
  auto* mainQueue = new PosixMainQueue;
  auto* process = new PosixProcess(*mainQueue);
  auto* speech = new LinuxSpeech(kDefaultSphinxModelRoot, backend.fetch, *mainQueue);
  auto* audio = new LinuxAudio(backend.awaitFetched, *mainQueue, audioInputReachable);
  auto* privacy = new LinuxPrivacy;
  runHelper(std::vector<std::string>(argv, argv + argc),
            Platform{*mainQueue, *process, *speech, *audio, *privacy, linuxSentences()});
  return 0;
}
