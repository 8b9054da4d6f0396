#include "platform/linux/posix/posix_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "platform/linux/posix/detached_thread.h"

namespace orlimbo {
namespace {

// True when the call failed only because the host left the stream
// non-blocking; waits until it is ready again.
bool waitedUntilReady(int fd, short events) {
  if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
  pollfd ready{fd, events, 0};
  while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
  }
  return true;
}

// Writes `bytes` without ever waiting in write(2) itself: a pipe that polls
// writable takes PIPE_BUF bytes at once. Gives up at `deadline`.
void writeBefore(std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
  while (!bytes.empty()) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{STDOUT_FILENO, POLLOUT, 0};
    int polled = ::poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0 || (ready.revents & POLLOUT) == 0) return;
    ssize_t written =
        ::write(STDOUT_FILENO, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
    if (written < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// While exit() waits for the writer, how often it looks for a further
// termination request.
constexpr auto kRequestLookInterval = std::chrono::milliseconds(20);

sigset_t terminationSignals() {
  sigset_t requests;
  sigemptyset(&requests);
  for (int number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&requests, number);
  return requests;
}

// Takes a termination request that is held back, without waiting; true when
// there was one. Taken this way, no handler has to run: a sanitizer runtime
// may hold a handler back until the wait it came in ends.
bool tookTerminationRequest() {
  sigset_t requests = terminationSignals();
  timespec now{0, 0};
  return ::sigtimedwait(&requests, nullptr, &now) > 0;
}

}  // namespace

void holdTerminationRequests() {
  sigset_t requests = terminationSignals();
  pthread_sigmask(SIG_BLOCK, &requests, nullptr);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

void guardStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open(2) takes the lowest free descriptor, which is this one: the lower
    // ones are open by now.
    int parked = ::open("/dev/null", O_RDWR);
    if (parked >= 0 && parked != fd) ::close(parked);
  }
}

PosixProcess::PosixProcess(PosixMainQueue& mainQueue) : mainQueue(mainQueue) {
  // The helper has nothing to say on standard error, and the libraries it
  // uses must not say anything there either: libpulse prints some failures
  // (a missing cookie, for one) at a level no setting turns off.
  int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nowhere >= 0 && nowhere != STDERR_FILENO) {
    ::dup2(nowhere, STDERR_FILENO);
    ::close(nowhere);
  }
}

void PosixProcess::writeOutput(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0 && (errno == EINTR || waitedUntilReady(STDOUT_FILENO, POLLOUT))) continue;
    if (written <= 0) return;  // the host is gone; nothing can be done about it
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

bool PosixProcess::startOutput() {
  std::lock_guard<std::mutex> hold(writerLock);
  if (writer == Writer::kNone) {
    writer = startDetachedThread([this] { writeLines(); }) ? Writer::kRunning : Writer::kRefused;
  }
  return writer == Writer::kRunning;
}

void PosixProcess::writeLine(std::string line, LineKind kind) {
  if (startOutput()) {
    outbox.add(std::move(line), kind);
  } else {
    writeBefore(line, std::chrono::steady_clock::now() + exitDrainTimeout());
  }
}

void PosixProcess::writeLines() {
  for (;;) {
    writeOutput(outbox.waitAndTake());
    outbox.finishedWriting();
  }
}

std::size_t PosixProcess::readInput(std::span<char> buffer) {
  for (;;) {
    ssize_t count = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (count < 0 && (errno == EINTR || waitedUntilReady(STDIN_FILENO, POLLIN))) continue;
    return count > 0 ? static_cast<std::size_t>(count) : 0;
  }
}

bool PosixProcess::runInBackground(std::function<void()> work) {
  return startDetachedThread(std::move(work));
}

void PosixProcess::onTerminationRequest(std::function<void()> task) {
  mainQueue.runOnSignals({SIGTERM, SIGINT, SIGHUP}, std::move(task));
}

std::vector<std::string> PosixProcess::preferredLanguages() {
  return preferredLanguagesFrom([](const char* name) -> const char* { return std::getenv(name); });
}

void PosixProcess::exit(int status) {
  // A request already held back was for the run that is ending now.
  while (tookTerminationRequest()) {
  }
  // The closing message is among the lines still waiting. A host that does
  // not read them in time loses them, and one that asks again for the end
  // meanwhile has it at once; the microphone is released by now, and the
  // exit status still tells how the run ended.
  auto deadline = std::chrono::steady_clock::now() + exitDrainTimeout();
  while (!outbox.waitUntilEmpty(kRequestLookInterval) && !tookTerminationRequest() &&
         std::chrono::steady_clock::now() < deadline) {
  }
  // _exit runs no static destructors and no atexit handlers, so threads still
  // blocked in a read or capturing audio never see half-destroyed globals.
  // Standard output is unbuffered, so nothing is left to flush.
  ::_exit(status);
}

std::optional<std::string> localeIdentifierFromPosix(std::string_view posixLocale) {
  std::string_view name = posixLocale.substr(0, posixLocale.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  std::string identifier(name);
  std::replace(identifier.begin(), identifier.end(), '_', '-');
  return identifier;
}

std::vector<std::string> preferredLanguagesFrom(const char* (*lookup)(const char* name)) {
  std::vector<std::string> languages;
  auto add = [&languages](std::string_view posixLocale) {
    std::optional<std::string> identifier = localeIdentifierFromPosix(posixLocale);
    if (identifier &&
        std::find(languages.begin(), languages.end(), *identifier) == languages.end()) {
      languages.push_back(std::move(*identifier));
    }
  };
  if (const char* list = lookup("LANGUAGE")) {
    std::string_view rest(list);
    while (!rest.empty()) {
      std::size_t colon = rest.find(':');
      add(rest.substr(0, colon));
      rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = lookup(name)) add(value);
  }
  return languages;
}

}  // namespace orlimbo
