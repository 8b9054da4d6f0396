// A host-side client for orlimbo-dictation in C++ (POSIX): posix_spawn and
// poll, one thread; nlohmann/json reads the lines. It keeps the rules
// every host must keep:
//  - read standard output as lines of any length (a final transcript of 16000
//    emoji is about 400 KB on one line);
//  - keep standard input open until the closing message has been read: the
//    end of input means "cancel";
//  - bound every wait, and kill a helper that overruns one;
//  - trust a run only when its exit status matches its closing message;
//  - treat any line that is not a valid message as a failure of the run.
//
// Use: start(), then call next() in the host's loop; stop() and cancel() may
// be called between calls. next() returns each state, interim and level as it comes
// and, last, one event of kind kClosing or kFailure. Not thread-safe. No
// exception leaves the client for anything the helper writes.
//
// The client leaves the host's signal dispositions alone: SIGPIPE is blocked
// on the calling thread only while a command is written, and a SIGPIPE that
// write raised is taken before it is unblocked.
#ifndef ORLIMBO_DICTATION_CLIENT_H_
#define ORLIMBO_DICTATION_CLIENT_H_

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orlimbo_host {

// Seconds. The helper ends a recording by itself after 60 s and delivers
// within about 3 s of a stop; the margin covers start-up and a loaded machine.
struct Limits {
  double start = 10;     // spawn until the first message
  double stopGrace = 3;  // stop or cancel until the closing message
  double cap = 60;       // listening until the helper stops by itself
  double margin = 2;     // added to every limit but the first
  double exit = 2;       // closing message until the process has exited
};

// Why a run failed; the same words as the Node.js client's codes.
enum class FailureCode {
  kNone,
  kSpawn,       // the helper could not be started
  kTimeout,     // it overran a limit and was killed
  kProtocol,    // a line that is not a valid message, a line after the closing
                // message, or an exit without a closing message
  kCrash,       // it was ended by a signal (`Event::signal`)
  kExitStatus,  // its exit status does not match its closing message
};

// "spawn", "timeout", "protocol", "crash", "exit-status"; "" for kNone.
const char* failureCodeName(FailureCode code);

struct Event {
  enum Kind {
    kState,    // `text`: "starting", "listening" or "stopping"
    kInterim,  // `text`: the transcript so far
    kLevel,    // `level`: the microphone's loudness, 0 to 1 (a helper started with --levels)
    kClosing,  // `closing`: "final" (`text`), "cancelled" or "error" (`text`: the sentence)
    kFailure,  // `code` and `text`: what went wrong; the helper is no longer running
  } kind;
  std::string text;
  std::string closing;
  FailureCode code = FailureCode::kNone;
  int signal = 0;    // for kCrash: the signal that ended the helper
  double level = 0;  // for kLevel
};

// What the helper's environment starts from; `environment` entries are added.
enum class BaseEnvironment {
  kHost,   // this process's own environment
  kEmpty,  // nothing: only the entries given
};

class DictationClient {
 public:
  explicit DictationClient(Limits limits = {}) : limits_(limits) {}
  ~DictationClient();  // kills a helper that is still running
  DictationClient(const DictationClient&) = delete;
  DictationClient& operator=(const DictationClient&) = delete;

  // Starts `helper` with `arguments`; false when it cannot be spawned (next()
  // then reports the failure, code kSpawn). `environment` entries
  // ("NAME=value") are added to `base`, replacing a variable of the same name
  // (for example PULSE_SOURCE to choose the microphone).
  bool start(const std::string& helper, const std::vector<std::string>& arguments = {},
             const std::vector<std::string>& environment = {},
             BaseEnvironment base = BaseEnvironment::kHost);

  void stop() { send("stop"); }
  void cancel() { send("cancel"); }

  // The helper's process id while it runs, else -1.
  pid_t pid() const { return pid_; }

  // The next event; absent when none came within `waitSeconds`. After kClosing
  // or kFailure it returns nothing more.
  std::optional<Event> next(double waitSeconds = 0.1);

 private:
  using Clock = std::chrono::steady_clock;

  // A limit with the words reported when it is overrun.
  struct Deadline {
    Clock::time_point at;
    const char* overrun;
  };

  void send(const char* command);
  std::optional<Event> takeLine();
  std::optional<Event> readable();
  std::optional<Event> decode(const std::string& line);
  std::optional<Event> close(const std::string& closing, const std::string& text);
  std::optional<Event> exited();
  Event fail(FailureCode code, const std::string& why);
  std::optional<Deadline> nearest() const;
  Deadline after(double seconds, const char* overrun) const;
  void closeInput();

  Limits limits_;
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;  // bytes read past the last line feed
  std::optional<Event> closing_;
  bool done_ = false;
  bool outputEnded_ = false;
  // The limit of the current phase (start, listening, exit); none while a
  // permission prompt may wait for the user.
  std::optional<Deadline> phaseDeadline_;
  // Set by the first stop or cancel and only ever brought closer: no later
  // state may lift the bound a command put on the run.
  std::optional<Deadline> commandDeadline_;
};

}  // namespace orlimbo_host

#endif  // ORLIMBO_DICTATION_CLIENT_H_
