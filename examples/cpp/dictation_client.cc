/*
 * Runs a helper process behind two pipes and turns its standard output into events for a
 * single-threaded host loop. start() spawns the helper with stdin and stdout on pipes and stderr
 * on /dev/null. next() takes complete lines from pending_ through takeLine() and decode(), polls
 * output_ for more bytes through readable(), and between reads checks the nearer of two deadlines.
 * A closing message is held in closing_ by close() and is handed out by exited() only after
 * waitpid shows an exit status that matches it. Timeouts and bad lines go through fail(), which
 * kills and reaps the helper; exited() sees every other ending after waitpid.
 */
#include "orlimbo/dictation_client.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

extern char** environ;

namespace orlimbo_host {
namespace {

// An "error" closing must come with exit status 1, and "final" or "cancelled" with 0; a final
// followed by exit 1 therefore ends as kExitStatus.
int expectedStatus(const std::string& closing) { return closing == "error" ? 1 : 0; }

// The value of `key` when it is a string, else null: a message of the right
// type with a key of the wrong kind is not a valid message.
const std::string* stringAt(const nlohmann::json& message, const char* key) {
  auto found = message.find(key);
  // get_ptr gives null instead of throwing when the value is not a string, so {"type":5} or
  // {"text":null} fails the check without an exception.
  return found == message.end() ? nullptr : found->get_ptr<const std::string*>();
}

// `base` with `added` on top; an added entry replaces one of the same name.
std::vector<std::string> mergedEnvironment(BaseEnvironment base,
                                           const std::vector<std::string>& added) {
  std::map<std::string, std::string> byName;
  // The name is everything before the first '='. Later puts overwrite earlier ones, so of
  // PULSE_SOURCE=first and PULSE_SOURCE=last only the last survives.
  auto put = [&](const std::string& entry) { byName[entry.substr(0, entry.find('='))] = entry; };
  if (base == BaseEnvironment::kHost) {
    // environ is read at spawn time, so variables the host set with setenv before start() are
    // included.
    for (char** entry = environ; *entry != nullptr; ++entry) put(*entry);
  }
  for (const std::string& entry : added) put(entry);
  std::vector<std::string> merged;
  // The map yields entries sorted by name, not in the host's order; moving out is fine because
  // byName is discarded.
  for (auto& [name, entry] : byName) merged.push_back(std::move(entry));
  return merged;
}

// Writes `line` without letting SIGPIPE reach the host: the signal is blocked
// on this thread for the write, and one the write raised is taken before the
// old mask returns. A SIGPIPE pending before the write is left alone.
bool writeWithoutSigpipe(int fd, const std::string& line) {
  sigset_t pipeOnly, old, pending;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  sigemptyset(&pending);
  // Checked before blocking, so a SIGPIPE that was already pending for another reason is not
  // consumed below.
  sigpending(&pending);
  bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  // While the signal is blocked, a SIGPIPE raised by the write stays pending instead of running
  // the default action, which would end the host.
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
  ssize_t written = ::write(fd, line.data(), line.size());
  bool broken = written < 0 && errno == EPIPE;
  if (broken && !wasPending) {
    timespec zero{};
    // A zero timeout takes the pending SIGPIPE without waiting; the loop repeats only when the
    // call is interrupted.
    while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  // Had the SIGPIPE still been pending here, restoring the mask would deliver it.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // A partial write counts as a failure too.
  return written == static_cast<ssize_t>(line.size());
}

}  // namespace

const char* failureCodeName(FailureCode code) {
  switch (code) {
    case FailureCode::kNone:
      return "";
    case FailureCode::kSpawn:
      return "spawn";
    case FailureCode::kTimeout:
      return "timeout";
    case FailureCode::kProtocol:
      return "protocol";
    case FailureCode::kCrash:
      return "crash";
    case FailureCode::kExitStatus:
      return "exit-status";
  }
  // Reached only for a value outside the listed enumerators.
  return "";
}

DictationClient::~DictationClient() {
  // A helper still running is killed and reaped so that no zombie is left; the pipes close
  // afterwards.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  closeInput();
  if (output_ >= 0) ::close(output_);
}

bool DictationClient::start(const std::string& helper, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment, BaseEnvironment base) {
  // Records a kSpawn failure in closing_; next() hands it out once and then marks the client done.
  auto refused = [&](int error) {
    closing_ = Event{Event::kFailure, "the helper did not start: " + std::string(strerror(error)),
                     "", FailureCode::kSpawn};
    return false;
  };
  int in[2], out[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the helper; the dup2 copies onto 0 and 1 clear
  // that flag, so the child keeps them.
  if (::pipe2(in, O_CLOEXEC) != 0) return refused(errno);
  if (::pipe2(out, O_CLOEXEC) != 0) {
    int error = errno;
    ::close(in[0]);
    ::close(in[1]);
    return refused(error);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  // argv[0] is the helper path, followed by the caller's arguments. The char* pointers point into
  // argumentStore and environmentStore, which must outlive posix_spawn.
  std::vector<std::string> argumentStore{helper};
  argumentStore.insert(argumentStore.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : argumentStore) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environmentStore = mergedEnvironment(base, environment);
  std::vector<char*> envp;
  for (std::string& entry : environmentStore) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // posix_spawn returns an error number instead of setting errno, which is why refused gets
  // `spawned`.
  int spawned = posix_spawn(&pid_, helper.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // Once the child's ends are closed, the end of output is seen as soon as the helper exits. The
  // parent writes commands to input_ and reads lines from output_.
  input_ = in[1];
  output_ = out[0];
  // pid_ is cleared so that neither the destructor nor fail() kills anything.
  if (spawned != 0) {
    pid_ = -1;
    closeInput();
    return refused(spawned);
  }
  // The start limit runs until a "starting" state removes it, a "listening" state replaces it with
  // the cap, or a closing message replaces it with the exit limit.
  phaseDeadline_ = after(limits_.start, "no message within the start limit");
  return true;
}

void DictationClient::send(const char* command) {
  // Commands are dropped after a closing message or a failure, or once input is closed.
  if (closing_ || done_ || input_ < 0) return;
  // For "stop" the line is {"command":"stop"} plus a newline; only stop() and cancel() call this,
  // with fixed words.
  std::string line = std::string(R"({"command":")") + command + "\"}\n";
  // A short pipe write never blocks for long; a failure means the helper is
  // gone, which the exit shows.
  if (!writeWithoutSigpipe(input_, line)) return;
  // Each command offers a deadline of stopGrace + margin from now, 5 s with the default Limits.
  // The nearer deadline is kept, so a later command can shorten the bound but never lengthen it.
  Deadline candidate =
      after(limits_.stopGrace + limits_.margin, "no closing message after a command");
  if (!commandDeadline_ || candidate.at < commandDeadline_->at) commandDeadline_ = candidate;
}

std::optional<Event> DictationClient::next(double waitSeconds) {
  if (done_) return std::nullopt;
  // A spawn failure recorded by start() is returned once here, because no helper runs to be read.
  if (closing_ && closing_->kind == Event::kFailure) {
    done_ = true;
    return closing_;
  }
  // The caller's wait becomes an absolute time, so repeated polls share one budget: next(0.05)
  // gives up about 50 ms after entry.
  Clock::time_point until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(waitSeconds));
  while (true) {
    // Buffered lines are drained before any new read, so one read that held several lines yields
    // them on successive calls.
    if (std::optional<Event> event = takeLine()) return event;
    // End of output is acted on only after every buffered line has been taken, so both a closing
    // line and the exit that follows it are seen.
    if (outputEnded_) return exited();
    Clock::time_point now = Clock::now();
    std::optional<Deadline> deadline = nearest();
    // An overrun kills the helper and reports that deadline's own words, such as "no message
    // within the start limit".
    if (deadline && now >= deadline->at) return fail(FailureCode::kTimeout, deadline->overrun);
    Clock::time_point wake = deadline ? std::min(until, deadline->at) : until;
    // Rounding up keeps poll from waking just before the target and spinning with a zero timeout;
    // a time already passed gives 0.
    auto milliseconds =
        std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(wake - now).count());
    pollfd watched{output_, POLLIN, 0};
    int ready = ::poll(&watched, 1, static_cast<int>(milliseconds));
    if (ready < 0 && errno != EINTR) return fail(FailureCode::kProtocol, "poll failed");
    // On readable or hang-up, one read is made; the new lines or the end of output are handled at
    // the top of the loop.
    if (ready > 0) {
      if (std::optional<Event> event = readable()) return event;
      continue;
    }
    now = Clock::now();
    // Absent only when the caller's time is up and no deadline has passed; a passed deadline loops
    // back to the timeout check above.
    if (now >= until && !(deadline && now >= deadline->at)) return std::nullopt;
  }
}

std::optional<Event> DictationClient::readable() {
  // Up to 65536 bytes per read. Longer lines build up in pending_ across reads, so a line of any
  // length arrives whole.
  char buffer[65536];
  ssize_t got = ::read(output_, buffer, sizeof buffer);
  if (got < 0)
    return errno == EINTR ? std::nullopt
                          : std::optional(fail(FailureCode::kProtocol, "read failed"));
  // A read of zero means every write end is closed, normally because the helper exited; exited()
  // then collects its status.
  if (got == 0) {
    outputEnded_ = true;
    return std::nullopt;
  }
  pending_.append(buffer, static_cast<std::size_t>(got));
  return std::nullopt;
}

std::optional<Event> DictationClient::takeLine() {
  std::size_t end = pending_.find('\n');
  if (end == std::string::npos) return std::nullopt;
  // The line excludes its newline; a trailing partial line waits in pending_ for more bytes.
  std::string line = pending_.substr(0, end);
  pending_.erase(0, end + 1);
  // Any complete line after the closing message, even an empty one, is a protocol failure.
  if (closing_) return fail(FailureCode::kProtocol, "a line after the closing message");
  return decode(line);
}

std::optional<Event> DictationClient::decode(const std::string& line) {
  // With exceptions turned off, text that is not JSON parses to a discarded value, which is not an
  // object, so it fails here without throwing.
  nlohmann::json message = nlohmann::json::parse(line, nullptr, false);
  if (!message.is_object()) {
    // Only the first 80 bytes of the line go into the failure text.
    return fail(FailureCode::kProtocol, "not a JSON object: " + line.substr(0, 80));
  }
  auto invalid = [&] {
    return fail(FailureCode::kProtocol, "not a valid message: " + line.substr(0, 80));
  };
  const std::string* type = stringAt(message, "type");
  if (type == nullptr) return invalid();
  if (*type == "final" || *type == "error") {
    // A final needs a string "text" and an error needs a string "message"; close() then holds
    // either one back.
    const std::string* text = stringAt(message, *type == "final" ? "text" : "message");
    if (text == nullptr) return invalid();
    return close(*type, *text);
  }
  if (*type == "state") {
    const std::string* state = stringAt(message, "state");
    if (state == nullptr) return invalid();
    // A cancelled state counts as a closing message with empty text.
    if (*state == "cancelled") return close(*state, "");
    // A permission prompt may be open between "starting" and "listening": it
    // waits for the user, so only a stop or cancel bounds that time.
    if (*state == "starting") phaseDeadline_.reset();
    if (*state == "listening") {
      // From "listening" the helper has cap + stopGrace + margin to close, 65 s with the default
      // Limits. Only the phase deadline changes, so an earlier command deadline still wins when it
      // is nearer.
      phaseDeadline_ = after(limits_.cap + limits_.stopGrace + limits_.margin,
                             "no closing message after the cap");
    }
    return Event{Event::kState, *state, ""};
  }
  if (*type == "interim") {
    const std::string* text = stringAt(message, "text");
    if (text == nullptr) return invalid();
    return Event{Event::kInterim, *text, ""};
  }
  if (*type == "level") {
    auto found = message.find("level");
    if (found == message.end() || !found->is_number()) return invalid();
    double level = found->get<double>();
    // Written so that any value outside 0 to 1, such as -0.5, is rejected.
    if (!(level >= 0 && level <= 1)) return invalid();
    Event event{Event::kLevel, "", ""};
    event.level = level;
    return event;
  }
  return std::nullopt;  // unknown types: a newer helper must not break this host
}

std::optional<Event> DictationClient::close(const std::string& closing, const std::string& text) {
  closing_ = Event{Event::kClosing, text, closing};
  // Only now may standard input close: earlier it would cancel the run.
  closeInput();
  // The closing message came in time; from now on only the exit is awaited.
  commandDeadline_.reset();
  // The helper then has `exit` seconds, 2 by default and with no margin added, to end.
  phaseDeadline_ = after(limits_.exit, "the helper did not exit after its closing message");
  return std::nullopt;  // handed out once the exit status has been checked
}

std::optional<Event> DictationClient::exited() {
  // Standard output has ended; the exit follows at once, within the limit.
  int status = 0;
  while (true) {
    // WNOHANG with a 1 ms sleep keeps the wait bounded by the nearest deadline instead of blocking
    // on a helper that keeps running after closing its output.
    pid_t waited = ::waitpid(pid_, &status, WNOHANG);
    if (waited == pid_) break;
    if (waited < 0 && errno != EINTR) return fail(FailureCode::kProtocol, "waitpid failed");
    std::optional<Deadline> deadline = nearest();
    if (deadline && Clock::now() >= deadline->at) {
      return fail(FailureCode::kTimeout, deadline->overrun);
    }
    ::usleep(1000);
  }
  pid_ = -1;
  done_ = true;
  phaseDeadline_.reset();
  commandDeadline_.reset();
  // A signal outranks everything else, even a valid closing message.
  if (WIFSIGNALED(status)) {
    Event crash{Event::kFailure,
                "the helper was ended by signal " + std::to_string(WTERMSIG(status)), "",
                FailureCode::kCrash};
    crash.signal = WTERMSIG(status);
    return crash;
  }
  if (!closing_) {
    return Event{Event::kFailure, "the helper exited without a closing message", "",
                 FailureCode::kProtocol};
  }
  // Reached only after a normal exit, since a signalled exit returned above.
  if (WEXITSTATUS(status) != expectedStatus(closing_->closing)) {
    return Event{Event::kFailure, "wrong exit status after \"" + closing_->closing + "\"", "",
                 FailureCode::kExitStatus};
  }
  return closing_;
}

Event DictationClient::fail(FailureCode code, const std::string& why) {
  // SIGKILL and an immediate waitpid leave no process once a failure event is returned; pid() then
  // reads -1.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  done_ = true;
  closeInput();
  return Event{Event::kFailure, why, "", code};
}

std::optional<DictationClient::Deadline> DictationClient::nearest() const {
  if (!phaseDeadline_) return commandDeadline_;
  if (!commandDeadline_) return phaseDeadline_;
  // The earlier of the two deadlines, or whichever one is set.
  return commandDeadline_->at < phaseDeadline_->at ? commandDeadline_ : phaseDeadline_;
}

DictationClient::Deadline DictationClient::after(double seconds, const char* overrun) const {
  return {Clock::now() +
              std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)),
          overrun};
}

void DictationClient::closeInput() {
  // input_ is -1 after the first call, so later calls close nothing.
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

}  // namespace orlimbo_host
