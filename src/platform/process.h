// Process services: the standard streams, the background thread for the
// command reader, the user's preferred languages and the process exit.
//
// One instance per process, created by the platform before start-up.
#ifndef ORLIMBO_PLATFORM_PROCESS_H_
#define ORLIMBO_PLATFORM_PROCESS_H_

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orlimbo {

// What a message line is to a writer that lets lines wait for a slow host.
enum class LineKind {
  kPlain,    // written as it is, in its turn
  kInterim,  // repeats the whole transcript so far: the next interim supersedes it
  kLevel,    // the input's loudness now: the next level supersedes it, and it is
             // worth writing only while no other line waits behind it
};

class ProcessServices {
 public:
  ProcessServices() = default;
  ProcessServices(const ProcessServices&) = delete;
  ProcessServices& operator=(const ProcessServices&) = delete;
  virtual ~ProcessServices() = default;

  // Writes all of `bytes` to standard output, unbuffered: they are in the pipe
  // when this returns. A failed write (the host closed its end) is dropped
  // silently; the process never dies of it.
  virtual void writeOutput(std::string_view bytes) = 0;

  // Writes one message line, line feed included. Lines leave in the order
  // they come, but a platform may write them from a thread of its own, so
  // that a host that reads slowly or not at all never holds up the caller; a
  // line still waiting there may then be dropped as its `kind` allows: an
  // interim for the next interim that comes right after it, a level for the
  // next level, and a level for any other line queued behind it. exit()
  // writes every line still waiting first, as far as the host takes them
  // within a bounded wait. By default the line is written at once.
  virtual void writeLine(std::string line, LineKind kind) {
    (void)kind;
    writeOutput(line);
  }

  // Makes ready whatever writeLine needs so that its caller never waits for
  // the host (a writer thread). False when the system refuses it; lines are
  // then written at once, each given up on when the host has not taken it
  // within the exit's bounded wait. By default there is nothing to make ready.
  virtual bool startOutput() { return true; }

  // Reads whatever standard input has next into `buffer`, blocking until some
  // bytes arrive. Returns how many were read; 0 means the input has ended or
  // cannot be read any more.
  virtual std::size_t readInput(std::span<char> buffer) = 0;

  // Runs `work` once on a background thread of user-initiated priority.
  // False when no thread could be had; `work` then never runs.
  virtual bool runInBackground(std::function<void()> work) = 0;

  // Has the main queue run `task` once when the process is asked from
  // outside to end (a termination, interrupt or hang-up signal). Called once,
  // before the main queue is parked. By default such a request is not seen.
  virtual void onTerminationRequest(std::function<void()> task) { (void)task; }

  // The user's preferred languages as locale identifiers ("en-US"), first
  // choice first; empty when the system names none.
  virtual std::vector<std::string> preferredLanguages() = 0;

  // Ends the process with `status`. Safe while other threads run or block in
  // a read; nothing written by writeOutput or writeLine is lost, unless the
  // host takes none of what waits for it within kExitDrainSeconds, or asks
  // again from outside for the end meanwhile: the process then ends with
  // `status` at once. Never returns on a real platform (the fake records the
  // status and returns).
  virtual void exit(int status) = 0;
};

}  // namespace orlimbo

#endif  // ORLIMBO_PLATFORM_PROCESS_H_
