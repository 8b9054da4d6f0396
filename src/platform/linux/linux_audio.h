// Audio services on Linux: microphone capture through PulseAudio, by engines
// that the backend module makes.
//
// Each engine the core gets does all the work on a worker thread of its own:
// fetching the backend (which may open the module), making the PulseAudio
// engine (which reads the audio server's client configuration), asking the
// server for the input format, starting and stopping the recording. A call
// that needs an answer keeps the main queue serving tasks (the host's
// commands among them) until the answer comes; the others return at once. The
// main queue thus never sits in a call that may block for as long as the
// audio server likes.
//
// One instance per process, made by the entry point, which shares one
// module between the audio and the speech services. The audio side only
// waits for the module (SharedBackend::awaitFetched): the worker starts
// before the speech service's threads do, and must not open the module
// while the main thread may still start one.
#ifndef ORLIMBO_PLATFORM_LINUX_LINUX_AUDIO_H_
#define ORLIMBO_PLATFORM_LINUX_LINUX_AUDIO_H_

#include <functional>
#include <memory>
#include <utility>

#include "platform/audio.h"
#include "platform/linux/backend_module.h"
#include "platform/linux/posix/posix_main_queue.h"

namespace orlimbo {

class LinuxAudio final : public AudioServices {
 public:
  // `backend` is asked on each engine's worker thread, never before the
  // first makeEngine call. `reachable` answers inputReachable.
  LinuxAudio(BackendSource backend, PosixMainQueue& mainQueue, std::function<bool()> reachable)
      : backend(std::move(backend)), mainQueue(mainQueue), reachable(std::move(reachable)) {}

  // Without a backend, the engine's input node reports 0 Hz and 0 channels
  // and it never starts: without the module this process has no way to the
  // microphone, and the session then ends at once with "No usable microphone
  // was found.", before it records or says it is listening. Without a worker
  // thread the engine does nothing either, and its fault says so: the run
  // then ends with the out-of-resources sentence. The work never runs on the
  // caller's thread, the main queue.
  std::unique_ptr<AudioEngine> makeEngine() override;

  // Cheap, and asked in status mode only: answered on the caller's thread,
  // without the backend.
  bool inputReachable() override { return reachable(); }

 private:
  const BackendSource backend;
  PosixMainQueue& mainQueue;
  const std::function<bool()> reachable;
};

}  // namespace orlimbo

#endif  // ORLIMBO_PLATFORM_LINUX_LINUX_AUDIO_H_
